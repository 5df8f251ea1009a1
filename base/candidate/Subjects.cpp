/*
 * Supplies the subject lists: entries() is subjects() with an empty entry put first, so index 0
 * means no subject and index i+1 is subjects()[i].
 */
#include "base/candidate/Subjects.h"

namespace Subjects {

QStringList entries()
{
    return QStringList{QString()} + subjects();
}

QStringList subjects()
{
    return {
        QStringLiteral("男篮"),     QStringLiteral("女排"),         QStringLiteral("健美操"),
        QStringLiteral("乒乓球"),   QStringLiteral("声乐"),         QStringLiteral("器乐        "),
        QStringLiteral("民族舞蹈"), QStringLiteral("素描        "), QStringLiteral("国画"),
        QStringLiteral("播音主持"),
    };
}

} // namespace Subjects
