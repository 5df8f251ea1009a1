#pragma once

#include "platform/widgets/EditMask.h"

#include <QLineEdit>

// An entry that edits the fixed places of an EditMask in overwrite mode. Its text is always the
// mask's full width, unfilled places as the blank character; keys, input methods and the
// clipboard put only what a place accepts. Without a mask it is a plain line entry.
//
// A user edit sets isModified(); setting the text from code clears it. Escape abandons the edits
// of this visit: the text goes back to what the entry held when the focus entered it (or was last
// set from code). Entering by Tab selects the whole text unless autoSelect is off; a click into the
// blank places after the filled ones puts the cursor on the first of them. When the focus leaves a modified
// entry whose value does not satisfy the mask, the entry beeps, takes the focus back, puts the
// cursor on the first failing place and raises the error through the event dispatcher.
class TMaskEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString editMask READ editMask WRITE setEditMask)

public:
    explicit TMaskEdit(QWidget* parent = nullptr);
    ~TMaskEdit() override;

    QString editMask() const { return m_mask.source(); }
    void setEditMask(const QString& mask);
    const EditMask& mask() const { return m_mask; }

    // The full-width value (literal places dropped when the mask does not keep them).
    QString value() const;
    // These hide QLineEdit's own so that code setting the text goes through the mask; a call through
    // a QLineEdit pointer is conformed afterwards as well.
    void setText(const QString& value);
    void clear();
    void setModified(bool modified);
    // The mask's width wins over a shorter maximum, so the value is never cut.
    void setMaxLength(int length);
    // Entering by Tab, Backtab or a shortcut selects the text (the default), or leaves the cursor.
    bool autoSelect() const { return m_autoSelect; }
    void setAutoSelect(bool on) { m_autoSelect = on; }

    bool isValueValid() const;
    // First place of the text that does not satisfy the mask, or -1.
    int firstInvalidPlace() const;
    // Raises the invalid-input error, cursor on the first failing place, if the value does not
    // satisfy the mask.
    void validateEdit();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void typeText(const QString& text);
    void eraseBackward();
    void eraseForward();
    void blankRange(int from, int to);
    void deleteSelection();
    void cutToClipboard();
    void pasteFromClipboard();
    void abandonChanges();
    void refuseLeave();
    void endRefusal();

    // Writes an edit made by the user: marks the entry modified when the text changes.
    void commitEdit(const QString& text, int cursor);
    // Writes text set by code: becomes the text Escape returns to.
    void assignText(const QString& text, int cursor);
    void writeText(const QString& text, int cursor, bool modified);
    void conformForeignChange();
    void ensureWidth();
    bool selectedPlaces(int& from, int& to) const;
    // The first place of the run of blank places that ends the entry (literals aside), or -1
    // when the last editable place is filled.
    int firstTrailingBlank() const;
    void cursorOutOfTheBlank();

    EditMask m_mask;
    QString m_unmodifiedText; // what Escape goes back to: the text on entering, or set from code
    int m_requestedMaxLength = 32767;
    bool m_writing = false;
    bool m_refusalPending = false;
    bool m_autoSelect = true;
};
