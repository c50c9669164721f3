// An in-memory settings store for model tests: the same search list as the real one (arguments, stored values,
// registered defaults), the changed(key) signal on every write or removal, named persistent domains a test fills
// in, and a switch that makes sync() fail.
#pragma once

#include "app/platform/defaults_store.hpp"

#include <QHash>

namespace quivane::app::test {

class FakeDefaultsStore final : public platform::DefaultsStore {
public:
    explicit FakeDefaultsStore(QVariantMap arguments = {}) : arguments(std::move(arguments)) {}

    QVariant value(const QString& key) const override {
        if (arguments.contains(key)) return arguments.value(key);
        if (stored.contains(key)) return stored.value(key);
        return registered.value(key);
    }
    void setValue(const QString& key, const QVariant& value) override {
        stored.insert(key, value);
        ++writes;
        emit changed(key);
    }
    void remove(const QString& key) override {
        stored.remove(key);
        ++writes;
        emit changed(key);
    }
    void registerDefaults(const QVariantMap& values) override { registered.insert(values); }
    bool sync() override { return syncSucceeds; }
    std::optional<QVariantMap> persistentDomain(const QString& name) const override {
        ++domainReads;
        if (!domains.contains(name)) return std::nullopt;
        return domains.value(name);
    }

    QVariantMap arguments;
    QVariantMap stored;
    QVariantMap registered;
    QHash<QString, QVariantMap> domains;
    bool syncSucceeds = true;
    int writes = 0;
    mutable int domainReads = 0;
};

}  // namespace quivane::app::test
