/*
 * Builds and runs the preview dialog for a TfrxReport's prepared pages. The constructor builds the
 * widgets, wires their signals, makes a printer and shows the current page. refresh runs again
 * each time the report emits preparedPagesChanged. Paging goes through setPageIndex, which clamps
 * the index and hands that page to ReportPageView, and updateNavigation then recomputes every
 * enabled state and the page counter. The find position lives in m_foundPage and m_foundObject.
 * The file, print and PDF handlers ask the user first, then hand the work to the report.
 */
#include "platform/report/TfrxPreviewForm.h"

#include "platform/report/ReportPageView.h"
#include "platform/report/ReportRenderer.h"
#include "platform/report/TfrxReport.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/MessageBox.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The steps are percentages; each combo item stores its step as a fraction, from 0.25 to 4.0.
constexpr int kZoomSteps[] = {25, 50, 75, 100, 125, 150, 200, 300, 400};

const QString kPreparedFilter = QStringLiteral("已生成的报表 (*.prx)");
const QString kPdfFilter = QStringLiteral("PDF 文件 (*.pdf)");

// Text-only, auto-raised tool button. It gets an object name so that findChild can look it up.
QToolButton* button(QWidget* parent, const char* objectName, const QString& text)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(objectName));
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    return b;
}

} // namespace

TfrxPreviewForm::TfrxPreviewForm(TfrxReport* report, QWidget* parent) : QDialog(parent), m_report(report)
{
    setObjectName(QStringLiteral("TfrxPreviewForm"));
    setWindowTitle(QStringLiteral("预览"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);
    buildControls();
    connectControls();
    // The printer is made before the first page is shown; its layout follows the report's first
    // prepared page.
    resetPrinter();
    refresh();

    // The default size is reduced to fit the screen's available area. For example, an area of
    // 1366×728 gives 880×728.
    QSize size(880, 960);
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size);
}

TfrxPreviewForm::~TfrxPreviewForm() = default;

void TfrxPreviewForm::buildControls()
{
    PrintButton = button(this, "PrintButton", QStringLiteral("打印"));
    PageSetupButton = button(this, "PageSetupButton", QStringLiteral("页面设置"));
    OpenButton = button(this, "OpenButton", QStringLiteral("打开"));
    SaveButton = button(this, "SaveButton", QStringLiteral("保存"));
    ExportPdfButton = button(this, "ExportPdfButton", QStringLiteral("导出 PDF"));
    ZoomOutButton = button(this, "ZoomOutButton", QStringLiteral("缩小"));
    ZoomInButton = button(this, "ZoomInButton", QStringLiteral("放大"));
    FirstPageButton = button(this, "FirstPageButton", QStringLiteral("首页"));
    PriorPageButton = button(this, "PriorPageButton", QStringLiteral("上一页"));
    NextPageButton = button(this, "NextPageButton", QStringLiteral("下一页"));
    LastPageButton = button(this, "LastPageButton", QStringLiteral("末页"));
    FindButton = button(this, "FindButton", QStringLiteral("查找"));
    CloseButton = button(this, "CloseButton", QStringLiteral("关闭"));

    ZoomComboBox = new QComboBox(this);
    ZoomComboBox->setObjectName(QStringLiteral("ZoomComboBox"));
    for (int step : kZoomSteps)
        ZoomComboBox->addItem(QStringLiteral("%1%").arg(step), step / 100.0);

    PageSpinBox = new QSpinBox(this);
    PageSpinBox->setObjectName(QStringLiteral("PageSpinBox"));
    // The spin box counts pages from 1, while m_pageIndex counts from 0.
    PageSpinBox->setMinimum(1);
    PageCountLabel = new QLabel(this);
    PageCountLabel->setObjectName(QStringLiteral("PageCountLabel"));

    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName(QStringLiteral("FindEdit"));
    FindEdit->setPlaceholderText(QStringLiteral("查找文本"));
    FindEdit->setClearButtonEnabled(true);
    FindEdit->setMinimumWidth(120);

    // The view is created without a parent; setWidget reparents it, and the scroll area then owns
    // it.
    PageView = new ReportPageView;
    PageView->setObjectName(QStringLiteral("PageView"));
    PageScrollArea = new QScrollArea(this);
    PageScrollArea->setObjectName(QStringLiteral("PageScrollArea"));
    PageScrollArea->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    PageScrollArea->setBackgroundRole(QPalette::Dark);
    PageScrollArea->setWidget(PageView);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));

    auto* tools = new QHBoxLayout;
    tools->setObjectName(QStringLiteral("ToolLayout"));
    for (QWidget* w : std::initializer_list<QWidget*>{PrintButton, PageSetupButton, OpenButton, SaveButton,
                                                      ExportPdfButton})
        tools->addWidget(w);
    tools->addSpacing(12);
    tools->addWidget(ZoomOutButton);
    tools->addWidget(ZoomComboBox);
    tools->addWidget(ZoomInButton);
    tools->addSpacing(12);
    for (QWidget* w : std::initializer_list<QWidget*>{FirstPageButton, PriorPageButton, PageSpinBox,
                                                      PageCountLabel, NextPageButton, LastPageButton})
        tools->addWidget(w);
    tools->addSpacing(12);
    // Stretch factor 1 gives the find box all spare toolbar width.
    tools->addWidget(FindEdit, 1);
    tools->addWidget(FindButton);
    tools->addSpacing(12);
    tools->addWidget(CloseButton);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("MainLayout"));
    layout->addLayout(tools);
    layout->addWidget(PageScrollArea, 1);
    layout->addWidget(StatusLabel);
}

void TfrxPreviewForm::connectControls()
{
    EventDispatcher::connect(PrintButton, &QToolButton::clicked, this, [this] { onPrint(); });
    EventDispatcher::connect(PageSetupButton, &QToolButton::clicked, this, [this] { onPageSetup(); });
    EventDispatcher::connect(OpenButton, &QToolButton::clicked, this, [this] { onOpen(); });
    EventDispatcher::connect(SaveButton, &QToolButton::clicked, this, [this] { onSave(); });
    EventDispatcher::connect(ExportPdfButton, &QToolButton::clicked, this, [this] { onExportPdf(); });
    EventDispatcher::connect(ZoomOutButton, &QToolButton::clicked, this, [this] { zoomOut(); });
    EventDispatcher::connect(ZoomInButton, &QToolButton::clicked, this, [this] { zoomIn(); });
    // This single path pushes zoom to the view for both the +/- buttons and a choice in the combo.
    EventDispatcher::connect(ZoomComboBox, &QComboBox::currentIndexChanged, this,
                             [this] { PageView->setZoom(zoom()); });
    EventDispatcher::connect(FirstPageButton, &QToolButton::clicked, this, [this] { setPageIndex(0); });
    // Prior and next may pass -1 or pageCount(); setPageIndex clamps them, and the buttons are
    // also disabled at the ends.
    EventDispatcher::connect(PriorPageButton, &QToolButton::clicked, this,
                             [this] { setPageIndex(m_pageIndex - 1); });
    EventDispatcher::connect(NextPageButton, &QToolButton::clicked, this,
                             [this] { setPageIndex(m_pageIndex + 1); });
    EventDispatcher::connect(LastPageButton, &QToolButton::clicked, this,
                             [this] { setPageIndex(pageCount() - 1); });
    // Converts the 1-based spin value. updateNavigation blocks this signal while it sets the
    // value, so there is no loop.
    EventDispatcher::connect(PageSpinBox, &QSpinBox::valueChanged, this,
                             [this] { setPageIndex(PageSpinBox->value() - 1); });
    EventDispatcher::connect(FindButton, &QToolButton::clicked, this, [this] { onFind(); });
    EventDispatcher::connect(FindEdit, &QLineEdit::returnPressed, this, [this] { onFind(); });
    // Changing the search text drops the last hit and its highlight, so the next find starts again
    // from the first object.
    EventDispatcher::connect(FindEdit, &QLineEdit::textChanged, this, [this] {
        m_foundPage = m_foundObject = -1;
        PageView->setHighlight(std::nullopt);
        FindButton->setEnabled(!FindEdit->text().isEmpty());
    });
    connect(CloseButton, &QToolButton::clicked, this, &QDialog::close);
    // Any change to the prepared pages, such as preparing, loading or clearing, re-runs refresh.
    connect(m_report, &TfrxReport::preparedPagesChanged, this, &TfrxPreviewForm::refresh);
}

void TfrxPreviewForm::showPrepared()
{
    // Each showing starts from the report's initial zoom, no find hit, a fresh printer and the
    // first page, whatever the previous showing left.
    setZoom(m_report->initialZoom);
    m_foundPage = m_foundObject = -1;
    StatusLabel->clear();
    resetPrinter();
    refresh();
    setPageIndex(0);
    // Modality is set before show() because Qt applies it when the window is shown.
    setWindowModality(Qt::ApplicationModal);
    show();
    activateWindow();
}

double TfrxPreviewForm::zoom() const
{
    // The current item's stored fraction; for example "150%" gives 1.5.
    return ZoomComboBox->currentData().toDouble();
}

void TfrxPreviewForm::setZoom(double zoom)
{
    // Picks the step closest to zoom. Because the comparison is strict, a tie keeps the lower
    // step: 0.875 is 0.125 from both 0.75 and 1.0, so 75% is chosen, while 0.9 gives 100%.
    int nearest = 0;
    for (int i = 1; i < ZoomComboBox->count(); ++i) {
        if (std::abs(ZoomComboBox->itemData(i).toDouble() - zoom) <
            std::abs(ZoomComboBox->itemData(nearest).toDouble() - zoom))
            nearest = i;
    }
    ZoomComboBox->setCurrentIndex(nearest);
    // The view is set here directly because setCurrentIndex to the index already chosen emits no
    // signal.
    PageView->setZoom(this->zoom());
}

void TfrxPreviewForm::zoomIn()
{
    // Stops at the last step; at 400% the index does not change and nothing is emitted.
    ZoomComboBox->setCurrentIndex(qMin(ZoomComboBox->currentIndex() + 1, ZoomComboBox->count() - 1));
}

void TfrxPreviewForm::zoomOut()
{
    ZoomComboBox->setCurrentIndex(qMax(ZoomComboBox->currentIndex() - 1, 0));
}

int TfrxPreviewForm::pageCount() const
{
    return int(m_report->preparedPages().size());
}

void TfrxPreviewForm::setPageIndex(int index)
{
    const int count = pageCount();
    // Clamped to [0, count-1], or to 0 when there are no pages. With 3 pages, 5 becomes 2 and -1
    // becomes 0.
    index = qBound(0, index, qMax(count - 1, 0));
    const bool changed = index != m_pageIndex;
    m_pageIndex = index;
    if (count == 0)
        PageView->clearPage();
    else if (changed || PageView->sizeHint().isEmpty())
        PageView->setPage(m_report->preparedPages()[std::size_t(index)]);
    updateNavigation();
}

void TfrxPreviewForm::refresh()
{
    // The page contents may have changed, so the old find position can point at another object; it
    // is dropped.
    m_foundPage = m_foundObject = -1;
    const int count = pageCount();
    // The current page is kept when it still exists; otherwise the last page is shown. Unlike
    // setPageIndex, the page is always handed over again.
    m_pageIndex = qBound(0, m_pageIndex, qMax(count - 1, 0));
    if (count == 0)
        PageView->clearPage();
    else
        PageView->setPage(m_report->preparedPages()[std::size_t(m_pageIndex)]);
    updateNavigation();
}

void TfrxPreviewForm::updateNavigation()
{
    const int count = pageCount();
    const bool any = count > 0;
    PrintButton->setEnabled(any);
    PageSetupButton->setEnabled(any);
    SaveButton->setEnabled(any);
    ExportPdfButton->setEnabled(any);
    FindEdit->setEnabled(any);
    // Find needs both pages and a search text.
    FindButton->setEnabled(any && !FindEdit->text().isEmpty());
    FirstPageButton->setEnabled(m_pageIndex > 0);
    PriorPageButton->setEnabled(m_pageIndex > 0);
    NextPageButton->setEnabled(m_pageIndex + 1 < count);
    LastPageButton->setEnabled(m_pageIndex + 1 < count);
    // Blocks valueChanged so that the setValue below does not re-enter setPageIndex.
    const QSignalBlocker blocker(PageSpinBox);
    // The maximum is never below the minimum of 1, so with no pages the box shows 1 beside a count
    // of 0.
    PageSpinBox->setMaximum(qMax(count, 1));
    PageSpinBox->setValue(m_pageIndex + 1);
    PageSpinBox->setEnabled(count > 1);
    PageCountLabel->setText(QStringLiteral("共 %1 页").arg(count));
}

bool TfrxPreviewForm::findNext(const QString& text)
{
    const auto& pages = m_report->preparedPages();
    if (text.isEmpty() || pages.empty())
        return false;
    // A new search text restarts from the beginning rather than after the previous text's hit.
    if (text != m_findText) {
        m_findText = text;
        m_foundPage = m_foundObject = -1;
    }
    // Positions as one running index over all objects, so the search can wrap round.
    std::vector<std::pair<int, int>> positions;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        for (std::size_t o = 0; o < pages[p].objects.size(); ++o)
            positions.emplace_back(int(p), int(o));
    }
    std::size_t start = 0;
    // The search starts just after the last hit, or at 0 when there is none. With pages of 3 and 2
    // objects, a hit at (1,0) is position 3, so (1,1) is tried next, then the search wraps to
    // (0,0). A single match is found again as the last candidate.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] == std::pair(m_foundPage, m_foundObject))
            start = i + 1;
    }
    for (std::size_t n = 0; n < positions.size(); ++n) {
        const auto [p, o] = positions[(start + n) % positions.size()];
        const ReportObject& object = pages[std::size_t(p)].objects[std::size_t(o)];
        // Only text objects are searched; prepared fields have already become text. The match uses
        // the drawn text, so a space in the search text matches a tab.
        if (object.kind != ReportObject::Kind::Text ||
            !ReportRenderer::drawnText(object.content).contains(text, Qt::CaseInsensitive))
            continue;
        m_foundPage = p;
        m_foundObject = o;
        // The page is switched before highlighting, so highlightRect is measured on the page that
        // holds the hit.
        setPageIndex(p);
        PageView->setHighlight(object.rect);
        const QRect box = PageView->highlightRect();
        // Scrolls so that the hit's centre shows with 40 pixels to spare beyond half the box in
        // each direction.
        PageScrollArea->ensureVisible(box.center().x(), box.center().y(), box.width() / 2 + 40,
                                      box.height() / 2 + 40);
        StatusLabel->setText(QStringLiteral("在第 %1 页找到“%2”。").arg(p + 1).arg(text));
        return true;
    }
    // With no match, the position is reset, so the next search starts from the first object again.
    m_foundPage = m_foundObject = -1;
    PageView->setHighlight(std::nullopt);
    StatusLabel->setText(QStringLiteral("找不到“%1”。").arg(text));
    return false;
}

void TfrxPreviewForm::resetPrinter()
{
    // A new printer replaces the old one, discarding any earlier page setup or print dialog
    // choices.
    m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    // "Default" in any case means the system default printer. When there is none, the QPrinter's
    // own choice stands.
    if (m_report->printerName.compare(QLatin1String("Default"), Qt::CaseInsensitive) != 0)
        m_printer->setPrinterName(m_report->printerName);
    else if (const QString name = QPrinterInfo::defaultPrinterName(); !name.isEmpty())
        m_printer->setPrinterName(name);
    // Full page puts the painter's origin at the paper's corner, which ReportRenderer::drawPages
    // expects.
    m_printer->setFullPage(true);
    m_printer->setDocName(m_report->title);
    // Only the first prepared page sets the initial layout.
    if (!m_report->preparedPages().empty())
        m_printer->setPageLayout(ReportRenderer::pageLayout(m_report->preparedPages().front()));
}

QPrinter& TfrxPreviewForm::printer()
{
    return *m_printer;
}

void TfrxPreviewForm::print(QPrinter& printer)
{
    m_report->print(printer);
}

void TfrxPreviewForm::exportToPdf(const QString& fileName)
{
    m_report->exportToPdf(fileName);
    // The status is set only when the export returned without raising.
    StatusLabel->setText(
        QStringLiteral("已导出到 %1").arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath())));
}

void TfrxPreviewForm::savePreparedReport(const QString& fileName)
{
    m_report->savePreparedReport(fileName);
    StatusLabel->setText(
        QStringLiteral("已保存到 %1").arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath())));
}

void TfrxPreviewForm::loadPreparedReport(const QString& fileName)
{
    m_report->loadPreparedReport(fileName);
    // The report's change signal has already refreshed the view; this then goes to the first page.
    // The status shows the name as given, not made absolute.
    setPageIndex(0);
    StatusLabel->setText(QStringLiteral("已打开 %1").arg(fileName));
}

void TfrxPreviewForm::onPrint()
{
    QPrintDialog dialog(m_printer.get(), this);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    dialog.setWindowTitle(QStringLiteral("打印"));
    // The range offered is 1..pageCount, kept at no less than 1:1 when there are no pages.
    dialog.setMinMax(1, qMax(pageCount(), 1));
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange |
                      QAbstractPrintDialog::PrintShowPageSize);
    // The dialog edits m_printer in place, so its choices stay for the next print until
    // resetPrinter runs.
    if (dialog.exec() == QDialog::Accepted)
        print(*m_printer);
}

void TfrxPreviewForm::onPageSetup()
{
    QPageSetupDialog dialog(m_printer.get(), this);
    dialog.setObjectName(QStringLiteral("PageSetupDialog"));
    dialog.setWindowTitle(QStringLiteral("页面设置"));
    // Changes go straight into m_printer and last until showPrepared makes a new printer.
    dialog.exec();
}

void TfrxPreviewForm::onOpen()
{
    const QString fileName =
        QFileDialog::getOpenFileName(this, QStringLiteral("打开报表"), QString(), kPreparedFilter);
    if (!fileName.isEmpty())
        loadPreparedReport(fileName);
}

QString TfrxPreviewForm::askFileName(const char* objectName, const QString& caption, const QString& suffix,
                                     const QString& filter)
{
    // Offered in the working directory under the prepared report's name (the ticket's holds the
    // exam number), so that two candidates' files do not take each other's place.
    const QString base =
        m_report->preparedFileName().isEmpty() ? m_report->title : m_report->preparedFileName();
    // The suggestion is the working directory plus the base name plus the suffix; for example base
    // "abc" with suffix "pdf" gives "<current dir>/abc.pdf".
    QFileDialog dialog(this, caption, QDir::current().filePath(base + QLatin1Char('.') + suffix), filter);
    dialog.setObjectName(QLatin1String(objectName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The default suffix is added when the user types a name without one.
    dialog.setDefaultSuffix(suffix);
    // An empty string means cancelled, or no file was chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void TfrxPreviewForm::onSave()
{
    const QString fileName =
        askFileName("SaveDialog", QStringLiteral("保存报表"), QStringLiteral("prx"), kPreparedFilter);
    if (!fileName.isEmpty())
        savePreparedReport(fileName);
}

void TfrxPreviewForm::onExportPdf()
{
    const QString fileName =
        askFileName("ExportPdfDialog", QStringLiteral("导出 PDF"), QStringLiteral("pdf"), kPdfFilter);
    if (fileName.isEmpty())
        return;
    exportToPdf(fileName);
    // The message is reached only after the export succeeded; an Exception from the export skips
    // it.
    MessageBox::showMessage(QStringLiteral("PDF 文件已保存到：\n%1")
                                .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath())),
                            this);
}

void TfrxPreviewForm::onFind()
{
    findNext(FindEdit->text());
}
