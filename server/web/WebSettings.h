#pragma once

#include "server/security/LoginThrottle.h"

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

// The candidate web front's settings ([web] of the server's settings file; docs/server.md).
struct WebSettings
{
    bool enabled = false;
    QString listen = QStringLiteral("127.0.0.1");
    quint16 port = 8443;
    QString certificateFile; // both empty: a self-signed pair of the server's own
    QString keyFile;
    // How a candidate reaches the admission office, on the pages and the receipt.
    QString officeContact;
    qint64 idleMs = 30 * 60 * 1000;
    qint64 absoluteMs = 8 * 60 * 60 * 1000;
    // Sign-ins per address: loose, since a school's computer room is one address.
    LoginThrottle::Policy signInPerAddress{30, 10 * 60 * 1000, 10 * 60 * 1000};
    // Sign-ins per exam number from any address: a wait, never a lock-out.
    LoginThrottle::Policy signInPerExamNumber{5, 15 * 60 * 1000, 15 * 60 * 1000};
    // Registrations per address and hour, and the school's own rooms that are not counted.
    int registrationsPerHour = 20;
    QList<QPair<QHostAddress, int>> unthrottledNetworks;
    // Proxies whose X-Forwarded-For names the candidate's address (nginx in front of the servers).
    QList<QPair<QHostAddress, int>> trustedProxies;
    // This server's name among several behind one proxy, sent in X-Talentreg-Instance; empty: none.
    QString instanceName;
    // Tickets and receipts drawn at once; more are answered 503 with Retry-After, so a rush on the
    // first print day leaves the threads to registrations, the school's computers and the staff.
    int maxRenders = 4;
    // Candidates send their own photo (registration and 我的报名, until the deadline); off, the
    // office imports the photos.
    bool candidatePhotos = false;
};
