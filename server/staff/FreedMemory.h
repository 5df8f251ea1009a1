#pragma once

// Memory that large staff operations free, given back to the system rather than kept by the
// process. Elsewhere than with glibc this does nothing.
class FreedMemory
{
public:
    // From now on a block of a mebibyte or more gets pages of its own, which go back when it is
    // freed: a request's body, a decoded file. Without this glibc raises that bound to the largest
    // block freed so far, up to 32 MiB, and such blocks then stay in its arenas, a set per worker
    // thread. For the start of a process.
    static void returnLargeBlocks();
    // Gives back what the allocator keeps of the memory freed so far (malloc_trim).
    static void giveBack();

    // As a function's first local: gives back when the function returns, after its other locals
    // (a request's JSON, the decoded file) are gone.
    FreedMemory() = default;
    ~FreedMemory() { giveBack(); }
    FreedMemory(const FreedMemory&) = delete;
    FreedMemory& operator=(const FreedMemory&) = delete;
};
