#include "base/core/SettingsFile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <optional>
#include <vector>

namespace {
bool isInt(const SettingKey& k)
{
    return k.defaultValue.typeId() == QMetaType::Int;
}

bool isBool(const SettingKey& k)
{
    return k.defaultValue.typeId() == QMetaType::Bool;
}

bool isList(const SettingKey& k)
{
    return k.defaultValue.typeId() == QMetaType::QStringList;
}

// The value as the key's type, or why it is not one. Text keys take any single value; an
// unquoted comma makes QSettings split it into a list, which would lose part of it. A list key
// takes its items either way.
std::optional<QVariant> typed(const SettingKey& k, const QVariant& raw, QString* why = nullptr)
{
    if (isList(k))
        return raw.typeId() == QMetaType::QStringList ? raw.toStringList()
                                                      : raw.toString().split(QLatin1Char(','));
    if (raw.typeId() == QMetaType::QStringList) {
        if (why)
            *why = QStringLiteral("的值中有逗号：请把整个值放在双引号中");
        return std::nullopt;
    }
    const QString text = raw.toString().trimmed();
    if (isInt(k)) {
        bool ok = false;
        const int value = text.toInt(&ok);
        if (ok && value >= k.min && value <= k.max)
            return value;
        if (why)
            *why = QStringLiteral("的值“%1”不是 %2 到 %3 之间的整数")
                       .arg(text, QString::number(k.min), QString::number(k.max));
        return std::nullopt;
    }
    if (isBool(k)) {
        const QString lower = text.toLower();
        if (lower == QLatin1String("true") || lower == QLatin1String("1"))
            return true;
        if (lower == QLatin1String("false") || lower == QLatin1String("0"))
            return false;
        if (why)
            *why = QStringLiteral("的值“%1”不是 true 或 false").arg(text);
        return std::nullopt;
    }
    return raw.toString();
}

// Case, underscores, hyphens and spaces apart: "server/User_Name" is "Server/UserName".
QString folded(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        if (c != QLatin1Char('_') && c != QLatin1Char('-') && c != QLatin1Char(' '))
            out += c.toLower();
    }
    return out;
}

int editDistance(const QString& a, const QString& b)
{
    std::vector<int> row(std::size_t(b.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[std::size_t(j)];
            row[std::size_t(j)] =
                std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// The known key an unknown one most likely meant, or an empty string.
QString likelyMeant(const QString& unknown, std::span<const SettingKey> keys)
{
    const QString key = folded(unknown);
    const QString leaf = key.section(QLatin1Char('/'), -1);
    QString best;
    int bestDistance = 3; // more than two edits away is not a slip
    for (const SettingKey& k : keys) {
        const QString name = QString::fromLatin1(k.name);
        const QString known = folded(name);
        // The right name in a misspelt or missing group.
        const int distance = known.section(QLatin1Char('/'), -1) == leaf ? 0 : editDistance(key, known);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = name;
        }
    }
    return best;
}
} // namespace

SettingsFile::SettingsFile(const QString& fileName, std::span<const SettingKey> keys, QString program,
                           Kind kind)
    : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat)), m_keys(keys),
      m_program(std::move(program)), m_kind(kind)
{
    restrictPermissions();
    warnAboutContents();
}

SettingsFile::~SettingsFile() = default;

QString SettingsFile::defaultFileName(const QString& baseName)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("talentreg/") + baseName);
}

QString SettingsFile::keyName(int key) const
{
    return QString::fromLatin1(m_keys[std::size_t(key)].name);
}

QString SettingsFile::fileName() const
{
    return m_settings->fileName();
}

QVariant SettingsFile::get(int key) const
{
    return value(key).value_or(m_keys[std::size_t(key)].defaultValue);
}

std::optional<QVariant> SettingsFile::value(int key) const
{
    const SettingKey& k = m_keys[std::size_t(key)];
    const QVariant raw = m_settings->value(QLatin1String(k.name));
    if (!raw.isValid())
        return k.defaultValue;
    return typed(k, raw);
}

bool SettingsFile::contains(int key) const
{
    return m_settings->contains(QLatin1String(m_keys[std::size_t(key)].name));
}

void SettingsFile::set(int key, const QVariant& value)
{
    Q_ASSERT_X(m_kind == Kind::UserFile, "SettingsFile::set", "an administrator's file is never written");
    if (m_kind == Kind::AdministeredFile)
        return;
    QDir().mkpath(QFileInfo(fileName()).absolutePath());
    // Create the file user-only before the first write, so a secret never sits in a file others
    // can read, not even for a moment.
    QFile file(fileName());
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.close();
    }
    m_settings->setValue(QLatin1String(m_keys[std::size_t(key)].name), value);
    m_settings->sync();
    restrictPermissions();
}

void SettingsFile::restrictPermissions() const
{
    if (m_kind == Kind::AdministeredFile)
        return; // its owner and mode are the administrator's (root:talentreg 0640 when packaged)
    QFile file(fileName());
    if (file.exists())
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

void SettingsFile::warnAboutContents() const
{
    const QString file = QDir::toNativeSeparators(fileName());
    for (const QString& name : m_settings->allKeys()) {
        const auto known = std::find_if(m_keys.begin(), m_keys.end(), [&name](const SettingKey& k) {
            return name == QLatin1String(k.name);
        });
        if (known == m_keys.end()) {
            const QString meant = likelyMeant(name, m_keys);
            // An administrator speaks of a configuration file, as the server's other messages do.
            const QString noun =
                m_kind == Kind::AdministeredFile ? QStringLiteral("配置文件") : QStringLiteral("设置文件");
            qWarning().noquote() << QStringLiteral("%1：%2 %3 中的 %4 不是本程序的设置，已忽略%5")
                                        .arg(m_program, noun, file, name,
                                             meant.isEmpty()
                                                 ? QString()
                                                 : QStringLiteral("（是否应为 %1？）").arg(meant));
            continue;
        }
        QString why;
        // An administrator's file is checked by the program, which refuses a wrong value itself.
        if (m_kind == Kind::AdministeredFile || typed(*known, m_settings->value(name), &why))
            continue;
        const QString instead = known->defaultValue.typeId() == QMetaType::QString
                                    ? QStringLiteral("已忽略")
                                    : QStringLiteral("改用默认值 %1").arg(known->defaultValue.toString());
        qWarning().noquote()
            << QStringLiteral("%1：设置文件 %2 中 %3 %4，%5").arg(m_program, file, name, why, instead);
    }
}
