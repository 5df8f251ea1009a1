#include "server/staff/StaffLog.h"

#include "server/staff/StaffActor.h"

#include <cstdio>

namespace StaffLog {

void write(const StaffActor& actor, const QString& what)
{
    QString line =
        QStringLiteral("talentreg-server：账号 %1（%2）%3")
            .arg(QString::fromStdString(actor.account),
                 actor.peer == "local" ? QStringLiteral("本机")
                                       : QStringLiteral("来自 %1").arg(QString::fromStdString(actor.peer)),
                 what);
    // A file name comes from the client: it must not be able to start a line of its own.
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fflush(stderr);
}

} // namespace StaffLog
