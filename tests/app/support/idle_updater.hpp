// An updater that never offers an update, for windows made in tests.
#pragma once

#include "app/shell/updater.hpp"

namespace quivane::app::test {

class IdleUpdater final : public Updater {
public:
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
};

}  // namespace quivane::app::test
