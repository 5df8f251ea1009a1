#pragma once

#include <QString>

// The two files the export route makes: CSV (UTF-8 with a byte-order mark) or an Excel workbook.
enum class ExportFormat
{
    Csv,
    Xlsx,
};

inline QString exportSuffix(ExportFormat format)
{
    return format == ExportFormat::Xlsx ? QStringLiteral("xlsx") : QStringLiteral("csv");
}
