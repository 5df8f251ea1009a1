/*
 * Shows a field's bytes decoded as a picture, refreshed through its TFieldDataLink on each signal
 * and again on each show. refresh fetches only while visible and clears the label otherwise, so a
 * hidden control holds no pixmap. The clipboard methods use the same field: copy decodes its
 * bytes, cut copies and then clears the field, and paste stores the clipboard image as PNG bytes.
 */
#include "platform/widgets/TDBImage.h"

#include "platform/dataset/TField.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/TFieldDataLink.h"
#include "platform/widgets/WaitCursor.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>

TDBImage::TDBImage(QWidget* parent) : QLabel(parent), m_link(new TFieldDataLink(this))
{
    setAlignment(Qt::AlignCenter);
    // A failed fetch must not unwind through the dataset's signal or the show event.
    EventDispatcher::connect(m_link, &TFieldDataLink::dataChanged, this, [this] { refresh(); });
}

void TDBImage::setDataSet(TClientDataSet* dataSet)
{
    m_link->setDataSet(dataSet);
}

void TDBImage::setDataField(const QString& name)
{
    m_link->setFieldName(name);
}

QString TDBImage::dataField() const
{
    return m_link->fieldName();
}

void TDBImage::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    // The refresh skipped while hidden happens now, and a failure is shown rather than escaping
    // the event.
    EventDispatcher::run([this] { refresh(); });
}

void TDBImage::refresh()
{
    if (!isVisible()) {
        clear();
        return;
    }
    TField* f = m_link->field();
    QPixmap pixmap;
    if (f && !f->IsNull()) {
        WaitCursor wait;
        // Bytes that do not decode leave the pixmap null, which clears the label below.
        pixmap.loadFromData(f->AsBytes());
    }
    if (pixmap.isNull())
        clear();
    else
        setPixmap(pixmap.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TDBImage::CopyToClipboard() const
{
    TField* f = m_link->field();
    if (!f || f->IsNull())
        return;
    const QImage image = QImage::fromData(f->AsBytes());
    if (!image.isNull())
        QGuiApplication::clipboard()->setImage(image);
}

void TDBImage::CutToClipboard()
{
    CopyToClipboard();
    if (TField* f = m_link->field())
        f->Clear();
}

void TDBImage::PasteFromClipboard()
{
    TField* f = m_link->field();
    const QImage image = QGuiApplication::clipboard()->image();
    if (!f || image.isNull())
        return;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG keeps the image without loss, whatever format it came from.
    image.save(&buffer, "PNG");
    f->SetAsBytes(bytes);
}
