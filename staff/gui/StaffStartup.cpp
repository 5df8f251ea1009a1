/*
 * Starts the console. A help request is answered with the usage text, which names the settings
 * file, and main returns 0. Otherwise it creates the QApplication and, inside
 * EventDispatcher::run, installs translations and fonts, loads the settings and runs the sign-in
 * dialog. Only after an accepted sign-in does it show the main window, sized from the settings,
 * and run the event loop. When the loop returns, it saves the window's size.
 */
#include "staff/gui/StaffStartup.h"

#include "base/core/HelpRequest.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/QtTranslations.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffSettings.h"
#include "staff/gui/SignInDialog.h"
#include "staff/gui/StaffWindow.h"

#include <QApplication>
#include <QDir>

#include <memory>

namespace StaffStartup {

int main(int argc, char* argv[])
{
    if (HelpRequest::answer(
            argc, argv,
            QStringLiteral("用法：talentreg-staff\n"
                           "霁川中学特长生报名系统的管理端：考生名单、考生卡片、导入测试结果和照片、导出、"
                           "打印准考证和考场签到表、考试日程。\n"
                           "除 --help 外，它不读取命令行参数。应用服务器的地址和证书在设置文件\n"
                           "  %1\n"
                           "中；教职员账号和密码每次启动时输入，不保存。见 talentreg-staff(1)。")
                .arg(QDir::toNativeSeparators(StaffSettings::defaultFileName()))))
        return 0;
    // Otherwise the program takes nothing from its command line: Qt is shown the program's name alone.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    // status stays 1 when sign-in is cancelled, or when the run ends before the window's event
    // loop has returned.
    int status = 1;
    EventDispatcher::run([&status] {
        QtTranslations::install();
        FontSetup::install();
        StaffSettings settings;
        SignInDialog signIn(settings);
        if (signIn.exec() != QDialog::Accepted)
            return;
        // The signed-in client passes to the window, which owns it from here on.
        StaffWindow window(signIn.takeClient(), signIn.account());
        window.restoreSize(settings);
        window.show();
        // This blocks until the application quits. saveSize then records the window's final
        // geometry while settings is still alive.
        QApplication::exec();
        window.saveSize(settings);
        status = 0;
    });
    return status;
}

} // namespace StaffStartup
