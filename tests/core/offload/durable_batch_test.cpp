// The order in which a copy counts (the rules at the head of copy_loop.hpp), each rule proven at the seam that keeps
// it: the copy path for a copy's bytes and names, DurableBatch (with a recording double of its Rules) for the folder
// syncs, the look at the drive, the record and the announcements, and a whole run for the batcher's own rules. The
// file-I/O double keeps what was never synced and forgets it at a power cut, as a crash-testing file system does, so
// a sync left out shows where the page cache would hide it.
#include "core/offload/durable_batch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/catalog/sqlite.hpp"
#include "core/ingest/copy.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/pipeline.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;

// A copy's progress, not looked at.
class QuietProgress final : public CopyProgress {
public:
    std::expected<void, CopyError> cooperate() override { return {}; }
    void advance_bytes(std::uint64_t) override {}
    void transition(SessionState) override {}
};

// One file of a batch: its place in the card, its kept announcements, and its copy (none for a file that only
// announces).
struct BatchEntry {
    std::size_t index = 0;
    std::vector<Announcement> ops;
    fs::path copy;
    std::shared_ptr<copy_detail::HeldFolder> held;
};

// Rules that keep every entry and record what the batch asked of them, in order, with whether each copy recorded
// would survive a power cut at its record.
class RecordingRules final : public DurableBatch<BatchEntry>::Rules {
public:
    explicit RecordingRules(test::FaultyFileIo& io) : io_(io) {}

    // What was asked and announced so far (a record aside writes its line from the recording thread).
    std::vector<std::string> log() const {
        const std::lock_guard lock(mutex_);
        return log_;
    }
    void note(std::string line) {
        const std::lock_guard lock(mutex_);
        log_.push_back(std::move(line));
    }

    std::optional<SyncedFolders> settled;  // what the batch settled with
    std::optional<std::size_t> stop_at;    // the entry whose announcement ends the run
    bool aside = false;

    std::optional<PlacedIn> folder_of(const BatchEntry& entry) const override {
        if (entry.copy.empty()) return std::nullopt;
        return PlacedIn{entry.copy.parent_path(), entry.held};
    }
    Settlement settle(std::span<BatchEntry> entries, const SyncedFolders& synced) override {
        note("settle");
        settled = synced;
        return Settlement{entries.size(), std::nullopt};
    }
    Status record(std::span<BatchEntry> kept, const FolderSyncs& folders) override {
        std::string line = "record";
        for (const BatchEntry& entry : kept) {
            line += " " + std::to_string(entry.index);
            if (entry.copy.empty()) continue;
            if (folders.at(entry.copy.parent_path())) {
                line += "(failed)";
            } else if (!io_.durable(entry.copy)) {
                line += "(not durable)";
            }
        }
        note(std::move(line));
        return {};
    }
    Result<Announced> announce(BatchEntry& entry, const FolderSyncs&) override {
        note("announce " + std::to_string(entry.index));
        return stop_at == entry.index ? Announced::Stop : Announced::Next;
    }
    bool records_aside() const override { return aside; }

private:
    test::FaultyFileIo& io_;
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// A destination root whose changes a power cut would forget until they are synced, with copies made into it the
// way the copy loop makes them.
class ProofSeams {
public:
    ProofSeams() {
        fs::create_directories(root());
        io.track_unsynced(root());
    }

    fs::path root() const { return tmp / "dest"; }

    // Copies a card file of `size` bytes to `name` below the root: written, read back and placed; its folder synced
    // here when asked, else left to its batch.
    CopyOutcome place(const std::string& name, std::size_t size, bool sync_folder = false) {
        const fs::path source = tmp / "card" / name;
        test::write_file(source, test::varied_bytes(size, static_cast<std::uint32_t>(++made_)));
        CandidateFile candidate;
        candidate.relative_path = name;
        candidate.size = size;
        CopyRequest request{tmp / "card", source, root() / name, candidate, CopySettings{4096, true, false},
                            std::nullopt, root()};
        auto written = writer_.write(request, progress_);
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().error.message);
        if (!written) return {};
        auto placed = place_copy(*written, progress_, writer_.read_back_buffer(), handled_, sync_folder);
        EXPECT_TRUE(placed.has_value()) << (placed ? "" : placed.error().error.message);
        return placed.value_or(CopyOutcome{});
    }

    // Adds a small copy to `batch` as the copy loop does: its turn begins, it joins the batch, one announcement of
    // its own is kept, and its entry waits for the batch.
    void add(DurableBatch<BatchEntry>& batch, RecordingRules& rules, std::size_t index, const std::string& name) {
        batch.start_file();
        const CopyOutcome outcome = place(name, 100);
        batch.keep_file();
        (void)batch.announce([&rules, index] {
            rules.note("op " + std::to_string(index));
            return Status{};
        });
        batch.add(BatchEntry{index, batch.take_current(), root() / name, outcome.held_folder}, true);
    }

    test::TempDir tmp{"quivane-rules"};
    test::FaultyFileIo io;

private:
    CopyWriter writer_{4096};
    QuietProgress progress_;
    std::unordered_set<std::string> handled_;
    int made_ = 0;
};

struct RuleCase {
    const char* rule;
    std::function<void()> holds;
};

// Each numbered rule of the copy loop's order, broken on purpose, fails its own row.
TEST(CopyLoopOrder, EachRuleHoldsAtItsSeam) {
    const std::vector<RuleCase> rules{
        {"rule 1: a copy's bytes are synced and read back before it gets its final name",
         [] {
             ProofSeams seams;
             const fs::path copy = seams.root() / "a" / "clip.mov";
             const fs::path temporary = seams.root() / "a" / "clip.mov.qvpart";
             bool renamed = false;
             seams.io.on_rename(copy, [&](const fs::path&) {
                 renamed = true;
                 EXPECT_TRUE(seams.io.data_synced(temporary));
                 EXPECT_GE(seams.io.bytes_read_under(temporary), 10'000u);  // read back whole
             });
             seams.place("a/clip.mov", 10'000, true);
             EXPECT_TRUE(renamed);
         }},
        {"rule 1: a file found on the drive is synced before it is read as the copy",
         [] {
             ProofSeams seams;
             const fs::path found = seams.root() / "found.mov";
             const std::string bytes = test::varied_bytes(5'000, 7);
             {
                 auto fd = seams.io.open(found, O_WRONLY | O_CREAT | O_EXCL, 0644);
                 ASSERT_TRUE(fd.has_value());
                 platform::UniqueFd owned(*fd);
                 ASSERT_TRUE(write_all(owned.get(), std::as_bytes(std::span(bytes))).has_value());
             }
             ASSERT_FALSE(seams.io.data_synced(found));
             std::optional<std::uint64_t> read_at_sync;
             seams.io.on_file_sync(found, [&](const fs::path&) { read_at_sync = seams.io.bytes_read_under(found); });
             auto hash = hash_found_copy_from_medium(found, bytes.size());
             ASSERT_TRUE(hash.has_value());
             EXPECT_EQ(*hash, std::optional(std::stoull(test::xxh64_of(bytes), nullptr, 16)));
             EXPECT_EQ(read_at_sync, std::optional<std::uint64_t>(0));
             EXPECT_TRUE(seams.io.data_synced(found));
         }},
        {"rule 2: a copy's folder is synced before it is recorded (a larger copy as it is placed)",
         [] {
             ProofSeams seams;
             seams.place("a/clip.mov", 10'000, true);
             EXPECT_TRUE(seams.io.durable(seams.root() / "a" / "clip.mov"));
         }},
        {"rule 2: a batch's folders are synced before the batch is recorded",
         [] {
             ProofSeams seams;
             RecordingRules rules(seams.io);
             const DriveRecord drive = DriveRecord::of(seams.root());
             DurableBatch<BatchEntry> batch(drive, rules);
             seams.add(batch, rules, 0, "a/f0.dat");
             seams.add(batch, rules, 1, "b/f1.dat");
             seams.add(batch, rules, 2, "a/f2.dat");
             ASSERT_TRUE(batch.flush().has_value());
             const std::vector<std::string> log = rules.log();
             EXPECT_NE(std::find(log.begin(), log.end(), "record 0 1 2"), log.end()) << testing::PrintToString(log);
         }},
        {"rule 2: every copy a run has recorded is durable whenever it announces, and after a power cut",
         [] {
             test::CardScene scene;
             for (std::uint32_t i = 0; i < 12; ++i) {
                 scene.card_file((i % 2 ? "A/F" : "B/F") + std::to_string(i) + ".DAT",
                                 test::varied_bytes(i < 10 ? 300 : 9'000, i));
             }
             IngestOptions options = scene.ingest_options();
             options.keep_card_layout = true;
             options.copy_buffer_size = 4096;  // two copies larger than one block, ten in batches
             fs::create_directories(scene.dest());
             test::FaultyFileIo io;
             io.track_unsynced(scene.dest());
             // At each count the run announces, every copy its catalog records (read on a connection of its own)
             // would be there after a power cut.
             std::vector<std::string> not_durable;
             std::uint64_t counted = 0;
             const auto look = [&](const ProgressSnapshot& progress) {
                 if (progress.files_done == counted || !fs::exists(scene.catalog())) return;
                 counted = progress.files_done;
                 auto conn = sqlite::Connection::open(scene.catalog(), SQLITE_OPEN_READONLY);
                 ASSERT_TRUE(conn.has_value());
                 (void)conn->set_busy_timeout(5000);
                 auto read =
                     conn->query_each("SELECT dest_rel_path FROM destination_file_states WHERE status = 'verified'", {},
                                      [&](const sqlite::Statement& row) {
                                          if (!io.durable(scene.dest() / row.column_text(0)))
                                              not_durable.push_back(row.column_text(0));
                                      });
                 EXPECT_TRUE(read.has_value());
             };
             auto result =
                 ingest_with_events(scene.source(), scene.dest(), options, std::nullopt, [&](const EngineEvent& event) {
                     if (const auto* p = std::get_if<event::Progress>(&event)) {
                         look(p->progress);
                     } else if (const auto* s = std::get_if<event::StateChanged>(&event)) {
                         look(s->progress);
                     }
                 });
             io.cut_power();
             ASSERT_TRUE(result.has_value()) << result.error().display();
             EXPECT_EQ(result->files_copied, 12u);
             EXPECT_GT(counted, 0u);
             EXPECT_TRUE(not_durable.empty()) << testing::PrintToString(not_durable);
             EXPECT_EQ(test::expect_recorded_copies_proven(scene.catalog(), scene.dest()).size(), 12u);
         }},
        {"rule 3: the drive is looked at after the folder syncs and before the record",
         [] {
             ProofSeams seams;
             RecordingRules rules(seams.io);
             const DriveRecord drive = DriveRecord::of(seams.root());
             DurableBatch<BatchEntry> batch(drive, rules);
             seams.add(batch, rules, 0, "a/f0.dat");
             // The drive leaves while its folder is synced: the copies were synced through a path that no longer
             // leads to it.
             seams.io.on_folder_open(seams.root() / "a", [&](const fs::path&) {
                 seams.io.detach(seams.root(), test::FaultyFileIo::Detach::Unmount);
             });
             ASSERT_TRUE(batch.flush().has_value());
             ASSERT_TRUE(rules.settled.has_value());
             EXPECT_TRUE(rules.settled->drive_gone.has_value());
             EXPECT_TRUE(rules.settled->folders.at(seams.root() / "a").has_value());
         }},
        {"rule 4: a batch is recorded in one record, with the folders that failed their sync",
         [] {
             ProofSeams seams;
             RecordingRules rules(seams.io);
             const DriveRecord drive = DriveRecord::of(seams.root());
             DurableBatch<BatchEntry> batch(drive, rules);
             seams.add(batch, rules, 0, "a/f0.dat");
             seams.add(batch, rules, 1, "b/f1.dat");
             seams.io.fail_folder_syncs(seams.root() / "b", EIO);
             ASSERT_TRUE(batch.flush().has_value());
             const std::vector<std::string> log = rules.log();
             const auto records = std::count_if(log.begin(), log.end(),
                                                [](const std::string& line) { return line.starts_with("record"); });
             EXPECT_EQ(records, 1);
             EXPECT_NE(std::find(log.begin(), log.end(), "record 0 1(failed)"), log.end())
                 << testing::PrintToString(log);
         }},
        {"rule 4: a copy whose folder could not be synced is taken back and never recorded",
         [] {
             test::CardScene scene;
             scene.card_file("A/F0.DAT", test::varied_bytes(300, 1));
             scene.card_file("B/F1.DAT", test::varied_bytes(300, 2));
             IngestOptions options = scene.ingest_options();
             options.keep_card_layout = true;
             const fs::path failing = scene.dest() / "A-Cam" / "A001" / "B";
             test::FaultyFileIo io;
             io.fail_folder_syncs(failing, EIO);
             auto result = ingest_with_events(scene.source(), scene.dest(), options, std::nullopt, {});
             ASSERT_TRUE(result.has_value()) << result.error().display();
             EXPECT_EQ(result->files_copied, 1u);
             EXPECT_FALSE(fs::exists(failing / "F1.DAT"));
             const auto recorded = test::expect_recorded_copies_proven(scene.catalog(), scene.dest());
             EXPECT_EQ(recorded.size(), 1u);
             EXPECT_FALSE(recorded.contains("B/F1.DAT"));
         }},
        {"rule 5: a batch's announcements come after its record, in card order, then the file in hand's",
         [] {
             ProofSeams seams;
             RecordingRules rules(seams.io);
             const DriveRecord drive = DriveRecord::of(seams.root());
             DurableBatch<BatchEntry> batch(drive, rules);
             seams.add(batch, rules, 0, "a/f0.dat");
             seams.add(batch, rules, 1, "a/f1.dat");
             batch.start_file();
             (void)batch.announce([&] {
                 rules.note("op 2");
                 return Status{};
             });
             EXPECT_TRUE(rules.log().empty());
             ASSERT_TRUE(batch.flush().has_value());
             EXPECT_EQ(rules.log(), (std::vector<std::string>{"settle", "record 0 1", "op 0", "announce 0", "op 1",
                                                              "announce 1", "op 2"}));
         }},
        {"rule 5: a batch recorded aside is announced only once its record is taken in",
         [] {
             ProofSeams seams;
             RecordingRules rules(seams.io);
             rules.aside = true;
             const DriveRecord drive = DriveRecord::of(seams.root());
             DurableBatch<BatchEntry> batch(drive, rules);
             seams.add(batch, rules, 0, "a/f0.dat");
             ASSERT_TRUE(batch.flush_aside().has_value());
             batch.start_file();
             (void)batch.announce([&] {
                 rules.note("op 1");
                 return Status{};
             });
             const std::vector<std::string> before = rules.log();
             ASSERT_TRUE(batch.take_recorded(true).has_value());
             ASSERT_TRUE(batch.flush().has_value());  // the file in hand's turn ends
             for (const char* line : {"op 0", "announce 0", "op 1"}) {
                 EXPECT_EQ(std::count(before.begin(), before.end(), line), 0) << line;
             }
             EXPECT_EQ(rules.log(), (std::vector<std::string>{"settle", "record 0", "op 0", "announce 0", "op 1"}));
         }},
        {"rule 6: a failure that ends the run ends the announcements at its file",
         [] {
             ProofSeams seams;
             RecordingRules rules(seams.io);
             rules.stop_at = 1;
             const DriveRecord drive = DriveRecord::of(seams.root());
             DurableBatch<BatchEntry> batch(drive, rules);
             seams.add(batch, rules, 0, "a/f0.dat");
             seams.add(batch, rules, 1, "a/f1.dat");
             seams.add(batch, rules, 2, "a/f2.dat");
             batch.start_file();
             (void)batch.announce([&] {
                 rules.note("op 3");
                 return Status{};
             });
             auto flushed = batch.flush();
             ASSERT_TRUE(flushed.has_value());
             EXPECT_EQ(*flushed, Flushed::Stopped);
             EXPECT_EQ(rules.log(), (std::vector<std::string>{"settle", "record 0 1 2", "op 0", "announce 0", "op 1",
                                                              "announce 1"}));
         }},
    };
    for (const RuleCase& c : rules) {
        SCOPED_TRACE(c.rule);
        c.holds();
    }
}

// A run's first copies are announced almost as soon as they are durable: its first batch is due after a short wait,
// every later one after the full batch age.
TEST(CopyLoopOrder, TheFirstBatchIsDueSoonTheLaterOnesAtTheirFullAge) {
    ProofSeams seams;
    RecordingRules rules(seams.io);
    const DriveRecord drive = DriveRecord::of(seams.root());
    test::ManualClock clock;
    DurableBatch<BatchEntry> batch(drive, rules);
    constexpr auto kFirst = CopyPacing::kFirstBatchAge;
    constexpr auto kFull = CopyPacing::kMaxBatchAge;
    static_assert(kFirst < kFull);

    seams.add(batch, rules, 0, "a/f0.dat");
    EXPECT_FALSE(batch.due());
    clock.advance(kFirst);
    EXPECT_TRUE(batch.due());
    ASSERT_TRUE(batch.flush().has_value());

    seams.add(batch, rules, 1, "a/f1.dat");
    clock.advance(kFirst);
    EXPECT_FALSE(batch.due());
    clock.advance(kFull - kFirst);
    EXPECT_TRUE(batch.due());
}

// A batch recorded on the recording thread is announced once its record is written, while the loop waits for the
// file after it: a slow file does not hold back the counts of the copies before it until its own turn ends.
TEST(CopyLoopOrder, ABatchRecordedAsideIsAnnouncedWhileTheLoopWaitsForASlowFileAfterIt) {
    test::CardScene scene;
    constexpr std::size_t kFull = CopyPacing::kMaxBatchFiles;
    const auto name = [](std::size_t i) {
        char text[16];
        std::snprintf(text, sizeof text, "F%04zu.DAT", i);
        return std::string(text);
    };
    for (std::size_t i = 0; i <= kFull; ++i)
        scene.card_file("A/" + name(i), test::varied_bytes(200, static_cast<std::uint32_t>(i)));
    const IngestOptions options = scene.ingest_options();
    fs::create_directories(scene.dest());
    std::atomic<bool> slow_write_over = false;
    std::optional<bool> over_when_counted;  // whether the slow copy was written when the full batch was counted
    auto result = [&] {
        test::FaultyFileIo io;
        // The batch's age never runs out: the first batch is due once full, between two files' turns, and is then
        // recorded aside.
        test::ManualClock clock;
        io.on_first_write(scene.dest(), [&](const fs::path& file) {
            if (file.filename() != name(kFull) + ".qvpart") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            slow_write_over = true;
        });
        return ingest_with_events(scene.source(), scene.dest(), options, std::nullopt, [&](const EngineEvent& event) {
            const auto* progress = std::get_if<event::Progress>(&event);
            if (progress && progress->progress.files_done == kFull && !over_when_counted) {
                over_when_counted = slow_write_over.load();
            }
        });
    }();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->files_copied, kFull + 1);
    EXPECT_EQ(over_when_counted, std::optional(false));
}

}  // namespace
}  // namespace quivane
