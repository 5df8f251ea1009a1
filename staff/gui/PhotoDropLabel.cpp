/*
 * Shows a candidate's photo scaled into a 150×200 area, or a hint text when the bytes are empty or
 * cannot be decoded as a picture. A drag is accepted only when it carries exactly one local file,
 * whose path is passed on through fileDropped without the file being read here.
 */
#include "staff/gui/PhotoDropLabel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>

namespace {
const QSize PhotoSize(150, 200); // 3:4, as the photos are stored
} // namespace

PhotoDropLabel::PhotoDropLabel(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("photoLabel"));
    setAcceptDrops(true);
    setAlignment(Qt::AlignCenter);
    // The label is 4 pixels larger than the photo area in each direction, leaving a margin for the
    // box frame.
    setFixedSize(PhotoSize + QSize(4, 4));
    setFrameShape(QFrame::Box);
    setWordWrap(true);
    setPhoto({});
}

void PhotoDropLabel::setPhoto(const QByteArray& bytes)
{
    QPixmap picture;
    // Empty bytes skip decoding; bytes that fail to decode also leave hasPhoto false and show the
    // hint.
    m_hasPhoto = !bytes.isEmpty() && picture.loadFromData(bytes);
    if (m_hasPhoto) {
        setPixmap(picture.scaled(PhotoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        setPixmap({});
        setText(QStringLiteral("没有照片\n\n可以把照片文件拖到这里"));
    }
}

QString PhotoDropLabel::droppedFile(const QMimeData* mime)
{
    // No data, no URLs, several files or a remote URL all give an empty string, which both
    // handlers treat as a refusal.
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1 || !mime->urls().constFirst().isLocalFile())
        return {};
    return mime->urls().constFirst().toLocalFile();
}

void PhotoDropLabel::dragEnterEvent(QDragEnterEvent* event)
{
    // Without an accepted proposed action the drag is refused, so no drop event follows for it.
    if (!droppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void PhotoDropLabel::dropEvent(QDropEvent* event)
{
    const QString file = droppedFile(event->mimeData());
    if (file.isEmpty())
        return;
    event->acceptProposedAction();
    emit fileDropped(file);
}
