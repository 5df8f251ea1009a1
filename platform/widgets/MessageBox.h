#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// Every message the program shows goes through here: a plain box with one OK button,
// captioned with the application's title. Tests switch on capture, so nothing modal
// opens and each message is recorded instead; a question is then answered from what the
// test queued.
class MessageBox
{
public:
    enum Kind
    {
        Message,
        Error,
        Question
    };

    struct Shown
    {
        Kind kind;
        QString caption;
        QString text;
    };

    static void showMessage(const QString& text, QWidget* parent = nullptr);
    static void showError(const QString& text, QWidget* parent = nullptr);
    // A question with OK and Cancel, Cancel the default; true when confirmed. Under capture the
    // next queued answer, or Cancel when none is queued.
    static bool confirm(const QString& text, QWidget* parent = nullptr);
    // A question with a button per choice and Cancel (the default): the index of the choice, or -1.
    // Under capture the next queued choice (answerNextChoice), or -1 when none is queued.
    static int choose(const QString& text, const QStringList& choices, QWidget* parent = nullptr);

    // The caption of every box: the title a program set, else the executable's name without
    // extension, lower case after its first character.
    static QString applicationTitle();
    static void setApplicationTitle(const QString& title);

    static void startCapture();
    static void stopCapture();
    static bool isCapturing();
    static QList<Shown> takeCaptured();
    static void answerNext(bool confirmed);
    static void answerNextChoice(int choice);

private:
    static void show(Kind kind, const QString& text, QWidget* parent);
};
