/*
 * Builds an editor for four admission dates. It loads the calendar in force from StaffClient when
 * constructed, and after each successful save or clear it redisplays what the server returns. The
 * edits and the source note therefore follow the server's answer, not what was typed. A refusal
 * becomes an Exception with a heading naming what did not happen.
 */
#include "staff/gui/CalendarDialog.h"

#include "base/core/Exception.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/WaitCursor.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffRefusal.h"
#include "staff/gui/RefusalText.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Every date edit gets one format down to the second, a calendar popup and local time.
QDateTimeEdit* timeEdit(const char* name, QWidget* parent)
{
    auto* edit = new QDateTimeEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edit->setCalendarPopup(true);
    edit->setTimeSpec(Qt::LocalTime);
    return edit;
}
} // namespace

CalendarDialog::CalendarDialog(StaffClient& client, QWidget* parent) : QDialog(parent), m_client(client)
{
    setObjectName(QStringLiteral("calendarDialog"));
    setWindowTitle(QStringLiteral("考试日程"));

    registrationDeadlineEdit = timeEdit("registrationDeadlineEdit", this);
    printStartEdit = timeEdit("printStartEdit", this);
    printEndEdit = timeEdit("printEndEdit", this);
    scoreStartEdit = timeEdit("scoreStartEdit", this);
    sourceLabel = new QLabel(this);
    sourceLabel->setObjectName(QStringLiteral("sourceLabel"));
    sourceLabel->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("报名截止（此时刻起不再接受报名）"), registrationDeadlineEdit);
    form->addRow(QStringLiteral("打印准考证开始"), printStartEdit);
    form->addRow(QStringLiteral("打印准考证结束（也是查看专业测试结果的日期）"), printEndEdit);
    form->addRow(QStringLiteral("添加中考成绩开始"), scoreStartEdit);

    auto* buttons = new QDialogButtonBox(this);
    saveButton = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::ApplyRole);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    clearButton = buttons->addButton(QStringLiteral("恢复为服务器设置"), QDialogButtonBox::ResetRole);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    closeButton = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    EventDispatcher::connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    EventDispatcher::connect(clearButton, &QPushButton::clicked, this, [this] { clearStored(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(sourceLabel);
    layout->addWidget(buttons);

    // The calendar is fetched while the dialog is built, so an exception from calendar() leaves
    // the constructor.
    const WaitCursor wait;
    showDates(m_client.calendar());
}

void CalendarDialog::showDates(const CalendarDates& dates)
{
    registrationDeadlineEdit->setDateTime(dates.registrationDeadline);
    printStartEdit->setDateTime(dates.printStart);
    printEndEdit->setDateTime(dates.printEnd);
    scoreStartEdit->setDateTime(dates.scoreStart);
    // dates.stored tells which source is in force; the note explains whether the database or each
    // server's own settings decide.
    sourceLabel->setText(
        dates.stored
            ? QStringLiteral("这份日程保存在数据库中：每台服务器按它执行，并把它发给考生电脑。")
            : QStringLiteral("数据库中没有日程：服务器按自己的设置文件执行，考生电脑使用程序内置的日期。"
                             "保存后，服务器和考生电脑都按这里的日期。"));
    // Only a stored calendar can be cleared.
    clearButton->setEnabled(dates.stored);
}

void CalendarDialog::save()
{
    // All four dates are sent every time, whether or not they were edited.
    CalendarDates dates;
    dates.registrationDeadline = registrationDeadlineEdit->dateTime();
    dates.printStart = printStartEdit->dateTime();
    dates.printEnd = printEndEdit->dateTime();
    dates.scoreStart = scoreStartEdit->dateTime();
    try {
        const WaitCursor wait;
        // The edits then show the dates as the server stored them, not as typed.
        showDates(m_client.storeCalendar(dates));
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("日程没有保存"), refusal));
    }
    // Reached only after the server accepted; a refusal throws above and skips this message.
    MessageBox::showMessage(QStringLiteral("日程已保存，服务器和考生电脑从下一次请求起按新的日期。"), this);
}

void CalendarDialog::clearStored()
{
    // Declining the confirmation returns before anything reaches the server.
    if (!MessageBox::confirm(QStringLiteral("删除数据库中的日程，恢复为服务器设置文件中的日期吗？"
                                            "考生电脑将改用程序内置的日期。"),
                             this))
        return;
    try {
        const WaitCursor wait;
        // The edits and the note then show whatever calendar the server reports after clearing.
        showDates(m_client.clearCalendar());
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("日程没有恢复"), refusal));
    }
}
