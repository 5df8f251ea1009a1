/*
 * Drives the ticket report's preview window through its widgets and public calls. Each test builds
 * a Ticket, whose print handler loads the template, prepares the current candidate and shows the
 * preview. The tests then check zoom, paging, search, printing, export, saving and file
 * permissions. init gives every test a fresh temporary working directory, and cleanup fails any
 * test that left a captured message box untaken, so a test that expects a box must take it. PDF
 * results are read back with the pdf helpers, which fold extracted text, so expected strings go
 * through pdf::fold before comparison.
 */
#include "tests/report/TicketFixture.h"

#include "platform/report/ReportPageView.h"
#include "platform/report/TfrxDBDataset.h"
#include "platform/report/TfrxPreviewForm.h"
#include "platform/report/TfrxReport.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/MessageBox.h"
#include "report/TicketReport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

// The lookup form's report: owned by a parent window, as on the form.
struct Ticket
{
    // Declared first so it is built before dataSet and report take it as their parent; both are Qt
    // children and are deleted with it.
    QWidget form;
    // Points into the table that dataSet holds; setting current here picks the row the next
    // PrepareReport reads.
    CandidateTable* table = nullptr;
    TfrxDBDataset* dataSet = new TfrxDBDataset(&form);
    TfrxReport* report = new TfrxReport(&form);

    Ticket()
    {
        auto candidates = std::make_unique<CandidateTable>(CandidateTable::three());
        // Taken before the move, since candidates is empty once it has been handed to setSource.
        table = candidates.get();
        dataSet->setSource(std::move(candidates));
        TicketReport::setUp(*report, *dataSet);
    }

    // The print button's handler.
    void printAction()
    {
        // The working directory set by init holds no template file unless a test writes one, as
        // brokenTemplateFileShownInErrorBox does.
        report->LoadFromFile(TicketReport::kTemplateFileName, false);
        report->PrepareReport(true);
        report->ShowReport(true);
    }

    // Reads the row current points at now, so set current to the printed row before comparing.
    QString value(const QString& field) const { return table->fieldText(field); }

    template <typename T = QAbstractButton> T* control(const char* name) const
    {
        // Null until a ShowReport has created the preview; T defaults to QAbstractButton for the
        // buttons.
        return report->preview() ? report->preview()->findChild<T*>(QLatin1String(name)) : nullptr;
    }
};

QString shownName(const TfrxReport& report)
{
    // Looks at the first prepared page only; an empty string comes back if no object there has the
    // name.
    for (const ReportObject& object : report.preparedPages().front().objects) {
        if (object.name == QLatin1String("frxDBDataset1studentname"))
            return object.content;
    }
    return {};
}

} // namespace

class TestReportPreview : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void printActionShowsTicketAtFullSize();
    void printingAgainShowsTheNewTicket();
    void brokenTemplateFileShownInErrorBox();
    void zoom();
    void pageNavigation();
    void findText();
    void printsOnePagePerSheet();
    void exportSaveAndLoad();
    void exportButtonNamesTheFile();
    void exportsAreOwnerOnly_data();
    void exportsAreOwnerOnly();

private:
    // Files under the per-test temporary directory, which cleanup removes.
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // Recreated in init for each test, so no written file outlives its test.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previousDir;
};

void TestReportPreview::init()
{
    // While capture is on, message boxes are recorded instead of shown, and takeCaptured hands
    // them to the test.
    MessageBox::startCapture();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path())); // no template file here: the built-in one prints
}

void TestReportPreview::cleanup()
{
    // Fails any test that left a box untaken; tests that expect one take it themselves.
    QVERIFY(MessageBox::takeCaptured().isEmpty());
    MessageBox::stopCapture();
    // Back to the previous directory before reset removes the temporary one that is still current.
    QDir::setCurrent(m_previousDir);
    m_dir.reset();
}

void TestReportPreview::printActionShowsTicketAtFullSize()
{
    Ticket ticket;
    // Shown first, because the preview must come up visible as this form's application-modal
    // child.
    ticket.form.show();
    ticket.printAction();

    TfrxPreviewForm* preview = ticket.report->preview();
    QVERIFY(preview);
    QVERIFY(preview->isVisible());
    QCOMPARE(preview->windowTitle(), QStringLiteral("预览"));
    QCOMPARE(preview->parentWidget(), &ticket.form);
    QCOMPARE(preview->windowModality(), Qt::ApplicationModal);
    QCOMPARE(preview->zoom(), 1.0);
    QCOMPARE(preview->pageCount(), 1);
    QCOMPARE(shownName(*ticket.report), ticket.value(QStringLiteral("studentname")));

    // Each control is found by object name and must exist, carry this text and be visible.
    const struct
    {
        const char* name;
        const char* text;
    } buttons[] = {
        {"PrintButton", "打印"},      {"PageSetupButton", "页面设置"}, {"OpenButton", "打开"},
        {"SaveButton", "保存"},       {"ExportPdfButton", "导出 PDF"}, {"ZoomOutButton", "缩小"},
        {"ZoomInButton", "放大"},     {"FirstPageButton", "首页"},     {"PriorPageButton", "上一页"},
        {"NextPageButton", "下一页"}, {"LastPageButton", "末页"},      {"FindButton", "查找"},
        {"CloseButton", "关闭"}};
    for (const auto& b : buttons) {
        QAbstractButton* button = ticket.control(b.name);
        QVERIFY2(button, b.name);
        QCOMPARE(button->text(), QString::fromUtf8(b.text));
        QVERIFY2(button->isVisible(), b.name);
    }
    QCOMPARE(ticket.control<QComboBox>("ZoomComboBox")->currentText(), QStringLiteral("100%"));
    QVERIFY(ticket.control<QSpinBox>("PageSpinBox"));
    QVERIFY(ticket.control<QLineEdit>("FindEdit"));
    QVERIFY(ticket.control<QLabel>("StatusLabel"));

    // 100 %: the sheet at its real size on the screen.
    auto* view = ticket.control<ReportPageView>("PageView");
    QVERIFY(view);
    // A4 is 210 x 297 mm; at 96 dpi that is qRound(793.7) = 794 by qRound(1122.5) = 1123 pixels.
    QCOMPARE(view->width(), qRound(210 / 25.4 * view->logicalDpiX()));
    QCOMPARE(view->height(), qRound(297 / 25.4 * view->logicalDpiY()));

    QTest::mouseClick(ticket.control("CloseButton"), Qt::LeftButton);
    QVERIFY(!preview->isVisible());
}

void TestReportPreview::printingAgainShowsTheNewTicket()
{
    Ticket ticket;
    ticket.printAction();
    TfrxPreviewForm* preview = ticket.report->preview();
    // State that the next print must reset.
    preview->setZoom(2.0);
    preview->close();

    ticket.table->current = 1;
    ticket.printAction();
    QCOMPARE(ticket.report->preview(), preview); // the same window, reset
    QVERIFY(preview->isVisible());
    QCOMPARE(preview->zoom(), 1.0);
    QCOMPARE(preview->pageCount(), 1);
    QCOMPARE(shownName(*ticket.report), ticket.value(QStringLiteral("studentname")));
}

void TestReportPreview::brokenTemplateFileShownInErrorBox()
{
    // Writes an unterminated template into the working directory, where printAction's LoadFromFile
    // finds it.
    QFile file(TicketReport::kTemplateFileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<report><page>");
    file.close();

    Ticket ticket;
    EventDispatcher::run([&] { ticket.printAction(); });
    // Exactly one captured error box must name the template file; taking it here also keeps
    // cleanup from failing.
    const QList<MessageBox::Shown> shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.front().kind, MessageBox::Error);
    QVERIFY2(shown.front().text.contains(QStringLiteral("PRINTREPORT1.FR3")), qPrintable(shown.front().text));
    QVERIFY(!ticket.report->preview()); // nothing prepared, nothing shown
    QVERIFY(ticket.report->preparedPages().empty());
}

void TestReportPreview::zoom()
{
    Ticket ticket;
    ticket.printAction();
    auto* view = ticket.control<ReportPageView>("PageView");
    // Expected page width at a zoom: about 793.7 pixels at 96 dpi times the zoom, rounded, so
    // widthAt(0.5) is 397.
    auto widthAt = [&](double zoom) { return qRound(210 / 25.4 * view->logicalDpiX() * zoom); };

    // Zoom moves in steps of 0.25: one step in from 1.0 gives 1.25, and three steps out give 1.0,
    // 0.75, then 0.5.
    QTest::mouseClick(ticket.control("ZoomInButton"), Qt::LeftButton);
    QCOMPARE(ticket.report->preview()->zoom(), 1.25);
    QCOMPARE(view->width(), widthAt(1.25));
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(ticket.control("ZoomOutButton"), Qt::LeftButton);
    QCOMPARE(ticket.report->preview()->zoom(), 0.5);
    QCOMPARE(view->width(), widthAt(0.5));
    // Picking a combo entry sets the zoom as well, 200% being 2.0.
    ticket.control<QComboBox>("ZoomComboBox")->setCurrentText(QStringLiteral("200%"));
    QCOMPARE(view->width(), widthAt(2));
}

void TestReportPreview::pageNavigation()
{
    Ticket ticket;
    ticket.printAction();
    ticket.table->current = 2;
    // PrepareReport(false) keeps the page already prepared and adds one for the third candidate,
    // as pageCount 2 confirms.
    ticket.report->PrepareReport(false); // a second page
    TfrxPreviewForm* preview = ticket.report->preview();
    QCOMPARE(preview->pageCount(), 2);
    // Page buttons are enabled only where a move is possible; on the first page Prior is off and
    // Next is on.
    QCOMPARE(ticket.control<QLabel>("PageCountLabel")->text(), QStringLiteral("共 2 页"));
    QVERIFY(!ticket.control("PriorPageButton")->isEnabled());
    QVERIFY(ticket.control("NextPageButton")->isEnabled());

    QTest::mouseClick(ticket.control("NextPageButton"), Qt::LeftButton);
    // pageIndex counts from 0 and the spin box from 1.
    QCOMPARE(preview->pageIndex(), 1);
    QCOMPARE(ticket.control<QSpinBox>("PageSpinBox")->value(), 2);
    QVERIFY(!ticket.control("NextPageButton")->isEnabled());
    QVERIFY(!ticket.control("LastPageButton")->isEnabled());

    QTest::mouseClick(ticket.control("FirstPageButton"), Qt::LeftButton);
    QCOMPARE(preview->pageIndex(), 0);
    // Typing a page into the spin box moves the preview too.
    ticket.control<QSpinBox>("PageSpinBox")->setValue(2);
    QCOMPARE(preview->pageIndex(), 1);
    QTest::mouseClick(ticket.control("PriorPageButton"), Qt::LeftButton);
    QCOMPARE(preview->pageIndex(), 0);
    QTest::mouseClick(ticket.control("LastPageButton"), Qt::LeftButton);
    QCOMPARE(preview->pageIndex(), 1);
}

void TestReportPreview::findText()
{
    Ticket ticket;
    ticket.printAction();
    ticket.table->current = 1;
    // Adds the second candidate as page two, so value() below reads the name printed there.
    ticket.report->PrepareReport(false);
    TfrxPreviewForm* preview = ticket.report->preview();
    auto* view = ticket.control<ReportPageView>("PageView");
    auto* status = ticket.control<QLabel>("StatusLabel");
    QVERIFY(!ticket.control("FindButton")->isEnabled()); // nothing to look for yet

    // The second candidate's name is on the second page.
    ticket.control<QLineEdit>("FindEdit")->setText(ticket.value(QStringLiteral("studentname")));
    QTest::mouseClick(ticket.control("FindButton"), Qt::LeftButton);
    QCOMPARE(preview->pageIndex(), 1);
    QVERIFY(!view->highlightRect().isEmpty());
    QVERIFY2(status->text().contains(QStringLiteral("第 2 页")), qPrintable(status->text()));

    // A new text is looked for from the start; a label on both pages is found on each in
    // turn, then round again.
    QVERIFY(preview->findNext(QStringLiteral("贴照片处")));
    QCOMPARE(preview->pageIndex(), 0);
    const QRect onFirst = view->highlightRect();
    QVERIFY(preview->findNext(QStringLiteral("贴照片处")));
    QCOMPARE(preview->pageIndex(), 1);
    // Past the last page the search wraps to the first, and the first page's highlight comes back
    // unchanged.
    QVERIFY(preview->findNext(QStringLiteral("贴照片处")));
    QCOMPARE(preview->pageIndex(), 0);
    QCOMPARE(view->highlightRect(), onFirst);

    // A miss clears the highlight and says so in the status label.
    QVERIFY(!preview->findNext(QStringLiteral("不存在的文字")));
    QVERIFY(view->highlightRect().isEmpty());
    QVERIFY(status->text().contains(QStringLiteral("找不到")));
}

void TestReportPreview::printsOnePagePerSheet()
{
    Ticket ticket;
    ticket.printAction();
    ticket.table->current = 1;
    ticket.report->PrepareReport(false);
    TfrxPreviewForm* preview = ticket.report->preview();

    // The printer the print button uses starts on the ticket's paper.
    QCOMPARE(preview->printer().pageLayout().pageSize().id(), QPageSize::A4);
    QCOMPARE(preview->printer().pageLayout().orientation(), QPageLayout::Portrait);

    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString all = path(QStringLiteral("printed.pdf"));
    printer.setOutputFileName(all);
    // The layout is copied from the preview's printer, so the PDF gets the ticket's A4 portrait
    // paper.
    printer.setPageLayout(preview->printer().pageLayout());
    preview->print(printer);
    QCOMPARE(pdf::pageCount(all), 2);

    QPrinter second(QPrinter::HighResolution);
    second.setOutputFormat(QPrinter::PdfFormat);
    const QString one = path(QStringLiteral("second.pdf"));
    second.setOutputFileName(one);
    // Prints sheet 2 only, the one holding the second candidate.
    second.setPrintRange(QPrinter::PageRange);
    second.setFromTo(2, 2);
    preview->print(second);
    QCOMPARE(pdf::pageCount(one), 1);
    const QString text = pdf::text(one);
    QVERIFY(text.contains(pdf::fold(ticket.value(QStringLiteral("studentname")))));
    // Printed from the paper's corner, like the PDF export.
    for (const pdf::Word& word : pdf::words(one)) {
        // The kh word must start within 1 mm (2.83 pt) of 81 mm from the left edge, which
        // pdf::mmToPt turns into 229.6 pt.
        if (word.text == ticket.value(QStringLiteral("kh")))
            QVERIFY(qAbs(word.box.left() - pdf::mmToPt(81)) < pdf::mmToPt(1));
    }
}

void TestReportPreview::exportSaveAndLoad()
{
    Ticket ticket;
    ticket.printAction();
    TfrxPreviewForm* preview = ticket.report->preview();
    const QString firstName = ticket.value(QStringLiteral("studentname"));

    const QString exported = path(QStringLiteral("准考证.pdf"));
    preview->exportToPdf(exported);
    QCOMPARE(pdf::pageCount(exported), 1);
    QVERIFY(pdf::text(exported).contains(pdf::fold(firstName)));

    const QString saved = path(QStringLiteral("准考证.prx"));
    // Saved while the first candidate is shown; the print that follows replaces the prepared pages
    // with the third candidate's.
    preview->savePreparedReport(saved);
    ticket.table->current = 2;
    ticket.printAction();
    QVERIFY(shownName(*ticket.report) != firstName);

    // Loading restores the saved single page into the report's prepared pages, which shownName
    // reads.
    preview->loadPreparedReport(saved);
    QCOMPARE(preview->pageCount(), 1);
    QCOMPARE(shownName(*ticket.report), firstName);
}

// The export button offers the candidate's own file name in the working directory and says
// where the file went.
void TestReportPreview::exportButtonNamesTheFile()
{
    Ticket ticket;
    ticket.table->current = 1;
    ticket.printAction();
    // Built from the kh of row 1, the row printed, and placed in the working directory.
    const QString expected = QDir::current().absoluteFilePath(
        QStringLiteral("准考证-%1.pdf").arg(ticket.value(QStringLiteral("kh"))));
    QString offered;
    // Fires once the click below has opened the modal dialog and its event loop is running; it
    // records the offered file and accepts it.
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("ExportPdfDialog"));
        offered = dialog->selectedFiles().value(0);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QTest::mouseClick(ticket.control("ExportPdfButton"), Qt::LeftButton);
    QCOMPARE(offered, expected);
    QCOMPARE(pdf::pageCount(expected), 1);
    QVERIFY(pdf::text(expected).contains(pdf::fold(ticket.value(QStringLiteral("studentname")))));
    const auto shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Message);
    QVERIFY2(shown[0].text.contains(QDir::toNativeSeparators(expected)), qPrintable(shown[0].text));
    QVERIFY(ticket.control<QLabel>("StatusLabel")->text().contains(QDir::toNativeSeparators(expected)));

    // Cancelled, nothing is written and nothing is said.
    QTimer::singleShot(0, this, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    // Removed first, so the file's absence afterwards shows that the cancel wrote nothing.
    QVERIFY(QFile::remove(expected));
    QTest::mouseClick(ticket.control("ExportPdfButton"), Qt::LeftButton);
    QVERIFY(!QFile::exists(expected));
    QVERIFY(MessageBox::takeCaptured().isEmpty());
}

void TestReportPreview::exportsAreOwnerOnly_data()
{
    // Crosses the two writers with whether a world-readable file already sits at the target.
    QTest::addColumn<bool>("pdf");
    QTest::addColumn<bool>("readableBefore");
    QTest::newRow("new PDF") << true << false;
    QTest::newRow("PDF over a file others could read") << true << true;
    QTest::newRow("new prepared report") << false << false;
    QTest::newRow("prepared report over a file others could read") << false << true;
}

// A ticket holds the identity number, and a candidate computer is shared: what the preview
// writes is its owner's alone, under the usual umask and over a file others could read.
void TestReportPreview::exportsAreOwnerOnly()
{
    QFETCH(bool, pdf);
    QFETCH(bool, readableBefore);
    // Under 022, new files would be group- and world-readable; the guard restores the old mask
    // even when a check returns early.
    const mode_t previousMask = ::umask(022);
    const auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });

    Ticket ticket;
    ticket.printAction();
    const QString file = path(pdf ? QStringLiteral("准考证.pdf") : QStringLiteral("准考证.prx"));
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions readable = ownerOnly | QFile::ReadGroup | QFile::ReadOther;
    if (readableBefore) {
        // A file that group and others can read is put in place first, so the check covers
        // tightening an existing file's mode.
        QFile before(file);
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write("old");
        before.close();
        QVERIFY(QFile::setPermissions(file, readable));
    }
    if (pdf)
        ticket.report->preview()->exportToPdf(file);
    else
        ticket.report->preview()->savePreparedReport(file);
    // Only the read and write bits for owner, group and others are compared, and only the owner's
    // two may remain.
    QCOMPARE(QFile::permissions(file) & (readable | QFile::WriteGroup | QFile::WriteOther), ownerOnly);
    if (pdf)
        QVERIFY(pdf::text(file).contains(pdf::fold(ticket.value(QStringLiteral("studentname")))));
    else
        QVERIFY(QFileInfo(file).size() > 3);
}

int main(int argc, char** argv)
{
    // Widgets need a QApplication before any test slot runs.
    QApplication app(argc, argv);
    TestReportPreview test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestReportPreview.moc"
