#pragma once

#include "server/staff/InputRefused.h"

#include <QString>

#include <vector>

// The problems found in a staff operation's input, each naming its file and line, reported
// together so that one run shows everything to fix. Nothing is written while there are any.
class InputErrors
{
public:
    // How many are kept unless told otherwise; the count goes on.
    static constexpr int Kept = 10000;
    // How many a message lists.
    static constexpr int Shown = 100;

    explicit InputErrors(int kept = Kept) : m_kept(kept) {}

    void add(const QString& file, const QString& why);
    void add(const QString& file, int line, const QString& why);
    bool isEmpty() const { return m_count == 0; }
    int count() const { return m_count; }
    const std::vector<InputProblem>& problems() const { return m_problems; }
    // In the order of the lines, when they were found in several passes (one file).
    void sortByLine();
    // "发现 N 处错误，没有写入任何内容：" and the first Shown problems as text.
    QString message() const;
    // Throws InputRefused with them.
    void throwIfAny() const;
    // A problem that ends the reading at once.
    [[noreturn]] static void fail(const QString& file, int line, const QString& why);

private:
    std::vector<InputProblem> m_problems;
    int m_kept;
    int m_count = 0;
};
