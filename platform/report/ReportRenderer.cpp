/*
 * Draws pages with a QPainter on any device, mapping millimetre rectangles to device pixels
 * through the device's logical DPI. Pictures are decoded and painted over white. Text is laid out
 * against a fixed 1200 dpi image, shrunk in half-point steps until it fits its box, and then
 * scaled onto the device. drawPage draws one page, drawPages draws a sequence on a paged device,
 * and writePdf writes a PDF in which each page keeps its own paper size and orientation.
 */
#include "platform/report/ReportRenderer.h"

#include "base/core/Exception.h"
#include "base/core/OwnerOnlyFile.h"

#include <QFileDevice>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <memory>

const QString ReportRenderer::kHanFamily = QStringLiteral("Noto Sans CJK SC");

namespace {

constexpr double kMmPerInch = 25.4;

} // namespace

QPageLayout ReportRenderer::pageLayout(const ReportPage& page)
{
    // QPageSize is given the portrait size and the page sets the orientation: a 297 × 210 mm page
    // becomes a 210 × 297 size, landscape.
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
    // Empty bytes, or bytes QImage cannot decode, draw nothing; drawPage still draws the frame if
    // one is set.
    if (object.pictureData.isEmpty())
        return;
    const QImage image = QImage::fromData(object.pictureData);
    if (image.isNull())
        return; // an unreadable picture leaves the box empty rather than stopping the report
    QRectF target = box;
    if (object.keepAspect) {
        // Scales the image to the largest size that fits the box and centres it: a 400 × 200 image
        // in a 50 × 50 box becomes 50 × 25, placed 12.5 from the top.
        const QSizeF fitted = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatio);
        target = QRectF(QPointF(), fitted);
        target.moveCenter(box.center());
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, object.highQuality);
    painter.drawImage(target, opaque(image));
    painter.restore();
}

// Text is laid out once at this resolution whatever the device, so the size a text is fitted
// at, and where its lines break, are the same in the preview, on paper and in a PDF.
constexpr double kLayoutDpi = 1200;
constexpr double kFitStepPt = 0.5;
constexpr double kTolerance = 1e-6;

QPaintDevice* layoutDevice()
{
    // Made once; setting the dots per metre to 1200 dpi makes fonts measure on it as they would at
    // 1200 dpi.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(kLayoutDpi / 0.0254));
        image.setDotsPerMeterY(qRound(kLayoutDpi / 0.0254));
        return image;
    }();
    return &device;
}

// One attempt at a size: the lines as they fall in the box's width, in layout pixels.
struct TextBlock
{
    // QTextLayout cannot be copied, so the block holds it by pointer and can be moved and
    // reassigned while fitting.
    std::unique_ptr<QTextLayout> layout;
    double height = 0;
    double width = 0;
};

// Sets the lines one under another from y 0, each at the box width. The height adds up the lines
// and the leading between them; the width is the widest line's natural width, which can exceed
// boxWidth when wrapping is off.
TextBlock layOut(const QString& text, const QFont& font, Qt::Alignment alignment, bool wrap, double boxWidth)
{
    TextBlock block;
    block.layout = std::make_unique<QTextLayout>(text, font, layoutDevice());
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    block.layout->setTextOption(option);
    // Lines follow each other as QPainter::drawText sets them: the font's leading between them.
    const double leading = QFontMetricsF(font, layoutDevice()).leading();
    block.layout->beginLayout();
    for (QTextLine line = block.layout->createLine(); line.isValid(); line = block.layout->createLine()) {
        line.setLineWidth(boxWidth);
        if (line.lineNumber() > 0)
            block.height += leading;
        line.setPosition(QPointF(0, block.height));
        block.height += line.height();
        block.width = qMax(block.width, line.naturalTextWidth());
    }
    block.layout->endLayout();
    return block;
}

bool fits(const TextBlock& block, const QSizeF& box)
{
    // The tolerance absorbs rounding, so text that exactly fills the box counts as fitting.
    return block.height <= box.height() + kTolerance && block.width <= box.width() + kTolerance;
}

QFont atSize(QFont font, double pointSize)
{
    font.setPointSizeF(pointSize);
    return font;
}

void drawText(QPainter& painter, const QRectF& deviceBox, const ReportObject& object)
{
    const QString text = ReportRenderer::drawnText(object.content);
    if (text.isEmpty())
        return;
    // These factors turn layout pixels into device pixels, and the box is converted the other way,
    // so fitting happens entirely in layout units: on a 96 dpi screen, a box 96 px wide is 1200
    // layout pixels.
    const double toDevice = painter.device()->logicalDpiY() / kLayoutDpi;
    const QSizeF box(deviceBox.width() / (painter.device()->logicalDpiX() / kLayoutDpi),
                     deviceBox.height() / toDevice);
    const QFont font = ReportRenderer::toQFont(object.font);
    const double size = object.font.pointSize;
    // When the designed size is already below kMinFitPointSize, the floor is the designed size, so
    // no smaller size is tried.
    const double floor = qMin(size, ReportRenderer::kMinFitPointSize);

    // As designed; else smaller, step by step, down to the floor; else wrapped at the floor,
    // where lines that would leave the box are not drawn.
    TextBlock block = layOut(text, font, object.alignment, object.wordWrap, box.width());
    // For a 10 pt font the tries are 10, 9.5, 9 and so on; once the next size would fall below the
    // floor, the text is laid out at the floor with wrapping forced on, whether it fits or not.
    for (int step = 1; !fits(block, box); ++step) {
        const double smaller = size - step * kFitStepPt;
        if (smaller < floor - kTolerance) {
            block = layOut(text, atSize(font, floor), object.alignment, true, box.width());
            break;
        }
        block = layOut(text, atSize(font, smaller), object.alignment, object.wordWrap, box.width());
    }
    // Alignment uses the height actually shown, capped at the box, so overflowing text starts at
    // the top of the box.
    const double drawnHeight = qMin(block.height, box.height());
    double top = 0;
    if (object.alignment & Qt::AlignVCenter)
        top = (box.height() - drawnHeight) / 2;
    else if (object.alignment & Qt::AlignBottom)
        top = box.height() - drawnHeight;

    painter.save();
    painter.setPen(object.font.color);
    painter.translate(deviceBox.topLeft());
    // From here on the painter works in layout pixels, so the lines drawn are the ones that were
    // measured.
    painter.scale(painter.device()->logicalDpiX() / kLayoutDpi, toDevice);
    for (int i = 0; i < block.layout->lineCount(); ++i) {
        const QTextLine line = block.layout->lineAt(i);
        // Lines are drawn from the top, and the first one that would cross the bottom of the box
        // ends drawing, so no line is cut in half.
        if (line.y() + line.height() > box.height() + kTolerance)
            break;
        line.draw(&painter, QPointF(0, top));
    }
    painter.restore();
}

} // namespace

QString ReportRenderer::drawnText(const QString& content)
{
    QString text = content;
    // Each tab becomes one space. CR LF is replaced before a lone LF, so it gives one separator
    // rather than a carriage return followed by a separator.
    text.replace(u'\t', u' ');
    // A line break in the content is one on the page.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

QString ReportRenderer::installedFamily(const QString& family)
{
    // Substitutes only for these four families, matched without regard to case, and only when the
    // requested family is not itself installed.
    static const QHash<QString, QString> metricCompatible = {
        {QStringLiteral("arial"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("helvetica"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("times new roman"), QStringLiteral("Liberation Serif")},
        {QStringLiteral("courier new"), QStringLiteral("Liberation Mono")},
    };
    const auto substitute = metricCompatible.constFind(family.toLower());
    if (substitute == metricCompatible.constEnd())
        return family;
    // The installed list is read once per process, so fonts added later are not seen.
    static const QStringList installed = QFontDatabase::families();
    if (installed.contains(family, Qt::CaseInsensitive))
        return family;
    return *substitute;
}

QFont ReportRenderer::toQFont(const ReportFont& font)
{
    QFont f;
    // The Han family comes second, so characters missing from the first face fall back to it.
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
    // Margins are added because object rectangles are relative to the area inside them; at 300 dpi
    // a millimetre is about 11.81 device pixels.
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
            // The pen is 0.2 mm wide at the device's resolution, and the frame is drawn over the
            // content.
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
        // A new page is started before each page except the first, because the device already has
        // one open.
        if (i > 0)
            device.newPage();
        drawPage(painter, pages[i]);
    }
}

void ReportRenderer::writePdf(const std::vector<ReportPage>& pages, const QString& fileName,
                              const QString& title)
{
    // A ticket holds the candidate's identity number, and the computer may be shared.
    OwnerOnlyFile::write(fileName, [&](QIODevice& device) { writePdf(pages, device, title); });
}

void ReportRenderer::writePdf(const std::vector<ReportPage>& pages, QIODevice& device, const QString& title)
{
    // The message names the file only when the device is a file; any other device gives an empty
    // name.
    const auto failed = [&device] {
        auto* file = qobject_cast<QFileDevice*>(&device);
        return Exception(QStringLiteral("无法写入文件“%1”。").arg(file ? file->fileName() : QString()));
    };
    QPdfWriter writer(&device);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("talentreg"));
    // Matches the layout resolution, so text goes from layout pixels to the PDF at a factor of 1.
    writer.setResolution(1200);
    // The first page's layout is set before painting begins; each later page's layout is set just
    // before its newPage, so the new page takes that size.
    if (!pages.empty())
        writer.setPageLayout(pageLayout(pages.front()));
    QPainter painter;
    if (!painter.begin(&writer))
        throw failed();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.setPageLayout(pageLayout(pages[i]));
            writer.newPage();
        }
        drawPage(painter, pages[i]);
    }
    // A failure in end, such as a write error, raises the same exception.
    if (!painter.end())
        throw failed();
}
