#pragma once

#include "base/core/Exception.h"
#include "staff/core/ImportProblem.h"

// The server refused a staff request (4xx or 5xx) and said why; nothing was written. An import
// refused by its rules also lists its problems, in the order of their lines.
class StaffRefusal : public Exception
{
public:
    StaffRefusal(int status, QString reason, QList<ImportProblem> problems = {}, int problemCount = 0)
        : Exception(std::move(reason)), m_status(status), m_problems(std::move(problems)),
          m_problemCount(qMax(problemCount, int(m_problems.size())))
    {
    }

    int status() const { return m_status; }
    const QList<ImportProblem>& problems() const { return m_problems; }
    // All the problems found; the server lists only so many.
    int problemCount() const { return m_problemCount; }

private:
    int m_status;
    QList<ImportProblem> m_problems;
    int m_problemCount;
};
