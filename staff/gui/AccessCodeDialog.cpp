/*
 * Builds a two-page QStackedWidget: page 0 asks whether to issue a new code, and page 1 shows the
 * code once with a note and a print button. issue() gets the code from StaffClient, keeps the
 * returned IssuedCode in m_issued, moves to page 1 and emits issued with the server's candidate.
 * printSlip and drawSlip read only m_issued, so the slip can be printed again while the dialog
 * stays open. A server refusal becomes an Exception whose text comes from RefusalText.
 */
#include "staff/gui/AccessCodeDialog.h"

#include "base/core/Exception.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/WaitCursor.h"
#include "staff/core/StaffRefusal.h"
#include "staff/gui/PrinterDialog.h"
#include "staff/gui/RefusalText.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
QPushButton* button(const char* name, const QString& caption, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// Name and exam ticket number, in the same form for the question and the note.
QString who(const Candidate& c)
{
    return QStringLiteral("%1（中考准考证号 %2）")
        .arg(c.value(CandidateField::StudentName), c.value(CandidateField::KH));
}
} // namespace

AccessCodeDialog::AccessCodeDialog(StaffClient& client, const Candidate& candidate, QWidget* parent)
    : QDialog(parent), m_client(client), m_candidate(candidate), m_steps(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("AccessCodeDialog"));
    setWindowTitle(QStringLiteral("发放查询码"));

    auto* ask = new QWidget(m_steps);
    questionLabel = new QLabel(
        QStringLiteral("为 %1 发放新的网上报名查询码？\n\n请先核对考生本人的身份证和中考准考证。"
                       "发放后，原来的查询码立即失效，考生在网上的登录也随之结束。")
            .arg(who(candidate)),
        ask);
    questionLabel->setObjectName(QStringLiteral("questionLabel"));
    questionLabel->setWordWrap(true);
    issueButton = button("issueButton", QStringLiteral("发放"), ask);
    cancelButton = button("cancelButton", QStringLiteral("取消"), ask);
    auto* askButtons = new QHBoxLayout;
    askButtons->addStretch();
    askButtons->addWidget(issueButton);
    askButtons->addWidget(cancelButton);
    auto* askLayout = new QVBoxLayout(ask);
    askLayout->addWidget(questionLabel);
    askLayout->addLayout(askButtons);

    // Added second to m_steps, so it is the page at index 1 that issue() switches to.
    auto* show = new QWidget(m_steps);
    codeLabel = new QLabel(show);
    codeLabel->setObjectName(QStringLiteral("codeLabel"));
    codeLabel->setAlignment(Qt::AlignCenter);
    // The code is selectable so it can be copied; its font is 2.4 times the label's point size,
    // bold, with 3 pixels between characters.
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = codeLabel->font();
    big.setPointSizeF(big.pointSizeF() * 2.4);
    big.setBold(true);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    codeLabel->setFont(big);
    noteLabel = new QLabel(show);
    noteLabel->setObjectName(QStringLiteral("noteLabel"));
    noteLabel->setWordWrap(true);
    printButton = button("printButton", QStringLiteral("打印查询码单…"), show);
    closeButton = button("closeButton", QStringLiteral("关闭"), show);
    auto* showButtons = new QHBoxLayout;
    showButtons->addStretch();
    showButtons->addWidget(printButton);
    showButtons->addWidget(closeButton);
    auto* showLayout = new QVBoxLayout(show);
    showLayout->addWidget(codeLabel);
    showLayout->addWidget(noteLabel);
    showLayout->addLayout(showButtons);

    // The order of addWidget fixes the indices: ask is 0 and shown first, show is 1.
    m_steps->addWidget(ask);
    m_steps->addWidget(show);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_steps);
    resize(460, 220);

    EventDispatcher::connect(issueButton, &QPushButton::clicked, this, [this] { issue(); });
    // Cancel rejects without any request to the server, so the old code stays valid.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    EventDispatcher::connect(printButton, &QPushButton::clicked, this, [this] { printSlip(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

void AccessCodeDialog::issue()
{
    // The WaitCursor lives only inside the try block, so it is gone before a refusal is turned
    // into a message.
    try {
        const WaitCursor wait;
        m_issued = m_client.issueAccessCode(m_candidate.id);
    } catch (const StaffRefusal& refusal) {
        // Only a StaffRefusal is reworded; other exceptions pass through unchanged. Either way the
        // dialog stays on the question page, because nothing below has run.
        throw Exception(RefusalText::of(QStringLiteral("查询码没有发放"), refusal));
    }
    // The server's copy of the candidate replaces the one passed in, so the note, the slip and
    // issued() all use the returned record.
    m_candidate = m_issued.candidate;
    codeLabel->setText(m_issued.code);
    noteLabel->setText(QStringLiteral("这是 %1 的新查询码，只显示这一次。请打印查询码单交给考生，或让考生抄下；"
                                      "考生用中考准考证号和查询码登录网上报名。")
                           .arg(who(m_candidate)));
    m_steps->setCurrentIndex(1);
    // With focus on Close, Enter closes the dialog rather than printing.
    closeButton->setFocus();
    emit issued(m_candidate);
}

void AccessCodeDialog::printSlip()
{
    // High resolution on A5; if the printer dialog is declined, nothing is drawn.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A5));
    printer.setDocName(QStringLiteral("查询码单"));
    if (!PrinterDialog::ask(printer, this))
        return;
    drawSlip(printer, m_issued);
}

void AccessCodeDialog::drawSlip(QPagedPaintDevice& device, const StaffClient::IssuedCode& issued)
{
    QPainter p(&device);
    // A painter that could not begin on the device raises instead of producing an empty page.
    if (!p.isActive())
        throw Exception(QStringLiteral("无法打印查询码单。"));
    const QRect page = p.viewport();
    // Everything is placed in units of one fortieth of the page height. A viewport 8000 pixels
    // high gives unit 200, so the title sits at y = 400 and the code's font is 600 pixels.
    const int unit = page.height() / 40;
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // Each line is a box inset two units from either side and 1.6 times its font size tall, with
    // the text vertically centred. The shared font is reset on every call.
    const auto line = [&](int top, double size, bool bold, const QString& text, Qt::Alignment align,
                          const QString& family = QStringLiteral("Noto Sans CJK SC")) {
        font.setFamily(family);
        font.setPixelSize(int(unit * size));
        font.setBold(bold);
        p.setFont(font);
        p.drawText(QRect(page.left() + unit * 2, top, page.width() - unit * 4, int(unit * size * 1.6)),
                   align | Qt::AlignVCenter, text);
    };
    const Candidate& c = issued.candidate;
    line(unit * 2, 1.4, true, QStringLiteral("霁川中学特长生网上报名 查询码单"), Qt::AlignHCenter);
    line(unit * 6, 1.0, false, QStringLiteral("姓名：%1").arg(c.value(CandidateField::StudentName)), Qt::AlignLeft);
    line(unit * 8, 1.0, false, QStringLiteral("中考准考证号：%1").arg(c.value(CandidateField::KH)), Qt::AlignLeft);
    line(unit * 12, 1.0, false, QStringLiteral("查询码"), Qt::AlignHCenter);
    // A monospaced Latin face: every character of the code as wide as the next, none mistaken.
    line(unit * 14, 3.0, true, issued.code, Qt::AlignHCenter, QStringLiteral("Liberation Mono"));
    // The code's box starts at 14 units and is 3 × 1.6 = 4.8 units tall, ending at 18.8, just
    // above this line at 20. The issue time is converted to local time before formatting.
    line(unit * 20, 0.8, false,
         QStringLiteral("发放时间：%1").arg(issued.issuedAt.toLocalTime().toString(QStringLiteral("yyyy年M月d日 HH:mm"))),
         Qt::AlignLeft);
    line(unit * 23, 0.8, false, QStringLiteral("用中考准考证号和查询码登录网上报名。查询码不区分大小写。"), Qt::AlignLeft);
    line(unit * 25, 0.8, false, QStringLiteral("请妥善保管，不要告诉他人。原来的查询码已经失效。"), Qt::AlignLeft);
}
