#pragma once

#include <QString>

#include <array>

// Stored verdicts and whether each is the pass, for the client, the console and the server to be
// held to the same answers. The answers are written out here, not computed by the rule under test.
struct VerdictCase
{
    const char* name;
    QString verdict; // null: no verdict stored
    bool passed;
};

inline const std::array<VerdictCase, 13> VerdictCases = {{
    {"合格", QStringLiteral("合格"), true},
    {"ASCII spaces around", QStringLiteral("  合格 "), true},
    {"tabs around", QStringLiteral("\t合格\t"), true},
    {"ideographic space after", QStringLiteral("合格\u3000"), true},
    {"no-break space before", QStringLiteral("\u00a0合格"), true},
    {"line end after", QStringLiteral("合格\r\n"), true},
    {"control character after", QStringLiteral("合格\u007f"), true},
    // A format character, not white space: such a verdict came from outside the office's lists.
    {"zero-width space after", QStringLiteral("合格\u200b"), false},
    {"space inside", QStringLiteral("合 格"), false},
    {"不合格", QStringLiteral("不合格"), false},
    {"empty", QStringLiteral(""), false},
    {"not judged (null)", QString(), false},
    {"通过", QStringLiteral("通过"), false},
}};
