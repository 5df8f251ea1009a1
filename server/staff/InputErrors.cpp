#include "staff/InputErrors.h"

#include "Exception.h"

namespace {
constexpr int Shown = 100;
}

void InputErrors::add(const QString& where, const QString& why)
{
    if (++m_count <= Shown)
        m_lines.append(QStringLiteral("%1：%2").arg(where, why));
}

void InputErrors::add(const QString& fileName, int line, const QString& why)
{
    add(QStringLiteral("%1:%2").arg(fileName).arg(line), why);
}

void InputErrors::throwIfAny() const
{
    if (m_count == 0)
        return;
    QString message =
        QStringLiteral("发现 %1 处错误，没有写入任何内容：\n").arg(m_count) + m_lines.join(QLatin1Char('\n'));
    if (m_count > Shown)
        message += QStringLiteral("\n……另有 %1 处错误未列出").arg(m_count - Shown);
    throw Exception(message);
}

void InputErrors::fail(const QString& where, const QString& why)
{
    InputErrors errors;
    errors.add(where, why);
    errors.throwIfAny();
    throw Exception(why); // not reached: there is one error
}
