#include "platform/widgets/MessageBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace {
bool s_capturing = false;
QList<MessageBox::Shown> s_captured;
QList<bool> s_answers;
} // namespace

QString MessageBox::applicationTitle()
{
    const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (base.isEmpty())
        return base;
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
        return !s_answers.isEmpty() && s_answers.takeFirst();
    }
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("questionBox"));
    box.setDefaultButton(QMessageBox::Cancel);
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
}

void MessageBox::stopCapture()
{
    s_capturing = false;
    s_captured.clear();
    s_answers.clear();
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
    return std::exchange(s_captured, {});
}
