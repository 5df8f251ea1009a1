#pragma once

#include "base/candidate/CandidateSchema.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace wire {
class RowSet;
}

// The candidate table's columns after the id, in the table's order (base/candidate/CandidateSchema).
enum class CandidateField
{
    KH = CandidateSchema::KH - 1,
    Sfz = CandidateSchema::Sfz - 1,
    StudentName = CandidateSchema::StudentName - 1,
    School = CandidateSchema::School - 1,
    Tel = CandidateSchema::Tel - 1,
    Addr = CandidateSchema::Addr - 1,
    Zhuanye = CandidateSchema::Zhuanye - 1,
    Ceshih = CandidateSchema::Ceshih - 1,
    Sex = CandidateSchema::Sex - 1,
    Kc = CandidateSchema::Kc - 1,
    Zkcj = CandidateSchema::Zkcj - 1,
    Ceshihege = CandidateSchema::Ceshihege - 1,
    Photo = CandidateSchema::Photo - 1,
};

// One candidate as the staff routes give it: every column, a null value as a null QString.
struct Candidate
{
    static constexpr int FieldCount = CandidateSchema::FieldCount - 1;

    qint64 id = 0;
    std::array<QString, FieldCount> values;
    // Where the registration came from: "computer" (a school computer), "web" or "office".
    QString origin = QStringLiteral("computer");

    const QString& value(CandidateField field) const { return values[std::size_t(field)]; }
    void setValue(CandidateField field, const QString& value) { values[std::size_t(field)] = value; }
    // Compared and shown trimmed, as the server compares them (subjects keep trailing spaces).
    QString trimmed(CandidateField field) const { return value(field).trimmed(); }
    bool hasPhoto() const { return !value(CandidateField::Photo).isEmpty(); }
    // The verdict as the one rule reads it (base/rules/Verdict), and whether it is the pass.
    QString verdict() const;
    bool passed() const;

    // The column of the candidate table (CandidateSchema::Field).
    static int column(CandidateField field) { return int(field) + CandidateSchema::KH; }
    // The wire name ("KH", "sfz", ...).
    static QString fieldName(CandidateField field);
    // The column's Chinese name, as the export's header row has it.
    static QString fieldLabel(CandidateField field);
    // What a registration, and so a correction, writes.
    static bool isRegistrationField(CandidateField field)
    {
        return CandidateSchema::column(column(field)).owner == CandidateSchema::Owner::Registration;
    }

    // The origin as the office reads it: 学校电脑, 网上报名, 招生办.
    static QString originLabel(const QString& origin);
    // The origins in the order the list and the chart show them.
    static QStringList origins();

    // Raises ConnectionError when the object is not a row of the candidate table.
    static Candidate fromJson(const QJsonObject& row);
    // The list route's row set: the table's columns and `origin`, found by name. Raises
    // ConnectionError when a column is missing or an id is not a number.
    static QList<Candidate> listFromRowSet(const wire::RowSet& rows);
};
