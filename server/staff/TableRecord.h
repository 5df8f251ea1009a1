#pragma once

#include <QStringList>

// One row of a table file (a CSV record, a worksheet's row) as text cells, and where it is in the
// file: the CSV line it starts on, or the worksheet's row number, from 1.
struct TableRecord
{
    int line = 0;
    QStringList cells;
};
