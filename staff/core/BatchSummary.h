#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// What a batch action on the selected candidates does, or would do: each candidate's room and
// verdict before and after.
struct BatchSummary
{
    struct Change
    {
        qint64 id = 0;
        QString kh;
        bool changed = false;
        QString kcBefore, kcAfter;
        QString verdictBefore, verdictAfter;
        bool hasScore = false;
        bool scoreCleared = false;
    };

    bool preview = true;
    bool written = false;
    int selected = 0;
    int changed = 0;
    // Candidates with a score whose verdict would leave 合格, and of those the scores cleared.
    int scoresLeavingPass = 0;
    int scoresCleared = 0;
    QList<Change> changes;

    // Raises ConnectionError when the answer is not the batch route's.
    static BatchSummary fromJson(const QJsonObject& answer);
    // One line for the office: "将修改 3 名考生（选中 5 名，2 名不变）".
    QString text() const;
};
