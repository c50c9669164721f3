// A card session model over a scripted bridge (observed, so a test can wait until the model is at rest), fake defaults
// and a fake unmount watcher, and the device records the model tests hand it.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/card_session/card_session_model.hpp"
#include "tests/app/support/fake_bridge.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_folder_chooser.hpp"
#include "tests/app/support/fake_notification_service.hpp"
#include "tests/app/support/fake_sound_player.hpp"
#include "tests/app/support/fake_volume_facts.hpp"
#include "tests/app/support/fake_unmount_watcher.hpp"
#include "tests/app/support/observed_bridge.hpp"
#include "tests/support/temp_dir.hpp"

// Failure messages show texts, not code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quivane::app::testing {

inline VolumeDevice sourceCard(std::string mountPath, std::optional<std::string> uuid = std::nullopt,
                               std::optional<std::string> fingerprint = std::nullopt) {
    VolumeDevice device;
    device.mountPath = std::move(mountPath);
    device.volumeName = device.mountPath.substr(device.mountPath.rfind('/') + 1);
    device.filesystem = "exfat";
    device.role = VolumeRole::sourceCard;
    device.classificationReason = "camera folder structure";
    device.cardIdentity.volumeUuid = std::move(uuid);
    device.cardIdentity.fingerprint = std::move(fingerprint);
    return device;
}

inline VolumeDevice recognizedCard(std::string mountPath, std::string cardId) {
    VolumeDevice device = sourceCard(std::move(mountPath), "U-" + cardId, "fp-" + cardId);
    device.recognizedCard = RecognizedCard{"cam-7", "Cam Q", std::move(cardId), "Card 4", "marker"};
    return device;
}

inline EventEnvelope deviceEvent(bool mounted, VolumeDevice device) {
    EventEnvelope envelope;
    envelope.stream = "device";
    if (mounted) {
        envelope.payload = event::Mounted{std::move(device)};
    } else {
        envelope.payload = event::Unmounted{std::move(device)};
    }
    return envelope;
}

// The operations the bridge was asked for, in order.
inline std::vector<std::string> operations(const quivane::test::FakeBridge& bridge) {
    std::vector<std::string> names;
    for (const auto& call : bridge.calls())
        names.push_back(call.operation);
    return names;
}

// The source of every preview the bridge was asked for, in order.
inline std::vector<std::string> previewedSources(const quivane::test::FakeBridge& bridge) {
    std::vector<std::string> sources;
    for (const auto& call : bridge.calls("previewSource")) {
        sources.push_back(call.arguments["request"]["sourcePath"].get<std::string>());
    }
    return sources;
}

inline const CardRow& rowAt(CardSessionModel& model, const std::string& mountPath) {
    for (const CardRow& row : model.rows()) {
        if (row.mountPath == mountPath) return row;
    }
    throw std::runtime_error("no row at " + mountPath);
}

// `count` small JPEG files (start and end markers around `step` × i bytes) in `folder`; returns their total size.
inline std::uint64_t writeJpegs(const std::filesystem::path& folder, int count, int step = 100) {
    std::filesystem::create_directories(folder);
    std::uint64_t total = 0;
    for (int i = 1; i <= count; ++i) {
        std::string bytes("\xFF\xD8\xFF\xE0", 4);
        bytes += std::string(static_cast<std::size_t>(step * i), static_cast<char>('a' + i));
        bytes += std::string("\xFF\xD9", 2);
        quivane::test::write_file(folder / ("IMG_000" + std::to_string(i) + ".JPG"), bytes);
        total += bytes.size();
    }
    return total;
}

// Three JPEG takes of a camera in `card`'s DCIM/100TEST, of the sizes a camera writes, their bytes filled with `fill`
// (the first, smallest one with `firstFill`), made at even seconds plus `later`: a card a second later keeps the
// two-second times, and so the fingerprint, of the first (a twin).
inline void writeTakes(const std::filesystem::path& card, char fill, char firstFill, std::int64_t later = 0) {
    constexpr std::int64_t kTakesTime = 1'700'000'000;
    for (int i = 1; i <= 3; ++i) {
        std::string bytes("\xFF\xD8\xFF\xE0", 4);
        bytes += std::string(static_cast<std::size_t>(500 * i), i == 1 ? firstFill : fill);
        bytes += std::string("\xFF\xD9", 2);
        const std::filesystem::path file = card / "DCIM" / "100TEST" / ("IMG_000" + std::to_string(i) + ".JPG");
        quivane::test::write_file(file, bytes);
        const auto at = std::chrono::sys_seconds(std::chrono::seconds(kTakesTime + 10 * i + later));
        std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(at));
    }
}

// The folders under `root` holding JPEG copies, relative to it, with how many each holds.
inline std::map<std::string, int> jpegCopiesByFolder(const std::filesystem::path& root) {
    std::map<std::string, int> folders;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".JPG") {
            ++folders[std::filesystem::relative(entry.path().parent_path(), root).string()];
        }
    }
    return folders;
}

struct ModelHarness {
    std::shared_ptr<quivane::test::FakeBridge> bridge = std::make_shared<quivane::test::FakeBridge>();
    // What the model has under way on `bridge`, for awaitModelAtRest.
    std::shared_ptr<BridgeActivity> activity = std::make_shared<BridgeActivity>();
    app::test::FakeDefaultsStore defaults;
    app::test::FakeUnmountWatcher unmounts;
    std::atomic<int> clientsOpened = 0;  // a start lists the drives through a client of its own, on a worker
    std::optional<BridgeClientError> openFailure;
    app::test::FakeFolderChooser chooser;
    app::test::FakeVolumeFacts volumes;
    app::test::FakeSoundPlayer sounds;
    app::test::FakeNotificationService notifications;
    app::test::FakeApplicationFocus focus;
    platform::Clock* clock = nullptr;                   // the system's when not set
    ProjectSelectionModel* projectSelection = nullptr;  // none when not set
    std::unique_ptr<CardSessionModel> model;

    // The engine's answer about a destination's drive is told from `volumes`, as the engine tells it from the mounts.
    ModelHarness() {
        bridge->on.destinationDrive.answers([this](const DestinationDriveQuery& query) {
            return BridgeResult<DestinationDrive>(volumes.driveAnswer(query));
        });
    }

    // `Model` may be a test's subclass that watches what the model asks of itself.
    template <class Model = CardSessionModel>
    Model& make() {
        CardSessionServices services;
        services.bridgeFactory = [this]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
            ++clientsOpened;
            if (openFailure) return std::unexpected(*openFailure);
            return std::shared_ptr<BridgeOperations>(std::make_shared<ObservedBridge>(bridge, activity));
        };
        services.defaults = &defaults;
        services.unmountWatcher = &unmounts;
        services.folderChooser = &chooser;
        services.volumeFacts = &volumes;
        services.soundPlayer = &sounds;
        services.notifications = &notifications;
        services.applicationFocus = &focus;
        services.clock = clock;
        services.projectSelection = projectSelection;
        auto made = std::make_unique<Model>(std::move(services));
        Model& result = *made;
        model = std::move(made);
        return result;
    }

    // Runs bootstrap and waits until it finished.
    bool bootstrap() {
        bool finished = false;
        model->bootstrap([&] { finished = true; });
        return QTest::qWaitFor([&] { return finished; }, 5000);
    }

    std::vector<std::string> rowIds() const {
        std::vector<std::string> ids;
        for (const CardRow& row : model->rows())
            ids.push_back(row.id);
        return ids;
    }
};

inline std::string cardId(const std::string& identity) { return stableIdentifier("card", identity); }

// The "finished" event of a run of 12 files (1200 bytes) copied, with its status, failed files and warnings.
inline SessionFinishedEvent finishedOf(const std::string& session, const std::string& row, const char* status,
                                       std::int64_t failed = 0, std::int64_t warnings = 0) {
    SessionFinishedEvent f;
    f.sessionId = session;
    f.slotId = row;
    f.runId = "RUN-1";
    f.status = RunStatusWord::fromWord(status);
    f.filesCopied = 12;
    f.filesFailed = failed;
    f.bytesCopied = 1200;
    f.warnings = warnings;
    return f;
}

}  // namespace quivane::app::testing
