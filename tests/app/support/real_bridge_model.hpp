// The card session model over the real bridge, for tests with folders under a temporary volumes folder standing for
// cards and drives.
#pragma once

#include <QString>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

#include "app/settings/application_bridge.hpp"
#include "app/card_session/card_session_model.hpp"
#include "tests/app/support/fake_bridge.hpp"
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
    ProjectSelectionModel* projects = nullptr;  // the projects a run is recorded in; none without one
    CardSessionModel model;

    explicit RealBridgeModel(const std::filesystem::path& volumes, ProjectSelectionModel* projectSelection = nullptr)
        : defaults({{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}}),
          projects(projectSelection),
          model(services()) {}

private:
    CardSessionServices services() {
        CardSessionServices s;
        s.bridgeFactory = observedBridgeFactory(applicationBridgeFactory(defaults), activity);
        s.defaults = &defaults;
        s.unmountWatcher = &unmounts;
        s.folderChooser = &chooser;
        s.projectSelection = projects;
        return s;
    }
};

// Starts the model, gives its first row `dest` and offloads it there; fails, saying where, unless the run
// completes.
inline ::testing::AssertionResult offloadFirstRowInto(RealBridgeModel& real, const std::filesystem::path& dest) {
    CardSessionModel& model = real.model;
    if (!bootstrapped(model)) return ::testing::AssertionFailure() << "the model did not start";
    if (!awaitModelAtRest(*real.activity)) return ::testing::AssertionFailure() << "the card was not listed";
    real.chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(model.rows().at(0).id);
    if (!awaitModelAtRest(*real.activity)) return ::testing::AssertionFailure() << "the plan did not come";
    model.startIngest(model.rows().at(0).id, false);
    if (!QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000)) {
        return ::testing::AssertionFailure() << model.footerStatus().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// A bridge factory whose first client (the model's long-lived one) is the real bridge of `defaults`, and whose later,
// short-lived clients (those that list destination drives) offer `drive` as a destination drive: a safety backup on
// a tmpfs the test mounted, which has no identity and is set up by its folder. The model calls it from several pool
// threads at once.
inline BridgeClientFactory realBridgeOfferingBackupDrive(const platform::DefaultsStore& defaults,
                                                         const std::filesystem::path& drive) {
    auto candidates = std::make_shared<quivane::test::FakeBridge>();
    VolumeCandidate offered;
    offered.mountPath = drive.string();
    offered.volumeName = "backup";
    offered.role = volumeRoleFromWord("destination");
    candidates->on.listDestinationCandidates.returns({offered});
    // The drive is mounted at its folder, as the engine would answer.
    candidates->on.destinationDrive.answers([](const DestinationDriveQuery& query) {
        DestinationDrive answer;
        answer.mountPoint = query.rootPath;
        return BridgeResult<DestinationDrive>(answer);
    });
    return [real = applicationBridgeFactory(defaults), candidates,
            opened = std::make_shared<std::atomic<int>>(0)]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
        if (opened->fetch_add(1) == 0) return real();
        return std::shared_ptr<BridgeOperations>(candidates);
    };
}

// A bridge factory whose clients list `offered` as the destination drives and answer the drive question with a client
// of `real` (the engine, reading the drives themselves). The engine lists a drive in an image file as a disk image,
// never as a destination drive: the listing stands for that of a USB drive made alike, while whether a drive is the one
// named is the engine's own answer on the real drive. The model calls it from several pool threads at once.
inline BridgeClientFactory drivesListedAs(BridgeClientFactory real, std::vector<VolumeCandidate> offered) {
    auto listing = std::make_shared<quivane::test::FakeBridge>();
    listing->on.listDestinationCandidates.returns(std::move(offered));
    listing->on.destinationDrive.answers([real = std::move(real)](const DestinationDriveQuery& query) {
        auto client = real();
        if (!client) return BridgeResult<DestinationDrive>(std::unexpect, client.error());
        return (*client)->destinationDrive(query);
    });
    return [listing]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
        return std::shared_ptr<BridgeOperations>(listing);
    };
}

// A destination drive as the engine lists it: mounted at `mountPath`, known by `identity` (none: nothing of it can
// be read).
inline VolumeCandidate listedDrive(const std::filesystem::path& mountPath, std::optional<std::string> identity) {
    VolumeCandidate drive;
    drive.mountPath = mountPath.string();
    drive.volumeName = mountPath.filename().string();
    drive.volumeUuid = std::move(identity);
    drive.role = VolumeRole::destinationCandidate;
    drive.classificationReason = "removable_without_camera_structure";
    return drive;
}

}  // namespace quivane::app::testing
