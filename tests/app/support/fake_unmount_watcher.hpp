// An unmount watcher a test makes speak: announce(path) emits volumeUnmounted(path) at once, announceMounted(path)
// volumeMounted(path).
#pragma once

#include "app/platform/unmount_watcher.hpp"

namespace quivane::app::test {

class FakeUnmountWatcher final : public platform::UnmountWatcher {
public:
    using platform::UnmountWatcher::UnmountWatcher;
    void announce(const QString& mountPoint) { emit volumeUnmounted(mountPoint); }
    void announceMounted(const QString& mountPoint) { emit volumeMounted(mountPoint); }
};

}  // namespace quivane::app::test
