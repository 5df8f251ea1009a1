#pragma once

#include "staff/core/ImportProblem.h"
#include "staff/core/PhotoUpload.h"
#include "staff/core/PhotosImportSummary.h"
#include "staff/core/ResultsImportSummary.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;
class StaffClient;

// What an import would change, as the server's preview found it, and every problem with its
// file and line; the import button sends the same files again to be written. A results file is
// written whole or not at all: one with problems cannot be imported until they are corrected.
// Photos are listed file by file with each one's fate; the good ones can be imported without the
// others, which the message afterwards lists.
class ImportPreviewDialog : public QDialog
{
    Q_OBJECT

public:
    // The results file fileName with its bytes, and the server's preview of it.
    ImportPreviewDialog(StaffClient& client, const QString& fileName, const QByteArray& data,
                        const ResultsImportSummary& preview, QWidget* parent = nullptr);
    ImportPreviewDialog(StaffClient& client, const QList<PhotoUpload>& photos,
                        const PhotosImportSummary& preview, QWidget* parent = nullptr);

    // Sends the import; accepts the dialog once the server has written it.
    void apply();

    QLabel* summaryLabel;
    QTableWidget* changesTable;
    QLabel* problemsLabel;
    QTableWidget* problemsTable;
    QPushButton* applyButton;
    QPushButton* cancelButton;

signals:
    // The import was written; the summary is the server's.
    void imported(const QString& summary);

private:
    enum class Kind
    {
        Results,
        Photos
    };

    ImportPreviewDialog(StaffClient& client, Kind kind, QWidget* parent);
    void showResults(const ResultsImportSummary& preview);
    void showPhotos(const PhotosImportSummary& preview);
    void showProblems(const QList<ImportProblem>& problems, int problemCount);
    QString send();

    StaffClient& m_client;
    Kind m_kind;
    QString m_fileName;
    QByteArray m_data;
    QList<PhotoUpload> m_photos;
};
