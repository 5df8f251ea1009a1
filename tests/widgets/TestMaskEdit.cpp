/*
 * Drives two masked entries, an exam number and an identity number, through real key,
 * input-method, clipboard, context-menu, mouse and focus events. They share one window with a
 * plain line entry and a button. The window is built once; init reactivates it, clears both
 * entries and focuses the exam number. Each test ends with Escape, so no modified, unsatisfied
 * entry refuses the focus in the next test. Such an entry keeps the focus and reports
 * invalidInput, and Escape restores the text the entry had when the focus entered it. Message
 * boxes are captured, and cleanup fails on any box left untaken.
 */
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TMaskEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// Compared word for word with the text of both the captured and the real error box.
const QString invalidInput = QStringLiteral("Invalid input value.  Use escape key to abandon changes");

// QTest::keyClicks folds its text to Latin-1; this sends each character as the key's text, so
// full-width and other non-ASCII characters arrive as a keyboard would send them.
void type(QWidget* widget, const QString& keys)
{
    for (const QChar c : keys) {
        // ASCII letters and digits get their key code, upper-cased because Qt's letter keys use
        // the upper-case code. Any other character goes as an unknown key, so the entry acts only
        // on the text.
        const Qt::Key key =
            c.unicode() < 0x80 && c.isLetterOrNumber() ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
    }
}
} // namespace

class TestMaskEdit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typing_data();
    void typing();
    void editingKeys();
    void inputMethodCommit();
    void paste_data();
    void paste();
    void cutBlanksSelection();
    void contextMenuPasteFilters();
    void textFromCode();
    void focusInDoesNotSelect();
    void modifiedInvalidEntryCannotBeLeft_data();
    void modifiedInvalidEntryCannotBeLeft();
    void satisfiedOrUntouchedEntryCanBeLeft_data();
    void satisfiedOrUntouchedEntryCanBeLeft();
    void escapeAbandonsChanges();
    void escapeRestoresTheTextOnEntering_data();
    void escapeRestoresTheTextOnEntering();
    void clickIntoTheBlank_data();
    void clickIntoTheBlank();
    void closingTheWindowDoesNotRefuse();
    void realErrorBoxReturnsFocusOnce();

private:
    // Any name other than "exam" gives the identity entry.
    TMaskEdit* entry(const QString& name) const { return name == u"exam" ? m_exam : m_id; }

    // All four widgets are owned by the window, which lives for the whole case.
    std::unique_ptr<QWidget> m_window;
    TMaskEdit* m_exam = nullptr;
    TMaskEdit* m_id = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_button = nullptr;
};

void TestMaskEdit::initTestCase()
{
    // Boxes are recorded, not shown; only realErrorBoxReturnsFocusOnce turns this off, for its own
    // duration.
    MessageBox::startCapture();
    m_window = std::make_unique<QWidget>();
    m_exam = new TMaskEdit(m_window.get());
    m_exam->setObjectName(QStringLiteral("MaskEdit1"));
    m_exam->setEditMask(QStringLiteral("000000000000;1; "));
    // The maximum lengths equal the mask widths, 12 and 18.
    m_exam->setMaxLength(12);
    m_exam->setGeometry(10, 10, 118, 27);
    // As on both forms: only the exam number keeps its cursor on entering.
    m_exam->setAutoSelect(false);
    m_id = new TMaskEdit(m_window.get());
    m_id->setObjectName(QStringLiteral("MaskEdit2"));
    m_id->setEditMask(QStringLiteral("00000000000000000>a<;1; "));
    m_id->setMaxLength(18);
    m_id->setGeometry(10, 50, 169, 27);
    m_name = new QLineEdit(m_window.get());
    m_name->setGeometry(10, 90, 121, 27);
    m_button = new QPushButton(QStringLiteral("保存信息"), m_window.get());
    m_button->setGeometry(10, 130, 129, 50);
    m_window->resize(300, 200);
    m_window->show();
    // Focus moves by Tab and by click only happen in an active window.
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestMaskEdit::init()
{
    // The offscreen platform does not hand activation back after a popup or a box closes.
    if (!m_window->isActiveWindow()) {
        m_window->activateWindow();
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    // Clearing blanks both entries, so each test starts from an empty mask.
    m_exam->clear();
    m_id->clear();
    m_exam->setFocus(Qt::OtherFocusReason);
    // Each test starts with the focus in the exam number.
    QCOMPARE(QApplication::focusWidget(), m_exam);
}

void TestMaskEdit::cleanup()
{
    // Any error a test expects it takes itself; one left over is a fault.
    QCOMPARE(MessageBox::takeCaptured().size(), 0);
}

void TestMaskEdit::typing_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("value");
    // value is also the shown text. modified stays false when every key was refused.
    QTest::addColumn<bool>("modified");

    const QString blank12(12, u' ');
    QTest::newRow("digits") << "exam"
                            << "123"
                            << "123         " << true;
    QTest::newRow("full-width digits refused") << "exam"
                                               << "１２３" << blank12 << false;
    QTest::newRow("other scripts' digits refused") << "exam"
                                                   << "٣߃३" << blank12 << false;
    // A refused key leaves the cursor where it was, so 1a2B3 4 fills only four places.
    QTest::newRow("letters and spaces refused") << "exam"
                                                << "1a2B3 4"
                                                << "1234        " << true;
    // Fourteen digits: the last two find no place.
    QTest::newRow("typing stops at the last place") << "exam"
                                                    << "12345678901234"
                                                    << "123456789012" << true;
    QTest::newRow("last place upper-cased") << "id"
                                            << "11010519491231002x"
                                            << "11010519491231002X" << true;
    QTest::newRow("last place takes a digit") << "id"
                                              << "110105194912310021"
                                              << "110105194912310021" << true;
    // The x at place 16 is refused, and the 2 after it takes that place, leaving the optional last
    // place blank.
    QTest::newRow("letter refused before the last place") << "id"
                                                          << "1101051949123100x2"
                                                          << "11010519491231002 " << true;
    // The full-width letter is refused in the last place too, leaving it blank.
    QTest::newRow("full-width letter refused in the last place") << "id"
                                                                 << "11010519491231002Ｘ"
                                                                 << "11010519491231002 " << true;
}

void TestMaskEdit::typing()
{
    QFETCH(QString, which);
    QFETCH(QString, keys);
    QFETCH(QString, value);
    QFETCH(bool, modified);

    TMaskEdit* e = entry(which);
    e->setFocus(Qt::OtherFocusReason);
    type(e, keys);
    QCOMPARE(e->value(), value);
    QCOMPARE(e->text(), value);
    QCOMPARE(e->isModified(), modified);
    // Leave nothing for the next row: an invalid modified entry would refuse the focus.
    QTest::keyClick(e, Qt::Key_Escape);
}

void TestMaskEdit::editingKeys()
{
    // After five digits the cursor sits after the fifth, at 5.
    type(m_exam, QStringLiteral("12345"));
    QCOMPARE(m_exam->cursorPosition(), 5);

    // Backspace blanks the place before the cursor and moves onto it; nothing shifts left.
    QTest::keyClick(m_exam, Qt::Key_Backspace);
    QCOMPARE(m_exam->value(), QStringLiteral("1234        "));
    QCOMPARE(m_exam->cursorPosition(), 4);

    QTest::keyClick(m_exam, Qt::Key_Home);
    // Delete blanks the place under the cursor, and the cursor then moves past it to 1.
    QTest::keyClick(m_exam, Qt::Key_Delete);
    QCOMPARE(m_exam->value(), QStringLiteral(" 234        "));
    QCOMPARE(m_exam->cursorPosition(), 1);

    // Typing overwrites the place at the cursor; it never shifts the rest.
    QTest::keyClick(m_exam, Qt::Key_Home);
    type(m_exam, QStringLiteral("98"));
    QCOMPARE(m_exam->value(), QStringLiteral("9834        "));

    QTest::keyClick(m_exam, Qt::Key_Home);
    // At place 0 there is nothing before the cursor, so Backspace changes nothing.
    QTest::keyClick(m_exam, Qt::Key_Backspace);
    QCOMPARE(m_exam->value(), QStringLiteral("9834        "));

    // A selection is blanked by Backspace and replaced by a typed character.
    m_exam->setSelection(1, 2);
    QTest::keyClick(m_exam, Qt::Key_Backspace);
    QCOMPARE(m_exam->value(), QStringLiteral("9  4        "));
    QCOMPARE(m_exam->cursorPosition(), 1);
    m_exam->selectAll();
    // A refused key leaves a selection as it is, both its text and the selection itself.
    type(m_exam, QStringLiteral("x"));
    QCOMPARE(m_exam->value(), QStringLiteral("9  4        "));
    QVERIFY(m_exam->hasSelectedText());
    // An accepted key replaces the whole selection: its first place gets the 7 and every other
    // place is blanked.
    type(m_exam, QStringLiteral("7"));
    QCOMPARE(m_exam->value(), QStringLiteral("7           "));

    // Undo would bypass the mask; it does nothing, Escape is the way back.
    QTest::keyClick(m_exam, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_exam->value(), QStringLiteral("7           "));
    QTest::keyClick(m_exam, Qt::Key_Escape);
}

void TestMaskEdit::inputMethodCommit()
{
    // The preedit string never enters the value. Only the committed string goes through the mask,
    // and of its five characters only the ASCII 2 and 4 are accepted, filling places 0 and 1.
    QInputMethodEvent preedit(QStringLiteral("１"), {});
    QApplication::sendEvent(m_exam, &preedit);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("１2３4x"));
    QApplication::sendEvent(m_exam, &commit);
    QCOMPARE(m_exam->value(), QStringLiteral("24          "));
    QVERIFY(m_exam->isModified());
    QTest::keyClick(m_exam, Qt::Key_Escape);
}

void TestMaskEdit::paste_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength"); // 0: cursor at selectionStart
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("value");

    // Each character the mask refuses is dropped, and the rest fill places from the cursor:
    // 2018-01 23ab, a full-width 4, then 5 gives 201801235.
    QTest::newRow("mixed text filtered") << "exam"
                                         << "" << 0 << 0 << "2018-01 23ab４5"
                                         << "201801235   ";
    QTest::newRow("identity number with separators") << "id"
                                                     << "" << 0 << 0 << "110105-19491231-002x"
                                                     << "11010519491231002X";
    // Ten digits pasted at place 4 find only eight places, so 0000123456 loses its last two.
    QTest::newRow("at the cursor") << "exam"
                                   << "2018" << 4 << 0 << "0000123456"
                                   << "201800001234";
    // Over places 4 to 7, the two accepted 9s fill places 4 and 5, and the rest of the selection
    // is blanked.
    QTest::newRow("over a selection") << "exam"
                                      << "201812345678" << 4 << 4 << "9９9"
                                      << "201899  5678";
    // When nothing is acceptable, even the selection stays untouched and the entry stays
    // unmodified.
    QTest::newRow("nothing acceptable") << "exam"
                                        << "2018" << 0 << 4 << "abc，"
                                        << "2018        ";
}

void TestMaskEdit::paste()
{
    QFETCH(QString, which);
    QFETCH(QString, before);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(QString, clipboard);
    QFETCH(QString, value);

    TMaskEdit* e = entry(which);
    // Text set from code does not count as a modification, so modified after the paste means the
    // paste changed something.
    e->setText(before);
    e->setFocus(Qt::OtherFocusReason);
    if (selectionLength > 0)
        e->setSelection(selectionStart, selectionLength);
    else
        e->setCursorPosition(selectionStart);
    QGuiApplication::clipboard()->setText(clipboard);
    QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(e->value(), value);
    // modified is expected exactly when the value differs from the before text as the mask fits
    // it.
    QCOMPARE(e->isModified(), e->value() != e->mask().textFromValue(before));
    QTest::keyClick(e, Qt::Key_Escape);
}

void TestMaskEdit::cutBlanksSelection()
{
    m_exam->setText(QStringLiteral("201801234567"));
    m_exam->setSelection(2, 3);
    // Cut copies the selected 180 and blanks places 2 to 4 without shifting the rest; Escape
    // brings the whole number back.
    QTest::keyClick(m_exam, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("180"));
    QCOMPARE(m_exam->value(), QStringLiteral("20   1234567"));
    QCOMPARE(m_exam->cursorPosition(), 2);
    QTest::keyClick(m_exam, Qt::Key_Escape);
    QCOMPARE(m_exam->value(), QStringLiteral("201801234567"));
}

void TestMaskEdit::contextMenuPasteFilters()
{
    // The menu's paste goes through the mask like the keyboard's.
    QGuiApplication::clipboard()->setText(QStringLiteral("20１8ab0"));
    QStringList items;
    // The zero timer fires while the menu is the active popup. It records each non-separator
    // label, triggers the paste item and closes the menu.
    QTimer::singleShot(0, this, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                items << action->text();
            if (action->text() == u"粘贴(&P)")
                action->trigger();
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), m_exam->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(m_exam, &event);
    // The six items, separators left out, in the order the menu lists them.
    QCOMPARE(items, QStringList({"撤销(&U)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "删除(&D)", "全选(&A)"}));
    // The full-width digit and the letters are dropped, leaving 2080.
    QCOMPARE(m_exam->value(), QStringLiteral("2080        "));
    QVERIFY(m_exam->isModified());
    QTest::keyClick(m_exam, Qt::Key_Escape);
}

void TestMaskEdit::textFromCode()
{
    // textEdited fires only for user edits, so every setText below must leave the count at zero.
    QSignalSpy edited(m_exam, &QLineEdit::textEdited);
    m_exam->setText(QStringLiteral("123"));
    QCOMPARE(m_exam->value(), QStringLiteral("123         "));
    QVERIFY(!m_exam->isModified());
    // Text from code is fitted like typing: refused characters leave their places blank and excess
    // characters are cut.
    m_exam->setText(QStringLiteral("１２３"));
    QCOMPARE(m_exam->value(), QString(12, u' '));
    m_exam->setText(QStringLiteral("20180123456789"));
    QCOMPARE(m_exam->value(), QStringLiteral("201801234567"));
    m_exam->clear();
    QCOMPARE(m_exam->value(), QString(12, u' '));

    // Written through the base class, the text is still fitted to the mask.
    static_cast<QLineEdit*>(m_exam)->setText(QStringLiteral("45"));
    QCOMPARE(m_exam->value(), QStringLiteral("45          "));
    QVERIFY(!m_exam->isModified());
    static_cast<QLineEdit*>(m_exam)->clear();
    QCOMPARE(m_exam->value(), QString(12, u' '));

    // A shorter maximum never cuts the mask's width.
    m_exam->setMaxLength(5);
    // The mask's twelve places win over a maximum length of 5.
    m_exam->setText(QStringLiteral("201801234567"));
    QCOMPARE(m_exam->value(), QStringLiteral("201801234567"));
    // Restored for the tests that follow.
    m_exam->setMaxLength(12);

    m_id->setText(QStringLiteral("11010519491231002x"));
    QCOMPARE(m_id->value(), QStringLiteral("11010519491231002X"));
    QCOMPARE(edited.count(), 0);
}

void TestMaskEdit::focusInDoesNotSelect()
{
    // autoSelect is off only on the exam number.
    QVERIFY(!m_exam->autoSelect());
    QVERIFY(m_id->autoSelect()); // the default
    m_exam->setText(QStringLiteral("201801234567"));
    m_exam->setCursorPosition(3);
    m_id->setText(QStringLiteral("11010519491231002X"));
    QTest::keyClick(m_exam, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_id);
    // The identity number selects its text on entering by Tab: typing replaces it.
    QCOMPARE(m_id->selectedText(), QStringLiteral("11010519491231002X"));
    // Backtab back to the exam number leaves no selection and the cursor at 3, where it was.
    QTest::keyClick(m_id, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), m_exam);
    QVERIFY(!m_exam->hasSelectedText());
    QCOMPARE(m_exam->cursorPosition(), 3);
    QCOMPARE(m_exam->layoutDirection(), Qt::LeftToRight);

    QTest::keyClick(m_exam, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_id);
    QVERIFY(m_id->hasSelectedText());
    // With the whole identity number selected, the first digit replaces all of it and the others
    // follow: 1101, fourteen blanks, and the cursor at 4.
    type(m_id, QStringLiteral("1101"));
    QCOMPARE(m_id->value(), QStringLiteral("1101") + QString(14, u' '));
    QCOMPARE(m_id->cursorPosition(), 4);
    // Escape restores the number the entry held when Tab entered it.
    QTest::keyClick(m_id, Qt::Key_Escape);
    QCOMPARE(m_id->value(), QStringLiteral("11010519491231002X"));

    // Setting the maximum length, as a form does after the mask, leaves the cursor on the first
    // place, so typing after a Tab fills an empty entry.
    m_id->clear();
    m_id->setMaxLength(18);
    QTest::keyClick(m_id, Qt::Key_Backtab);
    QTest::keyClick(m_exam, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_id);
    type(m_id, QStringLiteral("1101"));
    QCOMPARE(m_id->value(), QStringLiteral("1101") + QString(14, u' '));
    QTest::keyClick(m_id, Qt::Key_Escape);
}

void TestMaskEdit::modifiedInvalidEntryCannotBeLeft_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("leave");
    // cursor is where the entry stands once it has taken the focus back: right after the last
    // key's effect.
    QTest::addColumn<int>("cursor");

    QTest::newRow("exam by tab") << "exam"
                                 << "2018"
                                 << "tab" << 4;
    QTest::newRow("exam by backtab") << "exam"
                                     << "2018"
                                     << "backtab" << 4;
    QTest::newRow("exam by clicking the button") << "exam"
                                                 << "2018"
                                                 << "click" << 4;
    // Typing 1 and then Backspace leaves the entry blank again, but modified, with the cursor at
    // 0.
    QTest::newRow("exam typed then erased") << "exam"
                                            << "1\b"
                                            << "tab" << 0;
    // Twelve digits, four Lefts to place 8, then Backspace blanks place 7, leaving a gap and the
    // cursor at 7.
    QTest::newRow("exam gap in the middle") << "exam"
                                            << "201801234567\x01\x01\x01\x01\b"
                                            << "tab" << 7;
    QTest::newRow("id by tab") << "id"
                               << "1101051949"
                               << "tab" << 10;
    QTest::newRow("id by clicking the button") << "id"
                                               << "1101051949123100"
                                               << "click" << 16;
}

void TestMaskEdit::modifiedInvalidEntryCannotBeLeft()
{
    QFETCH(QString, which);
    QFETCH(QString, keys);
    QFETCH(QString, leave);
    QFETCH(int, cursor);

    TMaskEdit* e = entry(which);
    e->setFocus(Qt::OtherFocusReason);
    // In keys, \b stands for Backspace and \x01 for Left; every other character is typed.
    for (const QChar c : keys) {
        if (c == u'\b')
            QTest::keyClick(e, Qt::Key_Backspace);
        else if (c == u'\x01')
            QTest::keyClick(e, Qt::Key_Left);
        else
            type(e, QString(c));
    }
    const QString typed = e->value();
    // The spy shows that the refused click never reaches the button as a click.
    QSignalSpy clicked(m_button, &QPushButton::clicked);

    if (leave == u"tab")
        QTest::keyClick(e, Qt::Key_Tab);
    else if (leave == u"backtab")
        QTest::keyClick(e, Qt::Key_Backtab);
    else
        QTest::mouseClick(m_button, Qt::LeftButton);
    // The focus did move; the entry takes it back once the focus change is over.
    QVERIFY(QApplication::focusWidget() != e);
    // Processing events lets the entry take the focus back and report the error.
    QCoreApplication::processEvents();

    QCOMPARE(QApplication::focusWidget(), e);
    QCOMPARE(e->cursorPosition(), cursor);
    QCOMPARE(e->value(), typed);
    QVERIFY(e->isModified());
    QCOMPARE(clicked.count(), 0);
    const QList<MessageBox::Shown> shown = MessageBox::takeCaptured();
    QCOMPARE(shown.size(), 1);
    // Exactly one box, an error with the invalid-input text.
    QCOMPARE(shown.at(0).kind, MessageBox::Error);
    QCOMPARE(shown.at(0).text, invalidInput);

    // The refusal is over: nothing more happens, and Escape then lets the focus go.
    QCoreApplication::processEvents();
    QCOMPARE(MessageBox::takeCaptured().size(), 0);
    // Escape clears the modification, after which Tab may leave.
    QTest::keyClick(e, Qt::Key_Escape);
    QTest::keyClick(e, Qt::Key_Tab);
    QCoreApplication::processEvents();
    QVERIFY(QApplication::focusWidget() != e);
}

void TestMaskEdit::satisfiedOrUntouchedEntryCanBeLeft_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("fromCode");
    QTest::addColumn<QString>("keys");

    // The first three rows are untouched, set from code, or changed only by refused keys, so none
    // is modified. The last three are satisfied, the last place of the identity number being
    // optional.
    QTest::newRow("exam never touched") << "exam"
                                        << ""
                                        << "";
    QTest::newRow("exam partly set from code") << "exam"
                                               << "2018"
                                               << "";
    QTest::newRow("exam refused keys only") << "exam"
                                            << ""
                                            << "１２ab";
    QTest::newRow("exam complete") << "exam"
                                   << ""
                                   << "201801234567";
    QTest::newRow("id with blank last place") << "id"
                                              << ""
                                              << "11010519491231002";
    QTest::newRow("id complete") << "id"
                                 << ""
                                 << "11010519491231002x";
}

void TestMaskEdit::satisfiedOrUntouchedEntryCanBeLeft()
{
    QFETCH(QString, which);
    QFETCH(QString, fromCode);
    QFETCH(QString, keys);

    TMaskEdit* e = entry(which);
    // Setting text from code before focusing is not a modification.
    e->setText(fromCode);
    e->setFocus(Qt::OtherFocusReason);
    type(e, keys);
    QTest::keyClick(e, Qt::Key_Tab);
    // Any refusal would bring the focus back during this processing.
    QCoreApplication::processEvents();
    QVERIFY(QApplication::focusWidget() != e);
}

void TestMaskEdit::escapeAbandonsChanges()
{
    QSignalSpy changed(m_exam, &QLineEdit::textChanged);
    m_exam->setText(QStringLiteral("201800000001"));
    QTest::keyClick(m_exam, Qt::Key_Home);
    type(m_exam, QStringLiteral("99"));
    QTest::keyClick(m_exam, Qt::Key_End);
    QTest::keyClick(m_exam, Qt::Key_Backspace);
    // Home and then 99 overwrites the 20; End and then Backspace blanks place 11, giving
    // 99180000000 and a blank.
    QCOMPARE(m_exam->value(), QStringLiteral("991800000001").left(11) + u' ');
    QVERIFY(m_exam->isModified());

    QTest::keyClick(m_exam, Qt::Key_Escape);
    QCOMPARE(m_exam->value(), QStringLiteral("201800000001"));
    QVERIFY(!m_exam->isModified());
    // Five changes: the setText, each of the two typed digits, the Backspace, and Escape's
    // restore.
    QCOMPARE(changed.count(), 5);

    // Unmodified, Escape is not the entry's: it goes on to the window (a dialog closes on it).
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(m_exam, &escape);
    // Left unaccepted, the key goes on to the parent.
    QVERIFY(!escape.isAccepted());
}

void TestMaskEdit::escapeRestoresTheTextOnEntering_data()
{
    // The exam number is entered by Backtab from the next entry and left by Tab, once per
    // visit. Keys: digits, \b Backspace, < Left, ^ Home, $ End. Escape ends the last visit.
    QTest::addColumn<QString>("fromCode");
    QTest::addColumn<QStringList>("visits");
    QTest::addColumn<QString>("afterEscape");
    QTest::addColumn<bool>("refusedBeforeEscape"); // the last visit's Tab was refused

    const QString blank(12, u' ');
    QTest::newRow("accepted number, one Backspace (as seen)")
        << "" << QStringList{"201801000001", "\b"} << "201801000001" << false;
    QTest::newRow("accepted number, typed over")
        << "" << QStringList{"201801000001", "^99"} << "201801000001" << false;
    QTest::newRow("blank, typed in this visit") << "" << QStringList{"2018"} << blank << false;
    // Visit 2's 99 was accepted by Tab, so Escape in visit 3 goes back to 991801000001, not to
    // what visit 1 typed.
    QTest::newRow("earlier visits' changes stay")
        << "" << QStringList{"201801000001", "^99", "$\b\b"} << "991801000001" << false;
    QTest::newRow("set from code, typed over")
        << "201800000007" << QStringList{"", "^5"} << "201800000007" << false;
    // The refused Tab does not end visit 2, so Escape still restores the text visit 2 began with.
    QTest::newRow("refused leave: the visit goes on")
        << "" << QStringList{"201801000001", "$\b"} << "201801000001" << true;
    // A first visit from blank: Tab after 20 is refused, and Escape gives the blank back.
    QTest::newRow("refused leave of a first visit") << "" << QStringList{"20"} << blank << true;
}

void TestMaskEdit::escapeRestoresTheTextOnEntering()
{
    QFETCH(QString, fromCode);
    QFETCH(QStringList, visits);
    QFETCH(QString, afterEscape);
    QFETCH(bool, refusedBeforeEscape);

    m_exam->setText(fromCode);
    m_id->setFocus(Qt::OtherFocusReason);
    // Each visit enters by Backtab from the identity number. Every visit but the last leaves by
    // Tab, which must be accepted.
    for (qsizetype v = 0; v < visits.size(); ++v) {
        QTest::keyClick(m_id, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), m_exam);
        for (const QChar c : visits[v]) {
            if (c == u'\b')
                QTest::keyClick(m_exam, Qt::Key_Backspace);
            else if (c == u'<')
                QTest::keyClick(m_exam, Qt::Key_Left);
            else if (c == u'^')
                QTest::keyClick(m_exam, Qt::Key_Home);
            else if (c == u'$')
                QTest::keyClick(m_exam, Qt::Key_End);
            else
                type(m_exam, QString(c));
        }
        // The last visit is left open, so Escape ends it.
        if (v + 1 == visits.size())
            break;
        QTest::keyClick(m_exam, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), m_id);
    }
    if (refusedBeforeEscape) {
        QTest::keyClick(m_exam, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), m_exam);
        const auto shown = MessageBox::takeCaptured();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).text, invalidInput);
    }
    QTest::keyClick(m_exam, Qt::Key_Escape);
    QCOMPARE(m_exam->value(), afterEscape);
    // What Escape gave back can be left.
    QTest::keyClick(m_exam, Qt::Key_Tab);
    QCoreApplication::processEvents();
    // The restored text can be left without a box.
    QCOMPARE(QApplication::focusWidget(), m_id);
    QCOMPARE(MessageBox::takeCaptured().size(), 0);
}

void TestMaskEdit::clickIntoTheBlank_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("clickAt"); // the place the line entry itself would put the cursor on
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("value");

    const QString blank(12, u' ');
    // A click past the filled part puts the cursor just after the last filled place: 0 when empty,
    // 4 after 2018, 10 after 1234, two blanks, 5678. A click inside the filled part, gaps
    // included, leaves the cursor where it was clicked.
    QTest::newRow("empty, middle (as seen)") << "exam" << blank << 6 << 0 << "201801000001"
                                             << "201801000001";
    QTest::newRow("empty, right end") << "exam" << blank << 12 << 0 << "2018"
                                      << "2018        ";
    QTest::newRow("empty, first place") << "exam" << blank << 0 << 0 << "1"
                                        << "1           ";
    QTest::newRow("partly filled, in the blank") << "exam"
                                                 << "2018" << 9 << 4 << "01000001"
                                                 << "201801000001";
    QTest::newRow("partly filled, just after") << "exam"
                                               << "2018" << 4 << 4 << "0"
                                               << "20180       ";
    QTest::newRow("partly filled, inside the filled part") << "exam"
                                                           << "2018" << 2 << 2 << "9"
                                                           << "2098        ";
    QTest::newRow("full, inside") << "exam"
                                  << "201801000001" << 5 << 5 << "9"
                                  << "201809000001";
    QTest::newRow("gap, in the trailing blank") << "exam"
                                                << "1234  5678" << 11 << 10 << "90"
                                                << "1234  567890";
    // In the gap, typing 9 overwrites place 5; the fitted text is 1234, two blanks, 5678, two
    // blanks.
    QTest::newRow("gap, in the gap") << "exam"
                                     << "1234  5678" << 5 << 5 << "9"
                                     << "1234 95678  ";
    QTest::newRow("identity number, empty, middle") << "id" << QString(18, u' ') << 9 << 0 << "110105"
                                                    << "110105" + QString(12, u' ');
}

void TestMaskEdit::clickIntoTheBlank()
{
    QFETCH(QString, which);
    QFETCH(QString, before);
    QFETCH(int, clickAt);
    QFETCH(int, cursor);
    QFETCH(QString, keys);
    QFETCH(QString, value);

    TMaskEdit* e = entry(which);
    e->setText(before);
    // The focus is elsewhere first, so the click is also what gives the entry the focus.
    m_name->setFocus(Qt::OtherFocusReason);
    // A point the line entry maps to that place.
    const int y = e->height() / 2;
    int x = -1;
    // Scans from the left edge for the first pixel that the entry maps to clickAt.
    for (int px = 0; px < e->width(); ++px) {
        if (e->cursorPositionAt(QPoint(px, y)) == clickAt) {
            x = px;
            break;
        }
    }
    QVERIFY(x >= 0);
    QTest::mouseClick(e, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    QCOMPARE(QApplication::focusWidget(), e);
    QCOMPARE(e->cursorPosition(), cursor);
    type(e, keys);
    QCOMPARE(e->value(), value);
    QTest::keyClick(e, Qt::Key_Escape);
}

void TestMaskEdit::closingTheWindowDoesNotRefuse()
{
    // Hiding the window takes the focus out of a modified, invalid entry without any box.
    type(m_exam, QStringLiteral("2018"));
    m_window->hide();
    QCoreApplication::processEvents();
    QCOMPARE(MessageBox::takeCaptured().size(), 0);
    // The edits stay, as the entries keep their text between showings.
    QCOMPARE(m_exam->value(), QStringLiteral("2018        "));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_exam->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(m_exam, Qt::Key_Escape);
}

void TestMaskEdit::realErrorBoxReturnsFocusOnce()
{
    // With a real error box, its taking the focus and handing it back must not refuse again.
    MessageBox::stopCapture();
    int boxes = 0;
    QString boxText;
    QTimer closer;
    closer.setInterval(0);
    // Runs on every event-loop pass and accepts any message box that is the active modal widget,
    // counting each one.
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            boxText = box->text();
            box->accept();
        }
    });
    closer.start();

    type(m_exam, QStringLiteral("20"));
    QTest::keyClick(m_exam, Qt::Key_Tab);
    // Several passes, so the box can open, be accepted and hand the focus back.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(boxes, 1);
    QCOMPARE(boxText, invalidInput);
    // This asks the window for its focus widget, since the window may not be active once the box
    // closes.
    QCOMPARE(m_window->focusWidget(), m_exam);

    // The window coming back to the front hands the focus to the entry, which stays quiet.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    closer.stop();
    // Capture is back on before the checks, so cleanup and the later tests see recorded boxes
    // again.
    MessageBox::startCapture();
    QCOMPARE(boxes, 1);
    QCOMPARE(QApplication::focusWidget(), m_exam);
    // The cursor is still after the two typed digits.
    QCOMPARE(m_exam->cursorPosition(), 2);
    QTest::keyClick(m_exam, Qt::Key_Escape);
}

QTEST_MAIN(TestMaskEdit)
#include "TestMaskEdit.moc"
