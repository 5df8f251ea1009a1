/*
 * Shows one page at a zoom. The widget's size is the paper in millimetres at the screen's logical
 * DPI times the zoom, and painting hands the page to the renderer before drawing the highlight box
 * on top in widget pixels.
 */
#include "platform/report/ReportPageView.h"

#include "platform/report/ReportRenderer.h"

#include <QPainter>

ReportPageView::ReportPageView(QWidget* parent) : QWidget(parent)
{
    // paintEvent fills the whole widget white first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ReportPageView::setPage(const ReportPage& page)
{
    m_page = page;
    m_highlight.reset();
    setFixedSize(sizeHint());
    update();
}

void ReportPageView::clearPage()
{
    m_page.reset();
    m_highlight.reset();
    setFixedSize(sizeHint());
    update();
}

void ReportPageView::setZoom(double zoom)
{
    m_zoom = zoom;
    setFixedSize(sizeHint());
    update();
}

void ReportPageView::setHighlight(std::optional<QRectF> rect)
{
    m_highlight = rect;
    update();
}

QSizeF ReportPageView::pagePixels() const
{
    // With no page the widget keeps an A4 portrait size.
    const QSizeF mm = m_page ? m_page->paperSize : QSizeF(210, 297);
    return QSizeF(mm.width() * logicalDpiX() / 25.4, mm.height() * logicalDpiY() / 25.4) * m_zoom;
}

QSize ReportPageView::sizeHint() const
{
    return pagePixels().toSize();
}

QRect ReportPageView::highlightRect() const
{
    if (!m_page || !m_highlight)
        return {};
    const double sx = logicalDpiX() / 25.4 * m_zoom;
    const double sy = logicalDpiY() / 25.4 * m_zoom;
    // Uses the renderer's millimetre-to-pixel mapping times the zoom; the margins are added
    // because highlight rectangles are relative to the area inside them.
    return QRectF((m_page->margins.left() + m_highlight->left()) * sx,
                  (m_page->margins.top() + m_highlight->top()) * sy, m_highlight->width() * sx,
                  m_highlight->height() * sy)
        .toAlignedRect();
}

void ReportPageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!m_page)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.save();
    painter.scale(m_zoom, m_zoom);
    ReportRenderer::drawPage(painter, *m_page);
    // Restored before the highlight is drawn because highlightRect already includes the zoom.
    painter.restore();
    if (m_highlight) {
        const QRect box = highlightRect();
        painter.fillRect(box, QColor(255, 220, 0, 90));
        painter.setPen(QPen(QColor(230, 140, 0), 2));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
    }
}
