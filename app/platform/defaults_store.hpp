// The user's settings: named values looked up through a search list, written to the user's own settings file.
//
// Lookup order: values given on the command line (`-Key value`, never stored), then the settings file, then the
// defaults registered at launch. Nothing else supplies a value: an absent key reads as absent, and each reader
// decides what absent means (app/settings/defaults_keys.hpp holds the table of keys with their defaults).
// Every write or removal made through a store emits changed(key), so every view bound to a key can follow it.
// The Linux store is LinuxDefaultsStore below; tests of models use tests/app/support/fake_defaults_store.hpp.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

class QSettings;

namespace quivane::app::platform {

class DefaultsStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The value of `key` through the search list; an invalid QVariant when no layer has one.
    virtual QVariant value(const QString& key) const = 0;
    // Writes to the settings file's layer (an argument value keeps hiding it while the process runs).
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    // Removes the key from the settings file's layer.
    virtual void remove(const QString& key) = 0;
    // Adds values to the registered layer, the last one searched. Registering is no write: no signal.
    virtual void registerDefaults(const QVariantMap& values) = 0;
    // Forces pending writes to disk; false when the file could not be written.
    virtual bool sync() = 0;
    // The stored values of another settings domain of this user, read only; nullopt when it does not exist.
    virtual std::optional<QVariantMap> persistentDomain(const QString& name) const = 0;

    bool contains(const QString& key) const { return value(key).isValid(); }

    // Typed reads. A stored text converts as a reader of the settings file expects: a Bool from "true"/"yes" or a
    // non-zero number (anything else is false), a list from a single text. Absent stays absent.
    std::optional<bool> boolValue(const QString& key) const { return toBool(value(key)); }
    bool boolValueOr(const QString& key, bool fallback) const { return boolValue(key).value_or(fallback); }
    std::optional<QString> stringValue(const QString& key) const { return toString(value(key)); }
    std::optional<QStringList> stringListValue(const QString& key) const { return toStringList(value(key)); }

    static std::optional<bool> toBool(const QVariant& value);
    static std::optional<QString> toString(const QVariant& value);
    static std::optional<QStringList> toStringList(const QVariant& value);

signals:
    // Emitted after a write or removal of `key` through this store or another store over the same file.
    void changed(const QString& key);
};

// Linux: an INI file (QSettings) named "Quivane.ini" in `folder` (normally applicationConfigFolder()), keys as they
// are named, Bools written as true/false. A persistent domain named N is the file "N.ini" in the same folder.
// Stores over the same file in one process share their changes and their signals. Thread-safe.
// A settings file (or its lock file) that is there and is no regular file (a FIFO, a socket, a device, a folder) is
// never opened, since the settings reader would wait on it for good: the stores over it start from the defaults, keep
// their changes for the process only, and their sync() fails, as over a file that cannot be read or written.
class LinuxDefaultsStore final : public DefaultsStore {
    Q_OBJECT
public:
    // `arguments` are the command-line values (parseDefaultsArguments of app/settings/defaults_arguments.hpp).
    explicit LinuxDefaultsStore(const QString& folder, QVariantMap arguments = {}, QObject* parent = nullptr);
    ~LinuxDefaultsStore() override;

    QString filePath() const { return filePath_; }

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    void registerDefaults(const QVariantMap& values) override;
    bool sync() override;
    std::optional<QVariantMap> persistentDomain(const QString& name) const override;

private:
    void announce(const QString& key);

    QString folder_;
    QString filePath_;
    QVariantMap arguments_;
    QVariantMap registered_;
    std::unique_ptr<QSettings> settings_;  // none over a file that is no regular file
};

}  // namespace quivane::app::platform
