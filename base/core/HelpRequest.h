#pragma once

#include <QString>

// The desktop programs take nothing from their command line, with one exception for whoever
// types `PROGRAM --help` (or -h) in a terminal: the usage, on stdout, instead of a window.
namespace HelpRequest {
// True, after printing usage, when the one argument is --help or -h; any other command line is
// left alone for the program to ignore.
bool answer(int argc, char* argv[], const QString& usage);
} // namespace HelpRequest
