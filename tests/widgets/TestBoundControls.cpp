/*
 * Drives the data-bound entry, text and picture controls against a dataset that the client fixture
 * fetches from a test server seeded with three candidate rows. The server is seeded and started
 * once for the whole case. Each test gets a fresh client fixture and parent window. Message boxes
 * are captured rather than shown, so an error a control reports can be counted and checked, and
 * cleanup fails on any box a test did not take itself.
 */
#include "platform/dataset/TField.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TDBEdit.h"
#include "platform/widgets/TDBImage.h"
#include "platform/widgets/TDBText.h"
#include "tests/dataset/ClientFixture.h"
#include "tests/util/TestServer.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QtTest>

#include <memory>

namespace {
// The two colours are far apart, so the centre pixel of a shown picture tells which of the two it
// is.
const QColor Blue(40, 90, 200);
const QColor Red(220, 30, 30);

// A solid picture of one colour, so any pixel read back from it is that colour.
QImage picture(const QSize& size, const QColor& colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Encodes the image as PNG bytes: the form the photo field holds in the seed rows, and the form
// QImage::fromData reads back in pictureClipboard.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Reads the middle pixel of what the control shows; with a solid picture this is the picture's
// colour however the control scales it.
QColor centre(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Row one has every field, row two has no score and no photo, and row three has no test result.
// The tests rely on these gaps; for example, moving to row two shows an empty score and no
// picture.
QList<QVariantMap> seedRows()
{
    return {
        {{QStringLiteral("KH"), QStringLiteral("201801000001")},
         {QStringLiteral("studentname"), QStringLiteral("张三")},
         {QStringLiteral("ceshihege"), QStringLiteral("合格")},
         {QStringLiteral("zkcj"), QStringLiteral("600")},
         {QStringLiteral("photo"), png(picture(QSize(96, 128), Blue))}},
        {{QStringLiteral("KH"), QStringLiteral("201801000002")},
         {QStringLiteral("studentname"), QStringLiteral("李四")},
         {QStringLiteral("ceshihege"), QStringLiteral("不合格")}},
        {{QStringLiteral("KH"), QStringLiteral("201801000003")},
         {QStringLiteral("studentname"), QStringLiteral("王五")},
         {QStringLiteral("photo"), png(picture(QSize(64, 80), Red))}},
    };
}
} // namespace

// The bound entry, text and picture against a real dataset fetched from the real server.
class TestBoundControls : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once, then calls init and cleanup around each test slot.
    void initTestCase();
    void init();
    void cleanup();

    void entryAndTextFollowTheCurrentRow();
    void typingPutsTheRowIntoEditState();
    void readOnlyOrClosedEntryKeepsNoTyping();
    void pictureFetchedOnlyWhileVisible();
    void pictureClipboard();

private:
    // The server lives for the whole case, while the client and window are rebuilt per test; the
    // window owns every control a test creates with it as parent.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<ClientFixture> m_client;
    std::unique_ptr<QWidget> m_window;
};

void TestBoundControls::initTestCase()
{
    // From here on message boxes are recorded instead of shown, and cleanup checks that none is
    // left over.
    MessageBox::startCapture();
    m_server = std::make_unique<TestServer>();
    QVERIFY(m_server->seedCandidates(seedRows()));
    QVERIFY(m_server->start());
}

void TestBoundControls::init()
{
    // A fresh fixture per test, so edits, posts or a closed dataset do not carry into the next
    // test.
    m_client = std::make_unique<ClientFixture>(*m_server);
    m_window = std::make_unique<QWidget>();
    m_window->resize(400, 300);
}

void TestBoundControls::cleanup()
{
    // The window, and with it every bound control, goes before the fixture holding the dataset, so
    // no control outlives the dataset it points to.
    m_window.reset();
    m_client.reset();
    // Any message still captured was not expected by the test; each one is printed before the
    // check fails.
    const auto left = MessageBox::takeCaptured();
    for (const auto& shown : left)
        qWarning("unexpected message: %s", qPrintable(shown.text));
    QVERIFY(left.isEmpty());
}

void TestBoundControls::entryAndTextFollowTheCurrentRow()
{
    TClientDataSet& data = m_client->dataSet;
    auto* edit = new TDBEdit(m_window.get());
    auto* text = new TDBText(m_window.get());
    // Bound before the dataset opens, by a name in another case.
    edit->setDataSet(&data);
    edit->setDataField(QStringLiteral("STUDENTNAME"));
    text->setDataSet(&data);
    text->setDataField(QStringLiteral("CeShiHeGe"));
    // With the dataset still closed, the entry shows nothing.
    QCOMPARE(edit->text(), QString());

    // Opening lands on the first row, which both controls show at once.
    data.Open();
    QCOMPARE(edit->text(), QStringLiteral("张三"));
    QCOMPARE(text->text(), QStringLiteral("合格"));
    data.Next();
    QCOMPARE(edit->text(), QStringLiteral("李四"));
    QCOMPARE(text->text(), QStringLiteral("不合格"));
    // This key has thirteen digits, one more than any KH, so it is no prefix of any row. Locate
    // returns false and the current row, the second, stays.
    QVERIFY(data.Locate(QStringLiteral("KH"), QStringLiteral("2018010000003"), LocateOption::loPartialKey) ==
            false);
    QCOMPARE(edit->text(), QStringLiteral("李四"));
    // The full twelve-digit key, given as a partial key, matches the third row. That row has no
    // test result, so the text control is empty.
    QVERIFY(data.Locate(QStringLiteral("KH"), QStringLiteral("201801000003"), LocateOption::loPartialKey));
    QCOMPARE(edit->text(), QStringLiteral("王五"));
    QCOMPARE(text->text(), QString());

    // A value set through the field shows at once; closing empties both.
    data.FieldByName(QStringLiteral("ceshihege"))->SetText(QStringLiteral("待定"));
    QCOMPARE(text->text(), QStringLiteral("待定"));
    data.Close();
    QCOMPARE(edit->text(), QString());
    QCOMPARE(text->text(), QString());
    // Reopening goes back to the first row.
    data.Open();
    QCOMPARE(edit->text(), QStringLiteral("张三"));

    // Rebinding to another field shows that field.
    edit->setDataField(QStringLiteral("kh"));
    QCOMPARE(edit->text(), QStringLiteral("201801000001"));
}

void TestBoundControls::typingPutsTheRowIntoEditState()
{
    TClientDataSet& data = m_client->dataSet;
    // Two controls on the same field, so the second can be checked to follow typing in the first.
    auto* score = new TDBEdit(m_window.get());
    auto* echo = new TDBText(m_window.get());
    score->setDataSet(&data);
    score->setDataField(QStringLiteral("zkcj"));
    echo->setDataSet(&data);
    echo->setDataField(QStringLiteral("zkcj"));
    data.Open();
    m_window->show();
    // Key events only reach a window that is shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(score->text(), QStringLiteral("600"));

    // With the cursor after the first digit of 600, typing 5 inserts rather than overwrites, which
    // gives 6500.
    score->setFocus();
    score->setCursorPosition(1);
    QTest::keyClicks(score, QStringLiteral("5"));
    QCOMPARE(data.state(), TClientDataSet::State::Edit);
    QCOMPARE(data.FieldByName(QStringLiteral("zkcj"))->Text(), QStringLiteral("6500"));
    // The typing place stays where the user types, and another control on the field follows.
    QCOMPARE(score->cursorPosition(), 2);
    QCOMPARE(echo->text(), QStringLiteral("6500"));

    // Cancel brings back the stored value; typing again and posting keeps it as a change.
    data.Cancel();
    QCOMPARE(data.state(), TClientDataSet::State::Browse);
    QCOMPARE(score->text(), QStringLiteral("600"));
    QCOMPARE(echo->text(), QStringLiteral("600"));
    // Selecting all makes the typed text replace the whole value; the first key puts the row back
    // into Edit.
    score->selectAll();
    QTest::keyClicks(score, QStringLiteral("612.5"));
    QCOMPARE(data.state(), TClientDataSet::State::Edit);
    data.Post();
    QCOMPARE(data.state(), TClientDataSet::State::Browse);
    // One posted change, to one row.
    QCOMPARE(data.ChangeCount(), 1);
    QCOMPARE(score->text(), QStringLiteral("612.5"));

    // Moving away and back shows the posted value.
    data.Next();
    // Row two has no score, so the entry is empty there.
    QCOMPARE(score->text(), QString());
    data.First();
    QCOMPARE(score->text(), QStringLiteral("612.5"));
}

void TestBoundControls::readOnlyOrClosedEntryKeepsNoTyping()
{
    TClientDataSet& data = m_client->dataSet;
    auto* name = new TDBEdit(m_window.get());
    name->setDataSet(&data);
    name->setDataField(QStringLiteral("studentname"));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    name->setFocus();

    // An editable entry with nothing to write to keeps nothing either.
    QTest::keyClicks(name, QStringLiteral("x"));
    QCOMPARE(name->text(), QString());

    // Read-only is set before opening, so the entry shows the first row's name. It then refuses
    // both inserting and deleting, and the row stays in Browse.
    name->setReadOnly(true);
    data.Open();
    QTest::keyClicks(name, QStringLiteral("x"));
    QTest::keyClick(name, Qt::Key_Backspace);
    QCOMPARE(name->text(), QStringLiteral("张三"));
    QCOMPARE(data.state(), TClientDataSet::State::Browse);
}

void TestBoundControls::pictureFetchedOnlyWhileVisible()
{
    // A server of its own, since this one is stopped half-way.
    TestServer server;
    QVERIFY(server.seedCandidates(seedRows()));
    QVERIFY(server.start());
    ClientFixture client(server);
    auto* image = new TDBImage(m_window.get());
    image->setGeometry(0, 0, 153, 205);
    image->setDataSet(&client.dataSet);
    image->setDataField(QStringLiteral("photo"));
    // The control is hidden before the window is shown, so the picture control stays invisible
    // while the rows change.
    image->hide();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The rows are fetched while the server still runs; the hidden picture control asks for
    // nothing.
    client.dataSet.Open();

    // With the server gone, any picture request fails and is shown.
    server.stop();
    // Moving over all three rows and back with the control hidden gives no picture and no message.
    client.dataSet.Next();
    client.dataSet.Next();
    client.dataSet.First();
    QVERIFY(image->pixmap().isNull());
    QCOMPARE(MessageBox::takeCaptured().size(), 0);

    // Shown, the view asks for the current row's picture; the failure goes to the error box.
    image->show();
    // Exactly one error comes up, for the picture of the current row, which is the first.
    const auto shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, MessageBox::Error);
    QVERIFY(image->pixmap().isNull());
    // No override cursor stays set after the failed request.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

void TestBoundControls::pictureClipboard()
{
    TClientDataSet& data = m_client->dataSet;
    TField* photo = nullptr;
    auto* image = new TDBImage(m_window.get());
    image->setGeometry(0, 0, 153, 205);
    image->setDataSet(&data);
    image->setDataField(QStringLiteral("photo"));
    data.Open();
    photo = data.FieldByName(QStringLiteral("photo"));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // The first row's picture is loaded and shown as soon as the window is exposed.
    QVERIFY(!image->pixmap().isNull());
    QCOMPARE(centre(image->pixmap()), Blue);

    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Copy puts the stored picture, 96 by 128, on the clipboard rather than the 153 by 205 view,
    // and copying leaves the row in Browse.
    image->CopyToClipboard();
    QCOMPARE(clipboard->image().size(), QSize(96, 128));
    QCOMPARE(clipboard->image().pixelColor(10, 10), Blue);
    QCOMPARE(data.state(), TClientDataSet::State::Browse);

    // Paste replaces the field's picture and shows it.
    clipboard->setImage(picture(QSize(50, 60), Red));
    // Paste writes the clipboard image into the field as bytes that decode to 50 by 60 and puts
    // the row into Edit; the view turns red.
    image->PasteFromClipboard();
    QCOMPARE(data.state(), TClientDataSet::State::Edit);
    QCOMPARE(QImage::fromData(photo->AsBytes()).size(), QSize(50, 60));
    QCOMPARE(centre(image->pixmap()), Red);
    // Cancel restores the stored blue picture in the view.
    data.Cancel();
    QCOMPARE(centre(image->pixmap()), Blue);

    // Cut leaves the picture on the clipboard and the field empty.
    clipboard->clear();
    image->CutToClipboard();
    QCOMPARE(clipboard->image().size(), QSize(96, 128));
    QVERIFY(photo->IsNull());
    QCOMPARE(data.state(), TClientDataSet::State::Edit);
    QVERIFY(image->pixmap().isNull());
    // Cancel drops the cut before moving on.
    data.Cancel();

    // A row without a picture copies nothing; an empty clipboard pastes nothing.
    data.Next();
    QVERIFY(image->pixmap().isNull());
    // Text, not an image, is on the clipboard. Copying from a row with no picture must leave that
    // text there, and pasting the text leaves the row in Browse.
    clipboard->setText(QStringLiteral("不是图片"));
    image->CopyToClipboard();
    QCOMPARE(clipboard->text(), QStringLiteral("不是图片"));
    image->PasteFromClipboard();
    QCOMPARE(data.state(), TClientDataSet::State::Browse);
}

// QTEST_MAIN creates the application object that the widgets and the clipboard need.
QTEST_MAIN(TestBoundControls)
#include "TestBoundControls.moc"
