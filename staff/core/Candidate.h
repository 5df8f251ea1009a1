#pragma once

#include <QJsonObject>
#include <QString>

#include <array>

// The candidate table's columns after the id, in the server's order (docs/protocol.md).
enum class CandidateField
{
    KH,
    Sfz,
    StudentName,
    School,
    Tel,
    Addr,
    Zhuanye,
    Ceshih,
    Sex,
    Kc,
    Zkcj,
    Ceshihege,
    Photo,
};

// One candidate as the staff routes give it: every column, a null value as a null QString.
struct Candidate
{
    static constexpr int FieldCount = 13;

    qint64 id = 0;
    std::array<QString, FieldCount> values;

    const QString& value(CandidateField field) const { return values[std::size_t(field)]; }
    void setValue(CandidateField field, const QString& value) { values[std::size_t(field)] = value; }
    // Compared and shown trimmed, as the server compares them (subjects keep trailing spaces).
    QString trimmed(CandidateField field) const { return value(field).trimmed(); }
    bool hasPhoto() const { return !value(CandidateField::Photo).isEmpty(); }
    bool passed() const { return trimmed(CandidateField::Ceshihege) == QStringLiteral("合格"); }

    // The wire name ("KH", "sfz", ...).
    static QString fieldName(CandidateField field);
    // The column's Chinese name, as the export's header row has it.
    static QString fieldLabel(CandidateField field);
    // Positions 1 to 7: what a registration, and so a correction, writes.
    static bool isRegistrationField(CandidateField field) { return field <= CandidateField::Zhuanye; }

    // Raises ConnectionError when the object is not a row of the candidate table.
    static Candidate fromJson(const QJsonObject& row);
};
