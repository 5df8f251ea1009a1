/*
 * Shows the program's message, error and question boxes through QMessageBox, each captioned with
 * applicationTitle. One capture flag, shared by every entry point, switches them to recording.
 * Each call then appends a Shown record, and confirm and choose take answers from their own queues
 * of booleans and indices instead of opening a modal box. startCapture and stopCapture both reset
 * the record and both queues.
 */
#include "platform/widgets/MessageBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {
bool s_capturing = false;
QList<MessageBox::Shown> s_captured;
QList<bool> s_answers;
QList<int> s_choices;
QString s_title;
} // namespace

void MessageBox::setApplicationTitle(const QString& title)
{
    s_title = title;
}

int MessageBox::choose(const QString& text, const QStringList& choices, QWidget* parent)
{
    const QString caption = applicationTitle();
    if (s_capturing) {
        s_captured.append({Question, caption, text});
        // Both choose and confirm record the kind Question; a queued index is returned as given,
        // without checking it against choices.
        return s_choices.isEmpty() ? -1 : s_choices.takeFirst();
    }
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("choiceBox"));
    QList<QAbstractButton*> buttons;
    for (const QString& choice : choices)
        buttons << box.addButton(choice, QMessageBox::AcceptRole);
    // Worded here: the box's own Cancel would read in English without the toolkit's translations.
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Only the choice buttons are in the list, so Cancel or Escape finds no match and indexOf
    // gives -1; the first choice gives 0.
    return int(buttons.indexOf(box.clickedButton()));
}

void MessageBox::answerNextChoice(int choice)
{
    s_choices.append(choice);
}

QString MessageBox::applicationTitle()
{
    if (!s_title.isEmpty())
        return s_title;
    const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (base.isEmpty())
        return base;
    // Keeps the first character and lowers the rest: an executable named ABC.exe gives Abc.
    return base.left(1) + base.mid(1).toLower();
}

void MessageBox::showMessage(const QString& text, QWidget* parent)
{
    show(Message, text, parent);
}

void MessageBox::showError(const QString& text, QWidget* parent)
{
    show(Error, text, parent);
}

bool MessageBox::confirm(const QString& text, QWidget* parent)
{
    const QString caption = applicationTitle();
    if (s_capturing) {
        s_captured.append({Question, caption, text});
        // An empty queue answers false, just as Cancel would.
        return !s_answers.isEmpty() && s_answers.takeFirst();
    }
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("questionBox"));
    box.setDefaultButton(QMessageBox::Cancel);
    // Any way of closing the box other than Ok counts as not confirmed.
    return box.exec() == QMessageBox::Ok;
}

void MessageBox::show(Kind kind, const QString& text, QWidget* parent)
{
    const QString caption = applicationTitle();
    if (s_capturing) {
        s_captured.append({kind, caption, text});
        return;
    }
    QMessageBox box(kind == Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok, parent);
    box.setObjectName(kind == Error ? QStringLiteral("errorBox") : QStringLiteral("messageBox"));
    box.exec();
}

void MessageBox::startCapture()
{
    s_capturing = true;
    s_captured.clear();
    s_answers.clear();
    s_choices.clear();
}

void MessageBox::stopCapture()
{
    s_capturing = false;
    s_captured.clear();
    s_answers.clear();
    s_choices.clear();
}

void MessageBox::answerNext(bool confirmed)
{
    s_answers.append(confirmed);
}

bool MessageBox::isCapturing()
{
    return s_capturing;
}

QList<MessageBox::Shown> MessageBox::takeCaptured()
{
    // Returns the records and empties the list, leaving both answer queues as they are.
    return std::exchange(s_captured, {});
}
