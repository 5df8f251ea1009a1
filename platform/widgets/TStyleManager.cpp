#include "platform/widgets/TStyleManager.h"

#include "platform/widgets/MessageBox.h"

#include <QApplication>
#include <QFile>
#include <QStringDecoder>
#include <QStyleFactory>
#include <QWidget>

namespace {
QString s_directory = QStringLiteral(":/styles");
QString s_active;

// Qt parses a style sheet only when it first polishes a widget and reports a broken one by a
// warning alone, so the sheet is tried on a probe widget while warnings are watched.
bool s_sawStyleSheetWarning = false;
QtMessageHandler s_previousHandler = nullptr;

void watchWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive)) {
        s_sawStyleSheetWarning = true;
        return;
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

bool parses(const QString& sheet)
{
    const QString previousSheet = qApp->styleSheet();
    s_sawStyleSheetWarning = false;
    s_previousHandler = qInstallMessageHandler(watchWarnings);
    qApp->setStyleSheet(sheet);
    {
        QWidget probe;
        probe.ensurePolished();
    }
    qInstallMessageHandler(s_previousHandler);
    if (s_sawStyleSheetWarning)
        qApp->setStyleSheet(previousSheet);
    return !s_sawStyleSheetWarning;
}

// Empty when the sheet is usable, else why not.
QString load(const QString& fileName, QString* sheet)
{
    QFile file(fileName);
    if (!file.exists())
        return QStringLiteral("找不到样式资源。");
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("样式资源无法读取。");
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    *sheet = decoder.decode(bytes);
    if (decoder.hasError())
        return QStringLiteral("样式资源不是有效的 UTF-8 文本。");
    if (sheet->trimmed().isEmpty())
        return QStringLiteral("样式资源是空的。");
    return {};
}
} // namespace

bool TStyleManager::TrySetStyle(const QString& name, bool showErrorDialog)
{
    QString sheet;
    QString reason = load(fileNameFor(name), &sheet);
    if (reason.isEmpty() && !parses(sheet))
        reason = QStringLiteral("样式表无法解析。");
    if (!reason.isEmpty()) {
        if (showErrorDialog)
            MessageBox::showError(QStringLiteral("无法应用界面样式“%1”：%2").arg(name, reason));
        return false;
    }
    // A fixed base style, so the look does not depend on the desktop's theme.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    s_active = name;
    return true;
}

QString TStyleManager::ActiveStyleName()
{
    return s_active;
}

QString TStyleManager::styleDirectory()
{
    return s_directory;
}

void TStyleManager::setStyleDirectory(const QString& directory)
{
    s_directory = directory;
}

QString TStyleManager::fileNameFor(const QString& name)
{
    QString base = name.trimmed().toLower();
    base.replace(QLatin1Char(' '), QLatin1Char('-'));
    return s_directory + QLatin1Char('/') + base + QStringLiteral(".qss");
}
