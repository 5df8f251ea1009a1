#include "platform/widgets/TDBEdit.h"

#include "platform/dataset/TField.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/TFieldDataLink.h"

TDBEdit::TDBEdit(QWidget* parent) : QLineEdit(parent), m_link(new TFieldDataLink(this))
{
    connect(m_link, &TFieldDataLink::dataChanged, this, &TDBEdit::refresh);
    EventDispatcher::connect(this, &QLineEdit::textEdited, this, [this] { writeField(text()); });
}

void TDBEdit::setDataSet(TClientDataSet* dataSet)
{
    m_link->setDataSet(dataSet);
}

void TDBEdit::setDataField(const QString& name)
{
    m_link->setFieldName(name);
}

QString TDBEdit::dataField() const
{
    return m_link->fieldName();
}

void TDBEdit::refresh()
{
    if (m_refreshing)
        return;
    TField* f = m_link->field();
    const QString value = f ? f->Text() : QString();
    if (value != text()) {
        const int cursor = cursorPosition();
        setText(value);
        setCursorPosition(std::min(cursor, int(value.size())));
    }
}

void TDBEdit::writeField(const QString& value)
{
    TField* f = m_link->field();
    if (isReadOnly())
        return;
    // Nothing to write to (dataset closed, no such field): the typing does not stay.
    if (!f) {
        refresh();
        return;
    }
    // The field's change notifies every control, this one included; keep the cursor where the typing is.
    m_refreshing = true;
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_refreshing};
    f->SetText(value);
}
