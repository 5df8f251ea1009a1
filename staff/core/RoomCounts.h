#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QAbstractItemModel;

// How many of the listed candidates there are per room and, within each room, per subject: the
// table beside the chart. Rooms in their natural order (第2考场 before 第10考场, those without a
// room last), subjects in the registration form's order.
struct RoomCounts
{
    struct Line
    {
        QString room;    // trimmed; empty: no room yet
        QString subject; // trimmed; empty: no subject
        int count = 0;
        bool roomTotal = false; // the room's total line, before its subjects
    };
    // Each room's total line, then its subjects.
    QList<Line> lines;
    int total = 0;

    static RoomCounts count(const QAbstractItemModel& model, int roomColumn, int subjectColumn);
    // The table as CSV (UTF-8 with a byte order mark, for spreadsheet programs), with a 合计 line.
    QByteArray toCsv() const;

    static QString roomLabel(const QString& room);
    static QString subjectLabel(const Line& line);
};
