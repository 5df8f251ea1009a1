#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <span>

class QSettings;

// One key of a program's settings table: its INI name and default, whose type is the key's type
// (QString, int or bool); an int also has its range.
struct SettingKey
{
    const char* name;
    QVariant defaultValue;
    int min = 0;
    int max = 0;
};

// A program's INI file in the user's configuration folder, read against the program's table of
// keys. The file is kept readable by its owner alone, since settings may hold secrets. When the
// file is read, each key the program does not know and each value of the wrong type is named in
// one warning (qWarning, so stderr), since a mistyped key would otherwise just act as if unset.
class SettingsFile
{
public:
    // program names the warnings ("talentreg：设置文件 ..."); keys must outlive the object.
    SettingsFile(const QString& fileName, std::span<const SettingKey> keys, QString program);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // The value of the key at that index of the table, or its default when the file holds none
    // or one of the wrong type.
    QVariant get(int key) const;
    void set(int key, const QVariant& value);
    QString fileName() const;
    QString keyName(int key) const;

    // "<configuration folder>/talentreg/<baseName>".
    static QString defaultFileName(const QString& baseName);

private:
    void restrictPermissions() const;
    void warnAboutContents() const;

    std::unique_ptr<QSettings> m_settings;
    std::span<const SettingKey> m_keys;
    QString m_program;
};
