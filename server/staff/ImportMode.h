#pragma once

// An import either writes, or only reports what it would write and every problem it found,
// by running the same checks and writes and rolling them back.
enum class ImportMode
{
    Apply,
    Preview
};
