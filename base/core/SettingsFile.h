#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <span>

class QSettings;

// One key of a program's settings table: its INI name and default, whose type is the key's type
// (QString, int, bool, or QStringList: a comma-separated list, quoted or not); an int also has
// its range.
struct SettingKey
{
    const char* name;
    QVariant defaultValue;
    int min = 0;
    int max = 0;
};

// A program's INI file, read against the program's table of keys. When the file is read, each
// key the program does not know is named in one warning (qWarning, so stderr), with the key it
// most likely meant, since a mistyped key would otherwise just act as if unset.
//
// A user's own file (the client's, the console's, in the user's configuration folder) is kept
// readable by its owner alone, since settings may hold secrets, and a value of the wrong type is
// warned about too and counts as unset. An administrator's file (the server's, in /etc) is only
// read: never written, its mode never changed; a value of the wrong type is the program's to
// refuse (value() tells it).
class SettingsFile
{
public:
    enum class Kind
    {
        UserFile,
        AdministeredFile,
    };

    // program names the warnings ("talentreg：设置文件 ..."); keys must outlive the object.
    SettingsFile(const QString& fileName, std::span<const SettingKey> keys, QString program,
                 Kind kind = Kind::UserFile);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // The value of the key at that index of the table, or its default when the file holds none
    // or one of the wrong type.
    QVariant get(int key) const;
    // The same, but nothing when the file holds a value of the wrong type.
    std::optional<QVariant> value(int key) const;
    // Whether the file sets the key (rather than leaving it to its default).
    bool contains(int key) const;
    // A user's file only.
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
    Kind m_kind;
};
