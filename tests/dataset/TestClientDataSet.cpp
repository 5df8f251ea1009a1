/*
 * Exercises the client dataset against a live test server reached through the fixture's connection
 * and provider: opening and closing, positioning and searching, the local change log with Post,
 * Cancel, RevertRecord and ApplyUpdates, server refusals, pictures, and behaviour over a kept or
 * broken connection. Most tests share one server that initTestCase starts and seeds with kh(1),
 * kh(2) and kh(123). Rows applied by one test stay for the later ones, so each test uses its own
 * exam numbers and compares counts relative to what it first read. Several tests route the client
 * through a DroppingProxy by overriding the port, to count connections and requests or to cut or
 * lose answers.
 */
#include "base/core/Exception.h"
#include "base/wire/RowSet.h"
#include "base/wire/WireProtocol.h"
#include "platform/dataset/TField.h"
#include "platform/dataset/TablePrefetch.h"
#include "tests/dataset/ClientFixture.h"
#include "tests/util/DieWithTest.h"
#include "tests/util/DroppingProxy.h"
#include "tests/util/TestServer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <exception>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <thread>

using Operation = std::function<void(TClientDataSet&, TField*)>;
// Lets QTest::addColumn and QFETCH carry the std::function operations in data rows.
Q_DECLARE_METATYPE(Operation)

namespace {
// Compared word for word with what an operation on a closed dataset, or on a field taken from it
// while open, raises.
const QString ClosedMessage = QStringLiteral("Cannot perform this operation on a closed dataset");
// As the locate data rows show, a key matches when it begins with the searched value,
// case-sensitively and without trimming spaces.
constexpr LocateOptions Partial = LocateOption::loPartialKey;

// The message of the DatabaseError that f raises, or a note that it raised none.
template <class F> QString databaseErrorOf(F&& f)
{
    // Only DatabaseError is caught; another exception leaves the test function and fails it, and a
    // call that raises nothing returns a note that matches no expected message.
    try {
        f();
    } catch (const DatabaseError& e) {
        return e.message();
    }
    return QStringLiteral("<no DatabaseError>");
}

// Registration open for the whole run: the server judges the deadline by its own clock.
QMap<QString, QString> openRegistration(QMap<QString, QString> more = {})
{
    // insert replaces any deadline already in more, so this far-future deadline always wins.
    more.insert(QStringLiteral("calendar/registrationDeadline"), QStringLiteral("2099-12-31T00:00:00"));
    return more;
}

QString kh(int n)
{
    // kh(1) is 201800000001.
    return ClientFixture::examNumber(n);
}
} // namespace

class TestClientDataSet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void openFetchesEveryRow();
    void closeDiscardsChanges();
    void closedDatasetRaises_data();
    void closedDatasetRaises();
    void failedOpenLeavesDatasetClosed();
    void locate_data();
    void locate();
    void locatePostsCurrentRowFirst();
    void insertPostApply();
    void editOfPendingInsertionGoesOutWithIt();
    void cancelDropsUnpostedChanges();
    void postRequiredFieldMissing_data();
    void postRequiredFieldMissing();
    void applyRefusedChangeStaysInLog();
    void revertRecordTakesBackPendingChange();
    void racingClientsSameExamNumber();
    void serverOwnedColumnRefused_data();
    void serverOwnedColumnRefused();
    void pictureEditMarksRowEdited();
    void pictureFetchedWhenFirstRead();
    void compressedAndPlainFetchAgree();
    void keptConnectionServesEveryRequest();
    void droppedKeptConnection_data();
    void droppedKeptConnection();
    void keptConnectionOutlivesServerRestart();
    void lostAnswerRetriedWithItsKey();
    void twiceLostAnswerKeepsItsKey();
    void startupFetchTakenOver_data();
    void startupFetchTakenOver();

private:
    // One server for the whole run; its table keeps every row the tests apply.
    std::unique_ptr<TestServer> m_server;
};

void TestClientDataSet::initTestCase()
{
    m_server = std::make_unique<TestServer>(openRegistration());
    QVERIFY(m_server->start());
    ClientFixture seed(*m_server);
    seed.dataSet.Open();
    // The seeding expects an empty table; the rows below are the first, second and further server
    // rows later tests name.
    QCOMPARE(seed.dataSet.RecordCount(), 0);
    seed.insertCandidate(kh(1), QStringLiteral("张三"));
    seed.insertCandidate(kh(2), QStringLiteral("李四"));
    seed.insertCandidate(kh(123), QStringLiteral("王五"));
    // ApplyUpdates returns the number of refused changes, 0 here.
    QCOMPARE(seed.dataSet.ApplyUpdates(0), 0);
}

void TestClientDataSet::openFetchesEveryRow()
{
    ClientFixture c(*m_server);
    QSignalSpy activeChanges(&c.dataSet, &TClientDataSet::activeChanged);
    c.dataSet.SetActive(true);
    // Activation emits activeChanged once and leaves the cursor on the first row, numbered from 1.
    QCOMPARE(activeChanges.count(), 1);
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Browse);
    QVERIFY(c.dataSet.RecordCount() >= 3);
    QCOMPARE(c.dataSet.RecNo(), 1);

    // Positions and names of the provider, names without regard to case.
    QCOMPARE(c.dataSet.FieldCount(), 14);
    QCOMPARE(c.dataSet.Fields(1)->FieldName(), QStringLiteral("KH"));
    QCOMPARE(c.dataSet.Fields(12)->FieldName(), QStringLiteral("ceshihege"));
    // Lookup by lower-case name returns the very field object at that position.
    QCOMPARE(c.dataSet.FieldByName(QStringLiteral("kh")), c.dataSet.Fields(1));
    QCOMPARE(c.dataSet.FindField(QStringLiteral("STUDENTNAME")), c.dataSet.Fields(3));
    QCOMPARE(c.dataSet.FindField(QStringLiteral("nosuch")), nullptr);
    // Where FindField answers null, FieldByName raises.
    QCOMPARE(databaseErrorOf([&] { c.dataSet.FieldByName(QStringLiteral("nosuch")); }),
             QStringLiteral("Field 'nosuch' not found"));
    QVERIFY(c.dataSet.Fields(1)->Required());
    QCOMPARE(c.dataSet.Fields(13)->DataType(), wire::FieldType::Graphic);

    QCOMPARE(c.dataSet.FieldByName(QStringLiteral("KH"))->Text(), kh(1));
    QCOMPARE(c.dataSet.Fields(3)->Text(), QStringLiteral("张三"));
    QVERIFY(!c.dataSet.Fields(0)->IsNull());

    // A row by its number, and back.
    c.dataSet.SetRecNo(2);
    QCOMPARE(c.dataSet.RecNo(), 2);
    QCOMPARE(c.dataSet.Fields(3)->Text(), QStringLiteral("李四"));
    // One past the last row raises and leaves the cursor where it was.
    QCOMPARE(databaseErrorOf([&] { c.dataSet.SetRecNo(c.dataSet.RecordCount() + 1); }),
             QStringLiteral("Record not found"));
    QCOMPARE(c.dataSet.RecNo(), 2);
    c.dataSet.SetRecNo(1);
    QCOMPARE(c.dataSet.Fields(3)->Text(), QStringLiteral("张三"));
    QVERIFY(c.dataSet.Fields(11)->IsNull());
    c.dataSet.Next();
    QCOMPARE(c.dataSet.Fields(3)->Text(), QStringLiteral("李四"));

    // Opening an open dataset does nothing: no fetch, the pending row survives.
    c.insertCandidate(kh(900001), QStringLiteral("赵六"));
    // The spy from the first activation still holds one signal after this Open, so the second Open
    // emitted nothing.
    const int rows = c.dataSet.RecordCount();
    c.dataSet.Open();
    QCOMPARE(c.dataSet.RecordCount(), rows);
    QCOMPARE(c.dataSet.ChangeCount(), 1);
    QCOMPARE(activeChanges.count(), 1);
}

void TestClientDataSet::closeDiscardsChanges()
{
    ClientFixture c(*m_server);
    c.dataSet.Open();
    const int rows = c.dataSet.RecordCount();
    TField* name = c.dataSet.Fields(3);
    // Three changes are begun: a posted insertion, a posted edit of the first row and an unposted
    // insertion; only the two posted ones are counted.
    c.insertCandidate(kh(900002), QStringLiteral("未提交"));
    c.dataSet.First();
    name->SetText(QStringLiteral("改过的名字"));
    c.dataSet.Post();
    c.dataSet.Insert();
    c.dataSet.Fields(1)->SetText(kh(900003));
    QCOMPARE(c.dataSet.ChangeCount(), 2);

    QSignalSpy activeChanges(&c.dataSet, &TClientDataSet::activeChanged);
    // Closing with an insertion still unposted discards it and the whole log without raising.
    c.dataSet.SetActive(false);
    QCOMPARE(activeChanges.count(), 1);
    QVERIFY(!c.dataSet.Active());
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Inactive);
    QCOMPARE(c.dataSet.ChangeCount(), 0);

    c.dataSet.Open();
    QCOMPARE(c.dataSet.RecordCount(), rows);
    QCOMPARE(c.dataSet.ChangeCount(), 0);
    // Neither insertion reached the server, so the reopened table lacks both.
    QVERIFY(!c.dataSet.Locate(QStringLiteral("KH"), kh(900002), Partial));
    QVERIFY(!c.dataSet.Locate(QStringLiteral("KH"), kh(900003), Partial));
    // A field object held across the close reads the fresh table.
    c.dataSet.First();
    QCOMPARE(name->Text(), QStringLiteral("张三"));
}

void TestClientDataSet::closedDatasetRaises_data()
{
    // Each row gets the dataset and a field taken while it was open; the field rows touch only the
    // field.
    QTest::addColumn<Operation>("operation");
    const QString key = QStringLiteral("KH");
    QTest::newRow("Locate") << Operation(
        [key](TClientDataSet& ds, TField*) { ds.Locate(key, kh(1), Partial); });
    QTest::newRow("Insert") << Operation([](TClientDataSet& ds, TField*) { ds.Insert(); });
    QTest::newRow("Edit") << Operation([](TClientDataSet& ds, TField*) { ds.Edit(); });
    QTest::newRow("Post") << Operation([](TClientDataSet& ds, TField*) { ds.Post(); });
    QTest::newRow("ApplyUpdates") << Operation([](TClientDataSet& ds, TField*) { ds.ApplyUpdates(0); });
    QTest::newRow("First") << Operation([](TClientDataSet& ds, TField*) { ds.First(); });
    QTest::newRow("Next") << Operation([](TClientDataSet& ds, TField*) { ds.Next(); });
    QTest::newRow("RevertRecord") << Operation([](TClientDataSet& ds, TField*) { ds.RevertRecord(); });
    QTest::newRow("SetRecNo") << Operation([](TClientDataSet& ds, TField*) { ds.SetRecNo(1); });
    QTest::newRow("RecordCount") << Operation([](TClientDataSet& ds, TField*) { ds.RecordCount(); });
    QTest::newRow("Fields") << Operation([](TClientDataSet& ds, TField*) { ds.Fields(12); });
    QTest::newRow("FieldByName") << Operation([key](TClientDataSet& ds, TField*) { ds.FieldByName(key); });
    QTest::newRow("field Text") << Operation([](TClientDataSet&, TField* f) { f->Text(); });
    QTest::newRow("field SetText") << Operation([](TClientDataSet&, TField* f) { f->SetText(kh(5)); });
    QTest::newRow("field IsNull") << Operation([](TClientDataSet&, TField* f) { f->IsNull(); });
}

void TestClientDataSet::closedDatasetRaises()
{
    QFETCH(Operation, operation);
    ClientFixture c(*m_server);
    c.dataSet.Open();
    // Taken before Close so that field operations can be tried on the closed dataset.
    TField* field = c.dataSet.Fields(1);
    c.dataSet.Close();
    QCOMPARE(databaseErrorOf([&] { operation(c.dataSet, field); }), ClosedMessage);
    // The refused call leaves the dataset closed.
    QVERIFY(!c.dataSet.Active());
}

void TestClientDataSet::failedOpenLeavesDatasetClosed()
{
    ClientFixture c(*m_server, QStringLiteral("not-the-password"));
    // A refused account raises ConnectionError, not DatabaseError, and leaves the dataset
    // inactive, so it then raises the closed message like any closed dataset.
    QVERIFY_THROWS_EXCEPTION(ConnectionError, c.dataSet.Open());
    QVERIFY(!c.dataSet.Active());
    QCOMPARE(databaseErrorOf([&] { c.dataSet.Locate(QStringLiteral("KH"), kh(1), Partial); }), ClosedMessage);
}

void TestClientDataSet::locate_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("foundKh"); // null: not found

    // Exam numbers have twelve characters; these match the pending rows with blank exam numbers
    // that the test inserts.
    const QString twelve(12, QLatin1Char(' '));
    const QString eleven(11, QLatin1Char(' '));
    QTest::newRow("whole number") << kh(2) << kh(2);
    QTest::newRow("prefix finds the first row") << QStringLiteral("2018") << kh(1);
    // Eleven characters, a prefix of kh(123), the only seeded number starting so.
    QTest::newRow("partial") << QStringLiteral("20180000012") << kh(123);
    QTest::newRow("absent") << kh(3) << QString();
    // Thirteen characters never match a twelve-character key.
    QTest::newRow("longer than the key") << kh(1) + QLatin1Char('1') << QString();
    QTest::newRow("trailing space") << QStringLiteral("2018 ") << QString();
    QTest::newRow("twelve spaces: only the blank row") << twelve << twelve;
    // Eleven spaces begin both blank-ish rows; the one inserted first is found, so the search goes
    // in row order.
    QTest::newRow("eleven spaces: first row so begun") << eleven << eleven + QLatin1Char('1');
    QTest::newRow("pending row") << QStringLiteral("2018000000a") << QStringLiteral("2018000000a1");
    QTest::newRow("case-sensitive") << QStringLiteral("2018000000A") << QString();
}

void TestClientDataSet::locate()
{
    QFETCH(QString, value);
    QFETCH(QString, foundKh);

    ClientFixture c(*m_server);
    c.dataSet.Open();
    // Pending insertions, in this order, after the server's rows.
    c.insertCandidate(QString(11, QLatin1Char(' ')) + QLatin1Char('1'), QStringLiteral("空格一"));
    c.insertCandidate(QString(12, QLatin1Char(' ')), QStringLiteral("空白"));
    c.insertCandidate(QStringLiteral("2018000000a1"), QStringLiteral("小写"));
    // Starts from a known row so that a failed search can be checked against it.
    QVERIFY(c.dataSet.Locate(QStringLiteral("KH"), kh(2), Partial));
    const int before = c.dataSet.RecNo();

    QSignalSpy moves(&c.dataSet, &TClientDataSet::currentRowChanged);
    // The lower-case name shows Locate looks fields up without regard to case.
    const bool found = c.dataSet.Locate(QStringLiteral("kh"), value, Partial);
    QCOMPARE(found, !foundKh.isNull());
    if (found) {
        QCOMPARE(c.dataSet.FieldByName(QStringLiteral("KH"))->Text(), foundKh);
    } else {
        // A failed search neither moves the cursor nor emits currentRowChanged.
        QCOMPARE(c.dataSet.RecNo(), before);
        QCOMPARE(moves.count(), 0);
    }
}

void TestClientDataSet::locatePostsCurrentRowFirst()
{
    ClientFixture c(*m_server);
    c.dataSet.Open();
    c.dataSet.Insert();
    c.dataSet.Fields(1)->SetText(kh(900004));
    // The row being inserted is posted before the search, which then finds it: Browse state and
    // one change.
    QVERIFY(c.dataSet.Locate(QStringLiteral("KH"), kh(900004), Partial));
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Browse);
    QCOMPARE(c.dataSet.ChangeCount(), 1);

    // A row the schema refuses makes the search raise as Post does, and stays unposted.
    c.dataSet.Insert();
    c.dataSet.Fields(3)->SetText(QStringLiteral("没有考号"));
    QCOMPARE(databaseErrorOf([&] { c.dataSet.Locate(QStringLiteral("KH"), kh(1), Partial); }),
             QStringLiteral("Field 'KH' must have a value"));
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Insert);
    QCOMPARE(c.dataSet.Fields(3)->Text(), QStringLiteral("没有考号"));
    // Still one change: the refused row was not added to the log.
    QCOMPARE(c.dataSet.ChangeCount(), 1);
}

void TestClientDataSet::insertPostApply()
{
    // The trailing spaces are stored as given: the other client reads the same text back.
    const QString subject = QStringLiteral("器乐        ");
    ClientFixture c(*m_server);
    c.dataSet.Open();
    const int rows = c.dataSet.RecordCount();

    c.dataSet.Insert();
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Insert);
    // A fresh insertion starts with null fields; Cancel drops it without logging anything.
    QVERIFY(c.dataSet.Fields(1)->IsNull());
    c.dataSet.Cancel();
    c.insertCandidate(kh(100001), QStringLiteral("钱七"), subject);
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Browse);
    QCOMPARE(c.dataSet.RecordCount(), rows + 1);
    // The posted row is appended after the server rows and stays current.
    QCOMPARE(c.dataSet.RecNo(), rows + 1);
    QCOMPARE(c.dataSet.ChangeCount(), 1);
    // The id stays null until the server assigns it.
    QVERIFY(c.dataSet.FieldByName(QStringLiteral("id"))->IsNull());

    QSignalSpy rowChanges(&c.dataSet, &TClientDataSet::currentRowChanged);
    QCOMPARE(c.dataSet.ApplyUpdates(0), 0);
    QCOMPARE(c.dataSet.ChangeCount(), 0);
    QCOMPARE(c.dataSet.lastApplyResults().size(), std::size_t(1));
    QCOMPARE(c.dataSet.lastApplyResults()[0].status, TClientDataSet::ApplyResult::Applied);
    // The row now is the server's: its id and the columns the server fills.
    const QString id = c.dataSet.FieldByName(QStringLiteral("id"))->Text();
    QVERIFY(!id.isEmpty());
    // Apply replaces the row with the server's copy, moving or refreshing the current row at least
    // once.
    QVERIFY(rowChanges.count() >= 1);
    QCOMPARE(c.dataSet.ApplyUpdates(0), 0); // nothing left to send

    ClientFixture other(*m_server);
    other.dataSet.Open();
    QVERIFY(other.dataSet.Locate(QStringLiteral("KH"), kh(100001), Partial));
    QCOMPARE(other.dataSet.FieldByName(QStringLiteral("id"))->Text(), id);
    QCOMPARE(other.dataSet.Fields(3)->Text(), QStringLiteral("钱七"));
    QCOMPARE(other.dataSet.Fields(7)->Text(), subject);
    // insertCandidate derived this from the last six digits of kh(100001).
    QCOMPARE(other.dataSet.Fields(2)->Text(), ClientFixture::identityNumber(100001));
}

void TestClientDataSet::editOfPendingInsertionGoesOutWithIt()
{
    ClientFixture c(*m_server);
    c.dataSet.Open();
    c.insertCandidate(kh(100002), QStringLiteral("孙八"));
    c.dataSet.Fields(4)->SetText(QStringLiteral("霁川二中")); // browse: puts the row into edit
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Edit);
    c.dataSet.Post();
    // Editing a pending insertion folds into it: still one change, and the new school goes out
    // with the insertion.
    QCOMPARE(c.dataSet.ChangeCount(), 1);
    QCOMPARE(c.dataSet.ApplyUpdates(0), 0);

    ClientFixture other(*m_server);
    other.dataSet.Open();
    QVERIFY(other.dataSet.Locate(QStringLiteral("KH"), kh(100002), Partial));
    QCOMPARE(other.dataSet.Fields(4)->Text(), QStringLiteral("霁川二中"));
}

void TestClientDataSet::cancelDropsUnpostedChanges()
{
    ClientFixture c(*m_server);
    c.dataSet.Open();
    // Now on the second row, kh(2).
    c.dataSet.Next();
    const int rows = c.dataSet.RecordCount();
    QSignalSpy fieldChanges(&c.dataSet, &TClientDataSet::fieldChanged);

    c.dataSet.Insert();
    c.dataSet.Fields(1)->SetText(kh(900005));
    c.dataSet.Cancel();
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Browse);
    QCOMPARE(c.dataSet.RecordCount(), rows);
    // Cancelling the insertion returns to the row that was current before it.
    QCOMPARE(c.dataSet.RecNo(), 2);
    QCOMPARE(c.dataSet.Fields(1)->Text(), kh(2));

    c.dataSet.Fields(3)->SetText(QStringLiteral("别人"));
    // Setting a field in Browse puts the row into Edit.
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Edit);
    QCOMPARE(c.dataSet.Fields(3)->Text(), QStringLiteral("别人"));
    c.dataSet.Cancel();
    QCOMPARE(c.dataSet.Fields(3)->Text(), QStringLiteral("李四"));
    QCOMPARE(c.dataSet.ChangeCount(), 0);
    // Two emissions over the two SetText calls and both Cancels; the second names the name field.
    QCOMPARE(fieldChanges.count(), 2);
    QCOMPARE(fieldChanges.at(1).at(0).value<TField*>(), c.dataSet.Fields(3));
}

void TestClientDataSet::postRequiredFieldMissing_data()
{
    QTest::addColumn<int>("position");
    // A null value means the field is never set; an empty one is set to empty, and both count as
    // missing.
    QTest::addColumn<QString>("value"); // null: never set
    QTest::addColumn<QString>("name");

    QTest::newRow("name never set") << 3 << QString() << QStringLiteral("studentname");
    QTest::newRow("name empty") << 3 << QStringLiteral("") << QStringLiteral("studentname");
    QTest::newRow("identity number empty") << 2 << QStringLiteral("") << QStringLiteral("sfz");
    QTest::newRow("exam number never set") << 1 << QString() << QStringLiteral("KH");
}

void TestClientDataSet::postRequiredFieldMissing()
{
    QFETCH(int, position);
    QFETCH(QString, value);
    QFETCH(QString, name);

    // Created by the first data row and reused by the rest; this server requires the exam number,
    // identity number and name.
    static std::unique_ptr<TestServer> strict;
    if (!strict) {
        strict = std::make_unique<TestServer>(openRegistration(
            {{QStringLiteral("rules/requiredFields"), QStringLiteral("KH,sfz,studentname")}}));
        QVERIFY(strict->start());
    }
    ClientFixture c(*strict);
    c.dataSet.Open();
    // Required comes from the server's rules: the three listed fields are, the school is not.
    QVERIFY(c.dataSet.Fields(position)->Required());
    QVERIFY(!c.dataSet.FieldByName(QStringLiteral("school"))->Required());

    // Indexed by field position; only positions 1 to 3 are used.
    const QString given[8] = {
        {}, kh(200001), ClientFixture::identityNumber(1), QStringLiteral("周九"), {}, {}, {}, {}};
    c.dataSet.Insert();
    for (int f = 1; f <= 3; ++f) {
        // Every field but the one under test gets a valid value; that one is set only if the row
        // gives a value.
        if (f != position)
            c.dataSet.Fields(f)->SetText(given[f]);
        else if (!value.isNull())
            c.dataSet.Fields(f)->SetText(value);
    }
    QCOMPARE(databaseErrorOf([&] { c.dataSet.Post(); }),
             QStringLiteral("Field '%1' must have a value").arg(name));
    // A refused Post stays in Insert and logs nothing.
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Insert);
    QCOMPARE(c.dataSet.ChangeCount(), 0);

    // Supplying the missing value lets the same insertion post.
    c.dataSet.Fields(position)->SetText(given[position]);
    c.dataSet.Post();
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Browse);
    QCOMPARE(c.dataSet.ChangeCount(), 1);
}

void TestClientDataSet::applyRefusedChangeStaysInLog()
{
    ClientFixture a(*m_server);
    ClientFixture b(*m_server);
    a.dataSet.Open();
    b.dataSet.Open();
    a.insertCandidate(kh(300001), QStringLiteral("甲"));
    QCOMPARE(a.dataSet.ApplyUpdates(0), 0);

    // b loaded before a's apply: the number is free in its memory.
    const int rows = b.dataSet.RecordCount();
    b.insertCandidate(kh(300001), QStringLiteral("乙"));
    b.insertCandidate(kh(300002), QStringLiteral("丙"));
    // With maxErrors 0 the apply stops at the first refusal: one failed, the change after it
    // skipped and both still logged.
    QCOMPARE(b.dataSet.ApplyUpdates(0), 1);
    auto results = b.dataSet.lastApplyResults();
    QCOMPARE(results.size(), std::size_t(2));
    QCOMPARE(results[0].status, TClientDataSet::ApplyResult::Failed);
    QVERIFY2(results[0].reason.contains(QStringLiteral("考号")), qPrintable(results[0].reason));
    // recNo names the row in memory that carried the refused change.
    QCOMPARE(results[0].recNo, rows + 1);
    QCOMPARE(results[1].status, TClientDataSet::ApplyResult::Skipped);
    QCOMPARE(b.dataSet.ChangeCount(), 2);

    // The refused row is still in memory: the same number counts as taken on this computer.
    QCOMPARE(b.dataSet.RecordCount(), rows + 2);
    QVERIFY(b.dataSet.Locate(QStringLiteral("KH"), kh(300001), Partial));
    QCOMPARE(b.dataSet.Fields(3)->Text(), QStringLiteral("乙"));

    // The next apply sends it again; without a limit the other change gets through.
    QCOMPARE(b.dataSet.ApplyUpdates(-1), 1);
    results = b.dataSet.lastApplyResults();
    QCOMPARE(results.size(), std::size_t(2));
    QCOMPARE(results[0].status, TClientDataSet::ApplyResult::Failed);
    QCOMPARE(results[1].status, TClientDataSet::ApplyResult::Applied);
    QCOMPARE(b.dataSet.ChangeCount(), 1);
    // Only the refused change is left to send, and it is refused again.
    QCOMPARE(b.dataSet.ApplyUpdates(0), 1);
    QCOMPARE(b.dataSet.lastApplyResults().size(), std::size_t(1));

    ClientFixture fresh(*m_server);
    fresh.dataSet.Open();
    QVERIFY(fresh.dataSet.Locate(QStringLiteral("KH"), kh(300001), Partial));
    // The server keeps a's row; b's refused one never replaced it.
    QCOMPARE(fresh.dataSet.Fields(3)->Text(), QStringLiteral("甲"));
    QVERIFY(fresh.dataSet.Locate(QStringLiteral("KH"), kh(300002), Partial));
}

void TestClientDataSet::revertRecordTakesBackPendingChange()
{
    ClientFixture a(*m_server);
    ClientFixture b(*m_server);
    a.dataSet.Open();
    b.dataSet.Open();
    a.insertCandidate(kh(500001), QStringLiteral("甲"));
    QCOMPARE(a.dataSet.ApplyUpdates(0), 0);

    // b's refused insertion has changes after it: an insertion the apply skipped, an edit.
    const int rows = b.dataSet.RecordCount();
    b.insertCandidate(kh(500001), QStringLiteral("乙"));
    b.insertCandidate(kh(500002), QStringLiteral("丙"));
    // The refused insertion and the skipped one both stay; the edit below makes three changes.
    QCOMPARE(b.dataSet.ApplyUpdates(0), 1);
    QVERIFY(b.dataSet.Locate(QStringLiteral("KH"), kh(2), Partial));
    b.dataSet.Fields(4)->SetText(QStringLiteral("霁川三中"));
    b.dataSet.Post();
    QCOMPARE(b.dataSet.ChangeCount(), 3);

    QVERIFY(b.dataSet.Locate(QStringLiteral("KH"), kh(500001), Partial));
    QSignalSpy moves(&b.dataSet, &TClientDataSet::currentRowChanged);
    // Reverting a pending insertion removes its row and emits one move to the row after it.
    b.dataSet.RevertRecord();
    QCOMPARE(moves.count(), 1);
    QCOMPARE(b.dataSet.state(), TClientDataSet::State::Browse);
    // b's count before the inserts plus the skipped insertion.
    QCOMPARE(b.dataSet.RecordCount(), rows + 1);
    QCOMPARE(b.dataSet.ChangeCount(), 2);
    // The row after it is current now.
    QCOMPARE(b.dataSet.RecNo(), rows + 1);
    QCOMPARE(b.dataSet.Fields(1)->Text(), kh(500002));
    QVERIFY(!b.dataSet.Locate(QStringLiteral("KH"), kh(500001), Partial));

    // A pending edit gets its row's values back; an unposted insertion is only cancelled.
    QVERIFY(b.dataSet.Locate(QStringLiteral("KH"), kh(2), Partial));
    QCOMPARE(b.dataSet.Fields(4)->Text(), QStringLiteral("霁川三中"));
    b.dataSet.Insert();
    b.dataSet.Fields(1)->SetText(kh(500003));
    // Reverting an unposted insertion cancels it and returns to the row current before Insert,
    // without touching that row's logged edit.
    b.dataSet.RevertRecord();
    QCOMPARE(b.dataSet.state(), TClientDataSet::State::Browse);
    QCOMPARE(b.dataSet.RecordCount(), rows + 1);
    QCOMPARE(b.dataSet.ChangeCount(), 2); // back on the edited row, its edit still pending
    QCOMPARE(b.dataSet.Fields(1)->Text(), kh(2));
    QCOMPARE(b.dataSet.Fields(4)->Text(), QStringLiteral("霁川三中"));
    // Reverting the pending edit restores the row's stored values and drops the change.
    b.dataSet.RevertRecord();
    QCOMPARE(b.dataSet.ChangeCount(), 1);
    QCOMPARE(b.dataSet.Fields(4)->Text(), QStringLiteral("霁川一中"));
    b.dataSet.RevertRecord(); // nothing pending on this row: nothing happens
    QCOMPARE(b.dataSet.ChangeCount(), 1);

    // What is left goes out as the row it belongs to.
    QCOMPARE(b.dataSet.ApplyUpdates(0), 0);
    QCOMPARE(b.dataSet.ChangeCount(), 0);
    ClientFixture fresh(*m_server);
    fresh.dataSet.Open();
    // a's row and b's remaining insertion; the reverted edit and insertion never reached the
    // server.
    QCOMPARE(fresh.dataSet.RecordCount(), rows + 2);
    QVERIFY(fresh.dataSet.Locate(QStringLiteral("KH"), kh(500001), Partial));
    QCOMPARE(fresh.dataSet.Fields(3)->Text(), QStringLiteral("甲"));
    QVERIFY(fresh.dataSet.Locate(QStringLiteral("KH"), kh(500002), Partial));
    QCOMPARE(fresh.dataSet.Fields(3)->Text(), QStringLiteral("丙"));
}

void TestClientDataSet::racingClientsSameExamNumber()
{
    // Both computers load the table, find the number free and apply at the same moment.
    for (int round = 0; round < 5; ++round) {
        const QString number = kh(400000 + round);
        ClientFixture a(*m_server);
        ClientFixture b(*m_server);
        ClientFixture* clients[2] = {&a, &b};
        int failed[2] = {-1, -1};
        std::exception_ptr errors[2];
        // Both threads wait here so that their applies start together.
        std::latch start(2);
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            clients[i]->dataSet.Open();
            // Each client finds the number free in its own loaded table before inserting it.
            QVERIFY(!clients[i]->dataSet.Locate(QStringLiteral("KH"), number, Partial));
            clients[i]->insertCandidate(number, i == 0 ? QStringLiteral("左") : QStringLiteral("右"));
        }
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                try {
                    // Exceptions are kept and checked after the join, since the test macros belong
                    // on this thread.
                    failed[i] = clients[i]->dataSet.ApplyUpdates(0);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
        }
        for (auto& t : threads)
            t.join();
        QVERIFY(!errors[0] && !errors[1]);
        // Each ApplyUpdates returns 0 or 1 refusals; exactly one client must lose.
        QCOMPARE(failed[0] + failed[1], 1);
        const TClientDataSet& loser = clients[failed[0] == 1 ? 0 : 1]->dataSet;
        QCOMPARE(loser.lastApplyResults()[0].status, TClientDataSet::ApplyResult::Failed);
        QVERIFY2(loser.lastApplyResults()[0].reason.contains(QStringLiteral("已被报名")),
                 qPrintable(loser.lastApplyResults()[0].reason));
        // The loser's insertion stays in its log.
        QCOMPARE(loser.ChangeCount(), 1);

        ClientFixture fresh(*m_server);
        fresh.dataSet.Open();
        int copies = 0;
        // Counts the rows carrying the number on a fresh load; one copy only.
        for (fresh.dataSet.First(); !fresh.dataSet.Eof(); fresh.dataSet.Next())
            copies += fresh.dataSet.Fields(1)->Text() == number;
        QCOMPARE(copies, 1);
    }
}

void TestClientDataSet::serverOwnedColumnRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");

    // Columns the server fills; the last row edits the name of a row already stored.
    QTest::newRow("sex") << QStringLiteral("sex") << QStringLiteral("女");
    QTest::newRow("verdict") << QStringLiteral("ceshihege") << QStringLiteral("合格");
    QTest::newRow("room") << QStringLiteral("kc") << QStringLiteral("第1考场");
    QTest::newRow("saved registration") << QStringLiteral("studentname") << QStringLiteral("冒名");
}

void TestClientDataSet::serverOwnedColumnRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);

    ClientFixture c(*m_server);
    c.dataSet.Open();
    QVERIFY(c.dataSet.Locate(QStringLiteral("KH"), kh(1), Partial));
    const QString before = c.dataSet.FieldByName(field)->Text();
    c.dataSet.FieldByName(field)->SetText(value);
    // Setting a field in Browse puts the row into Edit.
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Edit);
    c.dataSet.Post();
    QCOMPARE(c.dataSet.ChangeCount(), 1);

    // The server refuses the edit; the value stays in memory and the change stays logged.
    QCOMPARE(c.dataSet.ApplyUpdates(0), 1);
    const auto& result = c.dataSet.lastApplyResults().at(0);
    QCOMPARE(result.status, TClientDataSet::ApplyResult::Failed);
    QVERIFY(!result.reason.isEmpty());
    QCOMPARE(c.dataSet.ChangeCount(), 1);
    QCOMPARE(c.dataSet.FieldByName(field)->Text(), value); // still pending in memory

    ClientFixture fresh(*m_server);
    fresh.dataSet.Open();
    QVERIFY(fresh.dataSet.Locate(QStringLiteral("KH"), kh(1), Partial));
    // The server's copy keeps its old value.
    QCOMPARE(fresh.dataSet.FieldByName(field)->Text(), before);
}

void TestClientDataSet::pictureEditMarksRowEdited()
{
    ClientFixture c(*m_server);
    c.dataSet.Open();
    QVERIFY(c.dataSet.Locate(QStringLiteral("KH"), kh(2), Partial));
    TField* photo = c.dataSet.FieldByName(QStringLiteral("photo"));
    // A null picture reads as empty bytes.
    QVERIFY(photo->IsNull());
    QVERIFY(photo->AsBytes().isEmpty());

    const QByteArray picture("\x89PNG\r\n\x1a\n-not-really");
    photo->SetAsBytes(picture);
    // Setting bytes puts the row into Edit, as text fields do.
    QCOMPARE(c.dataSet.state(), TClientDataSet::State::Edit);
    QCOMPARE(photo->AsBytes(), picture);
    c.dataSet.Post();
    QCOMPARE(photo->AsBytes(), picture);
    QCOMPARE(c.dataSet.ChangeCount(), 1);
    // The picture is the server's; the change is refused and stays pending.
    QCOMPARE(c.dataSet.ApplyUpdates(0), 1);
    QCOMPARE(photo->AsBytes(), picture);
}

void TestClientDataSet::pictureFetchedWhenFirstRead()
{
    TestServer demo;
    QVERIFY(demo.start());
    demo.stop();
    QProcess create;
    dieWithTest(create);
    // Refills the stopped server's data with four demo candidates before starting it again.
    create.start(TestServer::serverExecutable(),
                 {QStringLiteral("create-demo"), QStringLiteral("--config"), demo.configPath(),
                  QStringLiteral("--count"), QStringLiteral("4"), QStringLiteral("--force")});
    QVERIFY(create.waitForFinished());
    QCOMPARE(create.exitCode(), 0);
    QVERIFY(demo.start());

    ClientFixture c(demo);
    c.dataSet.Open();
    TField* photo = c.dataSet.FieldByName(QStringLiteral("PHOTO"));
    QVector<int> withPicture;
    for (c.dataSet.First(); !c.dataSet.Eof(); c.dataSet.Next()) {
        // Whether a row has a picture is known while browsing, without fetching its bytes.
        if (!photo->IsNull())
            withPicture.append(c.dataSet.RecNo());
    }
    // Two rows are needed: one read while the server runs, one read after it stops.
    QVERIFY(withPicture.size() >= 2);
    c.dataSet.First();
    while (c.dataSet.RecNo() != withPicture[0])
        c.dataSet.Next();
    const QByteArray picture = photo->AsBytes();
    // Checks that the bytes start like a JPEG or PNG picture.
    QVERIFY(picture.startsWith("\xFF\xD8") || picture.startsWith("\x89PNG"));

    // Once read, the picture is kept with the row; another row's still needs the server.
    demo.stop();
    QCOMPARE(photo->AsBytes(), picture);
    while (c.dataSet.RecNo() != withPicture[1])
        c.dataSet.Next();
    QVERIFY_THROWS_EXCEPTION(ConnectionError, photo->AsBytes());
}

namespace {
int rowsWith(const TestServer& server, const QString& number)
{
    ClientFixture check(server);
    check.dataSet.Open();
    int n = 0;
    for (check.dataSet.First(); !check.dataSet.Eof(); check.dataSet.Next())
        n += check.dataSet.Fields(1)->AsString() == number;
    return n;
}
} // namespace

void TestClientDataSet::lostAnswerRetriedWithItsKey()
{
    // The registration is committed but its answer never arrives (a restart, a broken network):
    // the one retry, under the same key, gets the answer of the first.
    DroppingProxy proxy(m_server->port());
    ClientFixture client(*m_server);
    // Sends every exchange through the proxy; host and account stay the server's.
    client.connection.Params[QStringLiteral("port")] = QString::number(proxy.port());
    client.dataSet.Open();
    client.insertCandidate(kh(7001), QStringLiteral("赵六"));
    // The server commits the next apply, but its answer is dropped on the way back.
    proxy.loseNextAnswerAfter("/apply");
    // The lost answer does not fail the apply: the retry's answer reports it applied.
    QCOMPARE(client.dataSet.ApplyUpdates(0), 0);
    QCOMPARE(proxy.broken(), 1);
    QCOMPARE(client.dataSet.ChangeCount(), 0);
    QCOMPARE(client.dataSet.lastApplyResults().size(), std::size_t(1));
    QCOMPARE(client.dataSet.lastApplyResults()[0].status, TClientDataSet::ApplyResult::Applied);
    QVERIFY(!client.dataSet.FieldByName(QStringLiteral("id"))->AsString().isEmpty());
    // The server keeps only the row's id with the key; the answer of the retry carries the row as
    // stored all the same, the column only the server sets included.
    QVERIFY(!client.dataSet.FieldByName(QStringLiteral("sex"))->AsString().isEmpty());
    // The retry did not add a second row.
    QCOMPARE(rowsWith(*m_server, kh(7001)), 1);
}

void TestClientDataSet::twiceLostAnswerKeepsItsKey()
{
    // Both tries lose their answer: the user is told, the change stays, and saving again is
    // answered from the committed apply instead of being refused as a taken number.
    DroppingProxy proxy(m_server->port());
    ClientFixture client(*m_server);
    client.connection.Params[QStringLiteral("port")] = QString::number(proxy.port());
    client.dataSet.Open();
    client.insertCandidate(kh(7002), QStringLiteral("钱七"));
    // Both the first try and its one retry lose their answers.
    proxy.loseNextAnswerAfter("/apply", 2);
    bool raised = false;
    try {
        client.dataSet.ApplyUpdates(0);
    } catch (const ConnectionError&) {
        raised = true;
    }
    QVERIFY(raised);
    QCOMPARE(proxy.broken(), 2);
    // The change stays logged though the server committed it once.
    QCOMPARE(client.dataSet.ChangeCount(), 1);
    QCOMPARE(rowsWith(*m_server, kh(7002)), 1);
    // Sending again is answered as applied rather than refused as a taken number, and adds no row.
    QCOMPARE(client.dataSet.ApplyUpdates(0), 0);
    QCOMPARE(client.dataSet.ChangeCount(), 0);
    QCOMPARE(client.dataSet.lastApplyResults()[0].status, TClientDataSet::ApplyResult::Applied);
    QCOMPARE(rowsWith(*m_server, kh(7002)), 1);
}

void TestClientDataSet::compressedAndPlainFetchAgree()
{
    ClientFixture c(*m_server);
    // Only the provider is opened, to build paths for raw requests on the connection.
    c.provider.Open();
    const QString rows = c.provider.providerPath(QStringLiteral("DataSetProvider1"), QStringLiteral("rows"));
    const TSQLConnection::Reply zstd = c.connection.Get(rows, HttpTransport::Coding::Zstd);
    const TSQLConnection::Reply plain = c.connection.Get(rows);
    QCOMPARE(zstd.status, 200);
    QCOMPARE(plain.status, 200);
    // The transport hands back the decoded bytes, and says nothing of the coding any more.
    QVERIFY(zstd.header("Content-Encoding").empty());
    // The zstd-coded and the plain fetch yield the same decoded bytes.
    QCOMPARE(zstd.body, plain.body);
    // The body decodes as a row set holding at least the three seeded rows.
    QVERIFY(wire::RowSet::decode(plain.body).rowCount() >= 3);
}

void TestClientDataSet::keptConnectionServesEveryRequest()
{
    DroppingProxy proxy(m_server->port());
    ClientFixture c(*m_server);
    c.connection.Params[QStringLiteral("port")] = QString::number(proxy.port());
    // The account check, the fetch, a picture, an apply and the fetch of the next opening.
    c.dataSet.Open();
    const QString picture =
        c.provider.providerPath(QStringLiteral("DataSetProvider1"), QStringLiteral("photo/1"));
    // A 404 answer still arrives over the kept connection.
    QCOMPARE(c.connection.Get(picture).status, 404);
    c.insertCandidate(kh(320001), QStringLiteral("吴十"));
    QCOMPARE(c.dataSet.ApplyUpdates(0), 0);
    c.dataSet.Close();
    c.dataSet.Open();
    QVERIFY(c.dataSet.Locate(QStringLiteral("KH"), kh(320001), Partial));
    // Every exchange above went over the one connection through the proxy.
    QCOMPARE(proxy.connections(), 1);
}

void TestClientDataSet::droppedKeptConnection_data()
{
    QTest::addColumn<bool>("apply");
    // A fetch cut in transit is sent again; an apply is not, since the server may have committed
    // it.
    QTest::newRow("fetch: sent again") << false;
    QTest::newRow("apply: sent once") << true;
}

void TestClientDataSet::droppedKeptConnection()
{
    // The kept connection breaks as the request goes out on it, too late to be noticed before.
    QFETCH(bool, apply);
    DroppingProxy proxy(m_server->port());
    ClientFixture c(*m_server);
    c.connection.Params[QStringLiteral("port")] = QString::number(proxy.port());
    // Opens the provider first, so the request under test goes out on a connection already kept.
    c.provider.Open();
    const QByteArray marker = apply ? "/apply" : "/rows";
    // The proxy breaks the connection after a request carrying the marker and counts those
    // requests.
    proxy.cutAfter(marker);
    proxy.count(marker);
    const QString op = QString::fromLatin1(apply ? wire::OpApply : wire::OpRows);
    const QString path = c.provider.providerPath(QStringLiteral("DataSetProvider1"), op);
    if (apply) {
        // One insertion sent as JSON, with no limit on refusals.
        const std::string body = R"({"maxErrors":0,"changes":[{"kind":"insert","values":{"KH":")" +
                                 kh(330001).toStdString() + R"("}}]})";
        const HttpTransport::Headers key = {
            {std::string(wire::IdempotencyKeyHeader), "kept-connection-330001"}};
        // The cut apply raises TransportError after one request on one connection, with no resend.
        QVERIFY_THROWS_EXCEPTION(TransportError,
                                 c.connection.Post(path, body, std::string(wire::JsonContentType), key));
        QCOMPARE(proxy.counted(), 1);
        QCOMPARE(proxy.connections(), 1);
    } else {
        // The cut fetch is resent on a new connection and succeeds: two requests, two connections.
        QCOMPARE(c.connection.Get(path).status, 200);
        QCOMPARE(proxy.counted(), 2);
        QCOMPARE(proxy.connections(), 2);
    }
    QCOMPARE(proxy.broken(), 1);
}

void TestClientDataSet::keptConnectionOutlivesServerRestart()
{
    DroppingProxy proxy(m_server->port());
    ClientFixture c(*m_server);
    c.connection.Params[QStringLiteral("port")] = QString::number(proxy.port());
    c.dataSet.Open();
    const int rows = c.dataSet.RecordCount();
    // The connection the open left kept dies with the server; the next exchanges find a new one.
    m_server->stop();
    QVERIFY(m_server->start());
    c.dataSet.Close();
    c.dataSet.Open();
    QCOMPARE(c.dataSet.RecordCount(), rows);
    // From here the proxy counts applies.
    proxy.count("/apply");
    c.insertCandidate(kh(310001), QStringLiteral("孙八"));
    // The server restarts between posting the insertion and applying it; the apply still succeeds.
    m_server->stop();
    QVERIFY(m_server->start());
    QCOMPARE(c.dataSet.ApplyUpdates(0), 0);
    c.insertCandidate(kh(310002), QStringLiteral("周九"));
    QCOMPARE(c.dataSet.ApplyUpdates(0), 0);
    // Each of the two applies went out exactly once.
    QCOMPARE(proxy.counted(), 2);

    // Each registration went out once and is there once.
    ClientFixture other(*m_server);
    other.dataSet.Open();
    // Both insertions are stored, each once.
    QCOMPARE(other.dataSet.RecordCount(), rows + 2);
    QVERIFY(other.dataSet.Locate(QStringLiteral("KH"), kh(310001), Partial));
    QVERIFY(other.dataSet.Locate(QStringLiteral("KH"), kh(310002), Partial));
}

// Runs the slots without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_GUILESS_MAIN(TestClientDataSet)
#include "TestClientDataSet.moc"

void TestClientDataSet::startupFetchTakenOver_data()
{
    QTest::addColumn<QString>("connectionPassword");
    QTest::addColumn<QString>("prefetchContext");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<bool>("takenOver");
    // The account's real password; a wrong one tests that the prefetch is not handed to it.
    const QString right = m_server->password();
    const QString context = QStringLiteral("/datasnap/");
    QTest::newRow("same server and account") << right << context << true << true;
    // Never handed to a connection with other settings: that one has its own account to prove.
    QTest::newRow("another password") << QStringLiteral("not the password") << context << true << false;
    QTest::newRow("another context") << right << QStringLiteral("/other/") << true << false;
    // With the server down the opening still takes over the prefetch and raises its failure.
    QTest::newRow("server down: its failure raised on opening") << right << context << false << true;
}

// The start-up's connection and fetch, made on their own thread, serve the connection that opens
// with the same settings: no second connection, no second fetch, the same rows; its failure is the
// opening's failure, word for word.
void TestClientDataSet::startupFetchTakenOver()
{
    QFETCH(QString, connectionPassword);
    QFETCH(QString, prefetchContext);
    QFETCH(bool, serverUp);
    QFETCH(bool, takenOver);
    std::unique_ptr<DroppingProxy> proxy;
    std::uint16_t port = 0;
    if (serverUp) {
        // The proxy counts table fetches, so one fetch for both prefetch and opening can be told
        // from two.
        proxy = std::make_unique<DroppingProxy>(m_server->port());
        proxy->count("/rows");
        port = proxy->port();
    } else {
        // A port nothing listens on: taken and given back at once.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    // Builds a client with the given password whose connection goes to the chosen port.
    const auto client = [&](const QString& password) {
        auto c = std::make_unique<ClientFixture>(*m_server, password);
        c->connection.Params[QStringLiteral("port")] = QString::number(port);
        return c;
    };
    // Empty when Open succeeds, otherwise the ConnectionError message.
    const auto openingError = [](ClientFixture& c) {
        try {
            c.dataSet.Open();
        } catch (const ConnectionError& e) {
            return e.message();
        }
        return QString();
    };
    // With the server down, the failure an opening gives without any prefetch becomes the expected
    // message.
    const QString expectedError = serverUp ? QString() : openingError(*client(m_server->password()));
    QCOMPARE(expectedError.isEmpty(), serverUp);

    // The prefetch's endpoint mirrors the fixture's connection parameters and the same port.
    HttpTransport::Endpoint endpoint;
    endpoint.host = m_server->host().toStdString();
    endpoint.port = port;
    endpoint.userName = m_server->user().toStdString();
    endpoint.password = m_server->password().toStdString();
    endpoint.useTls = m_server->tls();
    endpoint.fingerprint = m_server->fingerprint().toStdString();
    auto prefetch = std::make_optional<TablePrefetch>(endpoint, prefetchContext.toStdString(),
                                                      "TServerMethods1/DataSetProvider1/rows");
    // The new prefetch registers itself as the current one.
    QCOMPARE(TablePrefetch::current(), &*prefetch);
    const auto c = client(connectionPassword);
    const QString error = openingError(*c);
    // A different password yields the server's account refusal instead of the prefetch's outcome.
    QCOMPARE(error, connectionPassword == m_server->password()
                        ? expectedError
                        : QStringLiteral("应用服务器拒绝了账户：用户名或密码不正确。"));
    QCOMPARE(c->dataSet.Active(), error.isEmpty());
    // Nothing more to check once the opening failed.
    if (!serverUp || !error.isEmpty())
        return;
    QVERIFY(c->dataSet.Locate(QStringLiteral("KH"), kh(123), Partial));
    QCOMPARE(c->dataSet.FieldByName(QStringLiteral("studentname"))->Text(), QStringLiteral("王五"));
    // Not taken over: after the prefetch is destroyed the proxy has seen two connections, the
    // prefetch's and the opening's own.
    if (!takenOver) {
        prefetch.reset();
        QCOMPARE(proxy->connections(), 2);
        return;
    }
    // Taken over: one connection and one fetch served both.
    QCOMPARE(proxy->connections(), 1);
    QCOMPARE(proxy->counted(), 1);
    // Once only: the next opening fetches afresh, over the same connection.
    QVERIFY(!prefetch->take(endpoint, prefetchContext.toStdString()).has_value());
    // Reopening fetches afresh over the connection taken over: a second fetch, still one
    // connection.
    c->dataSet.Close();
    c->dataSet.Open();
    QCOMPARE(proxy->counted(), 2);
    QCOMPARE(proxy->connections(), 1);
    // Destroying the prefetch clears the current one.
    prefetch.reset();
    QCOMPARE(TablePrefetch::current(), nullptr);
}
