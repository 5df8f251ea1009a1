#include "ReportRenderer.h"

#include "Exception.h"

#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

const QString ReportRenderer::kHanFamily = QStringLiteral("Noto Sans CJK SC");

namespace {

constexpr double kMmPerInch = 25.4;

} // namespace

QPageLayout ReportRenderer::pageLayout(const ReportPage& page)
{
    const QSizeF portrait(qMin(page.paperSize.width(), page.paperSize.height()),
                          qMax(page.paperSize.width(), page.paperSize.height()));
    return QPageLayout(QPageSize(portrait, QPageSize::Millimeter),
                       page.landscape() ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

namespace {

// An opaque picture: transparent parts show white, not what lies under the box.
QImage opaque(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, image);
    return flat;
}

void drawPicture(QPainter& painter, const QRectF& box, const ReportObject& object)
{
    if (object.pictureData.isEmpty())
        return;
    const QImage image = QImage::fromData(object.pictureData);
    if (image.isNull())
        return; // an unreadable picture leaves the box empty rather than stopping the report
    QRectF target = box;
    if (object.keepAspect) {
        const QSizeF fitted = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatio);
        target = QRectF(QPointF(), fitted);
        target.moveCenter(box.center());
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, object.highQuality);
    painter.drawImage(target, opaque(image));
    painter.restore();
}

void drawText(QPainter& painter, const QRectF& box, const ReportObject& object)
{
    painter.save();
    painter.setFont(ReportRenderer::toQFont(object.font));
    painter.setPen(object.font.color);
    int flags = int(object.alignment) | Qt::TextDontClip;
    if (object.wordWrap)
        flags |= Qt::TextWordWrap;
    painter.drawText(box, flags, ReportRenderer::drawnText(object.content));
    painter.restore();
}

} // namespace

QString ReportRenderer::drawnText(const QString& content)
{
    QString text = content;
    text.replace(u'\t', u' ');
    return text;
}

QString ReportRenderer::installedFamily(const QString& family)
{
    static const QHash<QString, QString> metricCompatible = {
        {QStringLiteral("arial"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("helvetica"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("times new roman"), QStringLiteral("Liberation Serif")},
        {QStringLiteral("courier new"), QStringLiteral("Liberation Mono")},
    };
    const auto substitute = metricCompatible.constFind(family.toLower());
    if (substitute == metricCompatible.constEnd())
        return family;
    static const QStringList installed = QFontDatabase::families();
    if (installed.contains(family, Qt::CaseInsensitive))
        return family;
    return *substitute;
}

QFont ReportRenderer::toQFont(const ReportFont& font)
{
    QFont f;
    f.setFamilies({installedFamily(font.family), kHanFamily});
    f.setPointSizeF(font.pointSize);
    f.setBold(font.bold);
    // Unhinted outlines keep the layout identical at every resolution.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferOutline);
    return f;
}

QRectF ReportRenderer::deviceRect(const QPainter& painter, const ReportPage& page, const QRectF& mm)
{
    const QPaintDevice* device = painter.device();
    const double sx = device->logicalDpiX() / kMmPerInch;
    const double sy = device->logicalDpiY() / kMmPerInch;
    return QRectF((page.margins.left() + mm.left()) * sx, (page.margins.top() + mm.top()) * sy,
                  mm.width() * sx, mm.height() * sy);
}

void ReportRenderer::drawPage(QPainter& painter, const ReportPage& page)
{
    for (const ReportObject& object : page.objects) {
        const QRectF box = deviceRect(painter, page, object.rect);
        if (object.kind == ReportObject::Kind::Picture)
            drawPicture(painter, box, object);
        else
            drawText(painter, box, object);
        if (object.frame) {
            painter.save();
            painter.setPen(QPen(Qt::black, painter.device()->logicalDpiX() / kMmPerInch * 0.2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box);
            painter.restore();
        }
    }
}

void ReportRenderer::drawPages(QPainter& painter, QPagedPaintDevice& device,
                               const std::vector<ReportPage>& pages)
{
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0)
            device.newPage();
        drawPage(painter, pages[i]);
    }
}

void ReportRenderer::writePdf(const std::vector<ReportPage>& pages, const QString& fileName,
                              const QString& title)
{
    // Written aside and put in place at the end, so a failure never leaves half a file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("无法写入文件“%1”：%2").arg(fileName, file.errorString()));
    QPdfWriter writer(&file);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("talentreg"));
    writer.setResolution(1200);
    if (!pages.empty())
        writer.setPageLayout(pageLayout(pages.front()));
    QPainter painter;
    if (!painter.begin(&writer))
        throw Exception(QStringLiteral("无法写入文件“%1”。").arg(fileName));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.setPageLayout(pageLayout(pages[i]));
            writer.newPage();
        }
        drawPage(painter, pages[i]);
    }
    if (!painter.end() || !file.commit())
        throw Exception(QStringLiteral("无法写入文件“%1”：%2").arg(fileName, file.errorString()));
}
