/*
 * Drives the staff window's print actions through PrintJobDialog and checks the files produced by
 * running the external pdfinfo and pdftotext tools on them. init builds a fresh fixture and
 * signed-in window for every test and cleanup tears them down. Tests share only the working
 * directory and the message-box, file-dialog and printer answering set up in initTestCase. A test
 * triggers an action, picks a scope with the dialog's radios and combos, and queues the answer for
 * the save or print dialog. It then clicks a button and checks the captured messages and the
 * output file.
 */
#include "platform/widgets/FileDialogs.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/MessageBox.h"
#include "staff/core/StaffClient.h"
#include "staff/gui/PrintJobDialog.h"
#include "staff/gui/PrinterDialog.h"
#include "staff/gui/StaffWindow.h"
#include "tests/staff/StaffFixture.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTableView>
#include <QtTest>

// Printing from the console: the tickets of a room, a subject or a selection in one PDF, one
// candidate to a page, in the order of their ticket numbers; the room's roster; the printer.
// The PDFs are read back with poppler's pdfinfo and pdftotext.
class TestStaffPrinting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ticketsIntoOnePdf_data();
    void ticketsIntoOnePdf();
    void rosterOfARoom();
    void ticketsToThePrinter();
    void emptySelectionPrintsNothing();

private:
    PrintJobDialog* openDialog(QAction* action);
    static int pdfPages(const QString& fileName);
    static QString pdfText(const QString& fileName);
    QString messages();

    QTemporaryDir m_workDir;
    std::unique_ptr<StaffFixture> m_fixture;
    std::unique_ptr<StaffWindow> m_window;
};

void TestStaffPrinting::initTestCase()
{
    // Fails the whole case early when either tool is missing, since every test reads its output
    // through them.
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QFAIL("pdfinfo and pdftotext (poppler-utils) are needed");
    // No template file of the working directory replaces the built-in ones.
    QVERIFY(m_workDir.isValid());
    // The temporary directory is a member, so it stays the valid current directory until the test
    // object is destroyed.
    QVERIFY(QDir::setCurrent(m_workDir.path()));
    FontSetup::install();
    // From here on, message boxes and file dialogs are captured or answered from script instead of
    // waiting for a user, which the later mouse clicks rely on.
    MessageBox::startCapture();
    FileDialogs::startAnswering();
}

void TestStaffPrinting::init()
{
    // Discards whatever the capture still holds, so messages() in a test reports only that test's
    // messages.
    MessageBox::takeCaptured();
    m_fixture = std::make_unique<StaffFixture>();
    QVERIFY(m_fixture->start());
    m_window = m_fixture->signIn();
    // On a failed sign-in, the captured messages become the failure text.
    QVERIFY2(m_window, qPrintable(messages()));
    m_window->show();
}

void TestStaffPrinting::cleanup()
{
    // Clearing the printer answer keeps one test's scripted printer from reaching the next; the
    // window is released before the fixture it was signed into.
    PrinterDialog::answerWith({});
    m_window.reset();
    m_fixture.reset();
}

QString TestStaffPrinting::messages()
{
    QStringList texts;
    // Taking the captured messages empties the capture, so each call sees only what was shown
    // since the previous call; texts are joined one per line.
    for (const MessageBox::Shown& shown : MessageBox::takeCaptured())
        texts << shown.text;
    return texts.join(QLatin1Char('\n'));
}

int TestStaffPrinting::pdfPages(const QString& fileName)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {fileName});
    // A timeout of 30 s or a non-zero exit gives -1, which never equals an expected page count.
    if (!info.waitForFinished(30000) || info.exitCode() != 0)
        return -1;
    // MultilineOption lets ^ and $ match the single Pages line among pdfinfo's other lines, e.g.
    // "Pages:          3" gives 3.
    const auto m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(info.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString TestStaffPrinting::pdfText(const QString& fileName)
{
    QProcess text;
    // The trailing "-" sends the text to standard output; pages come out separated by form feeds,
    // which the tests split on.
    text.start(QStringLiteral("pdftotext"),
               {QStringLiteral("-enc"), QStringLiteral("UTF-8"), fileName, QStringLiteral("-")});
    // Failure yields an empty string, so every later contains check fails.
    if (!text.waitForFinished(30000) || text.exitCode() != 0)
        return {};
    return QString::fromUtf8(text.readAllStandardOutput());
}

PrintJobDialog* TestStaffPrinting::openDialog(QAction* action)
{
    // The lookup runs only after trigger returns, so the action must show the dialog without
    // blocking.
    action->trigger();
    auto* dialog = m_window->findChild<PrintJobDialog*>();
    // A dialog that exists but is hidden counts as not opened, and null lets callers QVERIFY the
    // result.
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

void TestStaffPrinting::ticketsIntoOnePdf_data()
{
    // For room and subject, the value is the combo's data key; for selection, it is
    // space-separated ticket numbers matched against column 0 of the candidate view.
    QTest::addColumn<QString>("scope"); // room, subject, selection
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("names"); // in the order of their pages
    QTest::newRow("a room") << QStringLiteral("room") << QStringLiteral("第1考场")
                            << QStringList{QStringLiteral("王芳"), QStringLiteral("韩梅梅"),
                                           QStringLiteral("李雷")};
    QTest::newRow("a subject") << QStringLiteral("subject") << QStringLiteral("声乐")
                               << QStringList{QStringLiteral("王芳"), QStringLiteral("赵强"),
                                              QStringLiteral("李雷")};
    // Two ticket numbers select two rows, so two pages are expected.
    QTest::newRow("a selection") << QStringLiteral("selection") << QStringLiteral("201806000001 201806000005")
                                 << QStringList{QStringLiteral("韩梅梅"), QStringLiteral("陈静")};
}

void TestStaffPrinting::ticketsIntoOnePdf()
{
    QFETCH(QString, scope);
    QFETCH(QString, value);
    QFETCH(QStringList, names);
    // Rows are selected before the dialog opens, since the test then requires the selection radio
    // to be enabled.
    if (scope == QLatin1String("selection")) {
        QTableView* view = m_window->candidateView;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            // Whole rows are selected when their column 0 text is one of the listed numbers.
            if (value.split(QLatin1Char(' ')).contains(index.data().toString()))
                view->selectionModel()->select(index,
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    PrintJobDialog* dialog = openDialog(m_window->printTicketsAction);
    QVERIFY(dialog);
    if (scope == QLatin1String("room")) {
        // findData gives -1 for an unknown key, which clears the combo instead of failing here.
        dialog->roomCombo->setCurrentIndex(dialog->roomCombo->findData(value));
        dialog->roomRadio->setChecked(true);
    } else if (scope == QLatin1String("subject")) {
        dialog->subjectCombo->setCurrentIndex(dialog->subjectCombo->findData(value));
        dialog->subjectRadio->setChecked(true);
    } else {
        QVERIFY(dialog->selectionRadio->isEnabled());
        dialog->selectionRadio->setChecked(true);
    }
    const QString pdf = m_fixture->filePath(QStringLiteral("tickets.pdf"));
    // Queued before the click so that the save dialog opened by the PDF button is answered with
    // this path.
    FileDialogs::answerNext({pdf});
    QTest::mouseClick(dialog->pdfButton, Qt::LeftButton);
    const QString shown = messages();
    // The count appears twice, for candidates and for pages; three names expect 3 and 3, which
    // checks one page per candidate.
    QVERIFY2(shown.contains(QStringLiteral("已将 %1 名考生的准考证（%1 页）").arg(names.size())),
             qPrintable(shown));

    QCOMPARE(pdfPages(pdf), int(names.size()));
#ifdef Q_OS_UNIX
    // The PDF must be unreadable by group and others.
    QCOMPARE(QFile::permissions(pdf) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
#endif
    // Page by page, each candidate's own ticket.
    const QStringList pages = pdfText(pdf).split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QCOMPARE(pages.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY2(pages[i].contains(names[i]),
                 qPrintable(QStringLiteral("page %1: %2").arg(i + 1).arg(pages[i])));
        // Each page must hold its own name and none of the others, which checks the order and one
        // ticket per page together.
        for (int j = 0; j < names.size(); ++j)
            QVERIFY(j == i || !pages[i].contains(names[j]));
    }
}

void TestStaffPrinting::rosterOfARoom()
{
    PrintJobDialog* dialog = openDialog(m_window->printRosterAction);
    QVERIFY(dialog);
    dialog->roomCombo->setCurrentIndex(dialog->roomCombo->findData(QStringLiteral("第1考场")));
    dialog->roomRadio->setChecked(true);
    const QString pdf = m_fixture->filePath(QStringLiteral("roster.pdf"));
    FileDialogs::answerNext({pdf});
    QTest::mouseClick(dialog->pdfButton, Qt::LeftButton);
    const QString shown = messages();
    // Three candidates fit on a single roster page.
    QVERIFY2(shown.contains(QStringLiteral("已将 3 名考生的签到表（1 页）")), qPrintable(shown));
    QCOMPARE(pdfPages(pdf), 1);
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(QStringLiteral("第1考场")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("签名")));
    // In the order of the ticket numbers, each line with its exam and ticket number.
    const qsizetype wang = text.indexOf(QStringLiteral("王芳"));
    const qsizetype han = text.indexOf(QStringLiteral("韩梅梅"));
    const qsizetype li = text.indexOf(QStringLiteral("李雷"));
    // First-occurrence positions must rise in the expected order.
    QVERIFY2(wang >= 0 && han > wang && li > han, qPrintable(text));
    // Both the ticket numbers and the exam numbers of the three candidates must appear.
    for (const char* number : {"201806000001", "201806000002", "201806000003", "CS0001", "CS0002", "CS0010"})
        QVERIFY2(text.contains(QLatin1String(number)), number);
    // The candidate printed from the second room in the printer test must not be on this room's
    // roster.
    QVERIFY(!text.contains(QStringLiteral("赵强")));
}

void TestStaffPrinting::ticketsToThePrinter()
{
    PrintJobDialog* dialog = openDialog(m_window->printTicketsAction);
    QVERIFY(dialog);
    dialog->roomCombo->setCurrentIndex(dialog->roomCombo->findData(QStringLiteral("第2考场")));
    dialog->roomRadio->setChecked(true);
    // Cancelled at the print dialog: nothing printed, nothing said.
    PrinterDialog::answerWith([](QPrinter&) { return false; });
    QTest::mouseClick(dialog->printButton, Qt::LeftButton);
    QCOMPARE(messages(), QString());
    // The printer here is a PDF file, so what it got can be read.
    const QString out = m_fixture->filePath(QStringLiteral("printer.pdf"));
    // The lambda captures the path by value, so it stays valid whenever the print dialog is
    // answered.
    PrinterDialog::answerWith([out](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out);
        return true;
    });
    QTest::mouseClick(dialog->printButton, Qt::LeftButton);
    const QString shown = messages();
    // Unlike the PDF case, the message ends by naming the printer; the second room yields one
    // candidate and one page.
    QVERIFY2(shown.contains(QStringLiteral("已将 1 名考生的准考证（1 页）送到打印机")), qPrintable(shown));
    QCOMPARE(pdfPages(out), 1);
    QVERIFY(pdfText(out).contains(QStringLiteral("赵强")));
}

void TestStaffPrinting::emptySelectionPrintsNothing()
{
    // Selected, then deleted from another computer before printing: said, and no file.
    QTableView* view = m_window->candidateView;
    // Row 0 must really be selected, because selectedIds().first() below needs a non-empty list.
    view->selectRow(0);
    PrintJobDialog* dialog = openDialog(m_window->printTicketsAction);
    QVERIFY(dialog);
    dialog->selectionRadio->setChecked(true);
    // The removal goes through the window's client rather than the view, while the dialog's
    // selection radio is already checked.
    m_window->client().remove(m_window->selectedIds().first(), QStringLiteral("重复报名"));
    const QString pdf = m_fixture->filePath(QStringLiteral("gone.pdf"));
    FileDialogs::answerNext({pdf});
    QTest::mouseClick(dialog->pdfButton, Qt::LeftButton);
    const QString shown = messages();
    QVERIFY2(shown.contains(QStringLiteral("已不在考生表中")), qPrintable(shown));
    // The save path was answered, yet no file may exist afterwards.
    QVERIFY(!QFile::exists(pdf));
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestStaffPrinting)
#include "TestStaffPrinting.moc"
