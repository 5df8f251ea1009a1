/*
 * Wraps QFileDialog for the program's open and save dialogs, and all three public calls go through
 * run. A file-level answering flag turns run away from the real dialog. While it is set, each call
 * appends its Asked record and takes the next queued answer, so tests drive dialogs with
 * startAnswering, answerNext and takeAsked. Starting and stopping both empty the two queues.
 */
#include "platform/widgets/FileDialogs.h"

#include <QDir>
#include <QFileDialog>

#include <utility>

namespace {
bool s_answering = false;
QList<QStringList> s_answers;
QList<FileDialogs::Asked> s_asked;
} // namespace

QStringList FileDialogs::openFiles(QWidget* parent, const QString& objectName, const QString& caption,
                                   const QString& filter)
{
    // Passing several as true selects ExistingFiles, so the list may hold more than one path; save
    // is false, so the empty suffix is never used.
    return run(parent, {objectName, caption, QString(), filter}, false, true, QString());
}

QString FileDialogs::openFile(QWidget* parent, const QString& objectName, const QString& caption,
                              const QString& filter)
{
    const QStringList files = run(parent, {objectName, caption, QString(), filter}, false, false, QString());
    // A cancel gives an empty list, which becomes an empty string; otherwise the first path is the
    // one chosen.
    return files.isEmpty() ? QString() : files.constFirst();
}

QString FileDialogs::saveFile(QWidget* parent, const QString& objectName, const QString& caption,
                              const QString& suggested, const QString& filter, const QString& suffix)
{
    const QStringList files = run(parent, {objectName, caption, suggested, filter}, true, false, suffix);
    return files.isEmpty() ? QString() : files.constFirst();
}

QStringList FileDialogs::run(QWidget* parent, const Asked& asked, bool save, bool several,
                             const QString& suffix)
{
    if (s_answering) {
        s_asked.append(asked);
        // Answers are used in queue order, one per dialog, and the ask is recorded either way;
        // with the queue empty the call acts as a cancel.
        return s_answers.isEmpty() ? QStringList() : s_answers.takeFirst();
    }
    QFileDialog dialog(parent, asked.caption, QDir::current().filePath(asked.suggested), asked.filter);
    dialog.setObjectName(asked.objectName);
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(suffix);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void FileDialogs::startAnswering()
{
    s_answering = true;
    s_answers.clear();
    s_asked.clear();
}

void FileDialogs::stopAnswering()
{
    s_answering = false;
    s_answers.clear();
    s_asked.clear();
}

void FileDialogs::answerNext(const QStringList& files)
{
    s_answers.append(files);
}

QList<FileDialogs::Asked> FileDialogs::takeAsked()
{
    // Hands back the records and leaves the list empty, so each check sees only the dialogs asked
    // since the previous take.
    return std::exchange(s_asked, {});
}
