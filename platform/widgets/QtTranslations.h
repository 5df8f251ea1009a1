#pragma once

// Qt's own words (the OK of every message box, the buttons of file dialogs, edit menus) in
// Simplified Chinese like the rest of the program. Call once the application object exists.
namespace QtTranslations {
void install();
}
