#pragma once

// An import either writes, or only reports what it would write and every problem it found, by
// running the same checks: the results import without its writes in a read-only transaction, the
// photo import with its writes rolled back.
enum class ImportMode
{
    Apply,
    Preview
};
