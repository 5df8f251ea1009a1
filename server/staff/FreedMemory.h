#pragma once

// Memory a large staff operation has freed, given back to the system. glibc keeps freed memory in
// its arenas for the process's next allocations, so a server that once imported a large file
// would hold that much for good; elsewhere this does nothing.
namespace FreedMemory {

void giveBack();

} // namespace FreedMemory
