/*
 * Widget-level tests of the staff console, run against a real fixture server over TLS. init()
 * builds a fresh StaffFixture for every test function and seeds the standard candidates, plus one
 * row per VerdictCases entry for the verdict test. Except for signIn, it also signs in and shows a
 * StaffWindow; cleanup() then destroys the window before the fixture. Message boxes are captured
 * for the whole run, and tests read them through errors() or MessageBox::takeCaptured(). File,
 * message and printer answers are queued with answerNext()/answerWith() before the action that
 * asks. rowOf() and shownExamNumbers() read the view's model by the KH column, while onServer()
 * searches the client's list.
 */
#include "platform/widgets/FileDialogs.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TMaskEdit.h"
#include "staff/core/CandidateSearchModel.h"
#include "staff/core/CandidateTableModel.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffSettings.h"
#include "staff/gui/AccessCodeDialog.h"
#include "staff/gui/CalendarDialog.h"
#include "staff/gui/CandidateCard.h"
#include "staff/gui/DeleteDialog.h"
#include "staff/gui/ImportPreviewDialog.h"
#include "staff/gui/PrinterDialog.h"
#include "staff/gui/PhotoDropLabel.h"
#include "staff/gui/StaffWindow.h"
#include "staff/gui/SubjectChart.h"
#include "tests/staff/StaffFixture.h"
#include "tests/util/VerdictCases.h"
#include "tests/util/TestPhotos.h"
#include "tests/web/WebBrowser.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QUrl>
#include <QtTest>

namespace {
// The candidate seeded with the verdict VerdictCases[i].
QString verdictCase(std::size_t i)
{
    // Twelve-digit exam numbers of the form 20180700 plus i padded to four digits, e.g. i = 7
    // gives 201807000007; they sort after every standard 201806… number and in order of i.
    return QStringLiteral("20180700%1").arg(i, 4, 10, QLatin1Char('0'));
}
} // namespace

// The console's jobs through its widgets, against a real server over TLS with a pinned
// certificate. Every message box is captured; file dialogs are answered from the test.
class TestStaffConsole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signIn_data();
    void signIn();
    void listFiltersSearchAndChart();
    void cardCorrectsAndRefuses();
    void verdictAsTheConsoleShowsIt();
    void cardSetsPhotoAndDeletes();
    void importResultsPreviewThenApply();
    void importResultsFromWorkbook();
    void importPhotosPreviewThenApply();
    void exportThroughSaveDialog_data();
    void exportThroughSaveDialog();
    void calendarDialog();
    void issueAccessCode();

private:
    // Returns a default-constructed Candidate when no row has that exam number; tests then check
    // id == 0 to see that a candidate is gone.
    Candidate onServer(const QString& kh);
    // Returns -1 when the exam number is not among the rows currently shown.
    int rowOf(const QString& kh) const;
    QStringList shownExamNumbers() const;
    QString errors();
    // A file of the fixture's folder; its path.
    QString writeFile(const QString& name, const QByteArray& bytes);

    std::unique_ptr<StaffFixture> m_fixture;
    // Holds the signed-in client, so cleanup() resets it before m_fixture and its server.
    std::unique_ptr<StaffWindow> m_window;
};

void TestStaffConsole::initTestCase()
{
    // Runs once for the whole executable: fonts are installed and both capturing and answering are
    // switched on before any window exists.
    FontSetup::install();
    MessageBox::startCapture();
    FileDialogs::startAnswering();
}

void TestStaffConsole::init()
{
    // Discards messages and dialog requests left over from the previous test function, so they are
    // not blamed on this one.
    MessageBox::takeCaptured();
    FileDialogs::takeAsked();
    m_fixture = std::make_unique<StaffFixture>();
    QList<QVariantMap> candidates = StaffFixture::standardCandidates();
    // Only verdictAsTheConsoleShowsIt gets the extra rows. A null verdict in VerdictCases is
    // seeded as a null QVariant, so it stays distinct from an empty string.
    if (QString(QTest::currentTestFunction()) == QLatin1String("verdictAsTheConsoleShowsIt")) {
        for (std::size_t i = 0; i < VerdictCases.size(); ++i) {
            const QString& verdict = VerdictCases[i].verdict;
            candidates << QVariantMap{{QStringLiteral("KH"), verdictCase(i)},
                                      {QStringLiteral("studentname"), QStringLiteral("考生")},
                                      {QStringLiteral("ceshihege"), verdict.isNull() ? QVariant() : verdict}};
        }
    }
    // On failure QVERIFY returns from init(), which leaves m_window null.
    QVERIFY(m_fixture->start(candidates));
    // The signIn test signs in on its own with its data rows, so no window is made for it here.
    if (QString(QTest::currentTestFunction()) != QLatin1String("signIn")) {
        m_window = m_fixture->signIn();
        // When sign-in fails, the captured message texts become the failure message.
        QVERIFY2(m_window, qPrintable(errors()));
        m_window->show();
    }
}

void TestStaffConsole::cleanup()
{
    // The window and its client go before the fixture, so the server and temporary folder outlive
    // them.
    m_window.reset();
    m_fixture.reset();
}

QString TestStaffConsole::errors()
{
    QStringList texts;
    // Each call takes the captured boxes, so the joined text covers only what appeared since the
    // previous take.
    for (const MessageBox::Shown& shown : MessageBox::takeCaptured())
        texts << shown.text;
    return texts.join(QLatin1Char('\n'));
}

Candidate TestStaffConsole::onServer(const QString& kh)
{
    // Compares the trimmed exam number, so padding in the stored value still matches.
    for (const Candidate& c : m_window->client().list())
        if (c.trimmed(CandidateField::KH) == kh)
            return c;
    return {};
}

int TestStaffConsole::rowOf(const QString& kh) const
{
    // Going through the view gives the model the user sees, sorted and filtered, so rows come in
    // display order.
    const QAbstractItemModel* shown = m_window->candidateView->model();
    for (int row = 0; row < shown->rowCount(); ++row)
        if (shown->index(row, CandidateTableModel::column(CandidateField::KH)).data().toString() == kh)
            return row;
    return -1;
}

QStringList TestStaffConsole::shownExamNumbers() const
{
    QStringList out;
    const QAbstractItemModel* shown = m_window->candidateView->model();
    for (int row = 0; row < shown->rowCount(); ++row)
        out << shown->index(row, CandidateTableModel::column(CandidateField::KH)).data().toString();
    return out;
}

void TestStaffConsole::signIn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("fingerprint"); // "" keeps the server's
    QTest::addColumn<QString>("refusal");     // "" when the sign-in succeeds
    QTest::newRow("staff account, pinned certificate")
        << StaffFixture::StaffName << StaffFixture::StaffPassword << QString() << QString();
    QTest::newRow("wrong password") << StaffFixture::StaffName << QStringLiteral("not-the-password")
                                    << QString() << QStringLiteral("账");
    // The empty name and password are replaced in signIn() by the server's candidate-computer
    // account, which is only known once the server exists.
    QTest::newRow("candidate computers' account")
        << QString() << QString() << QString() << QStringLiteral("不能登录管理端");
    QTest::newRow("another certificate's fingerprint")
        << StaffFixture::StaffName << StaffFixture::StaffPassword << QString(64, QLatin1Char('A'))
        << QStringLiteral("指纹");
    // A name made only of spaces, with the correct password.
    QTest::newRow("no name") << QStringLiteral("  ") << StaffFixture::StaffPassword << QString()
                             << QStringLiteral("请填写教职员账号");
}

void TestStaffConsole::signIn()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, fingerprint);
    QFETCH(QString, refusal);
    // Chosen by data tag, because these credentials come from the running fixture rather than from
    // the table.
    if (QTest::currentDataTag() == QLatin1String("candidate computers' account")) {
        name = m_fixture->server().user();
        password = m_fixture->server().password();
    }
    // The pinned fingerprint is overwritten only for the row that supplies one, before the dialog
    // reads the settings.
    if (!fingerprint.isEmpty())
        m_fixture->settings().set(StaffSettings::ServerFingerprint, fingerprint);

    m_window = m_fixture->signIn(name, password);
    const QString shown = errors();
    if (refusal.isEmpty()) {
        QVERIFY2(m_window, qPrintable(shown));
        QVERIFY(m_window->windowTitle().contains(StaffFixture::StaffName));
        // 5 is the number of rows standardCandidates() returns.
        QCOMPARE(m_window->model->rowCount(), 5);
    } else {
        QVERIFY(!m_window);
        QVERIFY2(shown.contains(refusal), qPrintable(shown));
    }
    // No message may show the password. A blank password is exempt because contains() of an empty
    // string is always true.
    QVERIFY(!shown.contains(password) || password.trimmed().isEmpty());
    // The server and its pin are kept; the account's name and password never are.
    QFile ini(m_fixture->settings().fileName());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QString kept = QString::fromUtf8(ini.readAll());
    // The settings file must still hold the server's port after any sign-in, successful or not.
    QVERIFY(kept.contains(QString::number(m_fixture->server().port())));
    QVERIFY(!kept.contains(StaffFixture::StaffPassword));
    QVERIFY(!kept.contains(m_fixture->server().password()));
    QVERIFY(!kept.contains(StaffFixture::StaffName));
#ifdef Q_OS_UNIX
    // On Unix, the settings file must not be readable by group or others.
    QCOMPARE(ini.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
#endif
}

void TestStaffConsole::listFiltersSearchAndChart()
{
    StaffWindow& w = *m_window;
    QCOMPARE(shownExamNumbers().size(), 5);
    QCOMPARE(w.rowCountLabel->text(), QStringLiteral("共 5 名考生"));
    // tally() pairs each subject with its number of shown candidates; with all five shown that is
    // 3 for 声乐 and 1 for 民族舞蹈.
    const QList<QPair<QString, int>> all = w.chart->tally();
    QVERIFY(all.contains(qMakePair(QStringLiteral("声乐"), 3)));
    QVERIFY(all.contains(qMakePair(QStringLiteral("民族舞蹈"), 1)));

    // Sorted by a header click: by name descending, then back by exam number.
    w.candidateView->sortByColumn(CandidateTableModel::column(CandidateField::KH), Qt::DescendingOrder);
    // Sorting the exam-number column descending puts 201806000005 first; ascending restores
    // 201806000001.
    QCOMPARE(shownExamNumbers().first(), QStringLiteral("201806000005"));
    w.candidateView->sortByColumn(CandidateTableModel::column(CandidateField::KH), Qt::AscendingOrder);
    QCOMPARE(shownExamNumbers().first(), QStringLiteral("201806000001"));

    // The server's filters, each alone and then together.
    const auto choose = [](QComboBox* combo, const QString& value) {
        const int index = combo->findData(value);
        QVERIFY2(index >= 0, qPrintable(value));
        combo->setCurrentIndex(index);
    };
    choose(w.subjectFilter, QStringLiteral("声乐"));
    // The three 声乐 candidates, 2, 3 and 4, in exam-number order; the label then gives both the
    // shown and the total counts.
    QCOMPARE(shownExamNumbers(), QStringList({"201806000002", "201806000003", "201806000004"}));
    QCOMPARE(w.rowCountLabel->text(), QStringLiteral("显示 3 名考生（共 5 名）"));
    QCOMPARE(w.chart->tally(), (QList<QPair<QString, int>>{{QStringLiteral("声乐"), 3}}));
    choose(w.roomFilter, QStringLiteral("第1考场"));
    // Adding the room filter drops candidate 4, who is in 第2考场.
    QCOMPARE(shownExamNumbers(), QStringList({"201806000002", "201806000003"}));
    // Index 0 resets each combo before the next case, so filters don't combine unintentionally.
    w.subjectFilter->setCurrentIndex(0);
    w.roomFilter->setCurrentIndex(0);
    // The item whose data is a null string selects candidates without a room; only the fifth has
    // none.
    choose(w.roomFilter, QString()); // 未分考场
    QCOMPARE(shownExamNumbers(), QStringList({"201806000005"}));
    w.roomFilter->setCurrentIndex(0);
    // Only the first standard candidate has the 合格 verdict.
    choose(w.verdictFilter, QStringLiteral("合格"));
    QCOMPARE(shownExamNumbers(), QStringList({"201806000001"}));
    w.verdictFilter->setCurrentIndex(0);
    // Clicked at x = 4, at half the box's height, inside the check box's left edge. The candidates
    // without a photo are 3, 4 and 5.
    QTest::mouseClick(w.noPhotoCheck, Qt::LeftButton, {}, QPoint(4, w.noPhotoCheck->height() / 2));
    QCOMPARE(shownExamNumbers(), QStringList({"201806000003", "201806000004", "201806000005"}));
    // None of 3, 4 or 5 has a score, so adding the no-score filter keeps all three.
    QTest::mouseClick(w.noScoreCheck, Qt::LeftButton, {}, QPoint(4, w.noScoreCheck->height() / 2));
    QCOMPARE(shownExamNumbers().size(), 3);
    w.noPhotoCheck->setChecked(false);
    // With only no-score left, four remain (only candidate 1 has a score); unchecking it too
    // brings back all five.
    QCOMPARE(shownExamNumbers().size(), 4);
    w.noScoreCheck->setChecked(false);
    QCOMPARE(shownExamNumbers().size(), 5);

    // Search by exam number, name and identity number, in the list as it is.
    QTest::keyClicks(w.searchEdit, QStringLiteral("000004"));
    QCOMPARE(shownExamNumbers(), QStringList({"201806000004"}));
    w.searchEdit->clear();
    w.searchEdit->setText(QStringLiteral("李雷")); // typed through an input method
    QCOMPARE(shownExamNumbers(), QStringList({"201806000002"}));
    // The chart follows the search as well as the filters.
    QCOMPARE(w.chart->tally(), (QList<QPair<QString, int>>{{QStringLiteral("声乐"), 1}}));
    w.searchEdit->clear();
    // Typed with a lowercase x, yet it finds the stored identity number that ends in X.
    QTest::keyClicks(w.searchEdit, QStringLiteral("11010519491231002x"));
    QCOMPARE(shownExamNumbers(), QStringList({"201806000001"}));
    w.searchEdit->clear();
    QTest::keyClicks(w.searchEdit, QStringLiteral("nobody"));
    // With no match the list is empty, the label reads 0, and the chart has no entries.
    QCOMPARE(shownExamNumbers(), QStringList());
    QCOMPARE(w.rowCountLabel->text(), QStringLiteral("显示 0 名考生（共 5 名）"));
    QVERIFY(w.chart->tally().isEmpty());
    // None of the filtering, sorting or searching may raise a message box.
    QCOMPARE(errors(), QString());
}

void TestStaffConsole::cardCorrectsAndRefuses()
{
    StaffWindow& w = *m_window;
    // Selects the candidate's row in column 0; the action opens the card for the current row.
    w.candidateView->setCurrentIndex(
        w.candidateView->model()->index(rowOf(QStringLiteral("201806000002")), 0));
    w.openCardAction->trigger();
    // The card is looked up as a child of the window.
    auto* card = w.findChild<CandidateCard*>();
    QVERIFY(card);
    QVERIFY(card->isVisible());
    QCOMPARE(card->nameEdit->text(), QStringLiteral("李雷"));
    // Candidate 2 was seeded with a photo, so the card must show one.
    QVERIFY(card->photoLabel->hasPhoto());
    // Seeded straight into the database: nobody is recorded as having set it.
    QCOMPARE(card->photoSetByLabel->text(), QStringLiteral("设置者未记录"));

    // The registration form's masks: a short exam number is not sent.
    card->examNumberEdit->selectAll();
    // selectAll() makes the typed text replace the exam number. The input has letters and fewer
    // than 12 digits, so the save must be refused locally, and the server's name stays 李雷.
    QTest::keyClicks(card->examNumberEdit, QStringLiteral("2018abc06"));
    QTest::mouseClick(card->saveRegistrationButton, Qt::LeftButton);
    QVERIFY(errors().contains(QStringLiteral("12 位数字")));
    QCOMPARE(onServer(QStringLiteral("201806000002")).trimmed(CandidateField::StudentName),
             QStringLiteral("李雷"));

    // A correction the server accepts; the identity number sets the sex.
    card->setCandidate(card->candidate());
    card->nameEdit->setText(QStringLiteral("李小雷"));
    // Differs from the seeded number in the 17th digit (7 becomes 2), and after the save the
    // card's sex label must read 女.
    const QString sfz = StaffFixture::identityNumber(QStringLiteral("36042619910101002"));
    card->identityNumberEdit->setText(sfz);
    QTest::mouseClick(card->saveRegistrationButton, Qt::LeftButton);
    QCOMPARE(errors(), QString());
    Candidate row = onServer(QStringLiteral("201806000002"));
    QCOMPARE(row.value(CandidateField::StudentName), QStringLiteral("李小雷"));
    QCOMPARE(row.value(CandidateField::Sfz), sfz);
    QCOMPARE(card->sexLabel->text(), QStringLiteral("女"));
    // The window's model is updated too; its row is found by the candidate's id, not by its
    // position.
    QCOMPARE(w.model->candidate(w.model->rowOf(row.id)).value(CandidateField::StudentName),
             QStringLiteral("李小雷"));

    // Another candidate's exam number: refused with the server's reason, nothing written.
    card->examNumberEdit->setText(QStringLiteral("201806000001"));
    QTest::mouseClick(card->saveRegistrationButton, Qt::LeftButton);
    QString shown = errors();
    QVERIFY2(shown.startsWith(QStringLiteral("报名信息没有保存：")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("201806000001")), qPrintable(shown));
    // The same id still sits under 201806000002, so the candidate was not renumbered.
    QCOMPARE(onServer(QStringLiteral("201806000002")).id, row.id);

    // Ticket number, room and verdict.
    card->setCandidate(row);
    card->ticketEdit->setText(QStringLiteral("CS0099"));
    card->roomEdit->setText(QStringLiteral("第3考场"));
    card->verdictCombo->setCurrentText(QStringLiteral("不合格"));
    QTest::mouseClick(card->saveResultsButton, Qt::LeftButton);
    QCOMPARE(errors(), QString());
    row = onServer(QStringLiteral("201806000002"));
    QCOMPARE(row.value(CandidateField::Ceshih), QStringLiteral("CS0099"));
    QCOMPARE(row.value(CandidateField::Kc), QStringLiteral("第3考场"));
    QCOMPARE(row.value(CandidateField::Ceshihege), QStringLiteral("不合格"));
    // The room filter gains 第3考场 only after the save; QTRY_VERIFY keeps processing events until it
    // appears or times out.
    QTRY_VERIFY(w.roomFilter->findData(QStringLiteral("第3考场")) >= 0);

    // A room of more than 64 characters: the server's reason, the old value kept.
    card->roomEdit->setText(QString(65, QLatin1Char('R')));
    QTest::mouseClick(card->saveResultsButton, Qt::LeftButton);
    shown = errors();
    QVERIFY2(shown.startsWith(QStringLiteral("测试信息没有保存：")), qPrintable(shown));
    QCOMPARE(onServer(QStringLiteral("201806000002")).value(CandidateField::Kc), QStringLiteral("第3考场"));

    // Deleted meanwhile, from another computer: the card says so and writes nothing.
    m_window->client().remove(row.id, QStringLiteral("重复报名"));
    card->setCandidate(row);
    card->nameEdit->setText(QStringLiteral("李雷"));
    QTest::mouseClick(card->saveRegistrationButton, Qt::LeftButton);
    shown = errors();
    QVERIFY2(shown.startsWith(QStringLiteral("报名信息没有保存：")), qPrintable(shown));
    // id 0 from onServer() means no row has this exam number any more.
    QVERIFY(onServer(QStringLiteral("201806000002")).id == 0);
}

// The verdicts the client and the server are held to as well: the card offers its own 合格 item,
// and the list's 合格 filter shows the candidate, exactly when the verdict is the pass.
void TestStaffConsole::verdictAsTheConsoleShowsIt()
{
    StaffWindow& w = *m_window;
    // 201806000001 starts the list because it is the only standard candidate with 合格.
    QStringList passed = {QStringLiteral("201806000001")};
    for (std::size_t i = 0; i < VerdictCases.size(); ++i) {
        const VerdictCase& c = VerdictCases[i];
        // Each seeded verdict case is opened by its displayed row; rowOf() gives -1 if the row is
        // not shown.
        CandidateCard* card = w.openCard(rowOf(verdictCase(i)));
        QVERIFY2(card->isVisible(), c.name);
        QVERIFY2((card->verdictCombo->currentText() == QStringLiteral("合格")) == c.passed, c.name);
        // The pass item must sit at index 1 of the combo, and the current index must be 1 exactly
        // when the case passes.
        QVERIFY2((card->verdictCombo->currentIndex() == 1) == c.passed, c.name);
        QVERIFY2(card->candidate().passed() == c.passed, c.name);
        // Both the card's candidate and the server's row must agree with the case's expected
        // result.
        QVERIFY2(onServer(verdictCase(i)).passed() == c.passed, c.name);
        // Each card is closed before the next one opens.
        card->close();
        if (c.passed)
            passed << verdictCase(i);
    }
    const int index = w.verdictFilter->findData(QStringLiteral("合格"));
    QVERIFY(index >= 0);
    // The filter's item shows the passing count in parentheses; with three passing candidates it
    // reads 合格（3）.
    QCOMPARE(w.verdictFilter->itemText(index), QStringLiteral("合格（%1）").arg(passed.size()));
    w.verdictFilter->setCurrentIndex(index);
    // The expected order holds because the verdict cases' exam numbers follow 201806000001 and
    // ascend with i.
    QCOMPARE(shownExamNumbers(), passed);
    QCOMPARE(errors(), QString());
}

QString TestStaffConsole::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_fixture->filePath(name);
    QFile file(path);
    // A failed open is not reported: the path is returned whether or not the bytes were written.
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

void TestStaffConsole::cardSetsPhotoAndDeletes()
{
    StaffWindow& w = *m_window;
    // Candidate 3 has no seeded photo.
    CandidateCard* card = w.openCard(rowOf(QStringLiteral("201806000003")));
    QVERIFY(!card->photoLabel->hasPhoto());

    // Through the file dialog.
    const QString green = m_fixture->filePath(QStringLiteral("green.png"));
    {
        QFile file(green);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(StaffFixture::png(Qt::green, QSize(300, 400)));
    }
    // The answer is queued before the click that opens the file dialog.
    FileDialogs::answerNext({green});
    QTest::mouseClick(card->choosePhotoButton, Qt::LeftButton);
    QCOMPARE(errors(), QString());
    // The photo field holds a key the server assigned; later steps compare keys to see whether the
    // stored photo changed.
    const QString firstKey = onServer(QStringLiteral("201806000003")).value(CandidateField::Photo);
    QVERIFY(!firstKey.isEmpty());
    QVERIFY(card->photoLabel->hasPhoto());
    QCOMPARE(card->candidate().value(CandidateField::Photo), firstKey);
    // A photo set through the console records the signed-in staff account as the one who set it.
    QCOMPARE(card->photoSetByLabel->text(), QStringLiteral("由 %1 设置").arg(StaffFixture::StaffName));

    // Replaced by dropping a file on it, once confirmed.
    const QString yellow = m_fixture->filePath(QStringLiteral("yellow.png"));
    {
        QFile file(yellow);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(StaffFixture::png(Qt::yellow, QSize(300, 400)));
    }
    // Sends a drag-enter and then a drop, both synchronously, to the photo label, with the file as
    // a local URL.
    const auto drop = [card](const QString& fileName) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(fileName)});
        const QPoint at = card->photoLabel->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(card->photoLabel, &enter);
        QDropEvent event(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(card->photoLabel, &event);
    };
    // No answer is queued, so the replace question goes unconfirmed: exactly one box is captured
    // and the key is unchanged.
    drop(yellow); // not confirmed: nothing sent
    QCOMPARE(MessageBox::takeCaptured().size(), 1);
    QCOMPARE(onServer(QStringLiteral("201806000003")).value(CandidateField::Photo), firstKey);
    // A confirming answer has to be queued before every drop that should go through.
    MessageBox::answerNext(true);
    drop(yellow);
    // Exactly one box, the replace question, and no error, with a new key stored.
    QCOMPARE(MessageBox::takeCaptured().size(), 1);
    const QString secondKey = onServer(QStringLiteral("201806000003")).value(CandidateField::Photo);
    QVERIFY(!secondKey.isEmpty() && secondKey != firstKey);
    QCOMPARE(card->candidate().value(CandidateField::Photo), secondKey);

    // A file that is no picture: the server's reason, the photo kept.
    const QString text = m_fixture->filePath(QStringLiteral("notes.png"));
    {
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Plain text saved under a .png name.
        file.write("not a picture at all");
    }
    MessageBox::answerNext(true);
    drop(text);
    QString shown = errors();
    // Checked with contains(), because the error follows the captured question.
    QVERIFY2(shown.contains(QStringLiteral("照片没有保存：")), qPrintable(shown));
    QCOMPARE(onServer(QStringLiteral("201806000003")).value(CandidateField::Photo), secondKey);

    // A photo cut short: refused, said once, by the file's own name and in Chinese only.
    const QByteArray whole = TestPhotos::jpeg(TestPhotos::marked(QSize(1200, 1600)));
    const QString cut = writeFile(QStringLiteral("IMG_0815.jpg"), whole.left(whole.size() / 2));
    MessageBox::answerNext(true);
    drop(cut);
    shown = errors();
    // The reason starts a new line after the question, names the file and appears only once.
    QVERIFY2(shown.contains(QStringLiteral("\n照片没有保存：IMG_0815.jpg：图片不完整")), qPrintable(shown));
    QCOMPARE(shown.count(QStringLiteral("图片不完整")), 1);
    // Once the file name is removed, no run of three or more lowercase Latin letters may remain,
    // so no English text reaches the user.
    QVERIFY2(!QString(shown)
                  .remove(QStringLiteral("IMG_0815.jpg"))
                  .contains(QRegularExpression(QStringLiteral("[a-z]{3,}"))),
             qPrintable(shown));
    QCOMPARE(onServer(QStringLiteral("201806000003")).value(CandidateField::Photo), secondKey);

    // What a 48 MP phone takes, and larger: stored shrunk, as the card says.
    const QString big =
        writeFile(QStringLiteral("IMG_0816.jpg"), TestPhotos::jpeg(TestPhotos::marked(QSize(8000, 8000))));
    MessageBox::answerNext(true);
    drop(big);
    QCOMPARE(MessageBox::takeCaptured().size(), 1); // the question whether to replace, nothing else
    // An 8000×8000 original must be reported as shrunk to 600×600, with only the confirmation box
    // shown.
    QCOMPARE(card->statusLabel->text(), QStringLiteral("照片已保存（原图 8000×8000，缩小为 600×600）。"));
    QVERIFY(onServer(QStringLiteral("201806000003")).value(CandidateField::Photo) != secondKey);

    // Delete: the confirmation wants a reason; cancelled, nothing goes.
    QTest::mouseClick(card->deleteButton, Qt::LeftButton);
    auto* confirm = card->findChild<DeleteDialog*>();
    QVERIFY(confirm);
    QVERIFY(!confirm->deleteButton->isEnabled());
    confirm->reject();
    QVERIFY(onServer(QStringLiteral("201806000003")).id != 0);
    QTest::mouseClick(card->deleteButton, Qt::LeftButton);
    // Waits until findChild() returns a visible dialog, since the rejected one may still be found
    // until it is gone.
    QTRY_VERIFY((confirm = card->findChild<DeleteDialog*>()) && confirm->isVisible());
    confirm->reasonEdit->setText(QStringLiteral("重复报名"));
    QVERIFY(confirm->deleteButton->isEnabled());
    const QPointer<CandidateCard> alive(card);
    QTest::mouseClick(confirm->deleteButton, Qt::LeftButton);
    // No captured text may contain 没有, the word the failure messages use.
    QCOMPARE(errors().contains(QStringLiteral("没有")), false);
    QCOMPARE(onServer(QStringLiteral("201806000003")).id, 0);
    // The row and the count label update after the deletion is processed, so both are polled.
    QTRY_COMPARE(rowOf(QStringLiteral("201806000003")), -1);
    QTRY_COMPARE(w.rowCountLabel->text(), QStringLiteral("共 4 名考生"));
}

void TestStaffConsole::importResultsPreviewThenApply()
{
    StaffWindow& w = *m_window;
    // A local lambda that shadows the member writeFile() and behaves the same.
    const auto writeFile = [this](const QString& name, const QByteArray& bytes) {
        const QString path = m_fixture->filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return path;
    };

    // A file with problems: every one with its line, and no import.
    const QString bad = writeFile(QStringLiteral("有误.csv"), QByteArray("中考准考证号,考场,测试结果\r\n"
                                                                         "201806000003,第5考场,合格\r\n"
                                                                         "201899999999,第5考场,合格\r\n"
                                                                         "201806000004,第5考场,通过\r\n"));
    FileDialogs::answerNext({bad});
    w.importResultsAction->trigger();
    QCOMPARE(errors(), QString());
    auto* preview = w.findChild<ImportPreviewDialog*>();
    QVERIFY(preview);
    QVERIFY(preview->isVisible());
    // Two problems; in the problems table, column 1 holds the line number and column 2 the
    // description.
    QCOMPARE(preview->problemsTable->rowCount(), 2);
    const QString firstProblem =
        preview->problemsTable->item(0, 1)->text() + preview->problemsTable->item(0, 2)->text();
    QVERIFY2(firstProblem.startsWith(QStringLiteral("3")) &&
                 firstProblem.contains(QStringLiteral("201899999999")),
             qPrintable(firstProblem));
    QVERIFY(preview->problemsTable->item(1, 1)->text() == QStringLiteral("4"));
    QVERIFY(!preview->applyButton->isEnabled());
    preview->reject();
    // Waits until no ImportPreviewDialog child remains under the window.
    QTRY_VERIFY(!w.findChild<ImportPreviewDialog*>());
    QCOMPARE(onServer(QStringLiteral("201806000003")).value(CandidateField::Kc), QStringLiteral("第1考场"));

    // A good one: the preview shows what changes and writes nothing; the import writes it all.
    const QString good = writeFile(QStringLiteral("成绩.csv"), QByteArray("中考准考证号,考场,测试结果\r\n"
                                                                          "201806000003,第5考场,合格\r\n"
                                                                          "201806000004,第2考场,\r\n"));
    FileDialogs::answerNext({good});
    w.importResultsAction->trigger();
    QCOMPARE(errors(), QString());
    preview = w.findChild<ImportPreviewDialog*>();
    QVERIFY(preview);
    QCOMPARE(preview->changesTable->rowCount(), 2);
    QCOMPARE(preview->problemsTable->rowCount(), 0);
    QVERIFY2(preview->summaryLabel->text().contains(QStringLiteral("成绩.csv")),
             qPrintable(preview->summaryLabel->text()));
    QStringList firstChange;
    for (int c = 0; c < preview->changesTable->columnCount(); ++c)
        firstChange << preview->changesTable->item(0, c)->text();
    // A change is shown as the old value, an arrow, then the new value.
    QVERIFY2(firstChange.join(QLatin1Char(' ')).contains(QStringLiteral("第1考场 → 第5考场")),
             qPrintable(firstChange.join(QLatin1Char(' '))));
    // The preview alone writes nothing to the server.
    QCOMPARE(onServer(QStringLiteral("201806000003")).value(CandidateField::Kc), QStringLiteral("第1考场"));
    QVERIFY(preview->applyButton->isEnabled());
    QTest::mouseClick(preview->applyButton, Qt::LeftButton);
    QTRY_VERIFY(!w.findChild<ImportPreviewDialog*>());
    QCOMPARE(onServer(QStringLiteral("201806000003")).value(CandidateField::Kc), QStringLiteral("第5考场"));
    QCOMPARE(onServer(QStringLiteral("201806000003")).value(CandidateField::Ceshihege),
             QStringLiteral("合格"));
    const QString shown = errors();
    // After applying, a message must name the imported file.
    QVERIFY2(shown.contains(QStringLiteral("成绩.csv")), qPrintable(shown));
    QTRY_VERIFY(w.roomFilter->findData(QStringLiteral("第5考场")) >= 0);
}

void TestStaffConsole::importResultsFromWorkbook()
{
    StaffWindow& w = *m_window;
    // Workbooks as the office saves them, made here with Debian's python3-openpyxl; row 3 is left
    // empty, so the problems name the spreadsheet's rows rather than a count of lines.
    const auto workbook = [this](const QString& name, const QString& rows) {
        const QString path = m_fixture->filePath(name);
        const QString python =
            QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        QProcess p;
        p.start(python,
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\n"
                                "ws.title = '成绩'\nfor r in %1:\n    ws.append(r)\nwb.save(sys.argv[1])\n")
                     .arg(rows),
                 path});
        // Allows up to 60 seconds for the script.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            qWarning("python3-openpyxl: %s", p.readAllStandardError().constData());
        return path;
    };
    const QString bad =
        workbook(QStringLiteral("有误.xlsx"), QStringLiteral("[['中考准考证号', '考场', '测试结果'], "
                                                             "[201806000003, '第6考场', '合格'], [], "
                                                             "['201899999999', '第6考场', '合格']]"));
    FileDialogs::answerNext({bad});
    w.importResultsAction->trigger();
    // Exactly one file dialog is asked, identified by its object name, and its filter must offer
    // both .xlsx and .csv.
    const QList<FileDialogs::Asked> asked = FileDialogs::takeAsked();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().objectName, QStringLiteral("resultsFileDialog"));
    QVERIFY2(asked.first().filter.contains(QStringLiteral("*.xlsx")) &&
                 asked.first().filter.contains(QStringLiteral("*.csv")),
             qPrintable(asked.first().filter));
    QCOMPARE(errors(), QString());
    auto* preview = w.findChild<ImportPreviewDialog*>();
    QVERIFY(preview);
    QCOMPARE(preview->problemsTable->rowCount(), 1);
    QCOMPARE(preview->problemsTable->item(0, 1)->text(), QStringLiteral("4"));
    QVERIFY(preview->problemsTable->item(0, 2)->text().contains(QStringLiteral("201899999999")));
    QVERIFY(!preview->applyButton->isEnabled());
    preview->reject();
    QTRY_VERIFY(!w.findChild<ImportPreviewDialog*>());

    const QString good =
        workbook(QStringLiteral("成绩.xlsx"),
                 QStringLiteral("[['中考准考证号', '考场', '测试结果'], [201806000003, '第6考场', '合格']]"));
    FileDialogs::answerNext({good});
    w.importResultsAction->trigger();
    preview = w.findChild<ImportPreviewDialog*>();
    QVERIFY(preview);
    // The summary names the sheet by the title the script gave it.
    QVERIFY2(preview->summaryLabel->text().contains(QStringLiteral("工作表“成绩”")),
             qPrintable(preview->summaryLabel->text()));
    QCOMPARE(preview->changesTable->rowCount(), 1);
    // Column 3 of the changes table holds the room change.
    QCOMPARE(preview->changesTable->item(0, 3)->text(), QStringLiteral("第1考场 → 第6考场"));
    QTest::mouseClick(preview->applyButton, Qt::LeftButton);
    QTRY_VERIFY(!w.findChild<ImportPreviewDialog*>());
    QCOMPARE(onServer(QStringLiteral("201806000003")).value(CandidateField::Kc), QStringLiteral("第6考场"));
    // Discards the message from the apply, so the legacy check starts clean.
    errors();

    // A legacy workbook: what to do instead, and nothing to import.
    const QString legacy = m_fixture->filePath(QStringLiteral("成绩.xls"));
    {
        QFile file(legacy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Eight fixed leading bytes followed by 504 zero bytes, 512 bytes in all, under an .xls
        // name.
        file.write(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + QByteArray(504, '\0'));
    }
    FileDialogs::answerNext({legacy});
    w.importResultsAction->trigger();
    preview = w.findChild<ImportPreviewDialog*>();
    QVERIFY(preview);
    QCOMPARE(preview->problemsTable->rowCount(), 1);
    // The single problem tells the user to save the file again as .xlsx or CSV, and apply stays
    // disabled.
    QVERIFY2(preview->problemsTable->item(0, 2)->text().contains(QStringLiteral("请另存为 .xlsx 或 CSV")),
             qPrintable(preview->problemsTable->item(0, 2)->text()));
    QVERIFY(!preview->applyButton->isEnabled());
    preview->reject();
}

void TestStaffConsole::importPhotosPreviewThenApply()
{
    StaffWindow& w = *m_window;
    QStringList files;
    // File names are exam numbers; the upper-case .PNG extension must be accepted too.
    for (const auto& [name, bytes] : QList<QPair<QString, QByteArray>>{
             {QStringLiteral("201806000003.png"), StaffFixture::png(Qt::cyan, QSize(1200, 1600))},
             {QStringLiteral("201806000004.PNG"), StaffFixture::png(Qt::magenta)},
         }) {
        files << m_fixture->filePath(name);
        QFile file(files.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    FileDialogs::answerNext(files);
    w.importPhotosAction->trigger();
    QCOMPARE(errors(), QString());
    auto* preview = w.findChild<ImportPreviewDialog*>();
    QVERIFY(preview);
    QCOMPARE(preview->changesTable->rowCount(), 2);
    QCOMPARE(preview->problemsTable->rowCount(), 0);
    // The preview alone must not store a photo.
    QVERIFY(!onServer(QStringLiteral("201806000003")).hasPhoto());
    QTest::mouseClick(preview->applyButton, Qt::LeftButton);
    QTRY_VERIFY(!w.findChild<ImportPreviewDialog*>());
    QVERIFY(onServer(QStringLiteral("201806000003")).hasPhoto());
    QVERIFY(onServer(QStringLiteral("201806000004")).hasPhoto());
    // Discards the import's report before the six-file case.
    errors();

    // Six files, two of them bad (cut short, of no candidate): each file's fate in the order
    // chosen, and the four good ones imported without the others, which are listed.
    const QByteArray whole = TestPhotos::jpeg(TestPhotos::marked(QSize(300, 400)));
    // Order matters: the third file is cut short and the fifth names no candidate; the others are
    // whole JPEGs.
    const QStringList six = {
        writeFile(QStringLiteral("201806000001.jpg"), whole),
        writeFile(QStringLiteral("201806000002.jpg"), whole),
        writeFile(QStringLiteral("201806000003.jpg"), whole.left(whole.size() / 2)),
        writeFile(QStringLiteral("201806000004.jpg"), whole),
        writeFile(QStringLiteral("201899999999.png"), StaffFixture::png(Qt::gray)),
        writeFile(QStringLiteral("201806000005.jpg"), whole),
    };
    // Candidate 3's current key, used to check that the broken file leaves the stored photo alone.
    const QString before3 = onServer(QStringLiteral("201806000003")).value(CandidateField::Photo);
    FileDialogs::answerNext(six);
    w.importPhotosAction->trigger();
    QCOMPARE(errors(), QString());
    preview = w.findChild<ImportPreviewDialog*>();
    QVERIFY(preview);
    QCOMPARE(preview->changesTable->rowCount(), 6);
    QStringList fates;
    // Column 4 gives each file's fate, row by row in the order the files were chosen.
    for (int row = 0; row < 6; ++row)
        fates << preview->changesTable->item(row, 4)->text();
    // Candidates 1 and 2 were seeded with photos and 4 got one above, so those replace; candidate
    // 5 has none, so its fate is plain 导入.
    QCOMPARE(fates.mid(0, 2), (QStringList{"导入，替换原有的照片", "导入，替换原有的照片"}));
    QVERIFY2(fates[2].startsWith(QStringLiteral("不导入：图片不完整")), qPrintable(fates[2]));
    QCOMPARE(fates[3], QStringLiteral("导入，替换原有的照片"));
    QVERIFY2(fates[4].contains(QStringLiteral("201899999999 不在考生表中")), qPrintable(fates[4]));
    QCOMPARE(fates[5], QStringLiteral("导入"));
    QVERIFY(!preview->problemsTable->isVisible());
    QVERIFY(preview->applyButton->isEnabled());
    // Four of the six files can be imported, and the button says so.
    QCOMPARE(preview->applyButton->text(), QStringLiteral("导入 4 张照片"));
    QVERIFY(!onServer(QStringLiteral("201806000005")).hasPhoto());

    QTest::mouseClick(preview->applyButton, Qt::LeftButton);
    QTRY_VERIFY(!w.findChild<ImportPreviewDialog*>());
    const QString told = errors();
    // Of the four imported, three (candidates 1, 2 and 4) replaced existing photos; the two bad
    // files follow, one per line.
    QVERIFY2(told.startsWith(QStringLiteral("已导入 4 张照片，其中 3 张替换了考生原有的照片。")),
             qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("2 个文件有问题，没有导入。\n201806000003.jpg：图片不完整")),
             qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("\n201899999999.png：中考准考证号 201899999999 不在考生表中")),
             qPrintable(told));
    QVERIFY(onServer(QStringLiteral("201806000005")).hasPhoto());
    QCOMPARE(onServer(QStringLiteral("201806000003")).value(CandidateField::Photo), before3);

    // The only good file's candidate deleted between preview and import, from another computer:
    // nothing written, and its reason said once.
    FileDialogs::answerNext({six[3]});
    w.importPhotosAction->trigger();
    preview = w.findChild<ImportPreviewDialog*>();
    QVERIFY(preview);
    QVERIFY(preview->applyButton->isEnabled());
    // The candidate is deleted after the preview enabled apply and before the click.
    m_window->client().remove(onServer(QStringLiteral("201806000004")).id, QStringLiteral("重复报名"));
    QTest::mouseClick(preview->applyButton, Qt::LeftButton);
    const QString refused = errors();
    // The whole import is refused with nothing written, and the missing candidate is named once.
    QVERIFY2(refused.startsWith(QStringLiteral("没有导入，服务器没有写入任何内容：")), qPrintable(refused));
    QCOMPARE(refused.count(QStringLiteral("201806000004 不在考生表中")), 1);
    preview->reject();
}

void TestStaffConsole::exportThroughSaveDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("starts");
    // Each row gives the file name typed in the save dialog and the bytes the exported file must
    // start with.
    QTest::newRow("csv") << QStringLiteral("考生表.csv") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("xlsx") << QStringLiteral("考生表.xlsx") << QByteArray("PK");
}

void TestStaffConsole::exportThroughSaveDialog()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, starts);
    // The data tag picks the export action.
    QAction* action = QString(QTest::currentDataTag()) == QLatin1String("csv") ? m_window->exportCsvAction
                                                                               : m_window->exportXlsxAction;
    const QString path = m_fixture->filePath(typed);
    FileDialogs::answerNext({path});
    action->trigger();
    const QList<FileDialogs::Asked> asked = FileDialogs::takeAsked();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().objectName, QStringLiteral("exportFileDialog"));
    const QString shown = errors();
    // All five candidates must be reported as exported.
    QVERIFY2(shown.contains(QStringLiteral("已将 5 名考生导出")), qPrintable(shown));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith(starts));
    // Only the csv row is decoded and checked as text.
    if (starts.startsWith("\xEF")) {
        const QString text = QString::fromUtf8(bytes);
        QVERIFY(text.contains(QStringLiteral("中考准考证号")));
        QVERIFY(text.contains(QStringLiteral("韩梅梅")));
        // Six CRLFs: one for the header line and one for each of the five candidates.
        QCOMPARE(text.count(QStringLiteral("\r\n")), 6);
    }
#ifdef Q_OS_UNIX
    // On Unix, the export file must be neither readable nor writable by group or others.
    QCOMPARE(file.permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
#endif

    // Cancelled: nothing written, nothing said.
    QVERIFY(file.remove());
    // No answer is queued this time, so the dialog counts as cancelled: no file appears and no
    // message is shown.
    action->trigger();
    QVERIFY(!QFile::exists(path));
    QCOMPARE(errors(), QString());
}

void TestStaffConsole::calendarDialog()
{
    StaffWindow& w = *m_window;
    w.calendarAction->trigger();
    auto* dialog = w.findChild<CalendarDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // The fixture's server settings, not stored yet.
    QCOMPARE(dialog->registrationDeadlineEdit->dateTime(), QDateTime(QDate(2100, 1, 1), QTime(0, 0)));
    // Clear stays disabled while no calendar is stored.
    QVERIFY(!dialog->clearButton->isEnabled());

    dialog->registrationDeadlineEdit->setDateTime(QDateTime(QDate(2030, 6, 18), QTime(0, 0)));
    dialog->printStartEdit->setDateTime(QDateTime(QDate(2030, 6, 19), QTime(8, 0)));
    dialog->printEndEdit->setDateTime(QDateTime(QDate(2030, 6, 21), QTime(0, 0)));
    dialog->scoreStartEdit->setDateTime(QDateTime(QDate(2030, 6, 25), QTime(0, 0)));
    QTest::mouseClick(dialog->saveButton, Qt::LeftButton);
    QVERIFY(errors().contains(QStringLiteral("日程已保存")));
    // Read back from the server: the calendar is now marked as stored with the saved print start.
    CalendarDates stored = w.client().calendar();
    QVERIFY(stored.stored);
    QCOMPARE(stored.printStart, QDateTime(QDate(2030, 6, 19), QTime(8, 0)));
    QVERIFY(dialog->clearButton->isEnabled());

    // Dates out of order: the server's reason, the stored calendar kept.
    dialog->printEndEdit->setDateTime(QDateTime(QDate(2030, 6, 1), QTime(0, 0)));
    QTest::mouseClick(dialog->saveButton, Qt::LeftButton);
    const QString shown = errors();
    QVERIFY2(shown.startsWith(QStringLiteral("日程没有保存：")), qPrintable(shown));
    QCOMPARE(w.client().calendar().printEnd, QDateTime(QDate(2030, 6, 21), QTime(0, 0)));

    // Cleared back to the settings, once confirmed.
    QTest::mouseClick(dialog->clearButton, Qt::LeftButton);
    QVERIFY(w.client().calendar().stored);
    MessageBox::answerNext(true);
    QTest::mouseClick(dialog->clearButton, Qt::LeftButton);
    QVERIFY(!w.client().calendar().stored);
    // After clearing, the dialog shows the fixture server's default deadline again and clear is
    // disabled once more.
    QCOMPARE(dialog->registrationDeadlineEdit->dateTime(), QDateTime(QDate(2100, 1, 1), QTime(0, 0)));
    QVERIFY(!dialog->clearButton->isEnabled());
}

// The office issues a 查询码 after checking the papers: shown once, printable as a slip, good for
// the web front; issuing again ends the old code and the sessions signed in with it.
void TestStaffConsole::issueAccessCode()
{
    StaffWindow& w = *m_window;
    const QString kh = QStringLiteral("201806000002");
    // Returns the issued code, or a short text naming the step that failed, which then shows in
    // the QVERIFY2 message.
    const auto issue = [&]() -> QString {
        CandidateCard* card = w.openCard(rowOf(kh));
        QTest::mouseClick(card->issueCodeButton, Qt::LeftButton);
        auto* dialog = card->findChild<AccessCodeDialog*>();
        // The question must name the candidate's exam number before the code is issued.
        if (!dialog || !dialog->isVisible() || !dialog->questionLabel->text().contains(kh))
            return QStringLiteral("no dialog");
        QTest::mouseClick(dialog->issueButton, Qt::LeftButton);
        const QString code = dialog->codeLabel->text();
        if (code.isEmpty() || !dialog->closeButton->isVisible())
            return QStringLiteral("no code");
        // The slip, printed to a PDF file as the printer here.
        const QString out = m_fixture->filePath(QStringLiteral("slip.pdf"));
        // The next print dialog is answered by sending output to a PDF in the fixture folder.
        // answerWith({}) afterwards removes that answer for later prints.
        PrinterDialog::answerWith([out](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(out);
            return true;
        });
        QTest::mouseClick(dialog->printButton, Qt::LeftButton);
        PrinterDialog::answerWith({});
        QProcess text;
        // pdftotext writes the slip's text to standard output, given as "-".
        text.start(QStringLiteral("pdftotext"), {out, QStringLiteral("-")});
        text.waitForFinished();
        // Spaces apart: the text extraction may put one where the hyphen's glyph leaves a gap.
        const QString slip = QString::fromUtf8(text.readAllStandardOutput()).remove(QLatin1Char(' '));
        // The slip must carry both the code and the exam number.
        if (!slip.contains(code) || !slip.contains(kh))
            return QStringLiteral("slip: ") + slip;
        QTest::mouseClick(dialog->closeButton, Qt::LeftButton);
        card->close();
        return code;
    };
    // Loads the sign-in page, then posts the exam number and code; success means a redirect to
    // /me.
    const auto signIn = [&](WebBrowser& b, const QString& code) {
        b.get("/sign-in");
        return b.post("/sign-in", {{"KH", kh.toStdString()}, {"code", code.toStdString()}}).location == "/me";
    };

    const QString first = issue();
    // The code must be two five-character groups joined by a hyphen, drawn from a restricted set
    // of digits and capital letters.
    QVERIFY2(QRegularExpression(QStringLiteral("^[2-9A-HJKMNP-Z]{5}-[2-9A-HJKMNP-Z]{5}$")).match(first).hasMatch(),
             qPrintable(first + errors()));
    // A web client for the fixture's web port, signed in with the first code.
    WebBrowser phone(m_fixture->server().host(), m_fixture->server().webPort());
    QVERIFY(signIn(phone, first));
    QCOMPARE(phone.get("/me").status, 200);

    const QString second = issue();
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    // Reissuing ends the first session: its /me page now reports that the operation timed out.
    QVERIFY(phone.get("/me").contains(QStringLiteral("本次操作已超时结束")));
    WebBrowser other(m_fixture->server().host(), m_fixture->server().webPort());
    // A fresh browser is refused the old code but accepted with the new one.
    QVERIFY(!signIn(other, first));
    QVERIFY(signIn(other, second));
    QCOMPARE(errors(), QString());
}

QTEST_MAIN(TestStaffConsole)
#include "TestStaffConsole.moc"
