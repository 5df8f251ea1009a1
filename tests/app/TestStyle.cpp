/*
 * Checks how TStyleManager loads style sheets, by grabbing a real TForm3 window and comparing
 * pixels of the result. For each test, init points the manager at the compiled-in :/styles
 * resource, clears any application style sheet and starts MessageBox capture, so every test begins
 * from the default look and can read back the messages it produced through takeCaptured; cleanup
 * stops the capture. The tests apply the Amethyst Kamri style from the resource, from a temporary
 * directory holding an unusable file, or from a directory that does not exist.
 */
#include "app/mainF.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TStyleManager.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

class TestStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void amethystKamriApplies();
    void unusableStyleKeepsTheLook_data();
    void unusableStyleKeepsTheLook();
    void errorDialogCanBeSkipped();
};

namespace {
// Serves both as the style name that is applied and as the name expected inside the error text.
const QString s_name = QStringLiteral("Amethyst Kamri");

// Samples the centre of the widget as rendered, which lands on a button's face or a text area's
// background rather than on a border.
QColor centrePixel(QWidget* w)
{
    const QImage image = w->grab().toImage();
    return image.pixelColor(image.rect().center());
}

// A point of the form's background, clear of every component.
QColor backgroundPixel(TForm3& form)
{
    // The point (10, 10) is taken as the form's background for both the styled and the default
    // look.
    return form.grab().toImage().pixelColor(10, 10);
}
} // namespace

void TestStyle::initTestCase()
{
    // Registers the styles resource so that paths under ":/styles" resolve.
    Q_INIT_RESOURCE(styles);
    FontSetup::install();
}

void TestStyle::init()
{
    TStyleManager::setStyleDirectory(QStringLiteral(":/styles"));
    // Clearing the sheet keeps a style applied by an earlier test from carrying into the next one.
    qApp->setStyleSheet(QString());
    MessageBox::startCapture();
}

void TestStyle::cleanup()
{
    MessageBox::stopCapture();
}

void TestStyle::amethystKamriApplies()
{
    QCOMPARE(TStyleManager::fileNameFor(s_name), QStringLiteral(":/styles/amethyst-kamri.qss"));
    QVERIFY(TStyleManager::TrySetStyle(s_name));
    QVERIFY(MessageBox::takeCaptured().isEmpty());
    QCOMPARE(TStyleManager::ActiveStyleName(), s_name);
    QVERIFY(!qApp->styleSheet().isEmpty());

    TForm3 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The buttons take the amethyst look; the text blocks keep their own colours.
    const QColor button = centrePixel(form.Button1);
    // Hue 255 to 290 on Qt's 0 to 359 scale, with saturation above 60 of 255, accepts a band of
    // violet shades rather than a single exact colour.
    QVERIFY2(button.hslHue() >= 255 && button.hslHue() <= 290 && button.hslSaturation() > 60,
             qPrintable(button.name()));
    QCOMPARE(centrePixel(form.Memo1->viewport()).rgb(), QColor(255, 251, 240).rgb());
    QCOMPARE(centrePixel(form.Memo3->viewport()).rgb(), QColor(240, 240, 240).rgb());
    // The form background must match one exact colour set by the sheet.
    QCOMPARE(backgroundPixel(form).rgb(), QColor(0xEE, 0xE7, 0xF7).rgb());
}

void TestStyle::unusableStyleKeepsTheLook_data()
{
    QTest::addColumn<QByteArray>("content"); // empty name: no file at all
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << false << QStringLiteral("找不到样式资源。");
    QTest::newRow("empty") << QByteArray(" \n") << true << QStringLiteral("样式资源是空的。");
    QTest::newRow("not UTF-8") << QByteArray("QPushButton { color: \xff\xfe; }") << true
                               << QStringLiteral("样式资源不是有效的 UTF-8 文本。");
    QTest::newRow("broken") << QByteArray("QPushButton { color: red; ") << true
                            << QStringLiteral("样式表无法解析。");
}

void TestStyle::unusableStyleKeepsTheLook()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The temporary directory holds only the file written for this row, or nothing at all for the
    // "missing" row.
    TStyleManager::setStyleDirectory(dir.path());
    if (exists) {
        QFile file(dir.filePath(QStringLiteral("amethyst-kamri.qss")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Recording the widget style's name lets the test show that a failed load leaves the QStyle
    // unchanged, not only the style sheet.
    const QString lookBefore = qApp->style()->name();

    QVERIFY(!TStyleManager::TrySetStyle(s_name));
    const auto shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Error);
    // The message is a fixed prefix carrying the style name, followed by the row's reason.
    QCOMPARE(shown[0].text, QStringLiteral("无法应用界面样式“Amethyst Kamri”：") + reason);
    QVERIFY(qApp->styleSheet().isEmpty());
    QCOMPARE(qApp->style()->name(), lookBefore);

    // The program's own widgets then show in the default look.
    TForm3 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The background then matches the default colour, not the one amethystKamriApplies expects.
    QCOMPARE(backgroundPixel(form).rgb(), QColor(215, 228, 242).rgb());
}

void TestStyle::errorDialogCanBeSkipped()
{
    TStyleManager::setStyleDirectory(QStringLiteral("/nonexistent"));
    // With false as the second argument, the failure is reported only by the return value, and no
    // message is captured.
    QVERIFY(!TStyleManager::TrySetStyle(s_name, false));
    QVERIFY(MessageBox::takeCaptured().isEmpty());
}

QTEST_MAIN(TestStyle)
#include "TestStyle.moc"
