#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// The program's open and save dialogs. Tests switch on answering, so no dialog opens: each call
// then records what it asked and takes the next queued answer, a cancel when none is queued.
class FileDialogs
{
public:
    struct Asked
    {
        QString objectName;
        QString caption;
        QString suggested; // the file a save dialog offers
        QString filter;    // the kinds of file offered, as QFileDialog takes them
    };

    // The files chosen, none when cancelled.
    static QStringList openFiles(QWidget* parent, const QString& objectName, const QString& caption,
                                 const QString& filter);
    static QString openFile(QWidget* parent, const QString& objectName, const QString& caption,
                            const QString& filter);
    // Offers suggested (a path or a name for the working directory), asks before replacing a
    // file and adds suffix to a name typed without one; empty when cancelled.
    static QString saveFile(QWidget* parent, const QString& objectName, const QString& caption,
                            const QString& suggested, const QString& filter, const QString& suffix);

    static void startAnswering();
    static void stopAnswering();
    // Files for the next dialog; an empty list cancels it.
    static void answerNext(const QStringList& files);
    static QList<Asked> takeAsked();

private:
    static QStringList run(QWidget* parent, const Asked& asked, bool save, bool several,
                           const QString& suffix);
};
