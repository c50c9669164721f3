// The card session model over the real bridge, for tests with folders under a temporary volumes folder standing for
// cards and drives.
#pragma once

#include <QString>
#include <QTest>
#include <filesystem>
#include <memory>

#include "app/settings/application_bridge.hpp"
#include "app/card_session/card_session_model.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_folder_chooser.hpp"
#include "tests/app/support/fake_unmount_watcher.hpp"
#include "tests/app/support/observed_bridge.hpp"

namespace quivane::app::testing {

// Starts `model` and waits, ten seconds at most, until its start-up is over; false when it did not end.
inline bool bootstrapped(CardSessionModel& model) {
    bool started = false;
    model.bootstrap([&] { started = true; });
    return QTest::qWaitFor([&] { return started; }, 10000);
}

// After start-up, the device watch announces each card already listed once more, and that announcement sets the
// footer to the card count, over whatever a test did meanwhile. Waits until it has come, ten seconds at most: the
// wait ends on the announcement, and only when it was handled before start-up ended (the footer then already moved
// on to "Bridge ready") does it run its full length.
inline void awaitWatchAnnouncement(const CardSessionModel& model) {
    if (model.rows().empty()) return;
    (void)QTest::qWaitFor([&] { return model.footerCountsCards(); }, 10000);
}

// The model looking for cards under `volumes` (given as the launch argument `-QuivaneVolumesRoot PATH` gives it),
// with a fake unmount watcher and a scripted folder chooser; `activity` follows what its bridge has under way.
struct RealBridgeModel {
    std::shared_ptr<BridgeActivity> activity = std::make_shared<BridgeActivity>();
    app::test::FakeDefaultsStore defaults;
    app::test::FakeUnmountWatcher unmounts;
    app::test::FakeFolderChooser chooser;
    CardSessionModel model;

    explicit RealBridgeModel(const std::filesystem::path& volumes)
        : defaults({{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}}),
          model(services()) {}

private:
    CardSessionServices services() {
        CardSessionServices s;
        s.bridgeFactory = observedBridgeFactory(applicationBridgeFactory(defaults), activity);
        s.defaults = &defaults;
        s.unmountWatcher = &unmounts;
        s.folderChooser = &chooser;
        return s;
    }
};

}  // namespace quivane::app::testing
