/*
 * Checks the candidate main window TForm3 and the forms TForm1 and TForm2 that it opens: texts,
 * dated instructions, geometry, frame, focus order, colours, fonts, timer and modal opening. init
 * builds all three fresh for every test function under a mock clock set inside the registration
 * period. It also points the globals Form3, Form1 and Form2 at them, so code that reads those
 * globals finds these instances. cleanup clears the globals before it destroys the forms. Each
 * data-driven test pairs a _data function, which adds named rows, with a body that fetches them by
 * column name.
 */
#include "app/mainF.h"
#include "data/AdmissionCalendar.h"
#include "forms/Client.h"
#include "forms/Print1.h"
#include "platform/core/Config.h"
#include "platform/sntp/TIdSNTP.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/MessageBox.h"
#include "tests/util/FakeClockSetter.h"
#include "tests/util/MockClock.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

#include <memory>

// The main window and the two forms it opens, built as start-up builds them but without
// the data module, which none of them touches yet.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void memoLines_data();
    void memoLines();
    void captionsAndHint();
    void instructionsFollowTheCalendar_data();
    void instructionsFollowTheCalendar();
    void geometry_data();
    void geometry();
    void frameAndPlacement();
    void tabOrder();
    void coloursAndFonts();
    void hanTextUsesSimplifiedFaces();
    void refreshTimer();
    void formsOpenModallyWhileTimerTicks_data();
    void formsOpenModallyWhileTimerTicks();

private:
    QTemporaryDir m_settingsDir;
    // Given to IdSNTP1 in init, so the time client goes through this setter; it is built with
    // false.
    FakeClockSetter m_clockSetter{false};
    std::unique_ptr<TForm3> m_form3;
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TForm2> m_form2;
};

void TestMainWindow::initTestCase()
{
    // Installed before any form exists, so the faces checked in coloursAndFonts and
    // hanTextUsesSimplifiedFaces are in place when the widgets take their fonts.
    FontSetup::install();
    // No time server is configured here, so each tick of the shortened timer raises; the
    // error box is captured rather than opened.
    QVERIFY(m_settingsDir.isValid());
    // The settings file lives in a temporary directory that exists as long as the test object, so
    // no real settings file is read or written.
    Config::createInstance(m_settingsDir.filePath("talentreg.ini"));
    Config::instance()->set(Config::TimeServerSetClock, false);
    MessageBox::startCapture();
}

void TestMainWindow::init()
{
    // Inside the registration period, so the register action is shown.
    MockClock::install(QDateTime(QDate(2018, 6, 10), QTime(9, 0)));
    // A new main window for every test function, so shown text or the 5 ms timer interval set by
    // one test never carries into the next.
    m_form3 = std::make_unique<TForm3>();
    // Replaced before any show, because Timer1 already runs from construction, as refreshTimer
    // checks.
    m_form3->IdSNTP1->setClockSetter(&m_clockSetter);
    m_form1 = std::make_unique<TForm1>();
    m_form2 = std::make_unique<TForm2>();
    // formsOpenModallyWhileTimerTicks relies on a click on Button1 or Button2 reaching exactly
    // these instances through the globals.
    Form3 = m_form3.get();
    Form1 = m_form1.get();
    Form2 = m_form2.get();
}

void TestMainWindow::cleanup()
{
    // The globals are cleared first, so none of them points at a form while it is being destroyed.
    Form2 = nullptr;
    Form1 = nullptr;
    Form3 = nullptr;
    // Destroyed in the reverse order of creation, the main window last.
    m_form2.reset();
    m_form1.reset();
    m_form3.reset();
}

void TestMainWindow::memoLines_data()
{
    // Each row names a QTextEdit on the main window and gives its exact lines after splitting on
    // newlines.
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QStringList>("lines");
    // Nine lines; the last one ends in a tab character, which tabOrder also counts.
    QTest::newRow("Memo1")
        << "Memo1"
        << QStringList{
               QStringLiteral("说明："),
               QStringLiteral("   1.今年我校特长生专业测试实行网上报名，不再接受现场报名。"),
               QStringLiteral("   2.网上报名时间为：从即日起至2018年6月17日24:00，填写报名信息。"),
               QStringLiteral("   3.打印专业测试准考证时间：2018年6月19日，打印专业测试准考证"),
               QStringLiteral(" （具体专业测试时间及考场见专业测试准考证）。"),
               QStringLiteral("   4.考生凭身份证、中考准考证和专业测试准考证在指定的开考时间前"),
               QStringLiteral("30分钟到考场门口集合，等待入场。"),
               QStringLiteral("      不能按时参加测试的，按自动放弃处理。"),
               QStringLiteral("   5.测试专业限报一项，且专项明确具体。\t"),
           };
    QTest::newRow("Memo2")
        << "Memo2"
        << QStringList{
               QStringLiteral("特别提醒："),
               QStringLiteral("        中考成绩公布后，请专业合格的考生第一时间登录我校特长生报"),
               QStringLiteral("名系统，如实添加中考成绩，等待录取。不如实添加中考成绩的考生"),
               QStringLiteral("视为自动放弃资格。"),
           };
    QTest::newRow("Memo3") << "Memo3"
                           << QStringList{
                                  QStringLiteral(
                                      "   6.请考生认真填写各项信息，保存成功后不再允许修改。因信息错"),
                                  QStringLiteral("误导致的各种后果，由考生本人负责。"),
                              };
}

void TestMainWindow::memoLines()
{
    QFETCH(QString, memo);
    QFETCH(QStringList, lines);
    // Looked up by object name, so a renamed memo fails at QVERIFY instead of crashing on a null
    // pointer.
    auto* edit = m_form3->findChild<QTextEdit*>(memo);
    QVERIFY(edit);
    QCOMPARE(edit->toPlainText().split(QLatin1Char('\n')), lines);
    QVERIFY(edit->isReadOnly());

    // Typing changes nothing, and every line is in sight without scrolling.
    m_form3->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form3.get()));
    // Focus and keys go to the memo itself: being read-only, it must ignore both the letter and
    // the Return key.
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("x"));
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(edit->toPlainText().split(QLatin1Char('\n')), lines);
    // document()->size() is the laid-out text height. A 150 px document in a 160 px viewport
    // passes, while 170 px would mean a line hidden below the box.
    const QSizeF content = edit->document()->size();
    QVERIFY2(content.height() <= edit->viewport()->height(),
             qPrintable(QStringLiteral("text %1 px high in a %2 px box")
                            .arg(content.height())
                            .arg(edit->viewport()->height())));
}

void TestMainWindow::captionsAndHint()
{
    QCOMPARE(m_form3->windowTitle(), QStringLiteral("霁川中学特长生报名系统"));
    QCOMPARE(m_form3->Button1->text(), QStringLiteral("考生报名"));
    QCOMPARE(m_form3->Button2->text(), QStringLiteral(" 查询  打印 "));
    QCOMPARE(m_form3->StaticText1->text(), QStringLiteral("霁川中学特长生报名系统"));
    QCOMPARE(m_form1->windowTitle(), QStringLiteral("霁川中学特长生报名表"));
    QCOMPARE(m_form2->windowTitle(), QStringLiteral("打印准考证"));

    // Button2 alone has a hint.
    QStringList withHint;
    // findChildren searches recursively by default, so widgets inside ClientArea are included.
    for (QWidget* w : m_form3->findChildren<QWidget*>()) {
        if (!w->toolTip().isEmpty())
            withHint << w->objectName();
    }
    QCOMPARE(withHint, QStringList{QStringLiteral("Button2")});
    QCOMPARE(m_form3->Button2->toolTip(), QStringLiteral("6月18日上传图片.19日打印,添加中考成绩"));
}

void TestMainWindow::instructionsFollowTheCalendar_data()
{
    QTest::addColumn<QString>("published"); // the calendar header's value; empty: none
    QTest::addColumn<QString>("registration");
    QTest::addColumn<QString>("print");
    QTest::addColumn<QString>("hint");
    // Builds the header value as key=value pairs joined by ';'. Only the deadline and the print
    // start vary; the print end and the score start stay fixed in 2030.
    const auto calendar = [](const char* deadline, const char* printStart) {
        return QStringLiteral("registrationDeadline=%1;printStart=%2;printEnd=2030-01-01T00:00:00;"
                              "scoreStart=2030-01-02T00:00:00")
            .arg(QLatin1String(deadline), QLatin1String(printStart));
    };
    // With nothing published, the built-in deadline of 2018-06-18 00:00 is shown as 24:00 on the
    // day before.
    QTest::newRow("built in") << QString() << QStringLiteral("2018年6月17日24:00")
                              << QStringLiteral("2018年6月19日")
                              << QStringLiteral("6月18日上传图片.19日打印,添加中考成绩");
    QTest::newRow("the built-in dates, published")
        << calendar("2018-06-18T00:00:00", "2018-06-19T00:00:00") << QStringLiteral("2018年6月17日24:00")
        << QStringLiteral("2018年6月19日") << QStringLiteral("6月18日上传图片.19日打印,添加中考成绩");
    // A deadline at 00:00 on 1 July is written as 24:00 on 30 June, but the hint keeps the
    // deadline's own date, 7月1日. A print start at midnight shows the date alone.
    QTest::newRow("midnight, the day before")
        << calendar("2019-07-01T00:00:00", "2019-07-03T00:00:00") << QStringLiteral("2019年6月30日24:00")
        << QStringLiteral("2019年7月3日") << QStringLiteral("7月1日上传图片.3日打印,添加中考成绩");
    // A deadline off midnight keeps its day and time, and the hour has no leading zero: 8:00, not
    // 08:00.
    QTest::newRow("times of day") << calendar("2019-06-20T17:30:00", "2019-06-22T08:00:00")
                                  << QStringLiteral("2019年6月20日17:30")
                                  << QStringLiteral("2019年6月22日8:00")
                                  << QStringLiteral("6月20日上传图片.22日打印,添加中考成绩");
    // When printing falls in a different month from the deadline, the hint names the print month
    // too: 7月2日 instead of 2日.
    QTest::newRow("printing in the next month")
        << calendar("2019-06-30T12:00:00", "2019-07-02T00:00:00") << QStringLiteral("2019年6月30日12:00")
        << QStringLiteral("2019年7月2日") << QStringLiteral("6月30日上传图片.7月2日打印,添加中考成绩");
    // The widest dates, with two-digit months and days and a time on both, check that Memo1 still
    // fits.
    QTest::newRow("longest") << calendar("2019-12-31T17:30:00", "2020-10-10T08:30:00")
                             << QStringLiteral("2019年12月31日17:30") << QStringLiteral("2020年10月10日8:30")
                             << QStringLiteral("12月31日上传图片.10月10日打印,添加中考成绩");
    // A midnight deadline on 1 January carries the registration text back into the year before:
    // 2099年12月31日24:00.
    QTest::newRow("a new year") << calendar("2100-01-01T00:00:00", "2100-01-02T00:00:00")
                                << QStringLiteral("2099年12月31日24:00") << QStringLiteral("2100年1月2日")
                                << QStringLiteral("1月1日上传图片.2日打印,添加中考成绩");
}

void TestMainWindow::instructionsFollowTheCalendar()
{
    QFETCH(QString, published);
    QFETCH(QString, registration);
    QFETCH(QString, print);
    QFETCH(QString, hint);
    // The window exists before the table brings the server's calendar, as at start-up.
    QCOMPARE(AdmissionCalendar::adopt(published), !published.isEmpty());
    // Restores the built-in calendar on every exit, a failed QCOMPARE included, so later rows and
    // tests see the defaults.
    auto restore = qScopeGuard([] { AdmissionCalendar::adopt(QString()); });
    // The form was built before adopt, so these checks pass only if showing the form refreshes its
    // texts.
    m_form3->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form3.get()));
    QStringList lines = m_form3->Memo1->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines[2], QStringLiteral("   2.网上报名时间为：从即日起至%1，填写报名信息。").arg(registration));
    QCOMPARE(lines[3], QStringLiteral("   3.打印专业测试准考证时间：%1，打印专业测试准考证").arg(print));
    QCOMPARE(m_form3->Button2->toolTip(), hint);
    // Still every line in sight, the longest dates included.
    QVERIFY(m_form3->Memo1->document()->size().height() <= m_form3->Memo1->viewport()->height());
    // The other lines never change.
    QCOMPARE(lines[1], QStringLiteral("   1.今年我校特长生专业测试实行网上报名，不再接受现场报名。"));
    QCOMPARE(lines[8], QStringLiteral("   5.测试专业限报一项，且专项明确具体。\t"));

    // The next open of the table brings none: the built-in texts are back on the next check.
    AdmissionCalendar::adopt(QString());
    // Hiding and showing again is the next check; the built-in texts must come back without
    // rebuilding the form.
    m_form3->hide();
    m_form3->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form3.get()));
    lines = m_form3->Memo1->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(lines[2], QStringLiteral("   2.网上报名时间为：从即日起至2018年6月17日24:00，填写报名信息。"));
    QCOMPARE(lines[3], QStringLiteral("   3.打印专业测试准考证时间：2018年6月19日，打印专业测试准考证"));
    QCOMPARE(m_form3->Button2->toolTip(), QStringLiteral("6月18日上传图片.19日打印,添加中考成绩"));
}

void TestMainWindow::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    // Rectangles are x, y, width and height inside ClientArea, not inside the window.
    QTest::newRow("Button1") << "Button1" << QRect(136, 112, 75, 45);
    QTest::newRow("Button2") << "Button2" << QRect(320, 112, 113, 45);
    QTest::newRow("StaticText1") << "StaticText1" << QRect(56, 40, 466, 44);
    QTest::newRow("Memo1") << "Memo1" << QRect(40, 163, 497, 166);
    QTest::newRow("Memo2") << "Memo2" << QRect(40, 367, 497, 70);
    QTest::newRow("Memo3") << "Memo3" << QRect(40, 328, 497, 41);
}

void TestMainWindow::geometry()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    m_form3->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form3.get()));
    auto* w = m_form3->findChild<QWidget*>(name);
    QVERIFY(w);
    // Each widget must sit directly in ClientArea, or its geometry would be relative to some other
    // parent.
    QCOMPARE(w->parentWidget(), m_form3->ClientArea);
    QCOMPARE(w->geometry(), rect);
}

void TestMainWindow::frameAndPlacement()
{
    m_form3->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form3.get()));
    // The client area is 570 x 445 inside a 3-pixel border; the window cannot be resized.
    QCOMPARE(m_form3->ClientArea->geometry(), QRect(3, 3, 570, 445));
    // 576 x 451 is the 570 x 445 client area plus 3 pixels of border on each side; equal minimum
    // and maximum sizes fix the size.
    QCOMPARE(m_form3->minimumSize(), QSize(576, 451));
    QCOMPARE(m_form3->maximumSize(), QSize(576, 451));
    const Qt::WindowFlags flags = m_form3->windowFlags();
    QCOMPARE(m_form3->windowType(), Qt::Window); // a tool window would lose its task-bar button
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(m_form3->testAttribute(Qt::WA_QuitOnClose));
    // The window centre may be off the centre of the available screen by at most 2 pixels in x
    // plus y, which allows for rounding with odd sizes.
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY((m_form3->geometry().center() - screenCentre).manhattanLength() <= 2);

    // The forms it opens: tool windows that do not end the program when closed.
    m_form1->show();
    m_form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form1.get()));
    QVERIFY(QTest::qWaitForWindowExposed(m_form2.get()));
    QCOMPARE(m_form1->ClientArea->size(), QSize(560, 404));
    QCOMPARE(m_form2->ClientArea->size(), QSize(556, 414));
    QCOMPARE(m_form1->windowType(), Qt::Tool);
    QCOMPARE(m_form2->windowType(), Qt::Tool);
    // Form1 can be resized, while Form2 has a fixed size.
    QVERIFY(m_form1->minimumSize() != m_form1->maximumSize());
    QCOMPARE(m_form2->minimumSize(), m_form2->maximumSize());
    QVERIFY(!m_form1->testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(!m_form2->testAttribute(Qt::WA_QuitOnClose));
    // Resizing Form1 to 700 x 500 must give a 694 x 494 client area, with the same 3-pixel border
    // on each side. QTRY_COMPARE waits for the layout to follow.
    m_form1->resize(700, 500);
    QTRY_COMPARE(m_form1->ClientArea->size(), QSize(694, 494));
}

void TestMainWindow::tabOrder()
{
    m_form3->show();
    // Focus changes and Tab keys only act in the active window, so activation is awaited first.
    QApplication::setActiveWindow(m_form3.get());
    QVERIFY(QTest::qWaitForWindowActive(m_form3.get()));

    // The chain holds all six in their order; the static text takes no focus.
    const QList<QWidget*> components{m_form3->Button1, m_form3->Button2, m_form3->StaticText1,
                                     m_form3->Memo1,   m_form3->Memo2,   m_form3->Memo3};
    QList<QWidget*> chain;
    // Walks the focus chain from Button1 and keeps only the six components, in the order met. It
    // stops when the chain comes back to Button1 or all six are found, so a chain that lacks one
    // cannot loop forever.
    for (QWidget* w = m_form3->Button1; chain.size() < components.size(); w = w->nextInFocusChain()) {
        if (components.contains(w))
            chain << w;
        if (w->nextInFocusChain() == m_form3->Button1)
            break;
    }
    QCOMPARE(chain, components);

    m_form3->Button1->setFocus();
    QCOMPARE(QApplication::focusWidget(), m_form3->Button1);
    // Tab skips StaticText1 and wraps from Memo3 back to Button1; in the memos Tab moves focus
    // instead of typing.
    const QList<QWidget*> byTab{m_form3->Button2, m_form3->Memo1, m_form3->Memo2, m_form3->Memo3,
                                m_form3->Button1};
    for (QWidget* expected : byTab) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    // The only tab in Memo1 is the one at the end of its last line; a Tab key inserted into the
    // memo would make this count 2.
    QCOMPARE(m_form3->Memo1->toPlainText().count(QLatin1Char('\t')), 1);
}

void TestMainWindow::coloursAndFonts()
{
    const QColor gradientInactiveCaption(215, 228, 242);
    QCOMPARE(m_form3->palette().color(QPalette::Window), gradientInactiveCaption);
    QVERIFY(m_form3->autoFillBackground());
    QCOMPARE(m_form1->palette().color(QPalette::Window), gradientInactiveCaption);
    QCOMPARE(m_form2->palette().color(QPalette::Window), gradientInactiveCaption);

    // An invalid QColor in base or text means that role is not checked for the widget.
    struct Look
    {
        QWidget* widget;
        int pixelSize;
        bool bold;
        QColor base;
        QColor text;
    };
    const Look looks[] = {
        {m_form3.get(), 11, false, {}, {}},
        {m_form3->Button1, 11, false, {}, {}},
        {m_form3->StaticText1, 33, false, {}, QColor(0, 0, 0)},
        {m_form3->Memo1, 13, false, QColor(255, 251, 240), QColor(128, 0, 0)},
        {m_form3->Memo2, 13, true, QColor(255, 255, 255), QColor(0, 0, 0)},
        {m_form3->Memo3, 13, true, QColor(240, 240, 240), QColor(255, 0, 0)},
        {m_form1.get(), 11, false, {}, {}},
        {m_form2.get(), 11, false, {}, {}},
    };
    for (const Look& look : looks) {
        const QString name = look.widget->objectName();
        // QFontInfo gives the family actually resolved, so a missing Tahoma fails even when the
        // requested family is right.
        QCOMPARE(QFontInfo(look.widget->font()).family(), QStringLiteral("Tahoma"));
        QVERIFY2(look.widget->font().pixelSize() == look.pixelSize, qPrintable(name));
        QVERIFY2(look.widget->font().bold() == look.bold, qPrintable(name));
        if (look.base.isValid())
            QVERIFY2(look.widget->palette().color(QPalette::Base) == look.base, qPrintable(name));
        if (look.text.isValid()) {
            // Widgets with a base colour are the memos, whose text colour is the Text role; the
            // others, such as StaticText1, use WindowText.
            const auto role = look.base.isValid() ? QPalette::Text : QPalette::WindowText;
            QVERIFY2(look.widget->palette().color(role) == look.text, qPrintable(name));
        }
    }
}

void TestMainWindow::hanTextUsesSimplifiedFaces()
{
    // Without the pinned fallback fontconfig may pick the Japanese shapes for the same text.
    QTextLayout layout(QStringLiteral("霁川中学 2018"), m_form3->Memo1->font());
    // One laid-out line is enough to split the string into glyph runs, one for each font actually
    // used.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns())
        families << run.rawFont().familyName();
    // The Han characters must come from FontSetup::HanFallback and the digits from Tahoma.
    QVERIFY2(families.contains(FontSetup::HanFallback), qPrintable(families.join(", ")));
    QVERIFY2(families.contains(QStringLiteral("Tahoma")), qPrintable(families.join(", ")));
}

void TestMainWindow::refreshTimer()
{
    QCOMPARE(m_form3->Timer1->objectName(), QStringLiteral("Timer1"));
    // 1000000 ms is 1000 s, about 16.7 minutes between ticks. The timer is active from
    // construction, without any show.
    QCOMPARE(m_form3->Timer1->interval(), 1000000);
    QVERIFY(m_form3->Timer1->isActive());
}

void TestMainWindow::formsOpenModallyWhileTimerTicks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("form");
    QTest::newRow("register") << "Button1"
                              << "Form1";
    QTest::newRow("lookup") << "Button2"
                            << "Form2";
}

void TestMainWindow::formsOpenModallyWhileTimerTicks()
{
    QFETCH(QString, button);
    QFETCH(QString, form);
    // Either form is watched as a QDialog, so one code path serves both rows.
    QDialog* dialog = form == QLatin1String("Form1") ? static_cast<QDialog*>(m_form1.get()) : m_form2.get();
    m_form3->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form3.get()));

    int ticksWhileOpen = 0;
    bool wasModal = false;
    // Shortened to 5 ms so that several ticks arrive while the dialog's own loop runs; with no
    // time server configured, each tick ends in a captured error box.
    m_form3->Timer1->setInterval(5);
    // Counts only the ticks that arrive while the dialog is visible. They can arrive only if the
    // modal loop still serves the main window's timer.
    connect(m_form3->Timer1, &QTimer::timeout, this, [&] {
        if (dialog->isVisible())
            ++ticksWhileOpen;
    });
    // Watches from inside the form's own loop and closes it once the main window's timer has
    // ticked a few times; gives up after a while so that a fault fails instead of hanging.
    QTimer watcher;
    int polls = 0;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (!dialog->isVisible())
            return;
        wasModal = QApplication::activeModalWidget() == dialog;
        // Three ticks close the dialog normally; otherwise it is rejected after 2000 polls of 5
        // ms, about 10 s.
        if (ticksWhileOpen >= 3 || ++polls > 2000)
            dialog->reject();
    });
    watcher.start(5);

    // The checks below rely on the click returning only after the dialog has closed again.
    QTest::mouseClick(m_form3->findChild<QPushButton*>(button), Qt::LeftButton);
    watcher.stop();
    QVERIFY(wasModal);
    QVERIFY(!dialog->isVisible());
    QVERIFY(ticksWhileOpen >= 3);
    // Closing the dialog must leave the main window open.
    QVERIFY(m_form3->isVisible());
}

QTEST_MAIN(TestMainWindow)
#include "TestMainWindow.moc"
