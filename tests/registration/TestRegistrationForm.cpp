/*
 * Drives the registration form end to end against a test server. Each test gets a fresh data
 * module, built from settings that point at a server, and a new form, then acts on the form only
 * through mouse and key events. It then checks the captured message boxes, the form's in-memory
 * table and the row the server actually holds. initTestCase starts one shared server and seeds two
 * candidates. init connects and creates the form, and cleanup tears both down and fails the test
 * on any override cursor or uncaptured message left behind. Tests that need other server rules
 * start their own TestServer and call connectTo, which replaces the module.
 */
#include "data/ClientModuleUnit1.h"
#include "forms/Client.h"
#include "platform/core/Config.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TField.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TMaskEdit.h"
#include "tests/dataset/ClientFixture.h"
#include "tests/util/TestServer.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Expected text of the message box after a successful save, compared exactly, leading spaces
// included.
const QString Saved = QStringLiteral("                       保存成功");
// Expected text when the exam number is already in the form's table.
const QString Duplicate = QStringLiteral("重复考号,你已经报名！");
// Expected error box text when the masked exam number entry is left unfinished.
const QString InvalidInput = QStringLiteral("Invalid input value.  Use escape key to abandon changes");
// Masked entries report their unfilled places as spaces. An untouched exam number entry therefore
// reads as twelve spaces and an untouched identity number entry as eighteen.
const QString Blank12(12, u' ');
const QString Blank18(18, u' ');

// Short form for the fixture's exam number for n. Tests use numbers of their own, so rows saved on
// the shared server by earlier tests do not become duplicates later.
QString kh(int n)
{
    return ClientFixture::examNumber(n);
}

// Each character as the key's text, so Han and full-width characters arrive as a keyboard sends
// them (QTest::keyClicks folds its text to Latin-1).
void type(QWidget* widget, const QString& keys)
{
    // Only ASCII letters and digits get a real key code, upper-cased as Qt key codes are.
    // Everything else goes as Key_unknown carrying the character as text. For example, '7' sends
    // Qt::Key_7 with text "7", while a Han character sends Key_unknown with that character. Events
    // go to the given widget, whatever has focus.
    for (const QChar c : keys) {
        const Qt::Key key =
            c.unicode() < 0x80 && c.isLetterOrNumber() ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
    }
}

// Application-wide focus widget. It is null while the window is inactive, which is why tests show
// and activate the form before relying on it.
QWidget* focused()
{
    return QApplication::focusWidget();
}

// The rows of an entry's picture above and below its text's ink, inside the frame.
std::pair<int, int> inkGaps(QWidget* entry)
{
    // grab renders the entry as it is painted now, frame included.
    const QImage image = entry->grab().toImage();
    int top = -1;
    int bottom = -1;
    // Two rows and four columns on each side are skipped to stay clear of the frame. Any pixel
    // with a gray value under 110 counts as ink.
    for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {
            if (qGray(image.pixel(x, y)) < 110) {
                if (top < 0)
                    top = y;
                bottom = y;
                // One dark pixel marks the row as inked, so the scan moves straight on to the next
                // row.
                break;
            }
        }
    }
    // The gap above is the first ink row's index, and the gap below counts rows after the last ink
    // row. For example, with height 27 and ink on rows 8 to 17, the result is 8 above and 27-1-17
    // = 9 below. With no ink at all, the result is -1 above and the full height below.
    return {top, image.height() - 1 - bottom};
}

// What the candidate types, entry by entry; subject is an index of the list, -1 leaves it alone.
struct Entries
{
    // Characters the exam number mask refuses are dropped, which the full-width row of save_data
    // relies on.
    QString exam;
    QString name;
    // Left empty, the identity entry keeps its eighteen spaces, and those are what gets stored.
    QString identity;
    // -1 skips selectSubject, leaving the combo at -1 on a fresh form; 0 is the list's empty first
    // item.
    int subject = -1;
    QString school;
    QString tel;
    QString addr;
};
} // namespace

// Lets Entries serve as a column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Entries)

// The registration form on the real data module against the real server, driven through its
// widgets as a candidate would.
class TestRegistrationForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void looksAndContents();
    void tabOrder();
    void showingsKeepEntriesAndReopenTable();
    void save_data();
    void save();
    void duplicateInMemory();
    void partlyTypedExamNumberCannotBeLeft();
    void refusedApply_data();
    void refusedApply();
    void correctedSaveAfterRefusedPost();
    void serverDefaultRules_data();
    void serverDefaultRules();
    void serverGoneDuringSave();
    void waitCursorWhileExchanging();
    void textCentredInEntries_data();
    void textCentredInEntries();

private:
    void connectTo(const TestServer& server);
    void showForm();
    void fill(const Entries& entries);
    void selectSubject(int index);
    void clickIn(QWidget* entry);
    void pressSave();
    QList<MessageBox::Shown> messages();
    QStringList serverRow(const TestServer& server, const QString& examNumber) const;
    // The form's dataset, reached through the global ClientModule1 that connectTo checks is the
    // module just built.
    TClientDataSet* table() const { return ClientModule1->ClientDataSet1; }

    // Shared by every test. As the first member it is destroyed last, after the module and form
    // that use it.
    std::unique_ptr<TestServer> m_server;
    // Holds the ini file each connectTo rewrites; it lives for the whole run.
    QTemporaryDir m_configDir;
    std::unique_ptr<TClientModule1> m_module;
    std::unique_ptr<TForm1> m_form;
};

void TestRegistrationForm::initTestCase()
{
    // Fonts are installed before any form exists, so widgets built later can match the Tahoma
    // family that looksAndContents checks.
    FontSetup::install();
    // From here on, message boxes are recorded instead of waiting for a user, and tests read them
    // back with takeCaptured.
    MessageBox::startCapture();
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->start());
    // The two seed rows go in through a separate fixture dataset and are applied at once;
    // ApplyUpdates must report 0. duplicateInMemory expects the second number to be taken already.
    ClientFixture seed(*m_server);
    seed.dataSet.Open();
    seed.insertCandidate(kh(1), QStringLiteral("张三"));
    seed.insertCandidate(kh(2), QStringLiteral("李四"));
    QCOMPARE(seed.dataSet.ApplyUpdates(0), 0);
}

void TestRegistrationForm::init()
{
    // A new module per test, so no table state from an earlier test carries over.
    connectTo(*m_server);
    m_form = std::make_unique<TForm1>();
    // The global Form1 is pointed at this test's form and cleared in cleanup before the form is
    // destroyed, so it never outlives it.
    Form1 = m_form.get();
}

void TestRegistrationForm::cleanup()
{
    // The global is cleared first, then the form goes before the module whose table it shows.
    Form1 = nullptr;
    m_form.reset();
    m_module.reset();
    // A wait cursor still pushed after a test fails it here.
    QVERIFY(!QGuiApplication::overrideCursor());
    // Any message a test expects it takes itself; one left over is a fault.
    const QList<MessageBox::Shown> left = MessageBox::takeCaptured();
    QVERIFY2(left.isEmpty(), left.isEmpty() ? "" : qPrintable(left.first().text));
}

void TestRegistrationForm::connectTo(const TestServer& server)
{
    // The old module goes first, so the one built below is the only module alive when the global
    // pointer is checked.
    m_module.reset();
    // Config is recreated on the same ini path, and every server setting is written before the new
    // module is constructed.
    Config::createInstance(m_configDir.filePath(QStringLiteral("talentreg.ini")));
    Config* config = Config::instance();
    config->set(Config::ServerHostName, server.host());
    config->set(Config::ServerPort, server.port());
    config->set(Config::ServerUserName, server.user());
    config->set(Config::ServerPassword, server.password());
    config->set(Config::ServerUseTls, server.tls());
    // The fingerprint is written only for a TLS server.
    if (server.tls())
        config->set(Config::ServerFingerprint, server.fingerprint());
    m_module = std::make_unique<TClientModule1>();
    // Constructing the module sets the global ClientModule1; table() and the form both go through
    // it.
    QCOMPARE(ClientModule1, m_module.get());
}

void TestRegistrationForm::showForm()
{
    m_form->show();
    // Activation is requested and awaited, because focus, Tab and key clicks reach no widget in an
    // inactive window.
    QApplication::setActiveWindow(m_form.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TestRegistrationForm::clickIn(QWidget* entry)
{
    // At the left edge, so the cursor lands on the first place.
    QTest::mouseClick(entry, Qt::LeftButton, Qt::NoModifier, QPoint(3, entry->height() / 2));
    // Later typing assumes the click gave this entry focus.
    QCOMPARE(focused(), entry);
}

void TestRegistrationForm::selectSubject(int index)
{
    // Moves with arrow keys one item at a time, as a candidate would, instead of setting the
    // index. From -1, the first Down reaches item 0, so getting to item 6 takes seven presses.
    while (m_form->ComboBox1->currentIndex() < index)
        QTest::keyClick(m_form->ComboBox1, Qt::Key_Down);
    while (m_form->ComboBox1->currentIndex() > index)
        QTest::keyClick(m_form->ComboBox1, Qt::Key_Up);
}

void TestRegistrationForm::fill(const Entries& e)
{
    // Typing starts at the exam number's first place, and each Tab is checked to land on the next
    // entry, so a changed tab order fails here instead of typing into the wrong field.
    clickIn(m_form->MaskEdit1);
    type(m_form->MaskEdit1, e.exam);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), m_form->Edit1);
    type(m_form->Edit1, e.name);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), m_form->MaskEdit2);
    type(m_form->MaskEdit2, e.identity);
    QTest::keyClick(focused(), Qt::Key_Tab);
    // The event loop runs once before this focus check, after leaving the masked identity entry.
    QCoreApplication::processEvents();
    QCOMPARE(focused(), m_form->ComboBox1);
    // With -1 the combo keeps its current index, which is -1 on a fresh form.
    if (e.subject >= 0)
        selectSubject(e.subject);
    // Edit2 and Edit3 are reached by Tab without a focus check; type sends to the named widget
    // either way.
    QTest::keyClick(focused(), Qt::Key_Tab);
    type(m_form->Edit2, e.school);
    QTest::keyClick(focused(), Qt::Key_Tab);
    type(m_form->Edit3, e.tel);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QCOMPARE(focused(), m_form->Edit4);
    type(m_form->Edit4, e.addr);
}

void TestRegistrationForm::pressSave()
{
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
    // Runs the event loop once, so work posted by the click finishes before messages are read.
    QCoreApplication::processEvents();
}

QList<MessageBox::Shown> TestRegistrationForm::messages()
{
    QCoreApplication::processEvents();
    // takeCaptured empties the record, so each call returns only the messages since the previous
    // one.
    return MessageBox::takeCaptured();
}

QStringList TestRegistrationForm::serverRow(const TestServer& server, const QString& examNumber) const
{
    // Reads through a fresh fixture dataset of its own, apart from the form's table, so it shows
    // what the server really stored.
    ClientFixture other(server);
    other.dataSet.Open();
    // No matching row gives an empty list, which tests compare against to prove that nothing was
    // stored.
    if (!other.dataSet.Locate(QStringLiteral("KH"), examNumber, LocateOption::loPartialKey))
        return {};
    QStringList values;
    // Fields 1 to 7 in order: exam number, identity number, name, school, telephone, address,
    // subject, as save_data's stored column lists them.
    for (int position = 1; position <= 7; ++position)
        values << other.dataSet.Fields(position)->Text();
    return values;
}

void TestRegistrationForm::layout_data()
{
    // Design positions in pixels within the form's client area, as x, y, width and height.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    QTest::newRow("Label1") << "Label1" << QRect(36, 58, 85, 19);
    QTest::newRow("Label2") << "Label2" << QRect(36, 94, 89, 19);
    QTest::newRow("Label3") << "Label3" << QRect(36, 130, 83, 19);
    QTest::newRow("Label4") << "Label4" << QRect(36, 166, 83, 19);
    QTest::newRow("Label5") << "Label5" << QRect(36, 202, 83, 19);
    QTest::newRow("Label6") << "Label6" << QRect(36, 238, 83, 19);
    QTest::newRow("Label7") << "Label7" << QRect(36, 275, 83, 19);
    QTest::newRow("MaskEdit1") << "MaskEdit1" << QRect(143, 57, 118, 27);
    QTest::newRow("Edit1") << "Edit1" << QRect(144, 90, 121, 27);
    QTest::newRow("MaskEdit2") << "MaskEdit2" << QRect(144, 126, 169, 27);
    QTest::newRow("ComboBox1") << "ComboBox1" << QRect(144, 163, 145, 27);
    QTest::newRow("Edit2") << "Edit2" << QRect(143, 199, 121, 27);
    QTest::newRow("Edit3") << "Edit3" << QRect(143, 235, 121, 27);
    QTest::newRow("Edit4") << "Edit4" << QRect(143, 272, 218, 27);
    QTest::newRow("Button1") << "Button1" << QRect(224, 321, 129, 50);
}

void TestRegistrationForm::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    showForm();
    auto* w = m_form->findChild<QWidget*>(name);
    QVERIFY(w);
    // Every checked widget sits directly on ClientArea, whose coordinates these are.
    QCOMPARE(w->parentWidget(), m_form->ClientArea);
    QCOMPARE(w->geometry(), rect);
    // A larger form keeps the design positions.
    m_form->resize(m_form->size() + QSize(120, 80));
    QTRY_COMPARE(m_form->ClientArea->size(), QSize(680, 484));
    QCOMPARE(w->geometry(), rect);
}

void TestRegistrationForm::looksAndContents()
{
    // Checked without showing the form: captions, colours and fonts are already set once it is
    // constructed.
    const QList<QLabel*> labels{m_form->Label1, m_form->Label2, m_form->Label3, m_form->Label4,
                                m_form->Label5, m_form->Label6, m_form->Label7};
    const QStringList captions{QStringLiteral("中考准考证"),  QStringLiteral("姓           名"),
                               QStringLiteral("身 份 证 号"), QStringLiteral("测 试 专 业"),
                               QStringLiteral("毕 业 学 校"), QStringLiteral("联 系 电 话"),
                               QStringLiteral("家 庭 住 址")};
    for (int i = 0; i < labels.size(); ++i) {
        QLabel* label = labels[i];
        QCOMPARE(label->text(), captions[i]);
        QVERIFY(label->alignment().testFlag(Qt::AlignHCenter));
        QVERIFY(label->autoFillBackground());
        QCOMPARE(label->palette().color(QPalette::Window), QColor(192, 192, 192));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        // QFontInfo reports the family actually matched, so the check fails when Tahoma is not
        // available, even though the requested family would still read Tahoma.
        QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("Tahoma"));
        QCOMPARE(label->font().pixelSize(), 16);
        QVERIFY(label->font().bold());
    }
    const QList<QWidget*> entries{m_form->MaskEdit1, m_form->Edit1, m_form->MaskEdit2, m_form->ComboBox1,
                                  m_form->Edit2,     m_form->Edit3, m_form->Edit4};
    for (QWidget* entry : entries) {
        QCOMPARE(QFontInfo(entry->font()).family(), QStringLiteral("Tahoma"));
        QCOMPARE(entry->font().pixelSize(), 16);
        QVERIFY(!entry->font().bold());
        QCOMPARE(entry->palette().color(QPalette::Text), QColor(0, 0, 0));
    }
    // The form's own font is 11 pixels; labels, entries and the button each carry a 16-pixel font
    // of their own.
    QCOMPARE(m_form->font().pixelSize(), 11);

    QCOMPARE(m_form->Button1->text(), QStringLiteral("保存信息"));
    QCOMPARE(m_form->Button1->palette().color(QPalette::ButtonText), QColor(128, 128, 0));
    QCOMPARE(m_form->Button1->font().pixelSize(), 16);
    QVERIFY(m_form->Button1->font().bold());
    // Neither autoDefault nor default, so Return does not press the button; tabOrder checks that
    // behaviour.
    QVERIFY(!m_form->Button1->autoDefault());
    QVERIFY(!m_form->Button1->isDefault());
    QStringList withHint;
    // Collects every child widget with a tooltip, so a hint on any other widget fails the
    // comparison.
    for (QWidget* w : m_form->findChildren<QWidget*>()) {
        if (!w->toolTip().isEmpty())
            withHint << w->objectName();
    }
    QCOMPARE(withHint, QStringList{QStringLiteral("Button1")});
    QCOMPARE(m_form->Button1->toolTip(), QStringLiteral("保存信息后  不再允许修改"));

    // Twelve places, and its value on a fresh form is twelve spaces.
    QCOMPARE(m_form->MaskEdit1->editMask(), QStringLiteral("000000000000;1; "));
    QCOMPARE(m_form->MaskEdit1->maxLength(), 12);
    QCOMPARE(m_form->MaskEdit1->text(), Blank12);
    QCOMPARE(m_form->MaskEdit1->layoutDirection(), Qt::LeftToRight);
    // Eighteen places. The save_data row typed with a lower-case last letter shows that the last
    // place is stored upper-cased.
    QCOMPARE(m_form->MaskEdit2->editMask(), QStringLiteral("00000000000000000>a<;1; "));
    QCOMPARE(m_form->MaskEdit2->maxLength(), 18);
    QCOMPARE(m_form->MaskEdit2->text(), Blank18);

    QVERIFY(!m_form->ComboBox1->isEditable());
    QStringList items;
    for (int i = 0; i < m_form->ComboBox1->count(); ++i)
        items << m_form->ComboBox1->itemText(i);
    // The first item is empty, and two subjects carry trailing spaces, which are stored as they
    // stand (see save_data).
    QCOMPARE(items,
             (QStringList{QString(), QStringLiteral("男篮"), QStringLiteral("女排"), QStringLiteral("健美操"),
                          QStringLiteral("乒乓球"), QStringLiteral("声乐"), QStringLiteral("器乐        "),
                          QStringLiteral("民族舞蹈"), QStringLiteral("素描        "), QStringLiteral("国画"),
                          QStringLiteral("播音主持")}));
    // No item is current on a fresh form, unlike the index 0 that a successful save leaves.
    QCOMPARE(m_form->ComboBox1->currentIndex(), -1);
}

void TestRegistrationForm::tabOrder()
{
    showForm();
    clickIn(m_form->MaskEdit1);
    const QList<QWidget*> byTab{m_form->Edit1, m_form->MaskEdit2, m_form->ComboBox1, m_form->Edit2,
                                m_form->Edit3, m_form->Edit4,     m_form->Button1,   m_form->MaskEdit1};
    for (QWidget* expected : byTab) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        QCoreApplication::processEvents();
        QCOMPARE(focused(), expected);
        // Only the exam number keeps its text unselected on entering: the identity
        // number's entry selects it, as an entry does.
        if (expected == m_form->MaskEdit2)
            QCOMPARE(m_form->MaskEdit2->selectedText(), Blank18);
    }
    // Entering the exam number by Tab does not select its text.
    QVERIFY(!m_form->MaskEdit1->hasSelectedText());
    QVERIFY(!m_form->MaskEdit1->autoSelect());
    QVERIFY(m_form->MaskEdit2->autoSelect());
    // Enter neither saves from an entry nor from the button.
    QTest::keyClick(m_form->Edit4, Qt::Key_Return);
    m_form->Button1->setFocus();
    QTest::keyClick(m_form->Button1, Qt::Key_Return);
    QCOMPARE(messages().size(), 0);
    QCOMPARE(table()->ChangeCount(), 0);
}

void TestRegistrationForm::showingsKeepEntriesAndReopenTable()
{
    showForm();
    QVERIFY(table()->Active());
    const int rows = table()->RecordCount();
    clickIn(m_form->MaskEdit1);
    type(m_form->MaskEdit1, QStringLiteral("2018"));
    QTest::keyClick(m_form->MaskEdit1, Qt::Key_Escape); // abandons the typing
    QCOMPARE(m_form->MaskEdit1->value(), Blank12);
    type(m_form->MaskEdit1, kh(700001));
    QTest::keyClick(focused(), Qt::Key_Tab);
    type(m_form->Edit1, QStringLiteral("赵六"));
    // Escape in an entry with nothing to abandon leaves the form open.
    QTest::keyClick(m_form->Edit1, Qt::Key_Escape);
    QVERIFY(m_form->isVisible());

    // Closing deactivates the table, while the entries keep their text for the next showing.
    m_form->close();
    QVERIFY(!m_form->isVisible());
    QVERIFY(!table()->Active());

    // Another computer registers meanwhile; the next showing fetches the table afresh.
    ClientFixture other(*m_server);
    other.dataSet.Open();
    other.insertCandidate(kh(700002), QStringLiteral("钱七"));
    QCOMPARE(other.dataSet.ApplyUpdates(0), 0);

    showForm();
    QVERIFY(table()->Active());
    // rows + 1 shows the table was fetched again, not kept from the first showing.
    QCOMPARE(table()->RecordCount(), rows + 1);
    QCOMPARE(m_form->MaskEdit1->value(), kh(700001));
    QCOMPARE(m_form->Edit1->text(), QStringLiteral("赵六"));

    // A modal showing ends with the table closed as well.
    m_form->close();
    // exec blocks, so a zero-time timer runs inside its event loop. It checks that the table is
    // open during the modal showing, then rejects the form to end it.
    QTimer::singleShot(0, m_form.get(), [this] {
        QVERIFY(table()->Active());
        m_form->reject();
    });
    m_form->exec();
    QVERIFY(!table()->Active());
    QCOMPARE(messages().size(), 0);
}

void TestRegistrationForm::save_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QStringList>("stored"); // positions 1 to 7

    // One identity number shared by several rows that all save, so only exam numbers must differ.
    const QString id = ClientFixture::identityNumber(11);
    QTest::newRow("everything, subject with trailing spaces")
        << Entries{kh(600001),
                   QStringLiteral("周九"),
                   id,
                   6,
                   QStringLiteral("霁川一中"),
                   QStringLiteral("13800000001"),
                   QStringLiteral("霁川市人民路1号")}
        << QStringList{kh(600001),
                       id,
                       QStringLiteral("周九"),
                       QStringLiteral("霁川一中"),
                       QStringLiteral("13800000001"),
                       QStringLiteral("霁川市人民路1号"),
                       QStringLiteral("器乐        ")};
    QTest::newRow("other subject with trailing spaces")
        << Entries{kh(600002), QStringLiteral("吴十"), id, 8, {}, {}, {}}
        << QStringList{kh(600002), id, QStringLiteral("吴十"), {}, {}, {}, QStringLiteral("素描        ")};
    // An untouched identity entry stores its eighteen spaces, not an empty string.
    QTest::newRow("subject never chosen, identity number untouched")
        << Entries{kh(600003), QStringLiteral("郑一"), {}, -1, {}, {}, {}}
        << QStringList{kh(600003), Blank18, QStringLiteral("郑一"), {}, {}, {}, {}};
    // Choosing the empty item stores an empty subject, the same as never choosing one.
    QTest::newRow("subject on the empty item")
        << Entries{kh(600004), {}, {}, 0, {}, {}, {}} << QStringList{kh(600004), Blank18, {}, {}, {}, {}, {}};
    QTest::newRow("identity number's last place upper-cased")
        << Entries{kh(600005), QStringLiteral("王二"), QStringLiteral("11010519491231002x"), 1, {}, {}, {}}
        << QStringList{kh(600005),
                       QStringLiteral("11010519491231002X"),
                       QStringLiteral("王二"),
                       {},
                       {},
                       {},
                       QStringLiteral("男篮")};
    // The masks refuse the full-width digits, so only the ASCII digits that follow them land in
    // the entries and are stored.
    QTest::newRow("full-width digits refused")
        << Entries{QStringLiteral("２０１８") + kh(600006), {}, QStringLiteral("１１０") + id, 10, {}, {}, {}}
        << QStringList{kh(600006), id, {}, {}, {}, {}, QStringLiteral("播音主持")};
}

void TestRegistrationForm::save()
{
    QFETCH(Entries, entries);
    QFETCH(QStringList, stored);
    showForm();
    const int rows = table()->RecordCount();
    // Each showing starts with no subject current.
    QCOMPARE(m_form->ComboBox1->currentIndex(), -1);

    fill(entries);
    // Filling alone must raise no message.
    QCOMPARE(messages().size(), 0);
    pressSave();

    const QList<MessageBox::Shown> shown = messages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Message);
    QCOMPARE(shown[0].text, Saved);
    QCOMPARE(serverRow(*m_server, stored[0]), stored);
    QCOMPARE(table()->RecordCount(), rows + 1);
    // A ChangeCount of 0 means the inserted row was applied and nothing is pending.
    QCOMPARE(table()->ChangeCount(), 0);

    // Cleared for the next candidate; the subject list now on its empty item.
    QCOMPARE(m_form->MaskEdit1->value(), Blank12);
    QVERIFY(!m_form->MaskEdit1->isModified());
    QCOMPARE(m_form->Edit1->text(), QString());
    QCOMPARE(m_form->MaskEdit2->value(), Blank18);
    QCOMPARE(m_form->ComboBox1->currentIndex(), 0);
    QCOMPARE(m_form->Edit2->text(), QString());
    QCOMPARE(m_form->Edit3->text(), QString());
    QCOMPARE(m_form->Edit4->text(), QString());
}

void TestRegistrationForm::duplicateInMemory()
{
    showForm();
    const int rows = table()->RecordCount();
    // Saved earlier by someone else, and just now from this form.
    for (const QString& number : {kh(2), kh(600101)}) {
        fill({number, QStringLiteral("冒名"), {}, 5, QStringLiteral("某校"), {}, {}});
        pressSave();
        const QList<MessageBox::Shown> shown = messages();
        QCOMPARE(shown.size(), 1);
        // The seeded number is refused from the table in memory, without reaching the server,
        // whose name for it stays the seeded one.
        if (number == kh(2)) {
            QCOMPARE(shown[0].text, Duplicate);
            // Nothing inserted; the entries keep their text.
            QCOMPARE(table()->RecordCount(), rows);
            QCOMPARE(table()->ChangeCount(), 0);
            QCOMPARE(m_form->MaskEdit1->value(), kh(2));
            QCOMPARE(m_form->Edit1->text(), QStringLiteral("冒名"));
            QCOMPARE(m_form->ComboBox1->currentIndex(), 5);
            // value(2) is the name, the third of the fields serverRow returns.
            QCOMPARE(serverRow(*m_server, kh(2)).value(2), QStringLiteral("李四"));
        } else {
            QCOMPARE(shown[0].text, Saved);
        }
    }
    // The number this form just saved is refused the same way, because the saved row is now in the
    // form's table.
    fill({kh(600101), QStringLiteral("又一次"), {}, 5, {}, {}, {}});
    pressSave();
    const QList<MessageBox::Shown> shown = messages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, Duplicate);
    QCOMPARE(table()->RecordCount(), rows + 1);
    QCOMPARE(serverRow(*m_server, kh(600101)).value(2), QStringLiteral("冒名"));
}

void TestRegistrationForm::partlyTypedExamNumberCannotBeLeft()
{
    showForm();
    const int rows = table()->RecordCount();
    clickIn(m_form->MaskEdit1);
    // Four of the twelve places filled.
    type(m_form->MaskEdit1, QStringLiteral("2018"));

    // Neither Tab nor pressing the save button gets past it.
    for (const bool byButton : {false, true}) {
        if (byButton)
            QTest::mouseClick(m_form->Button1, Qt::LeftButton);
        else
            QTest::keyClick(m_form->MaskEdit1, Qt::Key_Tab);
        // QTRY lets focus return to the entry through the event loop. The cursor stays after the
        // four typed digits.
        QTRY_COMPARE(focused(), m_form->MaskEdit1);
        QCOMPARE(m_form->MaskEdit1->cursorPosition(), 4);
        const QList<MessageBox::Shown> shown = messages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Error);
        QCOMPARE(shown[0].text, InvalidInput);
        QCOMPARE(table()->RecordCount(), rows);
        QCOMPARE(table()->ChangeCount(), 0);
    }

    // Completed, it lets the focus go.
    type(m_form->MaskEdit1, QStringLiteral("00000801"));
    QTest::keyClick(m_form->MaskEdit1, Qt::Key_Tab);
    QCoreApplication::processEvents();
    QCOMPARE(focused(), m_form->Edit1);
    QCOMPARE(messages().size(), 0);
    pressSave();
    QCOMPARE(messages().value(0).text, Saved);
    QCOMPARE(serverRow(*m_server, kh(801)).value(0), kh(801));
}

void TestRegistrationForm::refusedApply_data()
{
    QTest::addColumn<QString>("rules");     // the server: open, deadline passed
    QTest::addColumn<QString>("typed");     // the exam number; null leaves the entry untouched
    QTest::addColumn<QString>("taken");     // registered meanwhile by another computer
    QTest::addColumn<QString>("reason");    // the server's
    QTest::addColumn<QString>("corrected"); // an exam number that then saves; null: none does

    // Left untouched, the exam number goes as twelve spaces and the server refuses it. The
    // corrected save later checks that no blank row was left behind.
    QTest::newRow("exam number never touched")
        << "open" << QString() << QString() << QStringLiteral("请填写中考准考证号") << kh(600201);
    QTest::newRow("exam number won by another computer")
        << "open" << kh(600202) << kh(600202) << QStringLiteral("该考号已被报名，请核对考号") << kh(600203);
    // No taken number, and a null corrected value, so the test ends after the two refusals.
    QTest::newRow("deadline passed by the server's clock")
        << "deadline" << kh(600204) << QString()
        << QStringLiteral("报名已于2000年1月1日 00:00截止，不能再报名") << QString();
}

void TestRegistrationForm::refusedApply()
{
    QFETCH(QString, rules);
    QFETCH(QString, typed);
    QFETCH(QString, taken);
    QFETCH(QString, reason);
    QFETCH(QString, corrected);

    std::unique_ptr<TestServer> closed;
    TestServer* server = m_server.get();
    // For the deadline case, a second server is started with a deadline already past, and the
    // module is reconnected to it. closed keeps that server alive until the test returns.
    if (rules == u"deadline") {
        closed = std::make_unique<TestServer>(QMap<QString, QString>{
            {QStringLiteral("calendar/registrationDeadline"), QStringLiteral("2000-01-01T00:00:00")}});
        QVERIFY(closed->start());
        server = closed.get();
        connectTo(*server);
    }
    showForm();
    const int rows = table()->RecordCount();
    // Registered by another computer after the table was fetched, so only the server can find the
    // clash; it answers with its own reason, not the duplicate message.
    if (!taken.isNull()) {
        ClientFixture other(*server);
        other.dataSet.Open();
        other.insertCandidate(taken, QStringLiteral("先到者"));
        QCOMPARE(other.dataSet.ApplyUpdates(0), 0);
    }

    const Entries entries{typed, QStringLiteral("孙三"), {}, 6, QStringLiteral("霁川二中"), {}, {}};
    fill(entries);
    // Refused again on a second try: the refused row stays out of memory, so it is neither a
    // duplicate here nor sent along with the next save.
    for (int attempt = 0; attempt < 2; ++attempt) {
        pressSave();
        const QList<MessageBox::Shown> shown = messages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].kind, MessageBox::Message);
        QCOMPARE(shown[0].text, reason);
        QCOMPARE(table()->RecordCount(), rows);
        QCOMPARE(table()->ChangeCount(), 0);
        // Browse state shows the refused insert was cancelled, not left open for editing.
        QCOMPARE(table()->state(), TClientDataSet::State::Browse);
        // The entries stay for the candidate to correct.
        QCOMPARE(m_form->MaskEdit1->value(), typed.isNull() ? Blank12 : typed);
        QCOMPARE(m_form->Edit1->text(), entries.name);
        QCOMPARE(m_form->ComboBox1->currentIndex(), 6);
        QCOMPARE(m_form->Edit2->text(), entries.school);
    }
    if (!taken.isNull())
        QCOMPARE(serverRow(*server, taken).value(2), QStringLiteral("先到者"));
    if (corrected.isNull())
        return;

    // Only the exam number is retyped, so the saved row carries the name, school and subject typed
    // before.
    clickIn(m_form->MaskEdit1);
    type(m_form->MaskEdit1, corrected);
    pressSave();
    const QList<MessageBox::Shown> shown = messages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, Saved);
    QCOMPARE(table()->RecordCount(), rows + 1);
    QCOMPARE(serverRow(*server, corrected),
             (QStringList{
                 corrected, Blank18, entries.name, entries.school, {}, {}, QStringLiteral("器乐        ")}));
    // No row with the blank exam number reached the server from the refused attempts.
    QCOMPARE(serverRow(*server, Blank12), QStringList());
}

void TestRegistrationForm::correctedSaveAfterRefusedPost()
{
    // Its required-field rule makes the client refuse an empty name with an error box, before
    // anything is applied.
    TestServer strict({{QStringLiteral("rules/requiredFields"), QStringLiteral("KH,studentname")}});
    QVERIFY(strict.start());
    connectTo(strict);
    showForm();
    const int rows = table()->RecordCount();

    fill({kh(600301), {}, {}, 2, QStringLiteral("霁川三中"), {}, {}});
    pressSave();
    QList<MessageBox::Shown> shown = messages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Error);
    QCOMPARE(shown[0].text, QStringLiteral("Field 'studentname' must have a value"));
    // The refused post leaves the table browsing, with no row added and nothing pending.
    QCOMPARE(table()->state(), TClientDataSet::State::Browse);
    QCOMPARE(table()->RecordCount(), rows);
    QCOMPARE(table()->ChangeCount(), 0);
    QCOMPARE(m_form->MaskEdit1->value(), kh(600301));

    // The corrected entries are what is saved, not the refused row: another number, a name.
    clickIn(m_form->MaskEdit1);
    type(m_form->MaskEdit1, kh(600302));
    QTest::keyClick(focused(), Qt::Key_Tab);
    type(m_form->Edit1, QStringLiteral("李五"));
    pressSave();
    shown = messages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, Saved);
    QCOMPARE(serverRow(strict, kh(600302)), (QStringList{kh(600302),
                                                         Blank18,
                                                         QStringLiteral("李五"),
                                                         QStringLiteral("霁川三中"),
                                                         {},
                                                         {},
                                                         QStringLiteral("女排")}));
    // The first, refused number never reached the server.
    QCOMPARE(serverRow(strict, kh(600301)), QStringList());
    QCOMPARE(table()->RecordCount(), rows + 1);
}

void TestRegistrationForm::serverDefaultRules_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("error");   // the client's own, before anything is sent
    QTest::addColumn<QString>("refusal"); // the server's reason
    const QString sfz = QStringLiteral("11010519491231002X");
    const QString name = QStringLiteral("韩梅梅");
    const QString none;
    // Every required field is given, so the save succeeds.
    QTest::newRow("exam number, name, identity number, subject")
        << Entries{kh(600401), name, sfz, 2, {}, {}, {}} << none << none;
    QTest::newRow("no name") << Entries{kh(600402), {}, sfz, 2, {}, {}, {}}
                             << QStringLiteral("Field 'studentname' must have a value") << none;
    QTest::newRow("no subject chosen") << Entries{kh(600403), name, sfz, -1, {}, {}, {}}
                                       << QStringLiteral("Field 'zhuanye' must have a value") << none;
    QTest::newRow("the empty subject") << Entries{kh(600404), name, sfz, 0, {}, {}, {}}
                                       << QStringLiteral("Field 'zhuanye' must have a value") << none;
    // The masked entry is never empty: its unfilled places are spaces, which the server reads as blank.
    QTest::newRow("identity number untouched")
        << Entries{kh(600405), name, {}, 2, {}, {}, {}} << none << QStringLiteral("请填写身份证号");
    // Checks on the name's content come from the server as plain messages, unlike the
    // missing-field errors raised before sending.
    QTest::newRow("the identity number typed as the name")
        << Entries{kh(600406), sfz, sfz, 2, {}, {}, {}} << none
        << QStringLiteral("姓名栏里填的是数字：请填写考生本人的姓名（身份证号、中考准考证号有各自的栏）");
    QTest::newRow("a name without Han characters")
        << Entries{kh(600407), QStringLiteral("Han Meimei"), sfz, 2, {}, {}, {}} << none
        << QStringLiteral("姓名中没有汉字：请按身份证填写考生的中文姓名");
}

// A server on its own defaults: exam number, name, identity number and subject are required, and a
// name must be a name.
void TestRegistrationForm::serverDefaultRules()
{
    QFETCH(Entries, entries);
    QFETCH(QString, error);
    QFETCH(QString, refusal);
    // An empty requiredFields value leaves the server on its defaults.
    TestServer defaults({{QStringLiteral("rules/requiredFields"), QString()}});
    QVERIFY(defaults.start());
    connectTo(defaults);
    showForm();
    fill(entries);
    pressSave();
    const QList<MessageBox::Shown> shown = messages();
    QCOMPARE(shown.size(), 1);
    // Exactly one of three outcomes: a client error, a server refusal, or the saved message.
    if (!error.isEmpty()) {
        QCOMPARE(shown[0].kind, MessageBox::Error);
        QCOMPARE(shown[0].text, error);
    } else if (!refusal.isEmpty()) {
        QCOMPARE(shown[0].kind, MessageBox::Message);
        QCOMPARE(shown[0].text, refusal);
    } else {
        QCOMPARE(shown[0].text, Saved);
    }
    const bool saved = error.isEmpty() && refusal.isEmpty();
    // A row exists on the server only when the save succeeded.
    QCOMPARE(serverRow(defaults, entries.exam).isEmpty(), !saved);
    // Refused, the entries stay for the candidate to correct.
    QCOMPARE(m_form->Edit1->text(), saved ? QString() : entries.name);
}

void TestRegistrationForm::serverGoneDuringSave()
{
    TestServer shortLived;
    QVERIFY(shortLived.start());
    connectTo(shortLived);
    showForm();
    const int rows = table()->RecordCount();
    fill({kh(600401), QStringLiteral("陈四"), {}, 3, {}, {}, {}});
    // Stopped after the table was fetched and the entries typed, so only the save's exchange finds
    // no server.
    shortLived.stop();

    // The exchange fails: shown in the error box; the row may not have arrived, so it leaves memory.
    pressSave();
    QList<MessageBox::Shown> shown = messages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Error);
    QVERIFY(!shown[0].text.isEmpty());
    QCOMPARE(table()->RecordCount(), rows);
    QCOMPARE(table()->ChangeCount(), 0);
    QCOMPARE(m_form->MaskEdit1->value(), kh(600401));

    // The table cannot be reopened: the next showing reports it and a save finds it closed.
    m_form->close();
    showForm();
    shown = messages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Error);
    QVERIFY(!table()->Active());
    pressSave();
    shown = messages();
    QCOMPARE(shown.size(), 1);
    // The save runs against the closed table and reports the dataset's own error, leaving the
    // entries untouched.
    QCOMPARE(shown[0].text, QStringLiteral("Cannot perform this operation on a closed dataset"));
    QCOMPARE(m_form->Edit1->text(), QStringLiteral("陈四"));
}

void TestRegistrationForm::waitCursorWhileExchanging()
{
    // The dataset reports the fetched table and the row the server sent back from inside the
    // exchange; what the cursor is then is what the candidate sees while waiting.
    QStringList seen;
    // Records each event together with whether the wait cursor was the override at that moment.
    auto record = [&seen](const char* what) {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        seen << QStringLiteral("%1 %2").arg(QLatin1String(what),
                                            cursor && cursor->shape() == Qt::WaitCursor ? u"wait" : u"-");
    };
    connect(table(), &TClientDataSet::activeChanged, this,
            [&](bool active) { record(active ? "open" : "close"); });
    connect(table(), &TClientDataSet::stateChanged, this, [&] {
        if (table()->state() == TClientDataSet::State::Insert)
            record("insert");
    });
    connect(table(), &TClientDataSet::currentRowChanged, this, [&] {
        // Counts the row only once it is back from the server: browsing, nothing pending, and
        // carrying this test's number.
        if (table()->Active() && table()->state() == TClientDataSet::State::Browse &&
            table()->ChangeCount() == 0 && table()->Fields(1)->Text() == kh(600501))
            record("row");
    });

    // The table is closed before showing, so the showing's reopen emits open; the first close
    // recorded comes from this call.
    table()->SetActive(false);
    showForm();
    fill({kh(600501), QStringLiteral("林五"), {}, 4, {}, {}, {}});
    pressSave();
    QCOMPARE(messages().value(0).text, Saved);
    m_form->close();
    // The wait cursor is up while the table is fetched and while the save is exchanged, but not
    // while the row is inserted in memory, nor on close.
    QCOMPARE(seen,
             (QStringList{QStringLiteral("close -"), QStringLiteral("open wait"), QStringLiteral("insert -"),
                          QStringLiteral("row wait"), QStringLiteral("close -")}));
}

void TestRegistrationForm::textCentredInEntries_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::newRow("name") << "Edit1" << QStringLiteral("欧阳·诸葛明");
    QTest::newRow("school") << "Edit2" << QStringLiteral("霁川市第一中学");
    QTest::newRow("address, Han and digits") << "Edit4" << QStringLiteral("霁川市人民路1号");
    QTest::newRow("telephone, digits") << "Edit3" << QStringLiteral("13800001234");
}

// Han text sits as centred in its entry as digits do: about as much room above its ink as below.
void TestRegistrationForm::textCentredInEntries()
{
    QFETCH(QString, entry);
    QFETCH(QString, text);
    showForm();
    auto* edit = m_form->ClientArea->findChild<QLineEdit*>(entry);
    QVERIFY(edit);
    clickIn(edit);
    type(edit, text);
    QCOMPARE(edit->text(), text);
    m_form->Button1->setFocus(); // no text cursor in the picture
    const auto [above, below] = inkGaps(edit);
    // At least four rows above the ink and three below, with the two gaps within four rows of each
    // other. In a 27-pixel entry with ink on rows 8 to 17, that is 8 above and 9 below, which
    // passes.
    QVERIFY2(above >= 4 && below >= 3 && qAbs(above - below) <= 4,
             qPrintable(QStringLiteral("%1 rows above, %2 below").arg(above).arg(below)));
    // Emptied, the entry is back in its own font.
    edit->clear();
    // Compared as a whole font, not just its family and size.
    QCOMPARE(edit->font(), FontSetup::tahoma(16));
}

// Creates the QApplication the widgets need and runs the private slots as tests, in declaration
// order.
QTEST_MAIN(TestRegistrationForm)
#include "TestRegistrationForm.moc"
