#include "Config.h"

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
struct KeyInfo
{
    const char* name;
    QVariant defaultValue; // its type is the key's type: QString, int or bool
    int min = 0;           // the range of an int
    int max = 0;
};

const KeyInfo& info(Config::Key key)
{
    static const KeyInfo table[Config::KeyCount] = {
        {"Server/HostName", QString()},
        {"Server/Port", 211, 1, 65535},
        {"Server/UserName", QString()},
        {"Server/Password", QString()},
        {"Server/UseTls", true},
        {"Server/CaFile", QString()},
        {"Server/Fingerprint", QString()},
        {"TimeServer/Host", QString()},
        {"TimeServer/Port", 123, 1, 65535},
        {"TimeServer/TimeoutMs", 2000, 1, 600000},
        {"TimeServer/SetClock", true},
    };
    return table[key];
}

bool isInt(const KeyInfo& k)
{
    return k.defaultValue.typeId() == QMetaType::Int;
}

bool isBool(const KeyInfo& k)
{
    return k.defaultValue.typeId() == QMetaType::Bool;
}

// The value as the key's type, or why it is not one. Text keys take any single value; an
// unquoted comma makes QSettings split it into a list, which would lose part of it.
std::optional<QVariant> typed(const KeyInfo& k, const QVariant& raw, QString* why = nullptr)
{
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
QString likelyMeant(const QString& unknown)
{
    const QString key = folded(unknown);
    const QString leaf = key.section(QLatin1Char('/'), -1);
    QString best;
    int bestDistance = 3; // more than two edits away is not a slip
    for (int k = 0; k < Config::KeyCount; ++k) {
        const QString name = Config::keyName(Config::Key(k));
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

std::unique_ptr<Config>& storage()
{
    static std::unique_ptr<Config> s_config;
    return s_config;
}
} // namespace

Config::Config(const QString& fileName)
    : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
    restrictPermissions();
    warnAboutContents();
}

Config::~Config() = default;

Config* Config::instance()
{
    auto& s = storage();
    if (!s)
        s.reset(new Config(defaultFileName()));
    return s.get();
}

void Config::createInstance(const QString& fileName)
{
    storage().reset(new Config(fileName.isEmpty() ? defaultFileName() : fileName));
}

QString Config::defaultFileName()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("talentreg/talentreg.ini"));
}

QString Config::keyName(Key key)
{
    return QString::fromLatin1(info(key).name);
}

QString Config::fileName() const
{
    return m_settings->fileName();
}

QVariant Config::get(Key key) const
{
    const KeyInfo& k = info(key);
    const QVariant raw = m_settings->value(QLatin1String(k.name));
    if (!raw.isValid())
        return k.defaultValue;
    return typed(k, raw).value_or(k.defaultValue);
}

void Config::set(Key key, const QVariant& value)
{
    QDir().mkpath(QFileInfo(fileName()).absolutePath());
    // Create the file user-only before the first write, so the password never sits in a
    // file others can read, not even for a moment.
    QFile file(fileName());
    if (!file.exists() && file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.close();
    }
    m_settings->setValue(QLatin1String(info(key).name), value);
    m_settings->sync();
    restrictPermissions();
}

void Config::restrictPermissions() const
{
    // The file holds the account's password: owner read/write only.
    QFile file(fileName());
    if (file.exists())
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

void Config::warnAboutContents() const
{
    const QString file = QDir::toNativeSeparators(fileName());
    for (const QString& name : m_settings->allKeys()) {
        int key = 0;
        while (key < KeyCount && keyName(Key(key)) != name)
            ++key;
        if (key == KeyCount) {
            const QString meant = likelyMeant(name);
            qWarning().noquote()
                << QStringLiteral("talentreg：设置文件 %1 中的 %2 不是本程序的设置，已忽略%3")
                       .arg(file, name,
                            meant.isEmpty() ? QString() : QStringLiteral("（是否应为 %1？）").arg(meant));
            continue;
        }
        const KeyInfo& k = info(Key(key));
        QString why;
        if (typed(k, m_settings->value(name), &why))
            continue;
        const QString instead = k.defaultValue.typeId() == QMetaType::QString
                                    ? QStringLiteral("已忽略")
                                    : QStringLiteral("改用默认值 %1").arg(k.defaultValue.toString());
        qWarning().noquote()
            << QStringLiteral("talentreg：设置文件 %1 中 %2 %3，%4").arg(file, name, why, instead);
    }
}
