#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// How many candidates there are per subject, room and verdict, values trimmed, "" for the
// candidates without one: subjects in the registration form's order, rooms in their natural
// order (NaturalOrder), verdicts in the order of their values.
struct CandidateCounts
{
    using Tally = QList<QPair<QString, int>>;

    int total = 0;
    Tally bySubject;
    Tally byRoom;
    Tally byVerdict;

    // Raises ConnectionError when the answer is not the counts route's.
    static CandidateCounts fromJson(const QJsonObject& answer);
};
