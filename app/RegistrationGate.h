#pragma once

#include <QDateTime>

class QWidget;
class TIdSNTP;

// Closes the main window's register action once the registration deadline has passed.
class RegistrationGate
{
public:
    // At or after the deadline: hides and disables button1 (register), enables button2.
    // Before it: enables both and leaves button1's visibility alone, so a hidden action
    // stays hidden for the rest of the run.
    static void apply(QWidget* button1, QWidget* button2, const QDateTime& t);

    // The time server's time when it could set the computer's clock (the empty value if
    // the second exchange got no valid reply), otherwise the local clock. Errors of the
    // exchanges propagate.
    static QDateTime trustedTime(TIdSNTP& sntp);
};
