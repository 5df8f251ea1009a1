// The console's main window on the school office's usual laptop screen, 1366 × 768 (the offscreen
// platform is given that screen by CTest): it fits, frame and status bar included, and opens next
// time at the size it was closed with.
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/MessageBox.h"
#include "staff/core/StaffSettings.h"
#include "staff/gui/StaffWindow.h"
#include "tests/staff/StaffFixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QtTest>

class TestStaffWindowSize : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensWithinTheScreen_data();
    void opensWithinTheScreen();
    void remembersItsSize();

private:
    std::unique_ptr<StaffWindow> openWindow();
    void verifyWithinScreen(const StaffWindow& window);

    std::unique_ptr<StaffFixture> m_fixture;
};

void TestStaffWindowSize::initTestCase()
{
    FontSetup::install();
    MessageBox::startCapture();
    // The screen the test is about, not the offscreen platform's default one.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1366, 768));
}

void TestStaffWindowSize::init()
{
    m_fixture = std::make_unique<StaffFixture>();
    QVERIFY(m_fixture->start());
}

void TestStaffWindowSize::cleanup()
{
    m_fixture.reset();
    QVERIFY(MessageBox::takeCaptured().isEmpty());
}

std::unique_ptr<StaffWindow> TestStaffWindowSize::openWindow()
{
    std::unique_ptr<StaffWindow> window = m_fixture->signIn();
    if (!window)
        return nullptr;
    window->restoreSize(m_fixture->settings());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

void TestStaffWindowSize::verifyWithinScreen(const StaffWindow& window)
{
    const QRect available = window.screen()->availableGeometry();
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("frame %1,%2 %3×%4 on %5×%6")
                            .arg(window.frameGeometry().x())
                            .arg(window.frameGeometry().y())
                            .arg(window.frameGeometry().width())
                            .arg(window.frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
    // The status bar, which a too tall window had below the screen's edge, whole and on screen.
    const QStatusBar* bar = window.statusBar();
    QVERIFY(bar->isVisible());
    QVERIFY(available.contains(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())));
}

void TestStaffWindowSize::opensWithinTheScreen_data()
{
    QTest::addColumn<QSize>("saved"); // invalid: nothing saved yet
    QTest::addColumn<QSize>("exact"); // invalid: only as wide as minWidth at least
    QTest::addColumn<int>("minWidth");

    QTest::newRow("first start") << QSize() << QSize() << 1240;
    QTest::newRow("a size that fits") << QSize(1000, 600) << QSize(1000, 600) << 1000;
    // Made smaller, but not more than the screen needs.
    QTest::newRow("closed on a larger screen") << QSize(1900, 1150) << QSize() << 1300;
    QTest::newRow("a size out of range") << QSize(12, 10) << QSize() << 1240;
}

void TestStaffWindowSize::opensWithinTheScreen()
{
    QFETCH(QSize, saved);
    QFETCH(QSize, exact);
    QFETCH(int, minWidth);
    if (saved.isValid()) {
        m_fixture->settings().set(StaffSettings::WindowWidth, saved.width());
        m_fixture->settings().set(StaffSettings::WindowHeight, saved.height());
    }
    std::unique_ptr<StaffWindow> window = openWindow();
    QVERIFY(window);
    verifyWithinScreen(*window);
    if (exact.isValid())
        QCOMPARE(window->size(), exact);
    QVERIFY2(window->width() >= minWidth, qPrintable(QString::number(window->width())));
    QVERIFY2(window->height() >= 600, qPrintable(QString::number(window->height())));
}

void TestStaffWindowSize::remembersItsSize()
{
    {
        std::unique_ptr<StaffWindow> window = openWindow();
        QVERIFY(window);
        window->resize(1100, 640);
        QTRY_COMPARE(window->size(), QSize(1100, 640));
        window->saveSize(m_fixture->settings());
    }
    {
        std::unique_ptr<StaffWindow> window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->size(), QSize(1100, 640));
        verifyWithinScreen(*window);
        window->setWindowState(Qt::WindowMaximized);
        QTRY_VERIFY(window->isMaximized());
        window->saveSize(m_fixture->settings());
    }
    // Maximised, and back to the size it had before when un-maximised.
    const StaffSettings& settings = m_fixture->settings();
    QCOMPARE(settings.get(StaffSettings::WindowMaximized).toBool(), true);
    QCOMPARE(settings.get(StaffSettings::WindowWidth).toInt(), 1100);
    QCOMPARE(settings.get(StaffSettings::WindowHeight).toInt(), 640);
    std::unique_ptr<StaffWindow> window = openWindow();
    QVERIFY(window);
    QTRY_VERIFY(window->isMaximized());
    verifyWithinScreen(*window);
    window->setWindowState(Qt::WindowNoState);
    QTRY_COMPARE(window->size(), QSize(1100, 640));
}

QTEST_MAIN(TestStaffWindowSize)
#include "TestStaffWindowSize.moc"
