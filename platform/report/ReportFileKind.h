#pragma once

// The two documents of the report format: a template (fields still to be resolved) and a
// prepared report (resolved text and embedded pictures, ready to show or print).
enum class ReportFileKind
{
    Template,
    Prepared
};
