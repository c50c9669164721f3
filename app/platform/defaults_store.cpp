#include "app/platform/defaults_store.hpp"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSettings>

namespace quivane::app::platform {

std::optional<bool> DefaultsStore::toBool(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::QString: {
            const QString text = value.toString().trimmed().toLower();
            if (text == u"true" || text == u"yes") return true;
            bool isNumber = false;
            const double number = text.toDouble(&isNumber);
            return isNumber && number != 0.0;
        }
        default:
            if (value.canConvert<double>() && value.typeId() != QMetaType::QStringList) return value.toDouble() != 0.0;
            return false;
    }
}

std::optional<QString> DefaultsStore::toString(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    // An INI file reads an unquoted text holding ", " back as a list; put it together again.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(u", ");
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (!value.canConvert<QString>()) return std::nullopt;
    return value.toString();
}

std::optional<QStringList> DefaultsStore::toStringList(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    // A one-element list is written to an INI file as a plain text and read back as one.
    if (value.typeId() == QMetaType::QString) return QStringList{value.toString()};
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList) {
        return value.toStringList();
    }
    return std::nullopt;
}

namespace {

// Stores over one file, so a write through any of them reaches the readers bound to all of them.
QMutex& registryMutex() {
    static QMutex mutex;
    return mutex;
}
QMultiHash<QString, LinuxDefaultsStore*>& registry() {
    static QMultiHash<QString, LinuxDefaultsStore*> stores;
    return stores;
}

// The values stores over a settings file that is no regular file hold for the process, by file.
QHash<QString, QVariantMap>& unsavedValues() {
    static QHash<QString, QVariantMap> values;
    return values;
}

// Whether `path` is there and is no regular file (a link is followed).
bool presentButNotRegular(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode);
}

// The settings reader opens the file, and its lock file beside it, by name and reads them: a FIFO there holds it for
// good. Anything but a regular file is left unopened.
std::unique_ptr<QSettings> settingsOver(const QString& filePath) {
    if (presentButNotRegular(filePath) || presentButNotRegular(filePath + QStringLiteral(".lock"))) return nullptr;
    return std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

}  // namespace

LinuxDefaultsStore::LinuxDefaultsStore(const QString& folder, QVariantMap arguments, QObject* parent)
    : DefaultsStore(parent),
      folder_(folder),
      filePath_(folder + QStringLiteral("/Quivane.ini")),
      arguments_(std::move(arguments)),
      settings_(settingsOver(filePath_)) {
    QMutexLocker lock(&registryMutex());
    registry().insert(filePath_, this);
}

LinuxDefaultsStore::~LinuxDefaultsStore() {
    {
        QMutexLocker lock(&registryMutex());
        registry().remove(filePath_, this);
    }
    if (settings_) settings_->sync();
}

QVariant LinuxDefaultsStore::value(const QString& key) const {
    QMutexLocker lock(&registryMutex());
    if (auto it = arguments_.constFind(key); it != arguments_.constEnd()) return *it;
    QVariant stored = settings_ ? settings_->value(key) : unsavedValues().value(filePath_).value(key);
    if (stored.isValid()) return stored;
    return registered_.value(key);
}

void LinuxDefaultsStore::setValue(const QString& key, const QVariant& value) {
    {
        QMutexLocker lock(&registryMutex());
        if (settings_) {
            settings_->setValue(key, value);
        } else {
            unsavedValues()[filePath_].insert(key, value);
        }
    }
    announce(key);
}

void LinuxDefaultsStore::remove(const QString& key) {
    {
        QMutexLocker lock(&registryMutex());
        if (settings_) {
            settings_->remove(key);
        } else {
            unsavedValues()[filePath_].remove(key);
        }
    }
    announce(key);
}

void LinuxDefaultsStore::registerDefaults(const QVariantMap& values) {
    QMutexLocker lock(&registryMutex());
    registered_.insert(values);
}

bool LinuxDefaultsStore::sync() {
    QMutexLocker lock(&registryMutex());
    if (!settings_) return false;
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

std::optional<QVariantMap> LinuxDefaultsStore::persistentDomain(const QString& name) const {
    const QString path = folder_ + u'/' + name + QStringLiteral(".ini");
    if (!QFileInfo(path).isFile()) return std::nullopt;
    // Opened for reading only; nothing is ever set on it, so it is never written back.
    const QSettings domain(path, QSettings::IniFormat);
    QVariantMap values;
    for (const QString& key : domain.allKeys())
        values.insert(key, domain.value(key));
    return values;
}

void LinuxDefaultsStore::announce(const QString& key) {
    QList<QPointer<LinuxDefaultsStore>> stores;
    {
        QMutexLocker lock(&registryMutex());
        for (LinuxDefaultsStore* store : registry().values(filePath_))
            stores.append(store);
    }
    // Signals go out without the lock held, so a receiver may read the value at once.
    for (const QPointer<LinuxDefaultsStore>& store : stores) {
        if (store) emit store->changed(key);
    }
}

}  // namespace quivane::app::platform
