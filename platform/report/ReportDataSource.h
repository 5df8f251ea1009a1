#pragma once

#include <QByteArray>
#include <QString>

// Where a report's dataset link reads the current row. Names match without regard to
// case; an unknown name or a row that cannot be read raises.
class ReportDataSource
{
public:
    virtual ~ReportDataSource() = default;

    virtual QString fieldText(const QString& name) const = 0;
    // A picture field's encoded bytes; empty when the row has no picture.
    virtual QByteArray fieldBytes(const QString& name) const = 0;
};
