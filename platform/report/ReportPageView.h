#pragma once

#include "platform/report/ReportPage.h"

#include <QWidget>

#include <optional>

// One prepared page on screen at a zoom, with an optional highlighted object box.
class ReportPageView : public QWidget
{
    Q_OBJECT

public:
    explicit ReportPageView(QWidget* parent = nullptr);

    void setPage(const ReportPage& page);
    void clearPage();
    void setZoom(double zoom);
    double zoom() const { return m_zoom; }
    // mm, inside the margins, as the objects' rectangles
    void setHighlight(std::optional<QRectF> rect);
    // The highlight in widget coordinates; empty when there is none.
    QRect highlightRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF pagePixels() const;

    std::optional<ReportPage> m_page;
    std::optional<QRectF> m_highlight;
    double m_zoom = 1.0;
};
