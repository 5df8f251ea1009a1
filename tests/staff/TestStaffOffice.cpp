/*
 * Drives the staff console's main window, cards and dialogs the way a user would, against the
 * server that StaffFixture starts, and compares what the widgets show with what the client reads
 * back. Each test function gets a fresh fixture seeded with the standard candidates. The two
 * room-ordering tests also get three candidates placed in 第9考场 and 第10考场. Every test except the
 * administrator one gets a window signed in as ordinary staff. Message boxes and file dialogs are
 * captured and can be answered ahead of time from initTestCase onward, so questions are answered
 * before the click and shown texts are read back through errors(). The helpers find a candidate's
 * shown row by exam number and read the same candidate from the client's list, which is how the
 * view is checked against the server.
 */
#include "platform/widgets/FileDialogs.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TMaskEdit.h"
#include "staff/core/CandidateSearchModel.h"
#include "staff/core/CandidateTableModel.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffRefusal.h"
#include "staff/gui/AccountsDialog.h"
#include "staff/gui/AuditDialog.h"
#include "staff/gui/BatchDialog.h"
#include "staff/gui/CandidateCard.h"
#include "staff/gui/ImportPreviewDialog.h"
#include "staff/gui/PrintJobDialog.h"
#include "staff/gui/RoomCountsView.h"
#include "staff/gui/StaffWindow.h"
#include "staff/gui/SubjectChart.h"
#include "tests/staff/StaffFixture.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

// What the admission office does beyond one card through the console's widgets, against a real
// server over TLS: the score on the card, batch settings from a selection, the audit, the counts
// per room, the staff accounts of an administrator, and the list following the server's table.
class TestStaffOffice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scoreOnTheCard_data();
    void scoreOnTheCard();
    void refusalLeavesNoSavedNote();
    void scoresInTheResultsImport();
    void batchFromSelection();
    void auditView_data();
    void auditView();
    void auditOnTheCard();
    void roomsInNaturalOrderEverywhere();
    void countsTableAndExport();
    void chartAxis_data();
    void chartAxis();
    void chartLabelsFit_data();
    void chartLabelsFit();
    void searchByPhoneAndRunningNumbers();
    void accountsForAnAdministrator();
    void accountsNotForNormalStaff();
    void listFollowsTheTable();
    void originShownInListAndChart();

private:
    CandidateCard* openCard(const QString& kh);
    Candidate onServer(const QString& kh);
    int rowOf(const QString& kh) const;
    QStringList shownColumn(int column) const;
    QString errors();
    std::unique_ptr<StaffWindow> signInAs(const QString& name, const QString& password);

    // Owns the server and its files for one test function: made in init and released in cleanup.
    std::unique_ptr<StaffFixture> m_fixture;
    // The window signed in during init. It stays null there for accountsForAnAdministrator, which
    // assigns it itself so that cleanup still releases it.
    std::unique_ptr<StaffWindow> m_window;
};

namespace {
// Builds a minimal candidate record from an exam number, a room and a subject. The name and phone
// are fixed and shared by every record made this way.
QVariantMap roomed(const QString& kh, const QString& room, const QString& subject)
{
    return {{QStringLiteral("KH"), kh},
            {QStringLiteral("studentname"), QStringLiteral("考生")},
            {QStringLiteral("tel"), QStringLiteral("13700000000")},
            {QStringLiteral("zhuanye"), subject},
            {QStringLiteral("kc"), room}};
}
} // namespace

// Runs once for the whole run. From here on, message boxes and file dialogs are recorded rather
// than shown, so every later test can queue answers and read back texts.
void TestStaffOffice::initTestCase()
{
    FontSetup::install();
    MessageBox::startCapture();
    FileDialogs::startAnswering();
}

void TestStaffOffice::init()
{
    // Drops boxes and file requests left by the previous test so they cannot leak into this one's
    // checks.
    MessageBox::takeCaptured();
    FileDialogs::takeAsked();
    m_fixture = std::make_unique<StaffFixture>();
    QList<QVariantMap> candidates = StaffFixture::standardCandidates();
    // The seed data depends on which test function is about to run, read from QtTest.
    const QString test = QString::fromLatin1(QTest::currentTestFunction());
    // Only these two tests get rooms 9 and 10, which make natural order differ from a plain
    // character sort. That sort would put 第10考场 before 第1考场 and 第2考场, since '0' sorts below '考'
    // and '1' below '2'.
    if (test == QLatin1String("roomsInNaturalOrderEverywhere") ||
        test == QLatin1String("countsTableAndExport")) {
        candidates
            << roomed(QStringLiteral("201806000010"), QStringLiteral("第10考场"), QStringLiteral("声乐"))
            << roomed(QStringLiteral("201806000011"), QStringLiteral("第10考场"), QStringLiteral("器乐"))
            << roomed(QStringLiteral("201806000012"), QStringLiteral("第9考场"), QStringLiteral("声乐"));
    }
    QVERIFY(m_fixture->start(candidates));
    // The administrator test signs in with its own account, so no staff window is made for it
    // here.
    if (test != QLatin1String("accountsForAnAdministrator")) {
        // With no arguments the fixture signs in as its ordinary staff account, which is why batch
        // audit lines carry StaffFixture::StaffName and the accounts action is hidden.
        m_window = m_fixture->signIn();
        // On a failed sign-in the captured box texts become the failure message.
        QVERIFY2(m_window, qPrintable(errors()));
        m_window->show();
    }
}

// The window, which holds the client signed in through the fixture, goes first, before the fixture
// it depends on.
void TestStaffOffice::cleanup()
{
    m_window.reset();
    m_fixture.reset();
}

// Drains every captured box and joins their texts with newlines. An empty string means nothing was
// shown since the last drain. Because it also clears the capture, some tests call it only to
// discard an expected box.
QString TestStaffOffice::errors()
{
    QStringList texts;
    for (const MessageBox::Shown& shown : MessageBox::takeCaptured())
        texts << shown.text;
    return texts.join(QLatin1Char('\n'));
}

// Opens another window on the same fixture. Tests treat a null result as a refused sign-in, whose
// reason then sits among the captured boxes.
std::unique_ptr<StaffWindow> TestStaffOffice::signInAs(const QString& name, const QString& password)
{
    return m_fixture->signIn(name, password);
}

// Reads whatever client().list() returns at the time of the call and matches the trimmed exam
// number. It returns a default-constructed Candidate when no row matches.
Candidate TestStaffOffice::onServer(const QString& kh)
{
    for (const Candidate& c : m_window->client().list())
        if (c.trimmed(CandidateField::KH) == kh)
            return c;
    return {};
}

// Searches the view's current model, so the result is the shown, sorted and filtered row rather
// than the position in the fetched list. It returns -1 when the candidate is not shown.
int TestStaffOffice::rowOf(const QString& kh) const
{
    const QAbstractItemModel* shown = m_window->candidateView->model();
    for (int row = 0; row < shown->rowCount(); ++row)
        if (shown->index(row, CandidateTableModel::column(CandidateField::KH)).data().toString() == kh)
            return row;
    return -1;
}

// Collects one column's display text from top to bottom as shown, so sorting and searching change
// the result.
QStringList TestStaffOffice::shownColumn(int column) const
{
    QStringList out;
    const QAbstractItemModel* shown = m_window->candidateView->model();
    for (int row = 0; row < shown->rowCount(); ++row)
        out << shown->index(row, column).data().toString();
    return out;
}

// The candidate must be shown, since the row from rowOf is passed straight to openCard.
CandidateCard* TestStaffOffice::openCard(const QString& kh)
{
    return m_window->openCard(rowOf(kh));
}

// The score on the card, typed as the office types it; a verdict that leaves 合格 on a candidate
// with a score asks what to do with it.
void TestStaffOffice::scoreOnTheCard_data()
{
    QTest::addColumn<QString>("typed");   // into the score, "-" to leave it
    QTest::addColumn<QString>("verdict"); // chosen, "-" to leave it
    QTest::addColumn<int>("answer");      // to the question: 0 clear, 1 keep, -1 cancel; -2 no question
    QTest::addColumn<QString>("stored");  // verdict|score afterwards
    QTest::addColumn<QString>("shown");   // a part of the message or the card's note
    // 201806000001 passed with 612.5.
    QTest::newRow("corrected") << "598"
                               << "-" << -2 << "合格|598"
                               << "测试信息已保存。";
    // Full-width digits and point are stored in their ASCII form: ６０１．５ becomes 601.5.
    QTest::newRow("full-width digits") << "６０１．５"
                                       << "-" << -2 << "合格|601.5"
                                       << "测试信息已保存。";
    QTest::newRow("cleared") << ""
                             << "-" << -2 << "合格|"
                             << "测试信息已保存。";
    // A refused score leaves the server at 612.5, and the box names the rule that was broken: the
    // range, or the single decimal place.
    QTest::newRow("above the highest") << "751"
                                       << "-" << -2 << "合格|612.5"
                                       << "0到750";
    QTest::newRow("two decimals") << "600.55"
                                  << "-" << -2 << "合格|612.5"
                                  << "最多一位小数";
    // These rows move the verdict away from 合格 while a score exists, so a question comes. Answer 0
    // clears the score, 1 keeps it, and -1 cancels the whole save.
    QTest::newRow("failed, score cleared") << "-"
                                           << "不合格" << 0 << "不合格|"
                                           << "测试信息已保存。";
    QTest::newRow("failed, score kept") << "-"
                                        << "不合格" << 1 << "不合格|612.5"
                                        << "测试信息已保存。";
    QTest::newRow("failed, cancelled") << "-"
                                       << "不合格" << -1 << "合格|612.5"
                                       << "测试信息没有保存。";
    // Emptying the verdict also asks. With 0, both parts end empty, stored as "|".
    QTest::newRow("verdict emptied, cleared") << "-"
                                              << "" << 0 << "|"
                                              << "测试信息已保存。";
}

void TestStaffOffice::scoreOnTheCard()
{
    QFETCH(QString, typed);
    QFETCH(QString, verdict);
    QFETCH(int, answer);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    const QString kh = QStringLiteral("201806000001");
    CandidateCard* card = openCard(kh);
    // Enabled because this candidate passed, and the card is filled with the stored 612.5.
    QVERIFY(card->scoreEdit->isEnabled());
    QCOMPARE(card->scoreEdit->text(), QStringLiteral("612.5"));
    if (typed != QLatin1String("-")) {
        card->scoreEdit->clear();
        card->scoreEdit->setText(typed); // typed through an input method
    }
    if (verdict != QLatin1String("-"))
        card->verdictCombo->setCurrentText(verdict);
    // Queued before the click, because the question opens during it. Rows with -2 queue nothing,
    // so an unexpected question would get no prepared answer.
    if (answer > -2)
        MessageBox::answerNextChoice(answer);
    QTest::mouseClick(card->saveResultsButton, Qt::LeftButton);
    const QList<MessageBox::Shown> boxes = MessageBox::takeCaptured();
    QStringList texts;
    for (const MessageBox::Shown& b : boxes) {
        texts << b.text;
        // Every box, whether question or notice, carries the console's caption.
        QCOMPARE(b.caption, QStringLiteral("霁川中学特长生管理端"));
    }
    // The question comes before any result box and quotes the score the verdict change affects,
    // here 612.5.
    if (answer > -2) {
        QVERIFY(!boxes.isEmpty());
        QCOMPARE(boxes.first().kind, MessageBox::Question);
        QVERIFY2(boxes.first().text.contains(QStringLiteral("612.5")), qPrintable(boxes.first().text));
    }
    // The expected words may be in a box or in the card's status label, so both are searched
    // together.
    QVERIFY2((texts.join(QLatin1Char('\n')) + card->statusLabel->text()).contains(shown),
             qPrintable(texts.join(QLatin1Char('\n')) + card->statusLabel->text()));
    const Candidate row = onServer(kh);
    // Verdict and trimmed score are joined by '|'. For example, "failed, score cleared" yields
    // "不合格|".
    QCOMPARE(row.verdict() + QLatin1Char('|') + row.trimmed(CandidateField::Zkcj), stored);
    // Saved: the card shows the row as stored; refused: what was typed stays, to be put right.
    if (shown.contains(QStringLiteral("已保存")))
        QCOMPARE(card->scoreEdit->text(), row.trimmed(CandidateField::Zkcj));
    else if (typed != QLatin1String("-"))
        QCOMPARE(card->scoreEdit->text(), typed);
    // A candidate without a pass has no score to enter.
    CandidateCard* other = openCard(QStringLiteral("201806000002"));
    QVERIFY(!other->scoreEdit->isEnabled());
}

// A results file is applied only through a preview that shows each change first.
void TestStaffOffice::scoresInTheResultsImport()
{
    StaffWindow& w = *m_window;
    const QString path = m_fixture->filePath(QStringLiteral("中考成绩.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // CRLF line ends and a full-width ６０５, which the import reads as 605.
    file.write(QByteArray("中考准考证号,专业测试结果,中考成绩\r\n201806000001,合格,６０５\r\n"));
    file.close();
    // The next file dialog returns this path.
    FileDialogs::answerNext({path});
    w.importResultsAction->trigger();
    QCOMPARE(errors(), QString());
    auto* preview = w.findChild<ImportPreviewDialog*>();
    QVERIFY(preview && preview->isVisible());
    // The score is the second column from the right of the preview table.
    const int scoreColumn = preview->changesTable->columnCount() - 2;
    QCOMPARE(preview->changesTable->horizontalHeaderItem(scoreColumn)->text(), QStringLiteral("中考成绩"));
    // Each change is shown as old → new: 612.5 → 605.
    QCOMPARE(preview->changesTable->item(0, scoreColumn)->text(), QStringLiteral("612.5 → 605"));
    // The preview alone has written nothing: the server still holds 612.5.
    QCOMPARE(onServer(QStringLiteral("201806000001")).trimmed(CandidateField::Zkcj), QStringLiteral("612.5"));
    QTest::mouseClick(preview->applyButton, Qt::LeftButton);
    // Polled, since the dialog may go away only after the click returns.
    QTRY_VERIFY(!w.findChild<ImportPreviewDialog*>());
    QCOMPARE(onServer(QStringLiteral("201806000001")).trimmed(CandidateField::Zkcj), QStringLiteral("605"));
    // The completion box names the imported file.
    QVERIFY(errors().contains(QStringLiteral("中考成绩.csv")));
}

void TestStaffOffice::refusalLeavesNoSavedNote()
{
    CandidateCard* card = openCard(QStringLiteral("201806000002"));
    card->nameEdit->setText(QStringLiteral("李小雷"));
    QTest::mouseClick(card->saveRegistrationButton, Qt::LeftButton);
    // A good save first puts the note in the label, so the later checks show that a refusal
    // removes it.
    QCOMPARE(card->statusLabel->text(), QStringLiteral("报名信息已保存。"));
    // Another candidate's exam number: the refusal box, and no "saved" under it.
    card->examNumberEdit->setText(QStringLiteral("201806000001"));
    QTest::mouseClick(card->saveRegistrationButton, Qt::LeftButton);
    QVERIFY(errors().startsWith(QStringLiteral("报名信息没有保存：")));
    // The earlier 报名信息已保存 is gone rather than left under the refusal.
    QCOMPARE(card->statusLabel->text(), QString());
    // A 65-character room makes the results save refused as well.
    card->roomEdit->setText(QString(65, QLatin1Char('R')));
    QTest::mouseClick(card->saveResultsButton, Qt::LeftButton);
    QVERIFY(errors().startsWith(QStringLiteral("测试信息没有保存：")));
    QCOMPARE(card->statusLabel->text(), QString());
}

void TestStaffOffice::batchFromSelection()
{
    StaffWindow& w = *m_window;
    // Nothing chosen: told so.
    w.candidateView->clearSelection();
    w.batchAction->trigger();
    QVERIFY(errors().contains(QStringLiteral("请先在列表中选择考生")));

    const QStringList chosen = {QStringLiteral("201806000001"), QStringLiteral("201806000003"),
                                QStringLiteral("201806000005")};
    // Adds each candidate's whole shown row to the selection, one at a time.
    for (const QString& kh : chosen)
        w.candidateView->selectionModel()->select(w.candidateView->model()->index(rowOf(kh), 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.batchAction->trigger();
    auto* dialog = w.findChild<BatchDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    // Nothing can be previewed or applied until a setting is chosen.
    QVERIFY(!dialog->previewButton->isEnabled());
    QVERIFY(!dialog->applyButton->isEnabled());
    dialog->roomCheck->setChecked(true);
    dialog->roomEdit->setText(QStringLiteral("第10考场"));
    dialog->verdictCheck->setChecked(true);
    dialog->verdictCombo->setCurrentIndex(dialog->verdictCombo->findData(QStringLiteral("不合格")));
    // With the verdict set to 不合格, clearing the score is offered.
    QVERIFY(dialog->clearScoreCheck->isEnabled());
    dialog->clearScoreCheck->setChecked(true);
    const Candidate before = onServer(QStringLiteral("201806000001"));

    // The preview shows each candidate's fate and writes nothing.
    QTest::mouseClick(dialog->previewButton, Qt::LeftButton);
    QCOMPARE(errors(), QString());
    QCOMPARE(dialog->table->rowCount(), 3);
    // Column 1 shows the room as old → new, and column 3 shows what happens to the score.
    QCOMPARE(dialog->table->item(0, 1)->text(), QStringLiteral("第1考场 → 第10考场"));
    QCOMPARE(dialog->table->item(0, 3)->text(), QStringLiteral("清除"));
    QVERIFY2(dialog->summaryLabel->text().contains(QStringLiteral("将修改 3 名考生")),
             qPrintable(dialog->summaryLabel->text()));
    // All values are compared whole, so any write by the preview would show up here.
    QCOMPARE(onServer(QStringLiteral("201806000001")).values, before.values);
    QVERIFY(dialog->applyButton->isEnabled());
    // A setting changed after the preview: another preview first.
    dialog->roomEdit->setText(QStringLiteral("第11考场"));
    // Any change after a preview disables apply until a new preview reflects it.
    QVERIFY(!dialog->applyButton->isEnabled());
    QTest::mouseClick(dialog->previewButton, Qt::LeftButton);
    QCOMPARE(dialog->table->item(0, 1)->text(), QStringLiteral("第1考场 → 第11考场"));

    // The spy is attached before apply so the reload that apply starts is counted.
    QSignalSpy reloaded(&w, &StaffWindow::listReloaded);
    QTest::mouseClick(dialog->applyButton, Qt::LeftButton);
    QVERIFY2(errors().contains(QStringLiteral("已修改 3 名考生")), "no summary");
    for (const QString& kh : chosen) {
        const Candidate c = onServer(kh);
        QCOMPARE(c.trimmed(CandidateField::Kc), QStringLiteral("第11考场"));
        QCOMPARE(c.verdict(), QStringLiteral("不合格"));
        QCOMPARE(c.trimmed(CandidateField::Zkcj), QString());
    }
    // The reload may come after apply's summary box, so it is awaited.
    QTRY_VERIFY(reloaded.count() > 0);
    // The new room reaches the room filter only through the reload.
    QTRY_VERIFY(w.roomFilter->findData(QStringLiteral("第11考场")) >= 0);
    // Audited, a line per candidate, by this account.
    AuditFilter f;
    // Filtered on the batch action's key, so the fixture's set-up lines and earlier actions are
    // left out.
    f.action = QStringLiteral("staff-batch");
    const AuditLog log = w.client().audit(f);
    QCOMPARE(log.total, 3);
    for (const AuditLog::Line& l : log.lines)
        QCOMPARE(l.account, StaffFixture::StaffName);
    QCOMPARE(w.selectedIds().size(), 3); // the selection survives the reload
}

void TestStaffOffice::auditView_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("rows"); // -1: every line (the accounts' set-up too)
    QTest::newRow("everything") << ""
                                << "" << -1;
    // Two lines: the setResults and the correct that auditView makes on this candidate.
    QTest::newRow("one candidate") << "kh"
                                   << "201806000002" << 2;
    QTest::newRow("one account") << "account"
                                 << "王主任" << 1;
    // Only the correct() call has this kind.
    QTest::newRow("one kind") << "action"
                              << "staff-correct" << 1;
    // Dates are day offsets from today. Every line is written today, so both ranges match nothing.
    QTest::newRow("from tomorrow") << "from"
                                   << "+1" << 0;
    QTest::newRow("until yesterday") << "until"
                                     << "-1" << 0;
    // Every line, set-up included, falls today, so the count equals the unfiltered one.
    QTest::newRow("today alone") << "today"
                                 << "" << -1;
}

void TestStaffOffice::auditView()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(int, rows);
    StaffWindow& w = *m_window;
    // The accounts were set up by the server's commands, audited too.
    const int setUp = w.client().audit({}).total;
    if (rows < 0)
        rows = setUp + 3;
    // Only the room is given, and the other parts are std::nullopt. The audit line below
    // accordingly lists only 考场.
    w.client().setResults(onServer(QStringLiteral("201806000002")).id, std::nullopt,
                          QStringLiteral("第3考场"), std::nullopt);
    w.client().correct(onServer(QStringLiteral("201806000002")).id,
                       {{CandidateField::School, QStringLiteral("霁川第二初级中学")}});
    {
        const std::unique_ptr<StaffWindow> admin =
            signInAs(StaffFixture::AdminName, StaffFixture::AdminPassword);
        QVERIFY(admin);
        admin->client().setResults(onServer(QStringLiteral("201806000003")).id, std::nullopt,
                                   QStringLiteral("第4考场"), std::nullopt);
    }
    w.auditAction->trigger();
    auto* dialog = w.findChild<AuditDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    // With no filter, the set-up lines plus this test's three.
    QCOMPARE(dialog->table->rowCount(), setUp + 3);
    QCOMPARE(dialog->countLabel->text(), QStringLiteral("共 %1 条记录").arg(setUp + 3));
    QVERIFY(dialog->accountCombo->findData(StaffFixture::AdminName) > 0);
    // Newest first, in the office's words.
    QCOMPARE(dialog->table->item(0, 1)->text(), StaffFixture::AdminName);
    QCOMPARE(dialog->table->item(0, 3)->text(), QStringLiteral("设置测试结果"));
    QCOMPARE(dialog->table->item(0, 5)->text(), QStringLiteral("已执行"));
    // The audit says which fields were set, never their values.
    QCOMPARE(dialog->table->item(0, 6)->text(), QStringLiteral("考场：(已填写)"));

    const QDate today = QDate::currentDate();
    // Each filter is set through its widget. setText does not emit editingFinished, so the signal
    // is emitted here by hand.
    if (field == QLatin1String("kh")) {
        dialog->examNumberEdit->setText(value);
        emit dialog->examNumberEdit->editingFinished();
    } else if (field == QLatin1String("account")) {
        dialog->accountCombo->setCurrentIndex(dialog->accountCombo->findData(value));
    } else if (field == QLatin1String("action")) {
        dialog->actionCombo->setCurrentIndex(dialog->actionCombo->findData(value));
    } else if (field == QLatin1String("from")) {
        dialog->fromEdit->setDate(today.addDays(1));
    } else if (field == QLatin1String("until")) {
        dialog->untilEdit->setDate(today.addDays(-1));
    } else if (field == QLatin1String("today")) {
        dialog->fromEdit->setDate(today);
        dialog->untilEdit->setDate(today);
    }
    // Polled, since the dialog may refetch after a filter change.
    QTRY_COMPARE(dialog->table->rowCount(), rows);
    QCOMPARE(dialog->log().total, rows);
    // Export is offered only when there are lines to export.
    QCOMPARE(dialog->exportButton->isEnabled(), rows > 0);
    QCOMPARE(errors(), QString());
    // Filters that match nothing end here.
    if (rows == 0)
        return;

    // Exported as the dialog shows it; what the audit keeps, no name or identity number added.
    const QString out = m_fixture->filePath(QStringLiteral("audit.csv"));
    FileDialogs::answerNext({out});
    QTest::mouseClick(dialog->exportButton, Qt::LeftButton);
    QVERIFY(errors().contains(QStringLiteral("已将 %1 条操作记录导出到").arg(rows)));
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The exported file has no group or other read bits, so only its owner can read it.
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    const QString csv = QString::fromUtf8(file.readAll());
    // One CRLF per line plus one for the header: rows + 1.
    QCOMPARE(csv.count(QStringLiteral("\r\n")), rows + 1);
    // The fixture candidate's name and identity number must not appear anywhere in the file.
    QVERIFY(!csv.contains(QStringLiteral("李雷")));
    QVERIFY(!csv.contains(QStringLiteral("360426199101010071")));
}

void TestStaffOffice::auditOnTheCard()
{
    StaffWindow& w = *m_window;
    // Two candidates are changed, so the card's audit must narrow to its own.
    w.client().setResults(onServer(QStringLiteral("201806000001")).id, std::nullopt,
                          QStringLiteral("第5考场"), std::nullopt);
    w.client().setResults(onServer(QStringLiteral("201806000002")).id, std::nullopt,
                          QStringLiteral("第6考场"), std::nullopt);
    CandidateCard* card = openCard(QStringLiteral("201806000002"));
    QTest::mouseClick(card->auditButton, Qt::LeftButton);
    auto* dialog = card->findChild<AuditDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    // The card fixes the exam number, so the field cannot be edited.
    QVERIFY(dialog->examNumberEdit->isReadOnly());
    // One line: the card's candidate's change, out of the two made above.
    QCOMPARE(dialog->table->rowCount(), 1);
    QCOMPARE(dialog->table->item(0, 4)->text(), QStringLiteral("201806000002"));
    QCOMPARE(dialog->table->item(0, 6)->text(), QStringLiteral("考场：(已填写)"));
}

void TestStaffOffice::roomsInNaturalOrderEverywhere()
{
    StaffWindow& w = *m_window;
    const QStringList natural = {QStringLiteral("第1考场"), QStringLiteral("第2考场"),
                                 QStringLiteral("第9考场"), QStringLiteral("第10考场")};
    // The filter.
    QStringList filter;
    // Index 0 is skipped and entries with empty data are left out, leaving only room names.
    for (int i = 1; i < w.roomFilter->count(); ++i)
        if (!w.roomFilter->itemData(i).toString().isEmpty())
            filter << w.roomFilter->itemData(i).toString();
    QCOMPARE(filter, natural);
    // The ticket and roster dialogs.
    for (QAction* print : {w.printTicketsAction, w.printRosterAction}) {
        print->trigger();
        auto* dialog = w.findChild<PrintJobDialog*>();
        QVERIFY(dialog);
        QStringList rooms;
        for (int i = 0; i < dialog->roomCombo->count(); ++i)
            rooms << dialog->roomCombo->itemData(i).toString();
        QCOMPARE(rooms, natural);
        dialog->close();
        delete dialog;
    }
    // The list sorted by room.
    const int kc = CandidateTableModel::column(CandidateField::Kc);
    // Sorted by room, then the empty cell of the unassigned candidate and repeated rooms are
    // dropped before comparing.
    w.candidateView->sortByColumn(kc, Qt::AscendingOrder);
    QStringList sorted = shownColumn(kc);
    sorted.removeAll(QString());
    sorted.removeDuplicates();
    QCOMPARE(sorted, natural);
    // The subject filter in the registration form's order, as the chart.
    QStringList subjects;
    for (int i = 1; i < w.subjectFilter->count(); ++i)
        if (!w.subjectFilter->itemData(i).toString().isEmpty())
            subjects << w.subjectFilter->itemData(i).toString();
    QStringList charted;
    // tally() pairs each subject with its count, and only the names are compared.
    for (const auto& [subject, n] : w.chart->tally())
        charted << subject;
    QCOMPARE(subjects, charted);
    QCOMPARE(subjects,
             QStringList({QStringLiteral("声乐"), QStringLiteral("器乐"), QStringLiteral("民族舞蹈")}));
}

void TestStaffOffice::countsTableAndExport()
{
    StaffWindow& w = *m_window;
    QTableWidget* table = w.roomCounts->table;
    QStringList lines;
    // Each row is read as room|subject|count. A room's total row carries the room name, while its
    // subject rows leave it empty.
    for (int row = 0; row < table->rowCount(); ++row)
        lines << QStringLiteral("%1|%2|%3")
                     .arg(table->item(row, 0)->text(), table->item(row, 1)->text(),
                          table->item(row, 2)->text());
    // For example, 第1考场's 3 is 2 声乐 + 1 器乐. The 合计 8 is 3 + 1 + 1 + 2 + 1 over the five room
    // groups.
    QCOMPARE(lines,
             QStringList({"第1考场|（全部专业）|3", "|声乐|2", "|器乐|1", "第2考场|（全部专业）|1", "|声乐|1",
                          "第9考场|（全部专业）|1", "|声乐|1", "第10考场|（全部专业）|2", "|声乐|1",
                          "|器乐|1", "（未分考场）|（全部专业）|1", "|民族舞蹈|1", "合计||8"}));
    // It counts what the list shows.
    w.subjectFilter->setCurrentIndex(w.subjectFilter->findData(QStringLiteral("器乐")));
    // With the filter on 器乐 the counts follow the list: one in 第1考场 plus one in 第10考场 gives 2.
    QTRY_COMPARE(w.roomCounts->counts().total, 2);
    // Index 0 brings back all 8.
    w.subjectFilter->setCurrentIndex(0);
    QTRY_COMPARE(w.roomCounts->counts().total, 8);

    const QString out = m_fixture->filePath(QStringLiteral("counts.csv"));
    FileDialogs::answerNext({out});
    QTest::mouseClick(w.roomCounts->exportButton, Qt::LeftButton);
    QVERIFY(errors().contains(QStringLiteral("已将各考场人数导出到")));
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF")); // for the spreadsheet programs
    // The three byte-order-mark bytes are skipped before decoding.
    const QString csv = QString::fromUtf8(bytes.mid(3));
    // Every field is quoted and lines end in CRLF: the header first, then rooms in the table's
    // order.
    QVERIFY2(csv.startsWith(
                 QStringLiteral("\"考场\",\"专业\",\"人数\"\r\n\"第1考场\",\"（全部专业）\",\"3\"\r\n")),
             qPrintable(csv));
    QVERIFY(csv.endsWith(QStringLiteral("\"合计\",\"\",\"8\"\r\n")));
}

void TestStaffOffice::chartAxis_data()
{
    // highest is the largest bar. The axis must reach top in ticks of step.
    QTest::addColumn<int>("highest");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("step");
    // Small counts put top one above highest, with step 1 up to 3 and step 2 from 5.
    QTest::newRow("1") << 1 << 2 << 1;
    QTest::newRow("3") << 3 << 4 << 1;
    QTest::newRow("5") << 5 << 6 << 2;
    QTest::newRow("9") << 9 << 10 << 2;
    // 92 rounds up to 150 in steps of 50, which is three intervals. 184 goes to 250, which is
    // five.
    QTest::newRow("92") << 92 << 150 << 50;
    QTest::newRow("184") << 184 << 250 << 50;
    QTest::newRow("1000") << 1000 << 1500 << 500;
    QTest::newRow("3000") << 3000 << 4000 << 1000;
}

void TestStaffOffice::chartAxis()
{
    QFETCH(int, highest);
    QFETCH(int, top);
    QFETCH(int, step);
    const SubjectChart::Axis axis = SubjectChart::axisFor(highest);
    QCOMPARE(axis.top, top);
    QCOMPARE(axis.step, step);
    // At most five intervals: for 3000, 4000 / 1000 = 4.
    QVERIFY(axis.top / axis.step <= 5);
    // Strictly above, so the tallest bar never reaches the top line.
    QVERIFY(axis.top > highest);
}

void TestStaffOffice::chartLabelsFit_data()
{
    QTest::addColumn<int>("subjects");
    QTest::newRow("5") << 5;
    QTest::newRow("10") << 10;
    QTest::newRow("16") << 16;
}

// Each subject's band holds its label, which Qt Charts would otherwise draw as "...".
void TestStaffOffice::chartLabelsFit()
{
    QFETCH(int, subjects);
    SubjectChart chart;
    SubjectChart::OriginTally tally;
    for (int i = 0; i < subjects; ++i)
        tally.append({QStringLiteral("专业%1").arg(i), {{QStringLiteral("computer"), i + 1}}});
    chart.setTally(tally);
    chart.resize(360, 200); // smaller than it lets itself be made
    chart.show();
    // The labels are laid out only once the window is shown, so the test waits for that before
    // reading the scene.
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    QApplication::processEvents();
    // The labels as the scene draws them, each whole.
    QStringList drawn;
    // Collects every text item in the scene, wherever it is drawn.
    for (const QGraphicsItem* item : chart.scene()->items()) {
        if (const auto* text = dynamic_cast<const QGraphicsTextItem*>(item))
            drawn << text->toPlainText();
    }
    for (int i = 0; i < subjects; ++i)
        QVERIFY2(drawn.contains(QStringLiteral("专业%1（%2）").arg(i).arg(i + 1)),
                 qPrintable(drawn.join(u'|')));
}

void TestStaffOffice::searchByPhoneAndRunningNumbers()
{
    StaffWindow& w = *m_window;
    // All five standard candidates share this phone, so all five match.
    QTest::keyClicks(w.searchEdit, QStringLiteral("13800000000"));
    QCOMPARE(w.candidateView->model()->rowCount(), 5);
    w.searchEdit->clear();
    const Candidate c = onServer(QStringLiteral("201806000004"));
    // Changed through the client directly, then refreshed so the list sees the new phone.
    w.client().correct(c.id, {{CandidateField::Tel, QStringLiteral("13912345678")}});
    w.refreshAction->trigger();
    // A part from the middle of the number is enough to find it.
    QTest::keyClicks(w.searchEdit, QStringLiteral("912345"));
    QCOMPARE(shownColumn(CandidateTableModel::column(CandidateField::KH)), QStringList({"201806000004"}));
    // Numbered as shown, whatever the row's place in the list as fetched.
    QCOMPARE(w.candidateView->model()->headerData(0, Qt::Vertical).toInt(), 1);
    w.searchEdit->clear();
    // Sorted descending, the vertical header still counts 1 to 5 down the view.
    w.candidateView->sortByColumn(CandidateTableModel::column(CandidateField::KH), Qt::DescendingOrder);
    QStringList numbers;
    for (int row = 0; row < 5; ++row)
        numbers << w.candidateView->model()->headerData(row, Qt::Vertical).toString();
    QCOMPARE(numbers, QStringList({"1", "2", "3", "4", "5"}));
    // Nobody found: no empty chart.
    QTest::keyClicks(w.searchEdit, QStringLiteral("nobody"));
    // An empty result shows a title instead of bars.
    QVERIFY(w.chart->isEmpty());
    QCOMPARE(w.chart->chart()->title(), QStringLiteral("没有符合条件的考生"));
}

void TestStaffOffice::accountsForAnAdministrator()
{
    // init left m_window null for this test, so it is assigned here and cleanup still releases it.
    m_window = signInAs(StaffFixture::AdminName, StaffFixture::AdminPassword);
    QVERIFY2(m_window, qPrintable(errors()));
    m_window->show();
    StaffWindow& w = *m_window;
    QVERIFY(w.accountsAction->isVisible());
    w.accountsAction->trigger();
    auto* dialog = w.findChild<AccountsDialog*>();
    QVERIFY(dialog && dialog->isVisible());
    // Two accounts before anything is added.
    QCOMPARE(dialog->table->rowCount(), 2);

    // Added: it signs in.
    const QString name = QStringLiteral("刘老师"), password = QStringLiteral("liu-password-1");
    dialog->nameEdit->setText(name);
    QTest::keyClicks(dialog->passwordEdit, password);
    // A different repeat is refused in the console, and no account is added.
    QTest::keyClicks(dialog->repeatEdit, QStringLiteral("liu-password-2"));
    QTest::mouseClick(dialog->addButton, Qt::LeftButton);
    QVERIFY(errors().contains(QStringLiteral("两次输入的密码不一致")));
    dialog->repeatEdit->clear();
    QTest::keyClicks(dialog->repeatEdit, password);
    QTest::mouseClick(dialog->addButton, Qt::LeftButton);
    QCOMPARE(errors(), QString());
    QCOMPARE(dialog->table->rowCount(), 3);
    // The new account can sign in at once.
    QVERIFY(signInAs(name, password));
    // Too short a password: the server's reason.
    dialog->nameEdit->setText(QStringLiteral("x"));
    QTest::keyClicks(dialog->passwordEdit, QStringLiteral("short"));
    QTest::keyClicks(dialog->repeatEdit, QStringLiteral("short"));
    QTest::mouseClick(dialog->addButton, Qt::LeftButton);
    QVERIFY(errors().contains(QStringLiteral("至少要 10 个字符")));
    // Cleared so that the key clicks for the later reset are not appended to "short".
    dialog->passwordEdit->clear();
    dialog->repeatEdit->clear();

    // Disabled: no sign-in; enabled again: it signs in.
    const auto choose = [dialog](const QString& account) {
        for (int row = 0; row < dialog->table->rowCount(); ++row)
            if (dialog->table->item(row, 0)->text() == account)
                dialog->table->setCurrentCell(row, 0);
    };
    choose(StaffFixture::AdminName);
    QVERIFY(!dialog->disableButton->isEnabled()); // never one's own
    choose(name);
    // The confirmation is answered yes before the click that asks it.
    MessageBox::answerNext(true);
    QTest::mouseClick(dialog->disableButton, Qt::LeftButton);
    // The question itself is among the captured boxes.
    QVERIFY(errors().contains(QStringLiteral("停用账号 %1 吗").arg(name)));
    QCOMPARE(dialog->table->item(dialog->table->currentRow(), 2)->text(), QStringLiteral("已停用"));
    QVERIFY(!signInAs(name, password));
    // Drains the failed sign-in's box so the next errors() check starts empty.
    errors();
    // The same button now re-enables the account.
    QCOMPARE(dialog->disableButton->text(), QStringLiteral("启用"));
    QTest::mouseClick(dialog->disableButton, Qt::LeftButton);
    QVERIFY(signInAs(name, password));

    // A new password: the old one stops.
    const QString renewed = QStringLiteral("liu-password-renewed");
    // The reset acts on the current row, which is still the new account.
    QTest::keyClicks(dialog->passwordEdit, renewed);
    QTest::keyClicks(dialog->repeatEdit, renewed);
    QTest::mouseClick(dialog->resetButton, Qt::LeftButton);
    QCOMPARE(errors(), QString());
    QCOMPARE(dialog->statusLabel->text(), QStringLiteral("已重设账号 %1 的密码。").arg(name));
    QVERIFY(!signInAs(name, password));
    errors();
    QVERIFY(signInAs(name, renewed));
}

void TestStaffOffice::accountsNotForNormalStaff()
{
    StaffWindow& w = *m_window;
    QVERIFY(!w.accountsAction->isVisible());
    // Through the real server: refused with 403 whatever the console shows.
    const auto refused = [&w](const std::function<void()>& call) {
        try {
            call();
        } catch (const StaffRefusal& refusal) {
            return refusal.status() == 403 && refusal.message().contains(QStringLiteral("只有管理员账号"));
        }
        return false;
    };
    QVERIFY(refused([&w] { w.client().accounts(); }));
    QVERIFY(refused(
        [&w] { w.client().addAccount(QStringLiteral("偷偷"), QStringLiteral("sneaky-password-1"), true); }));
    QVERIFY(refused([&w] { w.client().setAccountDisabled(StaffFixture::AdminName, true); }));
    QVERIFY(refused(
        [&w] { w.client().resetPassword(StaffFixture::AdminName, QStringLiteral("sneaky-password-1")); }));
    // The refused disable and reset left the administrator able to sign in, and the refused add
    // created no account.
    QVERIFY(signInAs(StaffFixture::AdminName, StaffFixture::AdminPassword));
    QVERIFY(!signInAs(QStringLiteral("偷偷"), QStringLiteral("sneaky-password-1")));
    // Drains the failed sign-in's box.
    errors();
}

void TestStaffOffice::listFollowsTheTable()
{
    StaffWindow& w = *m_window;
    // Checks every 200 ms, so each one-second wait spans several checks.
    w.setRevisionInterval(200);
    QSignalSpy reloaded(&w, &StaffWindow::listReloaded);
    // Nothing changed: the checks fetch nothing.
    QTest::qWait(1000);
    QCOMPARE(reloaded.count(), 0);
    // false when the server's table has not changed since the last fetch.
    QCOMPARE(w.checkRevision(), false);
    // A registration at home appears without 刷新.
    const QString kh = QStringLiteral("201806000099");
    // Registered through the web side, outside this console.
    QVERIFY(m_fixture->registerOnTheWeb(kh, StaffFixture::identityNumber(QStringLiteral("33010220051111001")),
                                        QStringLiteral("孙悦")));
    // Allows up to 5 s for a periodic check to notice the change and reload.
    QTRY_VERIFY_WITH_TIMEOUT(rowOf(kh) >= 0, 5000);
    // One change, exactly one reload.
    QCOMPARE(reloaded.count(), 1);
    // The five standard candidates plus the new one.
    QCOMPARE(w.rowCountLabel->text(), QStringLiteral("共 6 名考生"));
    // And then quiet again.
    QTest::qWait(1000);
    QCOMPARE(reloaded.count(), 1);
    QCOMPARE(errors(), QString());
}

void TestStaffOffice::originShownInListAndChart()
{
    StaffWindow& w = *m_window;
    const QString kh = QStringLiteral("201806000098");
    QVERIFY(m_fixture->registerOnTheWeb(kh, StaffFixture::identityNumber(QStringLiteral("33010220051212002")),
                                        QStringLiteral("周敏")));
    // Refreshed by hand rather than waiting for a periodic check.
    w.refreshAction->trigger();
    const QAbstractItemModel* shown = w.candidateView->model();
    // The extra column is headed 来源. Web rows read 网上报名, and rows from the fixture's seed read
    // 学校电脑.
    QCOMPARE(shown->headerData(CandidateTableModel::OriginColumn, Qt::Horizontal).toString(),
             QStringLiteral("来源"));
    QCOMPARE(shown->index(rowOf(kh), CandidateTableModel::OriginColumn).data().toString(),
             QStringLiteral("网上报名"));
    QCOMPARE(shown->index(rowOf(QStringLiteral("201806000001")), CandidateTableModel::OriginColumn)
                 .data()
                 .toString(),
             QStringLiteral("学校电脑"));
    // The chart splits each subject by where its registrations came from.
    const Candidate web = onServer(kh);
    const QString subject = web.trimmed(CandidateField::Zhuanye);
    bool found = false;
    // Each subject maps origins to counts. 声乐 has three seeded registrations from the computer.
    for (const auto& [s, origins] : w.chart->originTally()) {
        if (s == subject) {
            QCOMPARE(origins.value(QStringLiteral("web")), 1);
            found = true;
        }
        if (s == QStringLiteral("声乐"))
            QCOMPARE(origins.value(QStringLiteral("computer")), 3);
    }
    QVERIFY(found);
    // A save on the card keeps the row's origin.
    CandidateCard* card = w.openCard(rowOf(kh));
    card->roomEdit->setText(QStringLiteral("第7考场"));
    // The results save goes through the card, and the row must still show its web origin
    // afterwards.
    QTest::mouseClick(card->saveResultsButton, Qt::LeftButton);
    QCOMPARE(shown->index(rowOf(kh), CandidateTableModel::OriginColumn).data().toString(),
             QStringLiteral("网上报名"));
    QCOMPARE(errors(), QString());
}

// QTEST_MAIN creates the application object that widget tests need and runs each private slot in
// turn.
QTEST_MAIN(TestStaffOffice)
#include "TestStaffOffice.moc"
