/*
 * Collects input problems, storing at most m_kept of them while counting every one, and turns them
 * into one message or an InputRefused. fail() builds a one-problem collection and throws at once.
 */
#include "server/staff/InputErrors.h"

#include <algorithm>

void InputErrors::add(const QString& file, const QString& why)
{
    add(file, 0, why);
}

void InputErrors::add(const QString& file, int line, const QString& why)
{
    // The count rises past m_kept too, so the message and InputRefused give the true total: with
    // kept 10000 and 10005 adds, 10000 are stored and the count is 10005.
    if (++m_count <= m_kept)
        m_problems.push_back({file, line, why});
}

void InputErrors::sortByLine()
{
    std::stable_sort(m_problems.begin(), m_problems.end(),
                     [](const InputProblem& a, const InputProblem& b) { return a.line < b.line; });
}

QString InputErrors::message() const
{
    QString message = QStringLiteral("发现 %1 处错误，没有写入任何内容：").arg(m_count);
    for (std::size_t i = 0; i < m_problems.size() && i < std::size_t(Shown); ++i)
        message += QLatin1Char('\n') + m_problems[i].text();
    // The tail line counts what the list left out, e.g. 130 problems show 100 and say 30 more.
    if (m_count > Shown)
        message += QStringLiteral("\n……另有 %1 处错误未列出").arg(m_count - Shown);
    return message;
}

void InputErrors::throwIfAny() const
{
    if (m_count > 0)
        throw InputRefused(message(), m_problems, m_count);
}

void InputErrors::fail(const QString& file, int line, const QString& why)
{
    InputErrors errors;
    errors.add(file, line, why);
    throw InputRefused(errors.message(), errors.m_problems, 1);
}
