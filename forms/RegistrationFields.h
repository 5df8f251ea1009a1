#pragma once

#include <QString>
#include <QStringList>

// What a registration's entries accept: the masks of the exam and identity numbers and the list
// of talent-test subjects. The registration form and the staff console's card edit with these,
// so a correction holds what a registration would.
namespace RegistrationFields {

inline const QString ExamNumberMask = QStringLiteral("000000000000;1; ");
inline constexpr int ExamNumberWidth = 12;
inline const QString IdentityNumberMask = QStringLiteral("00000000000000000>a<;1; ");
inline constexpr int IdentityNumberWidth = 18;

// By index; the first is empty, two keep the trailing spaces they are stored with.
inline QStringList subjects()
{
    return {
        QString(),
        QStringLiteral("男篮"),
        QStringLiteral("女排"),
        QStringLiteral("健美操"),
        QStringLiteral("乒乓球"),
        QStringLiteral("声乐"),
        QStringLiteral("器乐        "),
        QStringLiteral("民族舞蹈"),
        QStringLiteral("素描        "),
        QStringLiteral("国画"),
        QStringLiteral("播音主持"),
    };
}

} // namespace RegistrationFields
