#pragma once

// The console's start-up: the application object, Qt's words in Chinese, the fonts, the sign-in
// dialog and then the main window, until it closes.
namespace StaffStartup {
// The entry. Whatever fails is shown in the error box; the result is 0 once the window has
// closed, 1 when nobody signed in.
int main(int argc, char* argv[]);
} // namespace StaffStartup
