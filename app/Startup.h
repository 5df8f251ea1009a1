#pragma once

#include <QString>

#include <functional>

// The program's start-up: the application object, the style, the four top-level objects in
// their fixed order, then the message loop until the main window closes.
class Startup
{
public:
    enum class Step
    {
        Style,
        Form3,
        Form1,
        ClientModule1,
        Form2,
        MessageLoop
    };

    static inline const QString StyleName = QStringLiteral("Amethyst Kamri");

    // The entry. Whatever fails is shown in the error box; the result is always 0.
    static int main(int argc, char* argv[]);
    // Everything after the application object, on the one that exists; returns when Form3 has
    // closed and the four objects are gone.
    static int run();

    // Called just before each step, for tests; it may throw to fail that step.
    static void setStepObserver(std::function<void(Step)> observer);
};
