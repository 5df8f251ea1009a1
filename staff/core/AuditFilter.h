#pragma once

#include <QDate>
#include <QString>

// Which audit lines the audit route gives: a member left empty matches every line.
struct AuditFilter
{
    QString kh;      // the exam number a line concerns
    QString account; // who
    QString action;  // what kind ("staff-results", "import-results", ...)
    QDate from;      // from this day on
    QDate until;     // up to and including this day
    int limit = 5000;

    bool operator==(const AuditFilter&) const = default;
};
