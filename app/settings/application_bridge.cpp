#include "app/settings/application_bridge.hpp"

#include <QObject>
#include <memory>
#include <mutex>

#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

namespace {

// The volumes folder as the settings last gave it. The factory is called on pool threads, which may outlive the
// settings store: they read this copy, under its lock, and never the store. The copy is taken on the thread that
// made the factory and again on the thread of every write of the key, while the store is alive.
class VolumesRootCopy {
public:
    explicit VolumesRootCopy(const platform::DefaultsStore& defaults) : root_(settings::bridgeVolumesRoot(defaults)) {}

    // Takes every later change of the key from `defaults` while the copy is alive. The connection goes with the
    // store, or on the store's first signal after the copy went (never from the pool thread that may drop the copy).
    static std::shared_ptr<VolumesRootCopy> following(const platform::DefaultsStore& defaults) {
        auto copy = std::make_shared<VolumesRootCopy>(defaults);
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(
            &defaults, &platform::DefaultsStore::changed,
            [weak = std::weak_ptr<VolumesRootCopy>(copy), store = &defaults, connection](const QString& key) {
                const std::shared_ptr<VolumesRootCopy> alive = weak.lock();
                if (!alive) {
                    QObject::disconnect(*connection);
                    return;
                }
                if (key == settings::keys::VolumesRoot) alive->set(settings::bridgeVolumesRoot(*store));
            });
        return copy;
    }

    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return root_;
    }

private:
    void set(std::optional<std::string> root) {
        std::lock_guard lock(mutex_);
        root_ = std::move(root);
    }

    mutable std::mutex mutex_;
    std::optional<std::string> root_;
};

}  // namespace

BridgeClientFactory applicationBridgeFactory(const platform::DefaultsStore& defaults) {
    return [volumesRoot = VolumesRootCopy::following(defaults)]() {
        return bridgeClientFactory(std::nullopt, kApplicationDeviceWatchPollMillis, volumesRoot->get())();
    };
}

}  // namespace quivane::app
