/*
 * Turns a given time into the main window's button states, and chooses that time from the time
 * server when it synchronises.
 */
#include "app/RegistrationGate.h"

#include "base/core/Clock.h"
#include "data/AdmissionCalendar.h"
#include "platform/sntp/TIdSNTP.h"

#include <QWidget>

void RegistrationGate::apply(QWidget* button1, QWidget* button2, const QDateTime& t)
{
    if (AdmissionCalendar::registrationClosed(t)) {
        button1->setVisible(false);
        button1->setEnabled(false);
        button2->setEnabled(true);
    } else {
        button1->setEnabled(true);
        button2->setEnabled(true);
    }
}

QDateTime RegistrationGate::trustedTime(TIdSNTP& sntp)
{
    // When the sync fails, the local clock stands in, so the gate is still applied.
    if (sntp.SyncTime())
        return sntp.DateTime();
    return Clock::currentDateTime();
}
