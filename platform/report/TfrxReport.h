#pragma once

#include "platform/report/ReportPage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class QPrinter;
class TfrxDBDataset;
class TfrxPreviewForm;

// A report: a template of pages, the dataset links its fields name, and the pages prepared
// from them for the current row. Shows them in a preview from which they are printed,
// saved or exported.
class TfrxReport : public QObject
{
    Q_OBJECT

public:
    explicit TfrxReport(QObject* owner = nullptr);
    ~TfrxReport() override;

    // Preview and print settings.
    QString title; // PDF title; the name offered when saving without fileName
    // The name offered when saving or exporting, without extension; field expressions in it
    // ([frxDBDataset1."kh"]) are resolved, trimmed, when preparing.
    QString fileName;
    double initialZoom = 1.0;                        // 1.0 is 100 %
    QString printerName = QStringLiteral("Default"); // "Default": the system's default printer

    // The template the report has of its own, and falls back to when a file is missing.
    void setBuiltInTemplate(std::vector<ReportPage> pages);
    const std::vector<ReportPage>& builtInTemplate() const { return m_builtIn; }
    const std::vector<ReportPage>& pages() const { return m_pages; }

    // Starts again from the built-in template, then reads the file (relative to the working
    // directory) over it; its name is matched without regard to case when no file has exactly
    // that name. A missing file keeps the built-in template and returns false, or raises when
    // raiseOnMissing; a file that cannot be read or parsed raises.
    bool LoadFromFile(const QString& fileName, bool raiseOnMissing = false);
    // Reads a template from memory (a resource, say); raises naming sourceName.
    void LoadFromXml(const QByteArray& xml, const QString& sourceName);

    // Links named in expressions by their UserName, without regard to case. Not owned.
    void addDataSet(TfrxDBDataset* dataSet);
    TfrxDBDataset* findDataSet(const QString& userName) const;

    // One page per template page for the current row, after dropping earlier pages when
    // clearLast (otherwise appended). Raises as the data does; earlier pages are gone then.
    void PrepareReport(bool clearLast = true);
    const std::vector<ReportPage>& preparedPages() const { return m_prepared; }
    // fileName as the last preparation resolved it (title without fileName), for the save and
    // export dialogs; a loaded prepared report keeps its file's name.
    QString preparedFileName() const { return m_preparedFileName; }

    // Shows the prepared pages in the preview window, modal to the application, and returns.
    // Prepares first (with clearLast) only when nothing is prepared.
    void ShowReport(bool clearLast = true);
    TfrxPreviewForm* preview() const;

    // The prepared pages as PDF, each page on the paper it names. Raises when not written.
    void exportToPdf(const QString& fileName) const;
    // Prints the prepared pages on the printer as it is set up, one page per sheet.
    void print(QPrinter& printer) const;
    // The prepared pages in the prepared-report format, pictures embedded.
    void savePreparedReport(const QString& fileName) const;
    // Replaces the prepared pages; raises when the file cannot be read or parsed.
    void loadPreparedReport(const QString& fileName);

signals:
    void preparedPagesChanged();

private:
    ReportPage preparePage(const ReportPage& page) const;
    TfrxDBDataset& dataSet(const QString& userName) const;

    std::vector<ReportPage> m_builtIn;
    std::vector<ReportPage> m_pages;
    std::vector<ReportPage> m_prepared;
    QString m_preparedFileName;
    QList<QPointer<TfrxDBDataset>> m_dataSets;
    QPointer<TfrxPreviewForm> m_preview;
};
