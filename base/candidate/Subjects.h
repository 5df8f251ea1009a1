#pragma once

#include <QStringList>

// The talent-test subjects, in the one order the registration form lists them. A registration
// stores the text as listed, trailing spaces included.
namespace Subjects {

// By index as the registration form offers them: the first is empty (no subject chosen), two
// keep the trailing spaces they are stored with.
QStringList entries();
// The subjects themselves, without the empty entry, in the same order.
QStringList subjects();

} // namespace Subjects
