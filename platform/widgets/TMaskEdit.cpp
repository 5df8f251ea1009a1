#include "platform/widgets/TMaskEdit.h"

#include "base/core/Exception.h"
#include "platform/widgets/EventDispatcher.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace {
// The entry whose refusal to let the focus go is under way. While it runs, the focus moving back
// to it must not make another entry refuse in turn.
TMaskEdit* s_refusing = nullptr;

bool isLeaving(Qt::FocusReason reason)
{
    switch (reason) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        return true;
    default:
        // The window losing activation (the error box itself, another program) or a popup
        // opening is not the user leaving the entry.
        return false;
    }
}

bool isTyping(const QKeyEvent* event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Control combinations are commands, except AltGr which some layouts report as Ctrl+Alt.
    if ((mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::AltModifier))
        return false;
    for (const QChar c : text) {
        if (!c.isPrint())
            return false;
    }
    return true;
}
} // namespace

TMaskEdit::TMaskEdit(QWidget* parent) : QLineEdit(parent)
{
    setLayoutDirection(Qt::LeftToRight);
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!m_writing)
            conformForeignChange();
    });
}

TMaskEdit::~TMaskEdit()
{
    if (m_refusalPending)
        qApp->removeEventFilter(this);
    if (s_refusing == this)
        s_refusing = nullptr;
}

void TMaskEdit::setEditMask(const QString& mask)
{
    m_mask = EditMask(mask);
    setAcceptDrops(m_mask.isEmpty());
    setInputMethodHints(m_mask.isEmpty() ? Qt::ImhNone : Qt::ImhLatinOnly | Qt::ImhNoPredictiveText);
    QLineEdit::setMaxLength(m_mask.isEmpty() ? m_requestedMaxLength
                                             : qMax(m_requestedMaxLength, m_mask.length()));
    if (m_mask.isEmpty())
        m_unmodifiedText = text();
    else
        assignText(m_mask.textFromValue(text()), 0);
}

QString TMaskEdit::value() const
{
    return m_mask.isEmpty() ? text() : m_mask.valueFromText(text());
}

void TMaskEdit::setText(const QString& value)
{
    if (m_mask.isEmpty()) {
        QLineEdit::setText(value);
        m_unmodifiedText = text();
        return;
    }
    assignText(m_mask.textFromValue(value), 0);
}

void TMaskEdit::clear()
{
    setText(QString());
}

void TMaskEdit::setModified(bool modified)
{
    QLineEdit::setModified(modified);
    if (!modified)
        m_unmodifiedText = text();
}

void TMaskEdit::setMaxLength(int length)
{
    m_requestedMaxLength = length;
    // The line edit sets its text again, which would put the cursor at the end, past every place.
    const int cursor = cursorPosition();
    const bool modified = isModified();
    QLineEdit::setMaxLength(m_mask.isEmpty() ? length : qMax(length, m_mask.length()));
    QLineEdit::setModified(modified);
    setCursorPosition(cursor);
}

bool TMaskEdit::isValueValid() const
{
    return firstInvalidPlace() < 0;
}

int TMaskEdit::firstInvalidPlace() const
{
    return m_mask.isEmpty() ? -1 : m_mask.firstFailingPlace(text());
}

void TMaskEdit::validateEdit()
{
    const int place = firstInvalidPlace();
    if (place < 0)
        return;
    setCursorPosition(qMin(place, int(text().size())));
    throw Exception(QStringLiteral("Invalid input value.  Use escape key to abandon changes"));
}

void TMaskEdit::keyPressEvent(QKeyEvent* event)
{
    if (m_mask.isEmpty() || isReadOnly()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // Editing commands are matched before plain keys: Shift+Delete is cut, Shift+Insert paste.
    if (event->matches(QKeySequence::Paste)) {
        pasteFromClipboard();
    } else if (event->matches(QKeySequence::Cut)) {
        cutToClipboard();
    } else if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        // Every write resets the line edit's own history; Escape is the way back.
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        eraseBackward();
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        eraseForward();
    } else if (event->matches(QKeySequence::DeleteEndOfLine)) {
        blankRange(cursorPosition(), m_mask.length());
    } else if (event->matches(QKeySequence::DeleteCompleteLine)) {
        blankRange(0, m_mask.length());
    } else if (event->key() == Qt::Key_Escape) {
        if (!isModified()) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        abandonChanges();
    } else if (event->key() == Qt::Key_Backspace) {
        eraseBackward();
    } else if (event->key() == Qt::Key_Delete) {
        eraseForward();
    } else if (isTyping(event)) {
        typeText(event->text());
    } else {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TMaskEdit::inputMethodEvent(QInputMethodEvent* event)
{
    if (m_mask.isEmpty() || isReadOnly()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // Composition is not shown: only the committed characters count, filtered like keys.
    if (!event->commitString().isEmpty())
        typeText(event->commitString());
    event->accept();
}

void TMaskEdit::focusInEvent(QFocusEvent* event)
{
    // A new visit: Escape abandons what is changed from here on. The refusal taking the focus
    // back, or the window coming back to the front, go on with the same visit.
    if (s_refusing != this && isLeaving(event->reason()))
        m_unmodifiedText = text();
    const int cursor = cursorPosition();
    const bool hadSelection = hasSelectedText();
    QLineEdit::focusInEvent(event);
    // Without autoSelect entering never selects the text: the cursor stays where it was.
    if (!m_autoSelect && !hadSelection && hasSelectedText())
        setCursorPosition(cursor);
}

void TMaskEdit::mousePressEvent(QMouseEvent* event)
{
    QLineEdit::mousePressEvent(event);
    if (m_mask.isEmpty() || event->button() != Qt::LeftButton || (event->modifiers() & Qt::ShiftModifier) ||
        hasSelectedText())
        return;
    cursorOutOfTheBlank();
}

int TMaskEdit::firstTrailingBlank() const
{
    const QString t = text();
    int first = -1;
    for (int place = m_mask.previousEditable(m_mask.length()); place >= 0;
         place = m_mask.previousEditable(place)) {
        if (place >= t.size() || t.at(place) != m_mask.blank())
            break;
        first = place;
    }
    return first;
}

void TMaskEdit::cursorOutOfTheBlank()
{
    // Typing fills the entry from its first blank place, not from wherever the click fell in the
    // blank run; a click among the filled places keeps its position.
    const int first = firstTrailingBlank();
    if (first >= 0 && cursorPosition() > first)
        setCursorPosition(first);
}

void TMaskEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (m_mask.isEmpty() || m_refusalPending || s_refusing || !isLeaving(event->reason()))
        return;
    if (!isModified() || isValueValid())
        return;
    // The focus has already moved. Take it back once this focus change is over; until then the
    // click that moved it must not reach its target, or a button would run with this value.
    m_refusalPending = true;
    s_refusing = this;
    qApp->installEventFilter(this);
    QMetaObject::invokeMethod(this, &TMaskEdit::refuseLeave, Qt::QueuedConnection);
}

bool TMaskEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (m_refusalPending && watched != this && watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            break;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

void TMaskEdit::refuseLeave()
{
    qApp->removeEventFilter(this);
    m_refusalPending = false;
    // The entry may have been hidden, disabled or set from code since the focus left.
    if (isVisible() && isEnabled() && isModified() && !isValueValid()) {
        QApplication::beep();
        setFocus(Qt::OtherFocusReason);
        EventDispatcher::run([this] { validateEdit(); });
    }
    s_refusing = nullptr;
}

void TMaskEdit::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_mask.isEmpty()) {
        QLineEdit::contextMenuEvent(event);
        return;
    }
    // Our own menu: the standard one's actions would edit around the mask.
    const bool editable = !isReadOnly();
    const bool selected = hasSelectedText() && echoMode() == QLineEdit::Normal;
    QMenu menu(this);
    menu.addAction(tr("撤销(&U)"), this, &TMaskEdit::abandonChanges)->setEnabled(editable && isModified());
    menu.addSeparator();
    menu.addAction(tr("剪切(&T)"), this, &TMaskEdit::cutToClipboard)->setEnabled(editable && selected);
    menu.addAction(tr("复制(&C)"), this, &QLineEdit::copy)->setEnabled(selected);
    menu.addAction(tr("粘贴(&P)"), this, &TMaskEdit::pasteFromClipboard)
        ->setEnabled(editable && !QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("删除(&D)"), this, &TMaskEdit::deleteSelection)
        ->setEnabled(editable && hasSelectedText());
    menu.addSeparator();
    menu.addAction(tr("全选(&A)"), this, &QLineEdit::selectAll);
    menu.exec(event->globalPos());
}

void TMaskEdit::typeText(const QString& typed)
{
    QString t = text();
    int pos = cursorPosition();
    int from = 0;
    int to = 0;
    if (selectedPlaces(from, to)) {
        for (int place = from; place < to; ++place) {
            if (!m_mask.isLiteral(place))
                t[place] = m_mask.blank();
        }
        pos = from;
    }
    bool changed = false;
    for (const QChar c : typed) {
        const int place = m_mask.nextEditable(pos);
        const int end = place < 0 ? m_mask.length() : place;
        // Typing a literal steps over it instead of being refused.
        bool skipped = false;
        for (int literal = pos; literal < end; ++literal) {
            if (t.at(literal) == c) {
                pos = literal + 1;
                skipped = changed = true;
                break;
            }
        }
        if (skipped)
            continue;
        if (place < 0)
            break;
        if (const std::optional<QChar> stored = m_mask.accept(place, c)) {
            t[place] = *stored;
            pos = place + 1;
            changed = true;
        }
        // A refused character is dropped and the next one tries the same place.
    }
    if (!changed)
        return;
    const int next = m_mask.nextEditable(pos);
    commitEdit(t, next < 0 ? m_mask.length() : next);
}

void TMaskEdit::eraseBackward()
{
    int from = 0;
    int to = 0;
    if (selectedPlaces(from, to)) {
        blankRange(from, to);
        return;
    }
    const int place = m_mask.previousEditable(cursorPosition());
    if (place < 0)
        return;
    QString t = text();
    t[place] = m_mask.blank();
    commitEdit(t, place);
}

void TMaskEdit::eraseForward()
{
    int from = 0;
    int to = 0;
    if (selectedPlaces(from, to)) {
        blankRange(from, to);
        return;
    }
    const int place = m_mask.nextEditable(cursorPosition());
    if (place < 0)
        return;
    QString t = text();
    t[place] = m_mask.blank();
    // Moving on lets repeated Delete clear a run of places.
    const int next = m_mask.nextEditable(place + 1);
    commitEdit(t, next < 0 ? m_mask.length() : next);
}

void TMaskEdit::blankRange(int from, int to)
{
    QString t = text();
    from = qBound(0, from, m_mask.length());
    to = qBound(from, to, m_mask.length());
    for (int place = from; place < to; ++place) {
        if (!m_mask.isLiteral(place))
            t[place] = m_mask.blank();
    }
    commitEdit(t, from);
}

void TMaskEdit::deleteSelection()
{
    int from = 0;
    int to = 0;
    if (selectedPlaces(from, to))
        blankRange(from, to);
}

void TMaskEdit::cutToClipboard()
{
    int from = 0;
    int to = 0;
    if (echoMode() != QLineEdit::Normal || !selectedPlaces(from, to))
        return;
    copy();
    blankRange(from, to);
}

void TMaskEdit::pasteFromClipboard()
{
    if (isReadOnly())
        return;
    typeText(QGuiApplication::clipboard()->text());
}

void TMaskEdit::abandonChanges()
{
    if (!isModified())
        return;
    assignText(m_unmodifiedText, 0);
}

void TMaskEdit::commitEdit(const QString& t, int cursor)
{
    if (t == text()) {
        setCursorPosition(cursor);
        return;
    }
    writeText(t, cursor, true);
    emit textEdited(t);
}

void TMaskEdit::assignText(const QString& t, int cursor)
{
    writeText(t, cursor, false);
    m_unmodifiedText = text();
}

void TMaskEdit::writeText(const QString& t, int cursor, bool modified)
{
    m_writing = true;
    ensureWidth();
    QLineEdit::setText(t);
    QLineEdit::setModified(modified);
    setCursorPosition(cursor);
    m_writing = false;
}

void TMaskEdit::conformForeignChange()
{
    // Someone wrote through QLineEdit itself (a base-class pointer, its slots): fit the text to the
    // mask. The line edit's modified flag tells a user edit from code.
    if (m_mask.isEmpty())
        return;
    const bool modified = isModified();
    const int cursor = qMin(cursorPosition(), m_mask.length());
    writeText(m_mask.textFromValue(text()), cursor, modified);
    if (!modified)
        m_unmodifiedText = text();
}

void TMaskEdit::ensureWidth()
{
    if (!m_mask.isEmpty() && maxLength() < m_mask.length())
        QLineEdit::setMaxLength(m_mask.length());
}

bool TMaskEdit::selectedPlaces(int& from, int& to) const
{
    if (!hasSelectedText())
        return false;
    from = qBound(0, selectionStart(), m_mask.length());
    to = qBound(from, selectionEnd(), m_mask.length());
    return from < to;
}
