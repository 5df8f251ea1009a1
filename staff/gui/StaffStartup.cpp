#include "StaffStartup.h"

#include "EventDispatcher.h"
#include "FontSetup.h"
#include "QtTranslations.h"
#include "SignInDialog.h"
#include "StaffClient.h"
#include "StaffSettings.h"
#include "StaffWindow.h"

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
