#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The audit lines the audit route gave, newest first: only what the audit table keeps (who,
// when, from where, what kind, the exam number and the changed fields as it recorded them),
// never anything looked up in the candidate table.
struct AuditLog
{
    struct Line
    {
        QDateTime at;
        QString account;
        QString source;
        QString action;
        QString kh;
        QString changes; // the audit's JSON object of field -> value, as stored
        QString result;
        QString reason;
    };

    QList<Line> lines;
    int total = 0;        // the lines the filter selects; `lines` holds the newest of them
    QStringList accounts; // every account and kind the audit holds, for the filter's choices
    QStringList actions;

    // Raises ConnectionError when the answer is not the audit route's.
    static AuditLog fromJson(const QJsonObject& answer);
    // What a kind of line is, in the office's words; the kind itself when it is not known here.
    static QString actionLabel(const QString& action);
    // "applied", "failed", "skipped" in the office's words.
    static QString resultLabel(const QString& result);
    // The changed fields with their Chinese column names: "考场：第1考场；专业测试结果：合格".
    static QString changesText(const QString& changes);
    // The lines as CSV (UTF-8 with a byte order mark).
    QByteArray toCsv() const;
};
