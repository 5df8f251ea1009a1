#include "staff/gui/StaffStartup.h"

#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/QtTranslations.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffSettings.h"
#include "staff/gui/SignInDialog.h"
#include "staff/gui/StaffWindow.h"

#include <QApplication>

#include <memory>

namespace StaffStartup {

int main(int argc, char* argv[])
{
    // The program takes nothing from its command line: Qt is shown the program's name alone.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    int status = 1;
    EventDispatcher::run([&status] {
        QtTranslations::install();
        FontSetup::install();
        StaffSettings settings;
        SignInDialog signIn(settings);
        if (signIn.exec() != QDialog::Accepted)
            return;
        StaffWindow window(signIn.takeClient(), signIn.account());
        window.show();
        QApplication::exec();
        status = 0;
    });
    return status;
}

} // namespace StaffStartup
