#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QToolButton;
class QScrollArea;
class QSpinBox;
class ReportPageView;
class TfrxReport;

// The print preview of a report's prepared pages: print, page setup, zoom, page navigation,
// find, save and load of a prepared report, PDF export. The buttons open their dialogs and
// then call the public operations, which tests call directly.
class TfrxPreviewForm : public QDialog
{
    Q_OBJECT

public:
    explicit TfrxPreviewForm(TfrxReport* report, QWidget* parent = nullptr);
    ~TfrxPreviewForm() override;

    // Back to the initial zoom and the first page, then shown modal to the application.
    void showPrepared();

    double zoom() const;
    void setZoom(double zoom); // the nearest of the offered steps
    void zoomIn();
    void zoomOut();

    int pageCount() const;
    int pageIndex() const { return m_pageIndex; } // 0-based
    void setPageIndex(int index);

    // The next text object containing the text (without regard to case): after the last one
    // found for the same text, else from the start; wraps round. Shows its page and
    // highlights the object.
    bool findNext(const QString& text);

    // The printer the print button prints on, as page setup has left it.
    QPrinter& printer();
    void print(QPrinter& printer);
    void exportToPdf(const QString& fileName);
    void savePreparedReport(const QString& fileName);
    void loadPreparedReport(const QString& fileName);

private:
    void buildControls();
    void connectControls();
    void refresh();
    void updateNavigation();
    void resetPrinter();

    void onPrint();
    void onPageSetup();
    void onOpen();
    void onSave();
    void onExportPdf();
    // The save dialog, offering the prepared report's file name; empty when cancelled.
    QString askFileName(const char* objectName, const QString& caption, const QString& suffix,
                        const QString& filter);
    void onFind();

    TfrxReport* m_report;
    std::unique_ptr<QPrinter> m_printer;
    int m_pageIndex = 0;
    int m_foundPage = -1;
    int m_foundObject = -1;
    QString m_findText;

    QToolButton* PrintButton = nullptr;
    QToolButton* PageSetupButton = nullptr;
    QToolButton* OpenButton = nullptr;
    QToolButton* SaveButton = nullptr;
    QToolButton* ExportPdfButton = nullptr;
    QToolButton* ZoomOutButton = nullptr;
    QComboBox* ZoomComboBox = nullptr;
    QToolButton* ZoomInButton = nullptr;
    QToolButton* FirstPageButton = nullptr;
    QToolButton* PriorPageButton = nullptr;
    QSpinBox* PageSpinBox = nullptr;
    QLabel* PageCountLabel = nullptr;
    QToolButton* NextPageButton = nullptr;
    QToolButton* LastPageButton = nullptr;
    QLineEdit* FindEdit = nullptr;
    QToolButton* FindButton = nullptr;
    QToolButton* CloseButton = nullptr;
    QScrollArea* PageScrollArea = nullptr;
    ReportPageView* PageView = nullptr;
    QLabel* StatusLabel = nullptr;
};
