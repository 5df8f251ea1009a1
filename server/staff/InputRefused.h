#pragma once

#include "base/core/Exception.h"

#include <QString>

#include <vector>

// A problem of a staff operation's input: the file, the line when there is one, and why.
struct InputProblem
{
    QString file;
    int line = 0; // 0: the file as a whole
    QString message;

    // "FILE:LINE：why", or "FILE：why"
    QString text() const
    {
        return line > 0 ? QStringLiteral("%1:%2：%3").arg(file).arg(line).arg(message)
                        : QStringLiteral("%1：%2").arg(file, message);
    }
};

// Bad input refused as a whole: nothing was written. The message lists the problems as text.
class InputRefused : public Exception
{
public:
    InputRefused(QString message, std::vector<InputProblem> problems, int count)
        : Exception(std::move(message)), m_problems(std::move(problems)), m_count(count)
    {
    }
    const std::vector<InputProblem>& problems() const { return m_problems; }
    int count() const { return m_count; } // may be more than problems() holds

private:
    std::vector<InputProblem> m_problems;
    int m_count;
};
