#pragma once

#include <QString>

#include <functional>

class QWidget;

// Long work (an import the server checks line by line, the photos of a room, a PDF of many pages)
// on a thread of its own, behind a progress dialog. The windows take no input meanwhile, so
// nothing else reaches the server before the work is done.
class BackgroundWork
{
public:
    // How far the work has come; callable from the work's thread. Without a call the dialog
    // shows that it is busy.
    using Progress = std::function<void(int done, int total)>;

    // Returns once the work is done and raises what it raised.
    static void run(QWidget* parent, const QString& label, const std::function<void(const Progress&)>& work);
    // Whether some work is under way: the client is the work's until it is done, so a timer
    // (the list's revision check) leaves it alone meanwhile.
    static bool isRunning();
};
