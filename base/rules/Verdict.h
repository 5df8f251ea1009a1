#pragma once

#include <QString>
#include <QStringList>

#include <string_view>

// The talent-test verdict (column ceshihege): 合格 is a pass, which opens the candidate's score
// entry; 不合格 a fail; empty not judged yet. The office sets nothing else, but a verdict is judged
// by one rule wherever it is read (client, console, server), so that all three agree on any text.
namespace Verdict {

QString passed(); // "合格"
QString failed(); // "不合格"
// What the office may set, in the order its lists offer them: not judged (empty), 合格, 不合格.
QStringList choices();

// The one trimming rule: Unicode white space (the ideographic space U+3000, the no-break space,
// tabs and line ends included) and control characters come off both ends. Format characters such
// as the zero-width space U+200B are neither, and stay.
QString trimmed(QStringView verdict);
bool isPassed(QStringView verdict);
bool isPassed(std::string_view utf8);

} // namespace Verdict
