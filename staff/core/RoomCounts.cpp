/*
 * Counts the rows of any item model by trimmed room and subject and lays them out as lines, each
 * room's total line followed by its subjects. It can also write those lines as CSV. Rooms follow
 * NaturalOrder with the room-less group last. Subjects follow SubjectTally::rank.
 */
#include "staff/core/RoomCounts.h"

#include "base/rules/NaturalOrder.h"
#include "base/wire/CsvWriter.h"
#include "staff/core/SubjectTally.h"

#include <QAbstractItemModel>
#include <QMap>

#include <algorithm>

QString RoomCounts::roomLabel(const QString& room)
{
    return room.isEmpty() ? QStringLiteral("（未分考场）") : room;
}

QString RoomCounts::subjectLabel(const Line& line)
{
    // The room-total check comes first, so a total line is labelled as all subjects whatever its
    // subject holds.
    return line.roomTotal           ? QStringLiteral("（全部专业）")
           : line.subject.isEmpty() ? QStringLiteral("（未填）")
                                    : line.subject;
}

RoomCounts RoomCounts::count(const QAbstractItemModel& model, int roomColumn, int subjectColumn)
{
    // A QMap keeps its keys in plain string order, so the rooms are re-sorted below.
    QMap<QString, QMap<QString, int>> counted;
    RoomCounts out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString room = model.index(row, roomColumn).data().toString().trimmed();
        // Every row is counted once, an empty room or subject included.
        ++counted[room][model.index(row, subjectColumn).data().toString().trimmed()];
        ++out.total;
    }
    QStringList rooms;
    bool withoutRoom = false;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it) {
        // The empty room sorts first in the QMap, so it is held back here and appended after the
        // naturally sorted rooms. E.g. "", 第10考场, 第2考场 become 第2考场, 第10考场, "".
        if (it.key().isEmpty())
            withoutRoom = true;
        else
            rooms << it.key();
    }
    rooms = NaturalOrder::sorted(rooms);
    if (withoutRoom)
        rooms << QString();
    for (const QString& room : rooms) {
        const QMap<QString, int> subjects = counted.value(room);
        int roomTotal = 0;
        for (const int n : subjects)
            roomTotal += n;
        // The room's total line goes in before its subjects, with an empty subject.
        out.lines.append({room, QString(), roomTotal, true});
        QStringList names = subjects.keys();
        // The sort is stable, so subjects of equal rank keep their alphabetical order from the
        // map.
        std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return SubjectTally::rank(a) < SubjectTally::rank(b);
        });
        for (const QString& subject : names)
            out.lines.append({room, subject, subjects.value(subject), false});
    }
    return out;
}

QByteArray RoomCounts::toCsv() const
{
    CsvWriter csv;
    csv.addRow({QStringLiteral("考场"), QStringLiteral("专业"), QStringLiteral("人数")}, {});
    for (const Line& line : lines)
        csv.addRow({roomLabel(line.room), subjectLabel(line), QString::number(line.count)}, {});
    // The closing line carries the count of every row read, total lines not added twice.
    csv.addRow({QStringLiteral("合计"), QString(), QString::number(total)}, {});
    return csv.data();
}
