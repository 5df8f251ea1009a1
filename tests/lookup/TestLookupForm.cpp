/*
 * Drives TForm2, the lookup-and-score form, against a TestServer that initTestCase seeds once with
 * named candidates and the VerdictCases rows. init runs before every test: it writes the config,
 * builds TClientModule1 (whose constructor connects using that config), then builds TForm2 and
 * publishes it as Form2, stops the form's timer and installs a MockClock. cleanup destroys the
 * form before the module and fails the test if any message box was left untaken. The helpers
 * search, typeScore, tick and serverScore turn user actions into key and mouse events. actions,
 * score and ticketName reduce the form's state to short strings, which the data rows compare
 * against.
 */
#include "data/ClientModuleUnit1.h"
#include "forms/Print1.h"
#include "platform/core/Config.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TField.h"
#include "platform/report/TfrxPreviewForm.h"
#include "platform/report/TfrxReport.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TDBEdit.h"
#include "platform/widgets/TDBImage.h"
#include "platform/widgets/TDBText.h"
#include "platform/widgets/TMaskEdit.h"
#include "tests/util/MockClock.h"
#include "tests/util/TestServer.h"
#include "tests/util/VerdictCases.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
QDateTime at(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODate);
}

QByteArray pngPhoto()
{
    // A uniform 96×128 image encoded as PNG bytes. It is stored as one candidate's photo, so that
    // candidate has a photo in its row.
    QImage image(96, 128, QImage::Format_RGB32);
    image.fill(QColor(200, 220, 240));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A clock that moves on by a millisecond each time it is read.
class SteppingClock : public Clock
{
public:
    explicit SteppingClock(QDateTime start) : m_next(std::move(start)) {}

protected:
    // Returns the stored instant first and only then advances it, so the first reading equals the
    // start value exactly. m_next is mutable because the override is const.
    QDateTime currentDateTimeImpl() const override
    {
        const QDateTime now = m_next;
        m_next = m_next.addMSecs(1);
        return now;
    }

private:
    mutable QDateTime m_next;
};

// Exam numbers of the seeded candidates, by what each is there for.
const QString Passed = QStringLiteral("201801000001"); // has a photo
const QString PassedSpaced = QStringLiteral("201801000002");
const QString Failed = QStringLiteral("201801000003");
const QString NotJudged = QStringLiteral("201801000004");
const QString SpacedInside = QStringLiteral("201801000005");
const QString ForSaving = QStringLiteral("201801000006");
const QString ForUnsaved = QStringLiteral("201801000007");
const QString ForRefusal = QStringLiteral("201801000008");
const QString ForAfterRefusal = QStringLiteral("201801000009");
const QString ForWidths = QStringLiteral("201801000010");
// This number is never seeded, so a search for it finds no candidate.
const QString Unknown = QStringLiteral("209912345678");

// The candidate seeded with the verdict VerdictCases[i].
QString verdictCase(std::size_t i)
{
    // Pads the index to four digits after a fixed prefix. For example, index 7 gives
    // "201802000007": twelve characters like the named numbers, and in a range none of them uses.
    return QStringLiteral("20180200%1").arg(i, 4, 10, QLatin1Char('0'));
}

// The rows of an entry's picture above and below its text's ink, inside the frame.
std::pair<int, int> inkGaps(QWidget* entry)
{
    const QImage image = entry->grab().toImage();
    int top = -1;
    int bottom = -1;
    // Skips two rows at the top and bottom and four columns on each side, leaving out the frame.
    // Any pixel with a grey level below 110 counts as ink.
    for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 4; x < image.width() - 4; ++x) {
            if (qGray(image.pixel(x, y)) < 110) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    // For a 27-row picture with ink on rows 8 to 18, this returns (8, 8). With no ink at all, it
    // returns (-1, height).
    return {top, image.height() - 1 - bottom};
}

QVariantMap candidate(const QString& kh, const QString& name, const QVariant& verdict)
{
    // The second value is derived from the last four characters of the first argument. A null
    // verdict QVariant seeds the row with no verdict.
    return {
        {QStringLiteral("KH"), kh},
        {QStringLiteral("sfz"), QStringLiteral("11010520030101%1").arg(kh.right(4))},
        {QStringLiteral("studentname"), name},
        {QStringLiteral("school"), QStringLiteral("霁川一中")},
        {QStringLiteral("tel"), QStringLiteral("13800000000")},
        {QStringLiteral("addr"), QStringLiteral("霁川市人民路1号")},
        {QStringLiteral("zhuanye"), QStringLiteral("声乐")},
        {QStringLiteral("ceshihege"), verdict},
    };
}
} // namespace

// The lookup and score form through its real widgets, against the real server, on a mocked
// calendar day. The form's timer is stopped after creation so that each step is checked before
// a tick, and ticks are then let through one at a time.
class TestLookupForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void captionsFontsAndSettings();
    void timerTicksFromCreation();

    void calendarPhases_data();
    void calendarPhases();
    void clockReadForEachTest_data();
    void clockReadForEachTest();
    void verdict_data();
    void verdict();
    void unknownNumberClearsTheRecord();
    void printOnlyTheFoundCandidate_data();
    void printOnlyTheFoundCandidate();
    void unsavedScorePostedBySearchDroppedByClose();
    void savedScoreReachesServer_data();
    void savedScoreReachesServer();
    void refusedScoreDoesNotBlockTheNext_data();
    void refusedScoreDoesNotBlockTheNext();
    void refusedChangeOfAnotherCandidateIsNamed();
    void scoreAsAnInputMethodTypesIt_data();
    void scoreAsAnInputMethodTypesIt();
    void waitCursorDuringExchanges();
    void photoNeverShownNorFetched();
    void textCentredInEntries();
    void failedReopenLeavesControlsAsTheyWere();

private:
    void showForm();
    void closeForm();
    void search(const QString& kh);
    void typeScore(const QString& score);
    QString serverScore(const QString& kh);
    void tick();
    QString actions() const;
    QString score() const;
    QString ticketName() const;

    std::unique_ptr<TestServer> m_server;
    QTemporaryDir m_configDir;
    // Set by init for every test. clockReadForEachTest installs another clock and sets this to
    // null, so no later step touches the replaced one.
    MockClock* m_clock = nullptr;
    std::unique_ptr<TClientModule1> m_module;
    std::unique_ptr<TForm2> m_form;
};

void TestLookupForm::initTestCase()
{
    // Both setups happen once, before any widget exists. Message boxes are recorded, not shown,
    // and tests read them through MessageBox::takeCaptured.
    FontSetup::install();
    MessageBox::startCapture();
    m_server = std::make_unique<TestServer>();
    QVariantMap withPhoto = candidate(Passed, QStringLiteral("张三"), QStringLiteral("合格"));
    withPhoto.insert(QStringLiteral("photo"), pngPhoto());
    QVERIFY(m_server->seedCandidates({
        withPhoto,
        candidate(PassedSpaced, QStringLiteral("李四"), QStringLiteral("  合格 \t")),
        candidate(Failed, QStringLiteral("王五"), QStringLiteral("不合格")),
        candidate(NotJudged, QStringLiteral("赵六"), QVariant()),
        candidate(SpacedInside, QStringLiteral("孙七"), QStringLiteral("合 格")),
        candidate(ForSaving, QStringLiteral("周八"), QStringLiteral("合格")),
        candidate(ForUnsaved, QStringLiteral("吴九"), QStringLiteral("合格")),
        candidate(ForRefusal, QStringLiteral("郑十"), QStringLiteral("合格")),
        candidate(ForAfterRefusal, QStringLiteral("钱十一"), QStringLiteral("合格")),
        candidate(ForWidths, QStringLiteral("冯十二"), QStringLiteral("合格")),
    }));
    QList<QVariantMap> verdicts;
    for (std::size_t i = 0; i < VerdictCases.size(); ++i) {
        const QString& verdict = VerdictCases[i].verdict;
        // A null verdict in a shared case becomes a null QVariant, as for NotJudged.
        verdicts << candidate(verdictCase(i), QStringLiteral("考生"),
                              verdict.isNull() ? QVariant() : verdict);
    }
    QVERIFY(m_server->seedCandidates(verdicts));
    // Started only after both seedings.
    QVERIFY(m_server->start());
}

void TestLookupForm::init()
{
    Config::createInstance(m_configDir.filePath(QStringLiteral("talentreg.ini")));
    Config* config = Config::instance();
    config->set(Config::ServerHostName, m_server->host());
    config->set(Config::ServerPort, m_server->port());
    config->set(Config::ServerUserName, m_server->user());
    config->set(Config::ServerPassword, m_server->password());
    // A fingerprint is written only when the server uses TLS.
    config->set(Config::ServerUseTls, m_server->tls());
    if (m_server->tls())
        config->set(Config::ServerFingerprint, m_server->fingerprint());
    // The module is built first because its constructor connects with the config written just
    // above.
    m_module = std::make_unique<TClientModule1>();
    m_form = std::make_unique<TForm2>();
    Form2 = m_form.get();
    // The timer runs from construction (timerTicksFromCreation relies on this). Stopping it means
    // ticks arrive only through tick().
    QVERIFY(m_form->Timer1->isActive());
    m_form->Timer1->stop();
    // This moment falls after the calendarPhases_data row where the score phase begins, so the
    // save button and score entry are offered by default.
    m_clock = MockClock::install(at(QStringLiteral("2018-06-25T10:00:00")));
    // Discards any boxes raised while building the module and form, so cleanup sees only the boxes
    // of the test itself.
    MessageBox::takeCaptured();
}

void TestLookupForm::cleanup()
{
    Form2 = nullptr;
    m_form.reset();
    m_module.reset();
    // Any box a test did not take is printed, and then fails the test.
    const auto left = MessageBox::takeCaptured();
    for (const auto& shown : left)
        qWarning("unexpected message: %s", qPrintable(shown.text));
    QVERIFY(left.isEmpty());
}

void TestLookupForm::showForm()
{
    m_form->show();
    // Visibility checks and widget grabs are meaningful only once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestLookupForm::closeForm()
{
    QVERIFY(m_form->close());
    QVERIFY(!m_form->isVisible());
}

void TestLookupForm::search(const QString& kh)
{
    // Home puts the cursor on the first mask position, so the twelve characters fill the entry
    // from the start. The text check then confirms every one was entered before Button1 runs the
    // search.
    m_form->MaskEdit1->setFocus();
    QTest::keyClick(m_form->MaskEdit1, Qt::Key_Home);
    QTest::keyClicks(m_form->MaskEdit1, kh);
    QCOMPARE(m_form->MaskEdit1->text(), kh);
    QTest::mouseClick(m_form->Button1, Qt::LeftButton);
}

// Replaces whatever the score entry holds, key by key as a keyboard or input method sends it.
void TestLookupForm::typeScore(const QString& typed)
{
    m_form->DBEdit7->setFocus();
    m_form->DBEdit7->selectAll();
    QTest::keyClick(m_form->DBEdit7, Qt::Key_Delete);
    for (const QChar c : typed)
        QTest::sendKeyEvent(QTest::Click, m_form->DBEdit7, Qt::Key_unknown, QString(c), Qt::NoModifier);
    QCOMPARE(m_form->DBEdit7->text(), typed);
}

// The score the server holds for a candidate, read by a fresh showing of the form.
QString TestLookupForm::serverScore(const QString& kh)
{
    // Closing deactivates the data set (see unsavedScorePostedBySearchDroppedByClose), so the
    // search after reopening reads the row back from the server, not from local changes.
    closeForm();
    showForm();
    search(kh);
    return m_form->DBEdit7->text();
}

void TestLookupForm::tick()
{
    // One real tick of the form's own timer.
    QSignalSpy ticks(m_form->Timer1, &QTimer::timeout);
    m_form->Timer1->start();
    // The wait allows 1.5 s for a 1000 ms interval. Stopping right after the first timeout keeps
    // the count at exactly one tick.
    QVERIFY(ticks.wait(1500));
    m_form->Timer1->stop();
}

// The controls that the calendar governs, each as V (shown, enabled), v (shown, disabled),
// H (hidden, enabled) or h (hidden, disabled).
QString TestLookupForm::actions() const
{
    QStringList out;
    for (QWidget* w : std::initializer_list<QWidget*>{m_form->Button2, m_form->Button3, m_form->DBEdit7,
                                                      m_form->Label8, m_form->DBText1, m_form->DBImage1}) {
        const char code = w->isVisible() ? (w->isEnabled() ? 'V' : 'v') : (w->isEnabled() ? 'H' : 'h');
        out << w->objectName() + QLatin1Char('=') + QLatin1Char(code);
    }
    return out.join(QLatin1Char(' '));
}

QString TestLookupForm::score() const
{
    // Reads the field value of the module's current row, independent of what the entry displays.
    return m_module->ClientDataSet1->FieldByName(QStringLiteral("zkcj"))->Text();
}

// The name on the prepared ticket, which must be a single page.
QString TestLookupForm::ticketName() const
{
    const auto& pages = m_form->frxReport1->preparedPages();
    // Zero or several pages give a text like "2 pages", so the comparison with a name fails and
    // shows the count.
    if (pages.size() != 1)
        return QStringLiteral("%1 pages").arg(pages.size());
    for (const ReportObject& object : pages.front().objects) {
        if (object.name == QLatin1String("frxDBDataset1studentname"))
            return object.content;
    }
    return {};
}

void TestLookupForm::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("tabOrder"); // -1: not in the tab chain
    // Geometry is in ClientArea coordinates. tabOrder is the index in the Tab chain that layout
    // builds from MaskEdit1.
    QTest::newRow("Label1") << "Label1" << QRect(37, 51, 85, 19) << -1;
    QTest::newRow("Label2") << "Label2" << QRect(36, 91, 84, 19) << -1;
    QTest::newRow("Label3") << "Label3" << QRect(36, 131, 83, 19) << -1;
    QTest::newRow("Label4") << "Label4" << QRect(36, 172, 83, 19) << -1;
    QTest::newRow("Label5") << "Label5" << QRect(36, 212, 83, 19) << -1;
    QTest::newRow("Label7") << "Label7" << QRect(36, 252, 83, 19) << -1;
    QTest::newRow("Label6") << "Label6" << QRect(36, 293, 83, 19) << -1;
    QTest::newRow("Label8") << "Label8" << QRect(269, 51, 68, 19) << -1;
    QTest::newRow("MaskEdit1") << "MaskEdit1" << QRect(128, 48, 118, 27) << 0;
    QTest::newRow("Button1") << "Button1" << QRect(152, 352, 75, 25) << 1;
    QTest::newRow("DBImage1") << "DBImage1" << QRect(304, 83, 153, 205) << 2;
    QTest::newRow("Button2") << "Button2" << QRect(336, 304, 83, 30) << 3;
    QTest::newRow("Button3") << "Button3" << QRect(352, 352, 75, 25) << 4;
    QTest::newRow("DBEdit1") << "DBEdit1" << QRect(128, 88, 121, 27) << 5;
    QTest::newRow("DBEdit2") << "DBEdit2" << QRect(128, 128, 170, 27) << 6;
    QTest::newRow("DBEdit3") << "DBEdit3" << QRect(128, 168, 121, 27) << 7;
    QTest::newRow("DBEdit4") << "DBEdit4" << QRect(128, 208, 170, 27) << 8;
    QTest::newRow("DBEdit5") << "DBEdit5" << QRect(128, 248, 170, 27) << 9;
    QTest::newRow("DBEdit6") << "DBEdit6" << QRect(128, 288, 121, 27) << 10;
    QTest::newRow("DBEdit7") << "DBEdit7" << QRect(343, 48, 57, 27) << 11;
    QTest::newRow("DBText1") << "DBText1" << QRect(440, 56, 81, 17) << -1;
}

void TestLookupForm::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(int, tabOrder);
    auto* w = m_form->ClientArea->findChild<QWidget*>(name);
    QVERIFY(w);
    // The control must be a direct child of ClientArea, not nested inside another widget.
    QCOMPARE(w->parentWidget(), m_form->ClientArea);
    QCOMPARE(w->geometry(), geometry);
    showForm();
    QCOMPARE(m_form->ClientArea->size(), QSize(556, 414));

    // The tab chain from MaskEdit1, over every control that takes the focus by Tab.
    QList<QWidget*> chain;
    QWidget* next = m_form->MaskEdit1;
    // Follows nextInFocusChain from MaskEdit1 and keeps every widget that accepts Tab focus,
    // hidden ones included, until the walk returns to the start. The cap of 40 ends the loop if it
    // never returns.
    do {
        if (next->focusPolicy() & Qt::TabFocus)
            chain << next;
        next = next->nextInFocusChain();
    } while (next != m_form->MaskEdit1 && chain.size() < 40);
    QCOMPARE(chain.indexOf(w), tabOrder);
}

void TestLookupForm::captionsFontsAndSettings()
{
    TForm2& f = *m_form;
    QCOMPARE(f.windowTitle(), QStringLiteral("打印准考证"));
    const QList<std::pair<QLabel*, QString>> labels = {
        {f.Label1, QStringLiteral("中考准考证")},  {f.Label2, QStringLiteral("姓          名")},
        {f.Label3, QStringLiteral("身 份 证 号")}, {f.Label4, QStringLiteral("测 试 专 业")},
        {f.Label5, QStringLiteral("毕 业 学 校")}, {f.Label7, QStringLiteral("家 庭 住 址")},
        {f.Label6, QStringLiteral("联 系 电 话")}, {f.Label8, QStringLiteral("中考成绩")},
    };
    for (const auto& [label, caption] : labels) {
        QCOMPARE(label->text(), caption);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QVERIFY(label->autoFillBackground());
        QCOMPARE(label->palette().color(QPalette::Window), QColor(192, 192, 192));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(label->font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(label->font().pixelSize(), 16);
        QVERIFY(label->font().bold());
    }

    QCOMPARE(f.MaskEdit1->editMask(), QStringLiteral("000000000000;1; "));
    QCOMPARE(f.MaskEdit1->maxLength(), 12);
    QVERIFY(!f.MaskEdit1->autoSelect()); // focus does not select the text
    // An empty mask entry holds twelve spaces, not an empty string.
    QCOMPARE(f.MaskEdit1->text(), QString(12, QLatin1Char(' ')));
    for (QLineEdit* e : std::initializer_list<QLineEdit*>{f.MaskEdit1, f.DBEdit1, f.DBEdit2, f.DBEdit3,
                                                          f.DBEdit4, f.DBEdit5, f.DBEdit6, f.DBEdit7}) {
        QCOMPARE(e->font().pixelSize(), 16);
        QVERIFY(!e->font().bold());
    }

    QCOMPARE(f.Button1->text(), QStringLiteral("查找"));
    QCOMPARE(f.Button2->text(), QStringLiteral("保存成绩"));
    QCOMPARE(f.Button3->text(), QStringLiteral("打印"));
    QCOMPARE(f.Button2->font().pixelSize(), 16);
    QVERIFY(f.Button2->font().bold());
    QCOMPARE(f.Button1->font().pixelSize(), 11);
    QCOMPARE(f.Button3->font().pixelSize(), 11);
    for (QPushButton* b : {f.Button1, f.Button2, f.Button3})
        QVERIFY(!b->autoDefault() && !b->isDefault());
    QVERIFY(f.Button2->isHidden());
    QVERIFY(f.Button3->isHidden());
    QCOMPARE(f.DBText1->font().pixelSize(), 11);

    const QList<std::pair<TDBEdit*, QString>> bound = {
        {f.DBEdit1, QStringLiteral("studentname")}, {f.DBEdit2, QStringLiteral("sfz")},
        {f.DBEdit3, QStringLiteral("zhuanye")},     {f.DBEdit4, QStringLiteral("school")},
        {f.DBEdit5, QStringLiteral("addr")},        {f.DBEdit6, QStringLiteral("tel")},
        {f.DBEdit7, QStringLiteral("zkcj")},
    };
    for (const auto& [edit, field] : bound) {
        QCOMPARE(edit->dataField(), field);
        // DBEdit7 is the only editable data entry.
        QCOMPARE(edit->isReadOnly(), edit != f.DBEdit7);
    }
    QCOMPARE(f.DBText1->dataField(), QStringLiteral("ceshihege"));
    QCOMPARE(f.DBImage1->dataField(), QStringLiteral("photo"));
    QCOMPARE(f.DBImage1->toolTip(), QStringLiteral("使用鼠标右键的剪切 复制 粘贴"));
    QCOMPARE(f.DBImage1->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(f.PopupMenu1->actions(), (QList<QAction*>{f.N1, f.N2, f.N3}));
    QCOMPARE(f.N1->text(), QStringLiteral("复制"));
    QCOMPARE(f.N2->text(), QStringLiteral("粘贴"));
    QCOMPARE(f.N3->text(), QStringLiteral("剪切"));
    QCOMPARE(f.Timer1->interval(), 1000);
}

void TestLookupForm::timerTicksFromCreation()
{
    // A fresh form, never shown: its timer already runs and its tick already acts.
    Form2 = nullptr;
    m_form = std::make_unique<TForm2>();
    Form2 = m_form.get();
    QVERIFY(m_form->Timer1->isActive());
    QVERIFY(!m_form->isVisible());
    // Inside the print window, but with no candidate found, the tick leaves printing closed.
    m_clock->setNow(at(QStringLiteral("2018-06-19T08:00:00")));
    // Enabling the button by hand shows that the tick itself disables it when no candidate has
    // been found.
    m_form->Button3->setEnabled(true);
    QSignalSpy ticks(m_form->Timer1, &QTimer::timeout);
    QVERIFY(ticks.wait(1500));
    QVERIFY(!m_form->Button3->isEnabled());
}

void TestLookupForm::calendarPhases_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("afterSearch");
    QTest::addColumn<QString>("afterTick");

    // Before the score window each tick also disables the hidden score entry.
    const QString nothing = QStringLiteral("Button2=h Button3=h DBEdit7=H Label8=H DBText1=H DBImage1=H");
    const QString nothingTicked =
        QStringLiteral("Button2=h Button3=h DBEdit7=h Label8=H DBText1=H DBImage1=H");
    const QString print = QStringLiteral("Button2=h Button3=V DBEdit7=H Label8=H DBText1=H DBImage1=H");
    const QString printTicked = QStringLiteral("Button2=h Button3=V DBEdit7=h Label8=H DBText1=H DBImage1=H");
    // Each row gives the form's state after a search and then after one tick, at a chosen second
    // on either side of a phase boundary.
    QTest::newRow("June 18, before printing") << at("2018-06-18T23:59:59") << nothing << nothingTicked;
    QTest::newRow("June 19, first instant") << at("2018-06-19T00:00:00") << print << printTicked;
    QTest::newRow("June 20, last second") << at("2018-06-20T23:59:59") << print << printTicked;
    // Both the print window's end (<=) and the verdict date (>=).
    QTest::newRow("June 21, 00:00:00 exactly")
        << at("2018-06-21T00:00:00")
        << QStringLiteral("Button2=V Button3=V DBEdit7=V Label8=V DBText1=V DBImage1=H")
        << QStringLiteral("Button2=V Button3=V DBEdit7=h Label8=H DBText1=H DBImage1=H");
    QTest::newRow("June 21, one second later")
        << at("2018-06-21T00:00:01")
        << QStringLiteral("Button2=V Button3=h DBEdit7=V Label8=V DBText1=V DBImage1=H")
        << QStringLiteral("Button2=V Button3=h DBEdit7=h Label8=H DBText1=H DBImage1=H");
    QTest::newRow("June 24, last second")
        << at("2018-06-24T23:59:59")
        << QStringLiteral("Button2=V Button3=h DBEdit7=V Label8=V DBText1=V DBImage1=H")
        << QStringLiteral("Button2=V Button3=h DBEdit7=h Label8=H DBText1=H DBImage1=H");
    // From the score phase on, a tick changes nothing, so both columns share one string.
    const QString score = QStringLiteral("Button2=V Button3=h DBEdit7=V Label8=V DBText1=V DBImage1=H");
    QTest::newRow("June 25, first instant") << at("2018-06-25T00:00:00") << score << score;
    QTest::newRow("July") << at("2018-07-10T09:30:00") << score << score;
}

void TestLookupForm::calendarPhases()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, afterSearch);
    QFETCH(QString, afterTick);
    m_clock->setNow(now);
    showForm();
    // Before any search, all six governed controls are hidden in every phase.
    QCOMPARE(actions(), QStringLiteral("Button2=h Button3=h DBEdit7=H Label8=H DBText1=H DBImage1=H"));
    QVERIFY(m_form->Button1->isEnabled());
    QVERIFY(m_form->DBEdit1->isHidden());

    search(Passed);
    QCOMPARE(actions(), afterSearch);
    for (TDBEdit* e : {m_form->DBEdit1, m_form->DBEdit2, m_form->DBEdit3, m_form->DBEdit4, m_form->DBEdit5,
                       m_form->DBEdit6})
        QVERIFY(e->isVisible());
    QCOMPARE(m_form->DBEdit1->text(), QStringLiteral("张三"));
    QCOMPARE(m_form->DBEdit3->text(), QStringLiteral("声乐"));

    tick();
    QCOMPARE(actions(), afterTick);
    QCOMPARE(MessageBox::takeCaptured().size(), 0);
}

void TestLookupForm::clockReadForEachTest_data()
{
    QTest::addColumn<QDateTime>("firstReading");
    QTest::addColumn<QString>("afterSearch");
    // The print window's two bounds, then the verdict date, each against a later reading.
    QTest::newRow("end passes between the print tests")
        << at("2018-06-21T00:00:00")
        << QStringLiteral("Button2=V Button3=h DBEdit7=V Label8=V DBText1=V DBImage1=H");
    QTest::newRow("verdict date reached at the verdict test")
        << QDateTime(QDate(2018, 6, 20), QTime(23, 59, 59, 999))
        << QStringLiteral("Button2=V Button3=V DBEdit7=V Label8=V DBText1=V DBImage1=H");
}

void TestLookupForm::clockReadForEachTest()
{
    QFETCH(QDateTime, firstReading);
    QFETCH(QString, afterSearch);
    showForm();
    Clock::setInstance(new SteppingClock(firstReading));
    // The MockClock from init has been replaced, so it must not be used again in this test.
    m_clock = nullptr;
    search(Passed);
    QCOMPARE(actions(), afterSearch);
}

void TestLookupForm::verdict_data()
{
    QTest::addColumn<QString>("kh");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("合格") << Passed << true << QStringLiteral("合格");
    // Whitespace around the verdict still counts as passed, but DBText1 shows the stored text
    // untrimmed. A space inside the word, a null verdict and the failing verdict do not count as
    // passed.
    QTest::newRow("spaces and a tab around") << PassedSpaced << true << QStringLiteral("  合格 \t");
    QTest::newRow("不合格") << Failed << false << QString();
    QTest::newRow("not judged") << NotJudged << false << QString();
    QTest::newRow("space inside") << SpacedInside << false << QString();
    // The verdicts the console and the server are held to as well.
    for (std::size_t i = 0; i < VerdictCases.size(); ++i) {
        const VerdictCase& c = VerdictCases[i];
        QTest::addRow("shared: %s", c.name) << verdictCase(i) << c.passed << c.verdict;
    }
}

void TestLookupForm::verdict()
{
    QFETCH(QString, kh);
    QFETCH(bool, passed);
    QFETCH(QString, shown);
    showForm();
    search(kh);
    QVERIFY(m_form->DBEdit1->isVisible());
    // Every score control is shown exactly when the verdict counts as passed.
    QCOMPARE(m_form->Button2->isVisible(), passed);
    QCOMPARE(m_form->DBEdit7->isVisible(), passed);
    QCOMPARE(m_form->Label8->isVisible(), passed);
    QCOMPARE(m_form->DBText1->isVisible(), passed);
    if (passed)
        QCOMPARE(m_form->DBText1->text(), shown);
}

void TestLookupForm::unknownNumberClearsTheRecord()
{
    showForm();
    search(Passed);
    QVERIFY(m_form->Button2->isEnabled());
    search(Unknown);
    // A search that finds nothing resets the number entry to its empty mask and hides the record
    // entries.
    QCOMPARE(m_form->MaskEdit1->text(), QString(12, QLatin1Char(' ')));
    for (TDBEdit* e : {m_form->DBEdit1, m_form->DBEdit2, m_form->DBEdit3, m_form->DBEdit4, m_form->DBEdit5,
                       m_form->DBEdit6, m_form->DBEdit7})
        QVERIFY(e->isHidden());
    // Shown by the first search, so still in sight, but disabled.
    QCOMPARE(actions(), QStringLiteral("Button2=v Button3=h DBEdit7=H Label8=H DBText1=H DBImage1=H"));
}

void TestLookupForm::printOnlyTheFoundCandidate_data()
{
    // Steps: "find:<kh>", "tick", "reopen" (close and show again), then the print button is
    // pressed. The ticket shown names a candidate, or nothing when the button could not print.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("button"); // Button3 before pressing: V shown and enabled, v disabled
    QTest::addColumn<QString>("ticket");
    const QString none;
    QTest::newRow("success") << QStringList{"find:" + Passed} << "V" << QStringLiteral("张三");
    QTest::newRow("success, tick") << QStringList{"find:" + Passed, "tick"} << "V" << QStringLiteral("张三");
    QTest::newRow("success, failure") << QStringList{"find:" + Passed, "find:" + Unknown} << "v" << none;
    QTest::newRow("success, failure, tick")
        << QStringList{"find:" + Passed, "find:" + Unknown, "tick"} << "v" << none;
    QTest::newRow("success, failure, success")
        << QStringList{"find:" + Passed, "find:" + Unknown, "find:" + PassedSpaced} << "V"
        << QStringLiteral("李四");
    QTest::newRow("success, another success")
        << QStringList{"find:" + Passed, "find:" + PassedSpaced, "tick"} << "V" << QStringLiteral("李四");
    QTest::newRow("success, reopen") << QStringList{"find:" + Passed, "reopen"} << "v" << none;
    QTest::newRow("success, reopen, tick") << QStringList{"find:" + Passed, "reopen", "tick"} << "v" << none;
    QTest::newRow("success, reopen, success")
        << QStringList{"find:" + Passed, "reopen", "find:" + PassedSpaced} << "V" << QStringLiteral("李四");
}

void TestLookupForm::printOnlyTheFoundCandidate()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, button);
    QFETCH(QString, ticket);
    // A moment inside the print window and before the score phase, so Button3 depends only on the
    // steps.
    m_clock->setNow(at(QStringLiteral("2018-06-19T09:00:00")));
    showForm();
    for (const QString& step : steps) {
        if (step.startsWith(QLatin1String("find:"))) {
            // mid(5) drops the "find:" prefix.
            search(step.mid(5));
        } else if (step == QLatin1String("tick")) {
            tick();
        } else if (step == QLatin1String("reopen")) {
            closeForm();
            showForm();
        }
    }
    // Shown by the first search, it stays in sight; only its enabling changes.
    QVERIFY(m_form->Button3->isVisible());
    QCOMPARE(QString(QLatin1Char(m_form->Button3->isEnabled() ? 'V' : 'v')), button);
    QTest::mouseClick(m_form->Button3, Qt::LeftButton);
    // The handler itself refuses as well, whatever enabled the button.
    if (ticket.isEmpty())
        m_form->Button3Click();
    if (ticket.isEmpty()) {
        // Nothing was printed: no prepared pages and no visible preview.
        QVERIFY(m_form->frxReport1->preparedPages().empty());
        QVERIFY(!m_form->frxReport1->preview() || !m_form->frxReport1->preview()->isVisible());
    } else {
        QCOMPARE(ticketName(), ticket);
        QVERIFY(m_form->frxReport1->preview() && m_form->frxReport1->preview()->isVisible());
    }
}

void TestLookupForm::unsavedScorePostedBySearchDroppedByClose()
{
    TClientDataSet* data = m_module->ClientDataSet1;
    showForm();
    search(ForUnsaved);
    QVERIFY(m_form->DBEdit7->isVisible());
    QTest::keyClicks(m_form->DBEdit7, QStringLiteral("601"));
    // Typing puts the data set into Edit, but nothing enters the change log until the edit is
    // posted.
    QCOMPARE(data->state(), TClientDataSet::State::Edit);
    QCOMPARE(data->ChangeCount(), 0);

    // The next search posts it into memory only.
    search(Unknown);
    QCOMPARE(data->state(), TClientDataSet::State::Browse);
    // The search for another number posted the edit into the local change log only. A later search
    // for the same number shows it without going to the server.
    QCOMPARE(data->ChangeCount(), 1);
    QCOMPARE(score(), QStringLiteral("601"));
    search(ForUnsaved);
    QCOMPARE(m_form->DBEdit7->text(), QStringLiteral("601"));

    closeForm();
    // Closing deactivates the data set and drops the unsent change, so the fresh search shows the
    // server's empty score.
    QVERIFY(!data->Active());
    showForm();
    search(ForUnsaved);
    QCOMPARE(m_form->DBEdit7->text(), QString());
}

void TestLookupForm::savedScoreReachesServer_data()
{
    QTest::addColumn<QString>("typed");
    // A value with one decimal and both ends of the allowed range are each accepted.
    QTest::newRow("one decimal") << "612.5";
    QTest::newRow("the maximum") << "750";
    QTest::newRow("zero") << "0";
}

void TestLookupForm::savedScoreReachesServer()
{
    QFETCH(QString, typed);
    TClientDataSet* data = m_module->ClientDataSet1;
    showForm();
    search(ForSaving);
    m_form->DBEdit7->selectAll();
    QTest::keyClick(m_form->DBEdit7, Qt::Key_Delete);
    QTest::keyClicks(m_form->DBEdit7, typed);
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    QCOMPARE(MessageBox::takeCaptured().size(), 0); // nothing shown on success
    // An empty change log after the press shows the change was applied.
    QCOMPARE(data->ChangeCount(), 0);

    closeForm();
    showForm();
    search(ForSaving);
    QCOMPARE(m_form->DBEdit7->text(), typed);
}

void TestLookupForm::refusedScoreDoesNotBlockTheNext_data()
{
    QTest::addColumn<QString>("typed");
    // Each row breaks the rule the refusal message states: letters, more than 750, a tenth over, a
    // negative value, or two decimals.
    QTest::newRow("x1, as seen") << "x1";
    QTest::newRow("letters") << "abc";
    QTest::newRow("over the maximum") << "999";
    QTest::newRow("a tenth over the maximum") << "750.1";
    QTest::newRow("negative") << "-5";
    QTest::newRow("two decimals") << "60.25";
}

// On candidate A a refused score; then candidate B's valid score, at the same computer.
void TestLookupForm::refusedScoreDoesNotBlockTheNext()
{
    QFETCH(QString, typed);
    TClientDataSet* data = m_module->ClientDataSet1;
    showForm();
    search(ForRefusal);
    typeScore(typed);
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);

    // The box names A and the reason.
    auto shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Message);
    QCOMPARE(shown[0].text, QStringLiteral("考生郑十（中考准考证 %1）的成绩没有保存："
                                           "中考成绩应为0到750之间的数，最多一位小数")
                                .arg(ForRefusal));
    // Out of the change log, still in the entry to be corrected.
    QCOMPARE(data->ChangeCount(), 0);
    QCOMPARE(score(), QString());
    QCOMPARE(m_form->DBEdit7->text(), typed);
    QCOMPARE(data->state(), TClientDataSet::State::Browse);

    // Saving what the entry shows again gives the same answer, and leaves nothing behind.
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].text.contains(ForRefusal), qPrintable(shown[0].text));
    QCOMPARE(data->ChangeCount(), 0);
    QCOMPARE(m_form->DBEdit7->text(), typed);

    // Candidate B: a valid score goes through, silently.
    search(ForAfterRefusal);
    QCOMPARE(m_form->DBEdit1->text(), QStringLiteral("钱十一"));
    typeScore(QStringLiteral("620"));
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    QCOMPARE(MessageBox::takeCaptured().size(), 0);
    QCOMPARE(data->ChangeCount(), 0);

    QCOMPARE(serverScore(ForAfterRefusal), QStringLiteral("620"));
    // The refused score never reached the server.
    QCOMPARE(serverScore(ForRefusal), QString());
}

// A's score, typed and left unsaved, is posted by the search for B and goes out with B's save:
// the box names A alone, B's change (skipped by the server after A's) is not called refused,
// and reaches the server at the same press.
void TestLookupForm::refusedChangeOfAnotherCandidateIsNamed()
{
    TClientDataSet* data = m_module->ClientDataSet1;
    showForm();
    search(ForRefusal);
    typeScore(QStringLiteral("x1"));
    search(ForAfterRefusal);
    // The search for B posted A's refused text into the change log.
    QCOMPARE(data->ChangeCount(), 1);
    typeScore(QStringLiteral("615"));
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);

    const auto shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].text.contains(ForRefusal) && shown[0].text.contains(QStringLiteral("郑十")),
             qPrintable(shown[0].text));
    QVERIFY2(!shown[0].text.contains(ForAfterRefusal) && !shown[0].text.contains(QStringLiteral("钱十一")),
             qPrintable(shown[0].text));
    // The refusal phrase appears once, so B's change is not reported as refused.
    QCOMPARE(shown[0].text.count(QStringLiteral("没有保存")), 1);
    QCOMPARE(data->ChangeCount(), 0);
    // B stays the current candidate, its score in the entry.
    QCOMPARE(m_form->DBEdit1->text(), QStringLiteral("钱十一"));
    // After the save, B stays the current row with its score in the entry.
    QCOMPARE(m_form->DBEdit7->text(), QStringLiteral("615"));

    QCOMPARE(serverScore(ForAfterRefusal), QStringLiteral("615"));
    QCOMPARE(serverScore(ForRefusal), QString());
}

void TestLookupForm::scoreAsAnInputMethodTypesIt_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // null: refused
    // Each row pairs what is typed with what is stored. A trailing space or leading ideographic
    // space is dropped, and full-width digits and point become ASCII. An ideographic full stop is
    // not taken as a decimal point, so that row is refused.
    QTest::newRow("space after") << "600 "
                                 << "600";
    QTest::newRow("full-width") << "６００"
                                << "600";
    QTest::newRow("full-width with point") << "６００．５"
                                           << "600.5";
    QTest::newRow("ideographic space before") << "\u3000５９８"
                                              << "598";
    QTest::newRow("ideographic full stop") << "６００。５" << QString();
}

void TestLookupForm::scoreAsAnInputMethodTypesIt()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    showForm();
    search(ForWidths);
    typeScore(typed);
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);
    const auto shown = MessageBox::takeCaptured();
    // One box appears only when the score is refused. An accepted score raises none.
    QCOMPARE(shown.size(), stored.isNull() ? 1 : 0);
    if (stored.isNull()) {
        QCOMPARE(m_form->DBEdit7->text(), typed);
        return;
    }
    // The server's text comes back into the row.
    QCOMPARE(score(), stored);
    QCOMPARE(m_form->DBEdit7->text(), stored);
    QCOMPARE(serverScore(ForWidths), stored);
}

void TestLookupForm::waitCursorDuringExchanges()
{
    TClientDataSet* data = m_module->ClientDataSet1;
    QStringList seen;
    const auto record = [&seen](const char* what) {
        const QCursor* c = QGuiApplication::overrideCursor();
        // Records the event name with the override cursor's shape, or -1 when no override cursor
        // is set.
        seen << QStringLiteral("%1:%2").arg(QLatin1String(what)).arg(c ? int(c->shape()) : -1);
    };
    QMetaObject::Connection opened = connect(data, &TClientDataSet::activeChanged, this,
                                             [&](bool active) { record(active ? "open" : "close"); });
    showForm();
    search(ForSaving);
    m_form->DBEdit7->selectAll();
    QTest::keyClick(m_form->DBEdit7, Qt::Key_Delete);
    QTest::keyClicks(m_form->DBEdit7, QStringLiteral("1"));
    // Posting puts the edit into the change log before the save press. activeChanged is
    // disconnected afterwards, so only the apply step adds to the record from here on.
    data->Post();
    disconnect(opened);
    connect(data, &TClientDataSet::currentRowChanged, this, [&] { record("apply"); });
    QTest::mouseClick(m_form->Button2, Qt::LeftButton);

    const QString wait = QString::number(int(Qt::WaitCursor));
    // Exactly three events must be recorded, each under the wait cursor: the search closes and
    // reopens the data set, and the save moves the current row once. No override cursor may remain
    // afterwards.
    QCOMPARE(seen, (QStringList{QStringLiteral("close:") + wait, QStringLiteral("open:") + wait,
                                QStringLiteral("apply:") + wait}));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestLookupForm::photoNeverShownNorFetched()
{
    showForm();
    QVERIFY(m_form->DBImage1->isHidden());
    // With the server gone, any picture request would fail and be shown.
    m_server->stop();
    // Passed is searched before and after Unknown, so a photo row is found both first and after a
    // miss.
    for (const QString& kh : {Passed, Unknown, Passed}) {
        search(kh);
        QVERIFY(m_form->DBImage1->isHidden());
    }
    tick();
    QVERIFY(m_form->DBImage1->isHidden());
    QVERIFY(m_form->DBImage1->pixmap().isNull());
    QCOMPARE(MessageBox::takeCaptured().size(), 0);

    // The same row with the view shown does ask for its picture, so the above proves something.
    m_form->DBImage1->show();
    const auto shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Error);
    m_form->DBImage1->hide();
    // The server is restarted for the tests that follow.
    QVERIFY(m_server->start());
}

// The record's Han values sit as centred in their entries as digits do.
void TestLookupForm::textCentredInEntries()
{
    showForm();
    search(Passed);
    m_form->Button1->setFocus(); // no text cursor in the picture
    for (TDBEdit* e : {m_form->DBEdit1, m_form->DBEdit3, m_form->DBEdit4, m_form->DBEdit5, m_form->DBEdit6,
                       m_form->DBEdit2}) {
        const auto [above, below] = inkGaps(e);
        // Requires at least 4 clear rows above the text and 3 below, differing by no more than 4.
        QVERIFY2(above >= 4 && below >= 3 && qAbs(above - below) <= 4,
                 qPrintable(QStringLiteral("%1 “%2”: %3 rows above, %4 below")
                                .arg(e->objectName(), e->text())
                                .arg(above)
                                .arg(below)));
    }
}

void TestLookupForm::failedReopenLeavesControlsAsTheyWere()
{
    showForm();
    search(Passed);
    closeForm();
    m_server->stop();

    showForm();
    // Reopening with the server down raises one error box.
    const auto shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Error);
    // The rest of the show did not run: the entry keeps its text, the record fields stay.
    QCOMPARE(m_form->MaskEdit1->text(), Passed);
    QVERIFY(m_form->DBEdit1->isVisible());
    QVERIFY(m_form->Button2->isEnabled());
    // The data set stays closed after the failed reopen. The server is restarted before the form
    // is closed at the end of the test.
    QVERIFY(!m_module->ClientDataSet1->Active());
    QVERIFY(m_server->start());
    closeForm();
}

// Widget tests need a full application object, unlike the GUI-less tests.
QTEST_MAIN(TestLookupForm)
#include "TestLookupForm.moc"
