#pragma once

#include "server/store/CandidateRow.h"

#include <QByteArray>
#include <QString>

// The candidate's documents as PDF, drawn by the report engine from the same templates as the
// school computers use: the admission ticket, and the registration's receipt. Needs the process's
// QGuiApplication (fonts); safe from several threads at once.
namespace CandidateDocuments {

// What a receipt says besides the row, in words.
struct Receipt
{
    QString registered; // "2018年6月10日 14:32 在网上报名"
    QString identityMasked;
    QString sex;
    QString subject;
    QString deadline;
    QString printing;
    QString results;
    QString scores;
    QString office;
};

// Raises Exception when it cannot be drawn (no QGuiApplication, a broken template).
QByteArray ticketPdf(const CandidateRow& row, const QByteArray& photo);
QByteArray receiptPdf(const CandidateRow& row, const Receipt& receipt);

// Whether this process can draw them (it runs a QGuiApplication).
bool available();

} // namespace CandidateDocuments
