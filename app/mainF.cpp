#include "app/mainF.h"

#include "app/InstructionTexts.h"
#include "app/RegistrationGate.h"
#include "base/core/Clock.h"
#include "data/AdmissionCalendar.h"
#include "forms/Client.h"
#include "forms/Print1.h"
#include "platform/sntp/TIdSNTP.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/FormFrame.h"
#include "platform/widgets/SystemColors.h"

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTimer>

TForm3* Form3 = nullptr;

namespace {
// Tahoma's line spacing at 13 px, and the small inner margins of a text box.
constexpr int MemoLineHeight = 16;
constexpr int MemoMarginX = 2;
constexpr int MemoMarginY = 1;

void setLines(QTextEdit* memo, const QStringList& lines)
{
    memo->setPlainText(lines.join(QLatin1Char('\n')));

    // The blocks are laid out to fit their lines: Han text from the fallback face would
    // otherwise widen every line to that face's spacing and push the last lines out of sight.
    QTextFrameFormat frame = memo->document()->rootFrame()->frameFormat();
    frame.setMargin(0);
    frame.setTopMargin(MemoMarginY);
    frame.setBottomMargin(MemoMarginY);
    frame.setLeftMargin(MemoMarginX);
    frame.setRightMargin(MemoMarginX);
    memo->document()->rootFrame()->setFrameFormat(frame);
    QTextBlockFormat block;
    block.setLineHeight(MemoLineHeight, QTextBlockFormat::FixedHeight);
    QTextCursor all(memo->document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(block);
}
} // namespace

TForm3::TForm3(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("霁川中学特长生报名系统"));
    ClientArea = FormFrame::setUp(this, FormFrame::Kind::MainWindow, QSize(570, 445));

    Button1 = new QPushButton(QStringLiteral("考生报名"), ClientArea);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(136, 112, 75, 45);

    Button2 = new QPushButton(QStringLiteral(" 查询  打印 "), ClientArea);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(320, 112, 113, 45);
    Button2->setToolTip(InstructionTexts::lookupHint(AdmissionCalendar::dates()));

    StaticText1 = new QLabel(QStringLiteral("霁川中学特长生报名系统"), ClientArea);
    StaticText1->setObjectName(QStringLiteral("StaticText1"));
    StaticText1->setGeometry(56, 40, 466, 44);
    StaticText1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    StaticText1->setFont(FontSetup::tahoma(33));
    StaticText1->setTextFormat(Qt::PlainText);

    Memo1 = createMemo("Memo1", QRect(40, 163, 497, 166), QColor(255, 251, 240), QColor(128, 0, 0), false,
                       InstructionTexts::rules(AdmissionCalendar::dates()));
    Memo2 = createMemo("Memo2", QRect(40, 367, 497, 70), SystemColors::window(), QColor(0, 0, 0), true,
                       {
                           QStringLiteral("特别提醒："),
                           QStringLiteral("        中考成绩公布后，请专业合格的考生第一时间登录我校特长生报"),
                           QStringLiteral("名系统，如实添加中考成绩，等待录取。不如实添加中考成绩的考生"),
                           QStringLiteral("视为自动放弃资格。"),
                       });
    Memo3 = createMemo("Memo3", QRect(40, 328, 497, 41), SystemColors::btnFace(), QColor(255, 0, 0), true,
                       {
                           QStringLiteral("   6.请考生认真填写各项信息，保存成功后不再允许修改。因信息错"),
                           QStringLiteral("误导致的各种后果，由考生本人负责。"),
                       });

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, StaticText1);
    setTabOrder(StaticText1, Memo1);
    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, Memo3);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000000);

    // Host, port, timeout and whether the clock may be set come from the settings.
    IdSNTP1 = new TIdSNTP(this);
    IdSNTP1->setObjectName(QStringLiteral("IdSNTP1"));

    EventDispatcher::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    EventDispatcher::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    EventDispatcher::connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();
}

QTextEdit* TForm3::createMemo(const char* name, const QRect& geometry, const QColor& background,
                              const QColor& text, bool bold, const QStringList& lines)
{
    auto* memo = new QTextEdit(ClientArea);
    memo->setObjectName(QString::fromLatin1(name));
    memo->setGeometry(geometry);
    memo->setFont(FontSetup::tahoma(13, bold));
    QPalette palette = memo->palette();
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::Text, text);
    memo->setPalette(palette);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setLineWrapMode(QTextEdit::WidgetWidth);
    memo->setAcceptRichText(false);
    memo->setUndoRedoEnabled(false);
    // Tab moves on to the next control, as in any read-only text.
    memo->setTabChangesFocus(true);
    setLines(memo, lines);

    memo->setReadOnly(true);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return memo;
}

void TForm3::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show is the window coming back from being minimised, not being shown.
    if (!event->spontaneous())
        EventDispatcher::run([this] { FormShow(); });
}

void TForm3::showCalendar()
{
    // Only a change is written: rewriting the text would drop a selection the candidate made.
    const AdmissionDates dates = AdmissionCalendar::dates();
    const QString rules = InstructionTexts::rules(dates).join(QLatin1Char('\n'));
    if (Memo1->toPlainText() != rules)
        setLines(Memo1, rules.split(QLatin1Char('\n')));
    Button2->setToolTip(InstructionTexts::lookupHint(dates));
}

void TForm3::Button1Click()
{
    Form1->exec();
    // Each form opens the table afresh, and with it the calendar the server publishes.
    showCalendar();
}

void TForm3::Button2Click()
{
    Form2->exec();
    showCalendar();
}

void TForm3::FormShow()
{
    showCalendar();
    RegistrationGate::apply(Button1, Button2, Clock::currentDateTime());
}

void TForm3::Timer1Timer()
{
    showCalendar();
    RegistrationGate::apply(Button1, Button2, RegistrationGate::trustedTime(*IdSNTP1));
}
