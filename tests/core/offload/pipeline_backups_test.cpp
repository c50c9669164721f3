// The safety backup as an ingest makes it: only for a card that is safe to remove, only after saying so, and
// readable back as the card's backup status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/receipt.hpp"
#include "core/catalog/report.hpp"
#include "core/offload/identity.hpp"
#include "core/offload/marker.hpp"
#include "core/offload/backup_status.hpp"
#include "core/offload/pipeline.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;

class BackedUpIngest : public ::testing::Test {
protected:
    BackedUpIngest() { scene.plain_card_files(); }
    void SetUp() override {
        if (!backup_drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << backup_drive.why();
    }

    IngestOptions options() const {
        IngestOptions o = scene.ingest_options();
        o.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup, 0)}, true};
        return o;
    }
    Result<IngestResult> ingest(const IngestOptions& o) {
        events.clear();
        return ingest_with_events(scene.source(), scene.dest(), o, std::nullopt, [this](const EngineEvent& e) {
            events.push_back(e);
            if (std::holds_alternative<event::SourceSafeToRemove>(e) && on_safe) on_safe();
        });
    }
    IngestResult ingest_ok() {
        auto result = ingest(options());
        EXPECT_TRUE(result.has_value()) << result.error().display();
        return result.value_or(IngestResult{});
    }
    template <class E>
    std::ptrdiff_t first_index() const {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (std::holds_alternative<E>(events[i])) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    std::ptrdiff_t finalizing_index() const {
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto* s = std::get_if<event::StateChanged>(&events[i]);
            if (s && s->progress.state == SessionState::Finalizing) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }
    // Where the layout put a card file, as the catalog recorded it (read outside the pool: the sink may ask while
    // the ingest holds its connection).
    std::string laid_out(const std::string& rel) const {
        auto db = open_catalog_connection_read_only(scene.catalog());
        if (!db) return "";
        auto text = db->query_text("SELECT dest_rel_path FROM files WHERE src_rel_path = ?1", {rel});
        EXPECT_TRUE(text.has_value()) << rel;
        return text.value_or("");
    }
    fs::path copy_of(const std::string& rel) const { return scene.dest() / laid_out(rel); }
    fs::path backup_of(const std::string& rel) const { return backup / laid_out(rel); }
    CardBackupStatus status() const {
        auto project = catalog_project_id_for_master_path(scene.dest());
        EXPECT_TRUE(project.has_value());
        auto s = backup_status_for_card(scene.catalog(), project.value_or(""), "card-1", backup, "Local mirror 1");
        EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().display());
        return s.value_or(CardBackupStatus{});
    }

    test::CardScene scene;
    fs::path backup = scene.root() / "mirror";
    // The backup's own drive: a folder beside the destination on its drive would be the same copy.
    test::TestMount backup_drive{backup};
    std::vector<EngineEvent> events;
    std::function<void()> on_safe;
};

TEST_F(BackedUpIngest, ASafeRunIsBackedUpAfterItSaysSoAndAReturningCardIsConfirmedWithoutCopying) {
    const IngestResult first = ingest_ok();
    EXPECT_EQ(first.status, RunStatus::Completed);
    const std::ptrdiff_t safe = first_index<event::SourceSafeToRemove>();
    ASSERT_GE(safe, 0);
    EXPECT_LT(safe, finalizing_index());
    EXPECT_EQ(std::get<event::SourceSafeToRemove>(events[static_cast<std::size_t>(safe)]).files, 3u);
    // The backup copies run between the two: their progress arrives after the announcement.
    bool progress_after = false;
    for (std::ptrdiff_t i = safe + 1; i < finalizing_index(); ++i) {
        progress_after = progress_after || std::holds_alternative<event::Progress>(events[static_cast<std::size_t>(i)]);
    }
    EXPECT_TRUE(progress_after);

    EXPECT_EQ(test::read_file(backup_of("NOTES.TXT")), "notes");
    ASSERT_EQ(first.destination_results.size(), 3u);
    for (const auto& r : first.destination_results) {
        EXPECT_EQ(r.status, DestinationFileStatus::Verified);
        EXPECT_EQ(r.source, BackupCopySource::Primary);
    }
    CardBackupStatus s = status();
    EXPECT_EQ(s.display_name, "Local mirror 1");
    EXPECT_EQ(s.total_files, 3u);
    EXPECT_EQ(s.verified_files, 3u);
    EXPECT_EQ(s.pending_files, 0u);
    EXPECT_TRUE(s.primary_available);

    // Every file is already on both: nothing is copied and every backup state is confirmed with no attempts.
    const IngestResult again = ingest_ok();
    EXPECT_EQ(again.files_copied, 0u);
    EXPECT_EQ(again.files_skipped, 3u);
    ASSERT_EQ(again.destination_results.size(), 3u);
    for (const auto& r : again.destination_results)
        EXPECT_EQ(r.source, BackupCopySource::ExistingBackupCopy);
    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM destination_file_states dfs JOIN destinations d "
                             "ON d.id = dfs.destination_id WHERE d.tier = 1 AND dfs.status = 'verified' "
                             "AND dfs.attempts = 0"),
              3);
    EXPECT_EQ(status().verified_files, 3u);

    // Each run's receipt counts its own files on each drive: the first copied and backed up them, the second found
    // them on both; the second changes nothing of the first's.
    auto project = catalog_project_id_for_master_path(scene.dest());
    ASSERT_TRUE(project.has_value());
    const auto counts = [&](const IngestResult& run) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        auto receipt = run_receipt(scene.catalog(), *project, run.run_id.value_or(""));
        EXPECT_TRUE(receipt.has_value()) << (receipt ? "" : receipt.error().display());
        if (receipt) {
            for (const auto& d : receipt->destinations)
                out.emplace_back(d.verified, d.total);
        }
        return out;
    };
    using Counts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    EXPECT_EQ(counts(first), (Counts{{3, 3}, {3, 3}}));
    EXPECT_EQ(counts(again), (Counts{{3, 3}, {3, 3}}));
    auto document = report_data_for_run(scene.catalog(), again.run_id.value_or(""));
    ASSERT_TRUE(document.has_value()) << document.error().display();
    const auto parsed = nlohmann::json::parse(*document);
    for (const auto& file : parsed["files"]) {
        EXPECT_EQ(file["action"], "skipped") << file.dump();
        EXPECT_EQ(file["destinations"].size(), 2u) << file.dump();
    }
}

// A folder's entry in its parent is durable only once the parent is synced; journaled file systems mostly keep it
// anyway, FAT-family drives need not. Every folder the run makes, on both drives (the roots, the card's folders, the
// hash lists' folders), is synced into its parent before anything inside it is recorded, and once: a folder holding
// only folders is synced once for each folder made in it, not once per file.
TEST_F(BackedUpIngest, EveryFolderTheRunMakesIsSyncedIntoItsParentOnceBeforeAnythingInsideItIsRecorded) {
    scene.card_file("DCIM/100TEST/X0001.DAT", std::string(1000, 'x'));
    scene.card_file("AUDIO/A0001.WAV", std::string(1200, 'w'));
    // Verified copies of the destination (tier 0, or the backup) under `folder`, read outside the pool.
    const auto recorded_under = [this](const fs::path& folder) -> std::int64_t {
        for (const fs::path& root : {scene.dest(), backup}) {
            const fs::path rel = folder.lexically_relative(root);
            if (rel.empty() || *rel.begin() == "..") continue;
            auto db = open_catalog_connection_read_only(scene.catalog());
            if (!db) return 0;  // not made yet: nothing is recorded
            auto count = db->query_int64(
                "SELECT count(*) FROM destination_file_states s JOIN destinations d ON d.id = s.destination_id "
                "AND d.project_id = s.project_id WHERE d.root_path = ?1 AND s.status = 'verified' "
                "AND (?2 = '.' OR substr(s.dest_rel_path, 1, length(?2) + 1) = ?2 || '/')",
                {fs::canonical(root).string(), rel.string()});
            return count.value_or(-1);
        }
        return 0;
    };
    test::FaultyFileIo io;
    std::mutex mutex;  // folders are made and synced on the writing thread too
    std::map<fs::path, int> syncs;
    std::set<fs::path> durable;
    io.on_folder_open(scene.root(), [&](const fs::path& folder) {
        std::lock_guard lock(mutex);
        ++syncs[folder];
        for (const auto& child : fs::directory_iterator(folder)) {
            if (!child.is_directory() || !durable.insert(child.path()).second) continue;
            EXPECT_EQ(recorded_under(child.path()), 0) << child.path();
        }
    });
    const IngestResult result = ingest_ok();
    EXPECT_EQ(result.status, RunStatus::Completed);
    ASSERT_EQ(result.destination_results.size(), 5u);

    for (const fs::path& root : {scene.dest(), backup}) {
        EXPECT_TRUE(durable.contains(root)) << root;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_directory()) continue;
            EXPECT_TRUE(durable.contains(entry.path())) << entry.path();
            std::size_t files = 0;
            std::size_t folders = 0;
            for (const auto& inside : fs::directory_iterator(entry.path())) {
                (inside.is_directory() ? folders : files) += 1;
            }
            if (files == 0) {
                EXPECT_EQ(syncs[entry.path()], static_cast<int>(folders)) << entry.path();
            }
        }
    }
}

// A primary copy removed or cut short once the card is said safe to remove: the backup pass meets it. With the card
// still there the copy is made again on the primary from the card and then backed up, both recorded verified; with
// the card pulled after the announcement the file fails for the run, the announcement is taken back, and neither drive
// records bytes it does not hold.
struct LostPrimaryCase {
    const char* name;
    bool cut_short;
    bool card_pulled;
};

class LostPrimaryCopy : public BackedUpIngest, public ::testing::WithParamInterface<LostPrimaryCase> {};

// A primary copy removed or cut short once the card is said safe to remove: the backup pass meets it. With the card
// still there the copy is made again on the primary from the card and then backed up, both recorded verified; with
// the card pulled after the announcement the file fails for the run, the announcement is taken back, and neither drive
// records bytes it does not hold.
TEST_P(LostPrimaryCopy, IsMadeAgainFromTheCardOrFailsTheRun) {
    const LostPrimaryCase& c = GetParam();
    const std::string rel = "DCIM/C0001.DAT";
    const std::string card_bytes(3000, 'a');
    on_safe = [&] {
        const fs::path copy = copy_of(rel);
        if (c.cut_short) {
            fs::resize_file(copy, 1000);
        } else {
            ASSERT_TRUE(fs::remove(copy));
        }
        if (c.card_pulled) {
            ASSERT_TRUE(fs::remove(scene.source() / rel));
        }
    };
    auto ran = ingest(options());
    ASSERT_TRUE(ran.has_value()) << ran.error().display();
    ASSERT_GE(first_index<event::SourceSafeToRemove>(), 0);
    test::CatalogRows rows(scene.catalog());
    const std::string primary_state =
        rows.connection()
            .query_text(
                "SELECT s.status FROM destination_file_states s JOIN files f ON f.id = s.file_id "
                "JOIN destinations d ON d.id = s.destination_id WHERE d.tier = 0 AND f.src_rel_path = ?1",
                {rel})
            .value_or("");
    if (!c.card_pulled) {
        EXPECT_EQ(ran->status, RunStatus::CompletedWithWarnings);
        EXPECT_TRUE(ran->source_safe_to_remove);
        EXPECT_EQ(test::read_file(copy_of(rel)), card_bytes);
        EXPECT_EQ(test::read_file(backup_of(rel)), card_bytes);
        EXPECT_EQ(primary_state, "verified");
        EXPECT_EQ(status().verified_files, 3u);
        return;
    }
    EXPECT_EQ(ran->status, RunStatus::Failed);
    EXPECT_FALSE(ran->source_safe_to_remove);
    EXPECT_EQ(ran->files_failed, 1u);
    EXPECT_EQ(primary_state, "failed");
    EXPECT_FALSE(fs::exists(backup_of(rel)));
    std::vector<event::Failure> failures;
    for (const auto& e : events) {
        if (const auto* f = std::get_if<event::Failure>(&e)) failures.push_back(*f);
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, rel);
    EXPECT_NE(failures[0].message.find("the card is gone"), std::string::npos) << failures[0].message;
    EXPECT_EQ(rows.connection().query_text("SELECT status FROM ingest_runs").value_or(""), "failed");
    // The destination's hash lists hold the card's other files and not this one, and the run names what they leave out.
    std::vector<std::string> lists;
    for (const auto& entry : fs::recursive_directory_iterator(scene.dest())) {
        if (entry.path().extension() == ".mhl") lists.push_back(test::read_file(entry.path()));
    }
    ASSERT_FALSE(lists.empty());
    for (const std::string& list : lists) {
        EXPECT_NE(list.find("C0002.DAT"), std::string::npos) << list;
        EXPECT_EQ(list.find("C0001.DAT"), std::string::npos) << list;
    }
    const auto left_out = std::ranges::find(ran->warnings, FileIssueReason::LeftOutOfHashLists, &FileWarning::reason);
    ASSERT_NE(left_out, ran->warnings.end());
    EXPECT_EQ(left_out->path, scene.dest());
    EXPECT_NE(left_out->message.find(rel), std::string::npos) << left_out->message;
    EXPECT_NE(rows.connection()
                  .query_text("SELECT warnings_json FROM ingest_runs")
                  .value_or("")
                  .find("left_out_of_hash_lists"),
              std::string::npos);
    // The backup is counted against the copies the primary holds verified: the failed file is not among them.
    const CardBackupStatus s = status();
    EXPECT_EQ(s.total_files, 2u);
    EXPECT_EQ(s.verified_files, 2u);
}

INSTANTIATE_TEST_SUITE_P(BackedUpIngest, LostPrimaryCopy,
                         ::testing::Values(LostPrimaryCase{"removed_card_there", false, false},
                                           LostPrimaryCase{"cut_short_card_there", true, false},
                                           LostPrimaryCase{"removed_card_pulled", false, true},
                                           LostPrimaryCase{"cut_short_card_pulled", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts the write transactions committed on every catalog connection opened while it lives.
class CommitCounter {
public:
    CommitCounter() { ::sqlite3_auto_extension(reinterpret_cast<void (*)()>(&attach)); }
    ~CommitCounter() { ::sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&attach)); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;

    int take() { return commits.exchange(0); }

private:
    static int attach(sqlite3* db, char** /*error*/, const sqlite3_api_routines* /*api*/) {
        ::sqlite3_commit_hook(db, &committed, nullptr);
        return SQLITE_OK;
    }
    static int committed(void* /*context*/) {
        commits.fetch_add(1);
        return 0;
    }
    static inline std::atomic<int> commits{0};
};

// A returning card's files the catalog records as copied have their primary state written again for the backup:
// with the batches of the copy loop, in their transactions, not in a transaction of their own each.
TEST_F(BackedUpIngest, AReturningCardsRecordedFilesAreRecordedInTheBatchesTransactions) {
    constexpr int kFiles = 200;
    for (int i = 0; i < kFiles; ++i)
        scene.card_file("DCIM/S" + std::to_string(1000 + i) + ".DAT", "small " + std::to_string(i));
    CommitCounter counter;
    const IngestResult first = ingest_ok();
    ASSERT_EQ(first.files_copied, kFiles + 3u);
    (void)counter.take();

    const IngestResult again = ingest_ok();
    EXPECT_EQ(again.status, RunStatus::Completed);
    EXPECT_EQ(again.files_skipped, kFiles + 3u);
    ASSERT_EQ(again.destination_results.size(), kFiles + 3u);
    for (const auto& r : again.destination_results)
        EXPECT_EQ(r.source, BackupCopySource::ExistingBackupCopy);
    // The run's own rows, its batches' and the backup pass's: far fewer than one per file.
    EXPECT_LT(counter.take(), kFiles / 4);
    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM destination_file_states dfs JOIN destinations d "
                             "ON d.id = dfs.destination_id WHERE d.tier = 0 AND dfs.status = 'verified' "
                             "AND dfs.attempts = 0"),
              kFiles + 3);
}

TEST_F(BackedUpIngest, NoBackupWhenAFileFailed) {
    test::FaultyFileIo io;
    io.fail_opens(scene.source() / "NOTES.TXT", EACCES);
    auto failed = ingest(options());
    ASSERT_TRUE(failed.has_value()) << failed.error().display();
    EXPECT_EQ(failed->files_failed, 1u);
    EXPECT_FALSE(failed->source_safe_to_remove);
    EXPECT_EQ(first_index<event::SourceSafeToRemove>(), -1);
    EXPECT_TRUE(failed->destination_results.empty());
    EXPECT_FALSE(fs::exists(backup_of("DCIM/C0001.DAT")));
    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM destinations WHERE tier >= 1"), 0);
}

TEST_F(BackedUpIngest, NoBackupAndNoSafetyBookkeepingWhenNoSafetyBackupIsSet) {
    IngestOptions off = options();
    off.safety_backups.enabled = false;
    auto plain = ingest(off);
    ASSERT_TRUE(plain.has_value()) << plain.error().display();
    EXPECT_TRUE(plain->source_safe_to_remove);
    EXPECT_EQ(first_index<event::SourceSafeToRemove>(), -1);
    EXPECT_FALSE(fs::exists(backup_of("NOTES.TXT")));
    // The tier-0 states stay as the copies recorded them.
    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM destination_file_states WHERE attempts = 0"), 0);
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM destinations WHERE tier >= 1"), 0);
}

// A backup on the destination's own drive holds no second copy, wherever its folder is and however it is reached:
// the run leaves it out, says why, copies the card onto the destination alone and counts nothing as backed up.
TEST_F(BackedUpIngest, ABackupOnTheDestinationsOwnDriveIsLeftOutWithItsReason) {
    fs::create_directories(scene.dest());
    const fs::path bound = scene.root() / "bound";
    test::TestMount bind(bound, scene.dest().parent_path());
    if (!bind.mounted()) GTEST_SKIP() << "a bind mount cannot be made: " << bind.why();
    fs::create_directory_symlink(scene.dest(), scene.root() / "link-to-dest");
    const std::pair<const char*, fs::path> cases[] = {
        {"the destination again", scene.dest() / "."},
        {"a folder beside it", scene.root() / "dest-bak"},
        {"a folder inside it", scene.dest() / "bak"},
        {"the folder above it", scene.root()},
        {"through a link", scene.root() / "link-to-dest" / "bak"},
        {"through a bind mount of its drive", bound / "dest-bak"},
    };
    for (const auto& [label, root] : cases) {
        IngestOptions o = options();
        o.safety_backups.destinations = {BackupSpec::local_backup(root, 0)};
        auto result = ingest(o);
        ASSERT_TRUE(result.has_value()) << label << ": " << result.error().display();
        EXPECT_EQ(result->status, RunStatus::CompletedWithWarnings) << label;
        EXPECT_TRUE(result->source_safe_to_remove) << label;
        EXPECT_EQ(result->warnings,
                  (std::vector<FileWarning>{{root,
                                             "safety backup unavailable, copying without it: the backup is on the "
                                             "same drive as the destination",
                                             FileIssueReason::BackupOnDestinationDrive}}))
            << label;
        EXPECT_TRUE(result->destination_results.empty()) << label;
        EXPECT_EQ(test::read_file(copy_of("NOTES.TXT")), "notes") << label;
        test::CatalogRows rows(scene.catalog());
        EXPECT_EQ(rows.query_int("SELECT count(*) FROM destinations WHERE tier >= 1"), 0) << label;
        EXPECT_FALSE(fs::exists(scene.dest() / "bak")) << label;
        EXPECT_FALSE(fs::exists(scene.root() / "dest-bak")) << label;
    }
}

TEST_F(BackedUpIngest, ARememberedCardCarriesItsMarkerWhenSaidSafeAndIsKnownByItWhenItComesBack) {
    IngestOptions o = options();
    o.catalog->remember_cards_automatically = true;
    const fs::path away = scene.root() / "away";
    std::string marker_at_announcement;
    on_safe = [&] {
        marker_at_announcement = test::read_file(card_marker_path(scene.source()));
        fs::rename(scene.source(), away);  // the card is pulled at once
    };
    auto result = ingest(o);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->status, RunStatus::Completed);
    for (const FileWarning& warning : result->warnings)
        ADD_FAILURE() << warning.message;

    auto marker = parse_card_marker(marker_at_announcement);
    ASSERT_TRUE(marker.has_value()) << marker_at_announcement;
    EXPECT_EQ(marker_at_announcement, render_card_marker(marker->project_id, marker->marker_uuid));

    fs::rename(away, scene.source());
    // Listed with its volume UUID, which its row keeps: its marker proves it.
    auto scan = scan_source_report(scene.source(), FilterPreset::preset(FilterPreset::Kind::All), false);
    ASSERT_TRUE(scan.has_value());
    CardIdentity identity = identify_card(scene.source(), scan->candidates);
    identity.volume_uuid = scene.config().card_identity.volume_uuid;
    auto known =
        resolve_identified_card(scene.catalog(), marker->project_id, scene.source(), identity, scan->candidates);
    ASSERT_TRUE(known.has_value()) << known.error().display();
    ASSERT_TRUE(known->has_value());
    EXPECT_EQ((*known)->identity_method, "marker");
    EXPECT_EQ((*known)->card_id, "card-1");
}

// The destination drive pulled once the card was said safe to remove, while the backup is made: the word is taken
// back in the same run. After the announcement comes one failure of the run's own drive (dest_disconnected, the
// destination's), and the run ends failed for that reason, as its record says; the window's row reads that order of
// events to say "Needs attention" with the reason, as the history does.
TEST_F(BackedUpIngest, ThePrimaryPulledDuringTheBackupEndsTheRunFailedAfterTheAnnouncement) {
    test::TestMount primary(scene.dest());
    if (!primary.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << primary.why();
    on_safe = [&] { ASSERT_TRUE(primary.unmount()); };
    auto ran = ingest(options());
    ASSERT_TRUE(ran.has_value()) << ran.error().display();
    EXPECT_EQ(ran->status, RunStatus::Failed);
    EXPECT_FALSE(ran->source_safe_to_remove);
    const std::ptrdiff_t safe = first_index<event::SourceSafeToRemove>();
    ASSERT_GE(safe, 0);
    std::vector<event::Failure> after;
    for (std::size_t i = static_cast<std::size_t>(safe) + 1; i < events.size(); ++i) {
        if (const auto* f = std::get_if<event::Failure>(&events[i])) after.push_back(*f);
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].reason, FileIssueReason::DestDisconnected) << after[0].message;
    EXPECT_NE(after[0].drive, std::optional<RunDrive>(RunDrive::Backup));
    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.connection().query_text("SELECT status FROM ingest_runs").value_or(""), "failed");
    EXPECT_NE(
        rows.connection().query_text("SELECT warnings_json FROM ingest_runs").value_or("").find("dest_disconnected"),
        std::string::npos);
}

}  // namespace
}  // namespace quivane
