#pragma once

#include <QString>
#include <QStringList>

// The problems found in a staff command's input, each naming its file and line, reported
// together so that one run shows everything to fix. Nothing is written while there are any.
class InputErrors
{
public:
    void add(const QString& where, const QString& why);
    void add(const QString& fileName, int line, const QString& why);
    bool isEmpty() const { return m_lines.isEmpty(); }
    // Throws Exception listing them (the first hundred), saying that nothing was written.
    void throwIfAny() const;
    // A problem that ends the reading at once.
    [[noreturn]] static void fail(const QString& where, const QString& why);

private:
    QStringList m_lines;
    int m_count = 0;
};
