#include "bridge/src/context.hpp"
#include "bridge/src/device_watch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/catalog/pool.hpp"
#include "core/platform/volumes.hpp"
#include "core/offload/identity.hpp"
#include "tests/support/bridge_workspace.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::bridge;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Volumes are built in a staging folder and renamed into the root, so a scan never sees one half made.
struct Workspace : test::BridgeWorkspace {
    fs::path staging = tmp / "staging";
    BridgeContext ctx;

    explicit Workspace(std::uint64_t poll_millis = 5)
        : BridgeWorkspace("quivane-bridge-watch"), ctx(context([&](BridgeContextConfig& config) {
              fs::create_directories(staging);
              config.device_watch_poll_millis = poll_millis;
          })) {}

    void mount_card(const std::string& name, std::string_view clip) {
        test::write_camera_card(staging / name, clip);
        fs::rename(staging / name, volumes / name);
    }
    void mount_drive(const std::string& name) { fs::create_directories(volumes / name); }
    void unmount(const std::string& name) { fs::rename(volumes / name, staging / (name + ".gone")); }

    // The catalog of `master`'s project knows the mounted CARD_B by its fingerprint, as card B001.
    void know_card_b(const fs::path& master) {
        auto identity = identify_card_source(volumes / "CARD_B", *FilterPreset::parse("recognized-media"));
        ASSERT_TRUE(identity);
        test::CatalogRows rows(ctx.inner()->catalog_path);
        const std::string project = *catalog_project_id_for_master_path(master);
        rows.project(project);
        rows.cam(project, "B", "Cam B");
        rows.card(project, "B001", "B", "B001_X");
        rows.exec("UPDATE cards SET fingerprint = ?1", {identity->fingerprint});
    }

    // The next event's payload; a "device" stream is required. The wait ends when the event arrives, however long
    // a loaded machine takes to scan: the watch sends every change it sees, so only a watch that sent nothing for
    // two minutes (a hung one) fails here rather than hanging the test.
    json next_device_event() {
        if (auto envelope = ctx.inner()->events.next(120s)) {
            EXPECT_EQ(envelope->stream, "device");
            return json::parse(envelope->payload_json);
        }
        ADD_FAILURE() << "no device event arrived";
        return json{};
    }
};

DeviceWatchRequestDto watch_request(const fs::path& destination_root, std::string preset = "recognized-media",
                                    std::vector<std::string> extensions = {}) {
    DeviceWatchRequestDto request;
    request.destination_root = destination_root.native();
    request.catalog_path = "/elsewhere/ignored.sqlite3";
    request.project_id = "ignored";
    request.filter_preset = std::move(preset);
    request.custom_extensions = std::move(extensions);
    return request;
}

void expect_event(const json& event, std::string_view type, const fs::path& mount_path, std::string_view role) {
    EXPECT_EQ(event.value("type", ""), type) << event.dump();
    EXPECT_EQ(event["device"].value("mountPath", ""), mount_path.native()) << event.dump();
    EXPECT_EQ(event["device"].value("role", ""), role) << event.dump();
}

std::size_t process_thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The threads of the process before a test starts any. A sanitizer's runtime starts a helper thread along with
// the program's first one, so one thread is made and awaited before counting.
std::size_t thread_baseline() {
    std::thread([] {}).join();
    return process_thread_count();
}

// Threads that ended are gone from /proc only once they are reaped; awaited threads are, so this settles at once.
bool thread_count_settles_at(std::size_t expected) {
    for (int i = 0; i < 2000; ++i) {
        if (process_thread_count() == expected) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A file system mounted at `point` while the guard lives; taken off (lazily, so a busy one goes too) when the test
// did not already, also when it fails.
struct MountGuard {
    fs::path point;
    bool mounted = false;
    std::string failure;

    MountGuard(fs::path at, const char* source, const char* type, unsigned long flags) : point(std::move(at)) {
        mounted = ::mount(source, point.c_str(), type, flags, type == nullptr ? nullptr : "size=8m") == 0;
        if (!mounted) failure = std::strerror(errno);
    }
    bool unmount() {
        if (!mounted) return false;
        mounted = ::umount2(point.c_str(), MNT_DETACH) != 0;
        return !mounted;
    }
    ~MountGuard() { unmount(); }
    MountGuard(const MountGuard&) = delete;
    MountGuard& operator=(const MountGuard&) = delete;
};

}  // namespace

TEST(DeviceWatch, AFileSystemMountedOnAnExistingFolderAndTakenOffIsAnnounced) {
    Workspace w;
    // A fixed mount point: the folder is there, empty, before the watch starts and after the card is gone.
    const fs::path point = w.volumes / "CARD";
    fs::create_directories(point);
    ASSERT_TRUE(device_watch::start_device_watch(w.ctx, watch_request(w.tmp / "dest")));

    // The card's file system is filled before it is put on the mount point, so no scan sees it half made.
    const fs::path prepared = w.staging / "card-fs";
    fs::create_directories(prepared);
    MountGuard card_fs(prepared, "quivane-test-card", "tmpfs", 0);
    if (!card_fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << card_fs.failure;
    test::write_camera_card(prepared, "C0001.MP4");
    MountGuard on_point(point, prepared.c_str(), nullptr, MS_BIND);
    ASSERT_TRUE(on_point.mounted) << on_point.failure;

    // The empty folder's volume leaves and the card arrives at the same path.
    expect_event(w.next_device_event(), "unmounted", point, "destination_candidate");
    json card = w.next_device_event();
    expect_event(card, "mounted", point, "source_card");
    EXPECT_EQ(card["device"]["cardIdentity"]["fingerprint"].get<std::string>().size(), 16u);

    // Taken off again: the card leaves and the empty folder is back.
    ASSERT_TRUE(on_point.unmount()) << std::strerror(errno);
    expect_event(w.next_device_event(), "unmounted", point, "source_card");
    expect_event(w.next_device_event(), "mounted", point, "destination_candidate");
    EXPECT_TRUE(w.ctx.stop_device_watch());
}

TEST(DeviceWatch, AnnouncesMountedCardsThenReportsChangesOfPresence) {
    Workspace w;
    w.mount_card("CARD_B", "B.MP4");
    w.mount_card("CARD_A", "A.MP4");
    const fs::path master = w.volumes / "RAID" / "Master";
    fs::create_directories(master);

    ASSERT_NO_FATAL_FAILURE(w.know_card_b(master));

    ASSERT_TRUE(device_watch::start_device_watch(w.ctx, watch_request(master)));

    // The two cards in mount-path order, recognised against the context's catalog; nothing for the drive.
    json a = w.next_device_event();
    expect_event(a, "mounted", w.volumes / "CARD_A", "source_card");
    EXPECT_TRUE(a["device"]["recognizedCard"].is_null());
    EXPECT_EQ(a["device"]["cardIdentity"]["fingerprint"].get<std::string>().size(), 16u);
    json b = w.next_device_event();
    expect_event(b, "mounted", w.volumes / "CARD_B", "source_card");
    EXPECT_EQ(b["device"]["recognizedCard"]["cardId"], "B001");

    // A drive that appears later is reported as well, as a candidate and without a card. It comes right after
    // the cards: the drive present at the start was not announced.
    w.mount_drive("SPARE");
    json spare = w.next_device_event();
    expect_event(spare, "mounted", w.volumes / "SPARE", "destination_candidate");
    EXPECT_TRUE(spare["device"]["recognizedCard"].is_null());

    // A pulled card: its record of the last scan that saw it.
    w.unmount("CARD_A");
    json gone = w.next_device_event();
    expect_event(gone, "unmounted", w.volumes / "CARD_A", "source_card");
    EXPECT_EQ(gone["device"]["classificationReason"], "camera_structure");
    EXPECT_EQ(gone["device"]["volumeName"], "CARD_A");

    // A renamed card: the new path first, then the old one.
    fs::rename(w.volumes / "CARD_B", w.volumes / "CARD_C");
    json renamed = w.next_device_event();
    expect_event(renamed, "mounted", w.volumes / "CARD_C", "source_card");
    EXPECT_EQ(renamed["device"]["recognizedCard"]["cardId"], "B001");
    expect_event(w.next_device_event(), "unmounted", w.volumes / "CARD_B", "source_card");

    // A card inserted later.
    w.mount_card("CARD_D", "D.MP4");
    expect_event(w.next_device_event(), "mounted", w.volumes / "CARD_D", "source_card");

    EXPECT_TRUE(w.ctx.stop_device_watch());
    EXPECT_TRUE(w.ctx.stop_device_watch());
    EXPECT_FALSE(w.ctx.inner()->watch.has_value());
}

TEST(DeviceWatch, PollReportsChangesOfPresenceAndOfRoleAndSurvivesAFailedScan) {
    test::TempDir tmp("quivane-bridge-poll");
    const fs::path volumes = tmp / "volumes";
    const fs::path dest = tmp / "dest";
    fs::create_directories(volumes / "CARD" / "DCIM");
    fs::create_directories(volumes / "DRIVE");
    auto first = device_watch::watched_volume_roles(volumes, dest);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 2u);
    device_watch::RoleDeviceWatcher watcher(volumes, dest, std::move(*first));

    // Nothing changed; a volume that came and went between two scans.
    EXPECT_TRUE(watcher.poll()->empty());
    fs::create_directories(volumes / "BRIEF");
    fs::remove(volumes / "BRIEF");
    EXPECT_TRUE(watcher.poll()->empty());

    // A volume whose role changed leaves in its old role and comes in its new one: a drive that became a card, and
    // a card seen without its folders on its way out, which a listener following cards must hear leave as a card.
    using Kind = device_watch::DeviceEventKind;
    using Changes = std::vector<std::pair<Kind, VolumeRole>>;
    const auto drive_changes = [&] {
        Changes out;
        auto changes = watcher.poll();
        EXPECT_TRUE(changes);
        for (const device_watch::DeviceChange& change : changes.value_or(std::vector<device_watch::DeviceChange>{})) {
            EXPECT_EQ(change.volume.mount_path, volumes / "DRIVE");
            out.emplace_back(change.kind, change.volume.role);
        }
        return out;
    };
    const VolumeRole plain = watcher.last_snapshot().at(volumes / "DRIVE").volume.role;
    ASSERT_NE(plain, VolumeRole::SourceCard);
    fs::create_directories(volumes / "DRIVE" / "DCIM");
    EXPECT_EQ(drive_changes(), (Changes{{Kind::Unmounted, plain}, {Kind::Mounted, VolumeRole::SourceCard}}));
    fs::remove(volumes / "DRIVE" / "DCIM");
    EXPECT_EQ(drive_changes(), (Changes{{Kind::Unmounted, VolumeRole::SourceCard}, {Kind::Mounted, plain}}));
    fs::create_directories(volumes / "DRIVE" / "DCIM");
    EXPECT_EQ(drive_changes().size(), 2u);

    // All arrivals come before all departures, each group in mount-path order.
    fs::rename(volumes / "CARD", volumes / "ZCARD");
    fs::rename(volumes / "DRIVE", volumes / "ADRIVE");
    auto changes = watcher.poll();
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->size(), 4u);
    const std::pair<device_watch::DeviceEventKind, std::string> expected[] = {
        {device_watch::DeviceEventKind::Mounted, "ADRIVE"},
        {device_watch::DeviceEventKind::Mounted, "ZCARD"},
        {device_watch::DeviceEventKind::Unmounted, "CARD"},
        {device_watch::DeviceEventKind::Unmounted, "DRIVE"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*changes)[i].kind, expected[i].first) << i;
        EXPECT_EQ((*changes)[i].volume.mount_path, volumes / expected[i].second) << i;
    }

    // A scan that fails keeps the last good snapshot: the next good scan is compared with it.
    fs::rename(volumes, tmp / "parked");
    test::write_file(volumes, "not a folder");
    auto failed = watcher.poll();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "engine_error");
    EXPECT_EQ(watcher.last_snapshot().size(), 2u);
    fs::remove(volumes);
    fs::rename(tmp / "parked", volumes);
    fs::create_directories(volumes / "NEW");
    changes = watcher.poll();
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ((*changes)[0].volume.mount_path, volumes / "NEW");

    // Keys compare component by component: a trailing separator names the same volume.
    device_watch::VolumeSnapshot snapshot;
    snapshot[volumes / "NEW"].volume.volume_name = "first";
    snapshot[fs::path((volumes / "NEW").native() + "/")].volume.volume_name = "second";
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot.begin()->second.volume.volume_name, "second");
}

// The application starts a watch at start-up and again at once when a destination is chosen. Each start announces
// the cards mounted then, whenever its thread gets to run: the first, replaced before its thread ran, has announced
// the card too, and never after the second (whose recognition, against the chosen project, is the one that holds).
TEST(DeviceWatch, AWatchReplacedAtOnceHasAnnouncedItsCardsBeforeTheOneThatReplacedIt) {
    Workspace w;
    w.mount_card("CARD_B", "B.MP4");
    const fs::path master = w.volumes / "RAID" / "Master";
    fs::create_directories(master);
    ASSERT_NO_FATAL_FAILURE(w.know_card_b(master));

    ASSERT_TRUE(device_watch::start_device_watch(w.ctx, watch_request(w.tmp / "elsewhere")));
    ASSERT_TRUE(device_watch::start_device_watch(w.ctx, watch_request(master)));
    ASSERT_TRUE(w.ctx.stop_device_watch());

    std::vector<json> mounted;
    while (auto envelope = w.ctx.inner()->events.next(0ms)) {
        mounted.push_back(json::parse(envelope->payload_json));
    }
    ASSERT_EQ(mounted.size(), 2u);
    for (const json& event : mounted)
        expect_event(event, "mounted", w.volumes / "CARD_B", "source_card");
    EXPECT_TRUE(mounted[0]["device"]["recognizedCard"].is_null()) << mounted[0].dump();
    EXPECT_EQ(mounted[1]["device"]["recognizedCard"]["cardId"], "B001") << mounted[1].dump();
}

// A watch that found a card and is still recognising it when another watch starts (the window chose a destination
// meanwhile) queues nothing after that watch's announcement: the card is announced once, recognised against the
// chosen project. The first watch is held in its scan until the second has announced.
TEST(DeviceWatch, AReplacedWatchQueuesNothingOnceItsReplacementHasAnnounced) {
    Workspace w;
    w.mount_card("CARD_B", "B.MP4");
    const fs::path master = w.volumes / "RAID" / "Master";
    fs::create_directories(master);
    ASSERT_NO_FATAL_FAILURE(w.know_card_b(master));
    w.unmount("CARD_B");

    // Holds the first look at CARD_B from a watch's thread until released.
    struct HeldScan final : platform::Volumes {
        std::thread::id starter = std::this_thread::get_id();
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
        std::optional<platform::VolumeFacts> facts(const fs::path& mount_path) override {
            if (mount_path.filename() != "CARD_B" || std::this_thread::get_id() == starter) return std::nullopt;
            std::unique_lock lock(mutex);
            if (held) return std::nullopt;
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            return std::nullopt;
        }
        void release() {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
    } scan;
    const platform::Facility<platform::Volumes>::Override held_scans(scan);

    ASSERT_TRUE(device_watch::start_device_watch(w.ctx, watch_request(w.tmp / "elsewhere")));
    fs::rename(w.staging / "CARD_B.gone", w.volumes / "CARD_B");
    {
        std::unique_lock lock(scan.mutex);
        scan.changed.wait(lock, [&] { return scan.held; });
    }
    // The second watch's announcement is taken off the queue, then the first watch's scan goes on.
    json announced;
    std::thread listener([&] {
        announced = w.next_device_event();
        scan.release();
    });
    ASSERT_TRUE(device_watch::start_device_watch(w.ctx, watch_request(master)));
    listener.join();
    ASSERT_TRUE(w.ctx.stop_device_watch());

    expect_event(announced, "mounted", w.volumes / "CARD_B", "source_card");
    EXPECT_EQ(announced["device"]["recognizedCard"]["cardId"], "B001") << announced.dump();
    while (auto envelope = w.ctx.inner()->events.next(0ms))
        ADD_FAILURE() << "queued after the announcement: " << envelope->payload_json;
}

TEST(DeviceWatch, AFailedStartLeavesTheRunningWatchAlone) {
    Workspace w;
    const fs::path dest = w.tmp / "dest";
    ASSERT_TRUE(device_watch::start_device_watch(w.ctx, watch_request(dest)));

    struct Case {
        DeviceWatchRequestDto request;
        BridgeError error;
    };
    const Case cases[] = {
        {watch_request(dest, "nonsense"), {"invalid_filter", "unsupported filter preset: nonsense"}},
        {watch_request(dest, "custom"), {"invalid_filter", "custom filter requires at least one extension"}},
    };
    for (const Case& c : cases) {
        auto refused = device_watch::start_device_watch(w.ctx, c.request);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.error);
    }
    // The first scan fails: the volumes root cannot be listed.
    fs::rename(w.volumes, w.tmp / "parked");
    test::write_file(w.volumes, "not a folder");
    auto unscannable = device_watch::start_device_watch(w.ctx, watch_request(dest));
    ASSERT_FALSE(unscannable);
    EXPECT_EQ(unscannable.error().code, "engine_error");
    fs::remove(w.volumes);
    fs::rename(w.tmp / "parked", w.volumes);

    // The first watch still runs and reports.
    w.mount_card("CARD", "C.MP4");
    expect_event(w.next_device_event(), "mounted", w.volumes / "CARD", "source_card");
    EXPECT_TRUE(w.ctx.stop_device_watch());
    EXPECT_TRUE(w.ctx.stop_device_watch());
}

TEST(DeviceWatch, ABlankDestinationRootWatchesWithoutAnAssignedDestination) {
    for (const std::string blank : {"", " \t"}) {
        Workspace w;
        w.mount_card("CARD", "C.MP4");
        ASSERT_TRUE(device_watch::start_device_watch(w.ctx, watch_request(blank))) << '"' << blank << '"';
        json card = w.next_device_event();
        expect_event(card, "mounted", w.volumes / "CARD", "source_card");
        EXPECT_TRUE(card["device"]["recognizedCard"].is_null());
        w.mount_drive("SPARE");
        expect_event(w.next_device_event(), "mounted", w.volumes / "SPARE", "destination_candidate");
        EXPECT_TRUE(w.ctx.stop_device_watch());
    }
}

TEST(DeviceWatch, StopWakesAWatchThatSleepsForAges) {
    // The longest interval a configuration can give: the sleep is clamped, and a stop ends it at once.
    Workspace w(UINT64_MAX);
    w.mount_card("CARD", "C.MP4");
    ASSERT_TRUE(device_watch::start_device_watch(w.ctx, watch_request(w.tmp / "dest")));
    expect_event(w.next_device_event(), "mounted", w.volumes / "CARD", "source_card");
    EXPECT_TRUE(w.ctx.shutdown());
    EXPECT_FALSE(w.ctx.inner()->watch.has_value());
}

TEST(DeviceWatch, AStartWhoseDisplacedWatchFaultedFailsAndStopsItsOwnWatch) {
    Workspace w;
    const std::size_t baseline = thread_baseline();
    DeviceWatchTask faulted;
    auto thread = spawn_named(kDeviceWatchThread, [] { throw std::runtime_error("broken"); });
    ASSERT_TRUE(thread);
    faulted.thread = std::move(*thread);
    ASSERT_TRUE(w.ctx.replace_device_watch(std::move(faulted)));

    auto started = device_watch::start_device_watch(w.ctx, watch_request(w.tmp / "dest"));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), BridgeError("thread_join_failed", "device watch thread panicked"));
    EXPECT_FALSE(w.ctx.inner()->watch.has_value());
    EXPECT_TRUE(thread_count_settles_at(baseline));
}

TEST(DeviceWatch, StartsReplacementsAndStopsFromTwoThreadsLeaveAtMostOneWatch) {
    Workspace w(1);
    w.mount_card("CARD", "C.MP4");
    const std::size_t baseline = thread_baseline();
    const DeviceWatchRequestDto request = watch_request(w.tmp / "dest");
    auto churn = [&](int seed) {
        for (int i = 0; i < 60; ++i) {
            if ((i + seed) % 3 == 2) {
                EXPECT_TRUE(w.ctx.stop_device_watch());
            } else {
                EXPECT_TRUE(device_watch::start_device_watch(w.ctx, request));
            }
        }
    };
    std::thread a(churn, 0);
    std::thread b(churn, 1);
    a.join();
    b.join();
    // Exactly the watch in the slot runs, if any; none after the stop.
    const bool running = w.ctx.inner()->watch.has_value();
    EXPECT_TRUE(thread_count_settles_at(baseline + (running ? 1 : 0)));
    EXPECT_TRUE(w.ctx.stop_device_watch());
    EXPECT_TRUE(thread_count_settles_at(baseline));
}
