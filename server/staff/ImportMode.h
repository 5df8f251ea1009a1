#pragma once

// An import either writes, or only reports what it would write and every problem it found, by
// running the same checks: a preview (of results or of photos) runs the import's lookups in a
// read-only transaction (CandidateStore::read) and writes nothing.
enum class ImportMode
{
    Apply,
    Preview
};
