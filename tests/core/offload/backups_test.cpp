#include "core/offload/backups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/time.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/clock.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/ready_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileIo;

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

struct StateRow {
    std::string status;
    std::string xxh64;
    std::int64_t size = 0;
    std::int64_t attempts = 0;
    std::optional<std::int64_t> verified_at;
    std::optional<std::int64_t> next_retry_at;
    std::optional<std::string> last_error;
};

// A card offloaded to its primary destination through the engine's own catalog road, the verified tier-0 files
// collected as the ingest collects them, and a backup folder beside them.
class BackupScene {
public:
    test::CardScene scene;
    fs::path card = scene.source();
    fs::path dest = scene.dest();
    fs::path backup = scene.root() / "mirror";
    std::map<std::string, std::string> contents{
        {"CLIP/A001C001.MOV", random_bytes(300'000, 1)},
        {"CLIP/A001C002.MOV", random_bytes(70'000, 2)},
    };
    std::optional<CatalogDb> db;
    std::vector<VerifiedPrimaryFile> verified;
    IngestResult result;
    std::vector<EngineEvent> events;
    std::optional<DriveRecord> primary_drive;  // the primary's drive as the run recorded it; else found at the pass

    BackupScene() {
        for (const auto& [rel, bytes] : contents)
            scene.card_file(rel, bytes);
    }

    IngestOptions options() const {
        IngestOptions o;
        o.catalog = scene.config();
        o.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup, 0)}, true};
        return o;
    }

    // Offloads the card, then collects every file as verified on tier 0, the way a run finds files already there.
    void offload() {
        db.emplace(scene.open());
        scene.offload(*db);
        for (const auto& candidate : scene.candidates()) {
            const fs::path source_file = card / candidate.relative_path;
            IngestResult planning;
            auto plan = db->plan_candidate(card, dest, candidate, source_file, planning);
            ASSERT_TRUE(plan.has_value() && plan->has_value());
            ASSERT_EQ((*plan)->kind, DestinationPlanKind::AlreadyIdentical);
            auto recorded =
                record_verified_primary_file(&*db, candidate, source_file, dest, (*plan)->path, verified, true);
            ASSERT_TRUE(recorded.has_value()) << recorded.error().display();
        }
    }

    Status backup_pass(std::optional<SessionControl> control = std::nullopt) {
        result = IngestResult{};
        // A backup is only made of a card said safe to remove.
        result.source_safe_to_remove = true;
        events.clear();
        auto runtime =
            SessionRuntime::with_events(std::move(control), [this](const EngineEvent& e) { events.push_back(e); });
        // The run makes the backup root and records its drive before anything else.
        auto drive = make_root_and_record_drive(backup);
        if (!drive) return std::unexpected(drive.error());
        const std::vector<DriveRecord> drives{*drive};
        return run_local_backups(card, options(), *db, verified, primary_drive.value_or(DriveRecord::of(dest)), drives,
                                 result, runtime);
    }

    const VerifiedPrimaryFile& file(std::string_view rel) const {
        for (const auto& f : verified) {
            if (f.candidate.relative_path == rel) return f;
        }
        throw std::runtime_error("no verified file " + std::string(rel));
    }
    fs::path backup_path(std::string_view rel) const { return backup / file(rel).relative_destination_path; }
    // Flips one bit in the middle of the primary copy of `rel` (its size kept); the bytes it holds now.
    std::string damage_primary_copy(const std::string& rel) {
        std::string bytes = contents[rel];
        bytes[bytes.size() / 2] ^= 0x01;
        test::write_file(file(rel).destination_path, bytes);
        return bytes;
    }

    std::string expected_backup_id() const {
        const std::string key = db->project_id + "|1|0|" + fs::weakly_canonical(backup).string();
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(XXH64(key.data(), key.size(), 0)));
        return std::string("local_folder-1-") + hex;
    }

    // The backup states, by dest_rel_path.
    std::map<std::string, StateRow> backup_rows() {
        std::map<std::string, StateRow> rows;
        auto stmt = db->conn.connection().prepare(
            "SELECT dest_rel_path, status, xxh64, size, attempts, verified_at, next_retry_at, last_error "
            "FROM destination_file_states WHERE destination_id = ?1");
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(stmt->bind({expected_backup_id()}).has_value());
        while (stmt->step().value_or(false)) {
            rows[stmt->column_text(0)] =
                StateRow{stmt->column_text(1),         stmt->column_text(2),           stmt->column_int64(3),
                         stmt->column_int64(4),        stmt->column_optional_int64(5), stmt->column_optional_int64(6),
                         stmt->column_optional_text(7)};
        }
        return rows;
    }

    // The state of the card file `rel`'s copy on the primary destination.
    std::string primary_status(std::string_view rel) {
        auto stmt = db->conn.connection().prepare(
            "SELECT status FROM destination_file_states WHERE destination_id = ?1 AND file_id = ?2");
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(stmt->bind({db->primary_destination_id, file(rel).entry.id}).has_value());
        return stmt->step().value_or(false) ? stmt->column_text(0) : std::string();
    }

    std::vector<event::Warning> warning_events() const {
        std::vector<event::Warning> out;
        for (const auto& e : events) {
            if (const auto* w = std::get_if<event::Warning>(&e)) out.push_back(*w);
        }
        return out;
    }

    std::uint64_t total_bytes() const {
        std::uint64_t n = 0;
        for (const auto& [rel, bytes] : contents)
            n += bytes.size();
        return n;
    }
};

std::string rel_text(const VerifiedPrimaryFile& f) { return f.relative_destination_path.string(); }

TEST(LocalBackups, CopiesFromThePrimaryReadingItOnceThenConfirmsTheCopiesWithoutCopying) {
    BackupScene s;
    s.offload();
    ASSERT_EQ(s.verified.size(), 2u);

    FaultyFileIo io;
    ASSERT_TRUE(s.backup_pass().has_value());
    // The tier-0 copy is read once for its proof and its copy together; the backup copy once when read back.
    EXPECT_EQ(io.bytes_read_under(s.dest), s.total_bytes());
    EXPECT_EQ(io.bytes_read_under(s.card), 0u);
    EXPECT_EQ(io.bytes_read_under(s.backup), s.total_bytes());

    ASSERT_EQ(s.result.destination_results.size(), 2u);
    for (const auto& r : s.result.destination_results) {
        EXPECT_EQ(r.destination_id, s.expected_backup_id());
        EXPECT_EQ(r.root, s.backup);
        EXPECT_EQ(r.tier, 1u);
        EXPECT_FALSE(r.is_volume);
        EXPECT_EQ(r.source, BackupCopySource::Primary);
        EXPECT_EQ(r.status, DestinationFileStatus::Verified);
        EXPECT_EQ(r.message, std::nullopt);
    }
    EXPECT_TRUE(s.result.warnings.empty());
    for (const auto& [rel, bytes] : s.contents) {
        EXPECT_EQ(test::read_file(s.backup_path(rel)), bytes);
        const StateRow row = s.backup_rows().at(rel_text(s.file(rel)));
        EXPECT_EQ(row.status, "verified");
        EXPECT_EQ(row.attempts, 1);
        EXPECT_EQ(row.xxh64, s.file(rel).entry.xxh64);
        EXPECT_EQ(row.size, static_cast<std::int64_t>(bytes.size()));
        EXPECT_TRUE(row.verified_at.has_value());
        EXPECT_EQ(row.next_retry_at, std::nullopt);
        EXPECT_EQ(row.last_error, std::nullopt);
    }
    auto stmt = s.db->conn.connection().prepare(
        "SELECT type, tier, priority, display_name, root_path, enabled FROM destinations WHERE id = ?1");
    ASSERT_TRUE(stmt.has_value() && stmt->bind({s.expected_backup_id()}).has_value());
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_text(0), "local_folder");
    EXPECT_EQ(stmt->column_int64(1), 1);
    EXPECT_EQ(stmt->column_int64(2), 0);
    EXPECT_EQ(stmt->column_text(3), "Local mirror 1");
    EXPECT_EQ(stmt->column_text(4), fs::canonical(s.backup).string());
    EXPECT_EQ(stmt->column_int64(5), 1);

    // A later pass over a backup that holds identical copies copies nothing and confirms every file.
    const std::uint64_t primary_read = io.bytes_read_under(s.dest);
    ASSERT_TRUE(s.backup_pass().has_value());
    EXPECT_EQ(io.bytes_read_under(s.dest), primary_read);
    for (const auto& r : s.result.destination_results) {
        EXPECT_EQ(r.source, BackupCopySource::ExistingBackupCopy);
        EXPECT_EQ(r.status, DestinationFileStatus::Verified);
    }
    for (const auto& [rel, row] : s.backup_rows()) {
        EXPECT_EQ(row.status, "verified") << rel;
        EXPECT_EQ(row.attempts, 0) << rel;
    }
}

// The regular files below `root`, by their contents.
std::vector<std::string> contents_below(const fs::path& root) {
    std::vector<std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) found.push_back(test::read_file(entry.path()));
    }
    return found;
}

// A primary copy removed or cut short after its proof, on a primary drive that is still there, is no copy of the
// card file, as a changed one is not. With the card there it is copied again onto the primary and proven before the
// backup is made of it: both drives hold the card's bytes and both record them verified. With the card gone the file
// fails for the run in words, the card is no longer safe to remove, and nothing records the primary copy verified.
// Only the primary's drive gone with it leaves the file queued for the primary's return.
TEST(LocalBackups, APrimaryCopyMissingOrShortIsCopiedAgainFromTheCardOrFailsTheFile) {
    enum class Primary { Removed, CutShort, DriveGone };
    struct Case {
        const char* name;
        Primary primary;
        bool card_there;
    };
    const Case cases[] = {
        {"removed, card there", Primary::Removed, true},          {"cut short, card there", Primary::CutShort, true},
        {"removed, card gone", Primary::Removed, false},          {"cut short, card gone", Primary::CutShort, false},
        {"its drive gone, card gone", Primary::DriveGone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene s;
        s.offload();
        const std::string rel = "CLIP/A001C002.MOV";
        const VerifiedPrimaryFile& lost = s.file(rel);
        const std::string card_bytes = s.contents[rel];
        const std::string short_bytes = card_bytes.substr(0, 1000);
        if (c.primary == Primary::CutShort) {
            test::write_file(lost.destination_path, short_bytes);
        } else {
            fs::remove(lost.destination_path);
        }
        if (!c.card_there) fs::remove(lost.source_path);
        FaultyFileIo io;
        if (c.primary == Primary::DriveGone) io.detach(s.dest, FaultyFileIo::Detach::Vanish);

        ASSERT_TRUE(s.backup_pass().has_value());
        const DestinationFileResult& r = s.result.destination_results.at(1);
        ASSERT_EQ(r.relative_path, lost.relative_destination_path);
        const auto rows = s.backup_rows();
        if (c.primary == Primary::DriveGone) {
            const std::string message =
                "mirror source unavailable for " + rel_text(lost) + "; queued until Tier 0 returns";
            EXPECT_EQ(rows.at(rel_text(lost)).status, "queued");
            EXPECT_EQ(rows.at(rel_text(lost)).last_error, message);
            EXPECT_EQ(r.source, BackupCopySource::Unavailable);
            EXPECT_EQ(r.status, DestinationFileStatus::Queued);
            const FileWarning warning{rel, message, FileIssueReason::SourceDisconnected};
            EXPECT_EQ(s.result.warnings, std::vector<FileWarning>{warning});
            continue;
        }
        if (c.card_there) {
            EXPECT_EQ(test::read_file(lost.destination_path), card_bytes);
            EXPECT_EQ(test::read_file(s.backup_path(rel)), card_bytes);
            EXPECT_EQ(s.primary_status(rel), "verified");
            EXPECT_EQ(rows.at(rel_text(lost)).status, "verified");
            EXPECT_EQ(r.status, DestinationFileStatus::Verified);
            EXPECT_EQ(r.source, BackupCopySource::Primary);
            EXPECT_TRUE(s.result.failures.empty());
            EXPECT_TRUE(s.result.source_safe_to_remove);
            EXPECT_EQ(contents_below(s.dest / ".quivane" / "damaged"), c.primary == Primary::CutShort
                                                                           ? std::vector<std::string>{short_bytes}
                                                                           : std::vector<std::string>{});
            ASSERT_EQ(s.result.warnings.size(), 1u);
            EXPECT_EQ(s.result.warnings[0].reason, FileIssueReason::DestMissingRecopied);
            EXPECT_NE(s.result.warnings[0].message.find(c.primary == Primary::Removed ? " was missing; copied again"
                                                                                      : "moved to"),
                      std::string::npos)
                << s.result.warnings[0].message;
        } else {
            EXPECT_EQ(s.primary_status(rel), "failed");
            EXPECT_FALSE(s.result.source_safe_to_remove);
            EXPECT_EQ(s.result.files_failed, 1u);
            ASSERT_EQ(s.result.failures.size(), 1u);
            const std::string& why = s.result.failures[0].message;
            EXPECT_NE(why.find(c.primary == Primary::Removed ? "is missing" : "is damaged"), std::string::npos) << why;
            EXPECT_NE(why.find("the card is gone: insert the card to copy it again"), std::string::npos) << why;
            EXPECT_EQ(rows.at(rel_text(lost)).status, "failed");
            EXPECT_EQ(r.status, DestinationFileStatus::Failed);
            EXPECT_FALSE(present(s.backup_path(rel)));
            // What the primary holds stays where it is: it may be all there is of the file.
            if (c.primary == Primary::CutShort) {
                EXPECT_EQ(test::read_file(lost.destination_path), short_bytes);
            }
        }
        // The other file was backed up from its primary copy.
        EXPECT_EQ(s.result.destination_results.at(0).status, DestinationFileStatus::Verified);
    }
}

// A tier-0 copy altered after its proof (its size kept) is no copy of the card file; the card is still there. Within
// the same run the damaged copy is moved aside on the primary, the card's file copied there again and proven, and the
// backup made of it: both drives hold the card's bytes under the camera's name, the primary copy is verified again,
// and the run says once, as a repair, where the damaged copy went. Nothing fails.
TEST(LocalBackups, AlteredPrimaryIsCopiedAgainFromTheCardAndThenBackedUp) {
    BackupScene s;
    s.offload();
    const VerifiedPrimaryFile& altered = s.file("CLIP/A001C001.MOV");
    std::string bytes = s.contents["CLIP/A001C001.MOV"];
    bytes[150'000] ^= 0x01;
    test::write_file(altered.destination_path, bytes);

    ASSERT_TRUE(s.backup_pass().has_value());
    EXPECT_EQ(test::read_file(altered.destination_path), s.contents["CLIP/A001C001.MOV"]);
    EXPECT_EQ(test::read_file(s.backup_path("CLIP/A001C001.MOV")), s.contents["CLIP/A001C001.MOV"]);
    EXPECT_EQ(contents_below(s.dest / ".quivane" / "damaged"), std::vector<std::string>{bytes});
    EXPECT_EQ(s.primary_status("CLIP/A001C001.MOV"), "verified");
    EXPECT_EQ(s.backup_rows().at(rel_text(altered)).status, "verified");
    EXPECT_EQ(s.result.files_failed, 0u);
    EXPECT_TRUE(s.result.failures.empty());
    for (const DestinationFileResult& r : s.result.destination_results)
        EXPECT_EQ(r.status, DestinationFileStatus::Verified) << r.relative_path;
    ASSERT_EQ(s.result.warnings.size(), 1u);
    EXPECT_EQ(s.result.warnings[0].path, "CLIP/A001C001.MOV");
    EXPECT_EQ(s.result.warnings[0].reason, FileIssueReason::DestMissingRecopied);
    EXPECT_NE(s.result.warnings[0].message.find("copied again from the card"), std::string::npos)
        << s.result.warnings[0].message;
    EXPECT_EQ(s.warning_events().size(), 1u);
}

// The same damaged copy while the card is gone: the card holds the file's only good copy. The file fails for the run
// in words (counted failed, a failure event, the card no longer safe to remove); nothing of the damaged copy reaches
// the backup, and the copy is no longer counted verified on the primary (the card's next run copies it again). The
// damaged copy stays where it is.
TEST(LocalBackups, AlteredPrimaryWithTheCardGoneFailsTheFileForTheRun) {
    BackupScene s;
    s.offload();
    const VerifiedPrimaryFile& altered = s.file("CLIP/A001C001.MOV");
    std::string bytes = s.contents["CLIP/A001C001.MOV"];
    bytes[150'000] ^= 0x01;
    test::write_file(altered.destination_path, bytes);
    fs::remove_all(s.card);

    ASSERT_TRUE(s.backup_pass().has_value());
    EXPECT_EQ(s.result.files_failed, 1u);
    ASSERT_EQ(s.result.failures.size(), 1u);
    const FileFailure& failure = s.result.failures[0];
    EXPECT_EQ(failure.path, "CLIP/A001C001.MOV");
    // The copy's fault, not the card's: the card is what is needed.
    EXPECT_EQ(failure.reason, FileIssueReason::PrimaryCopyDamaged);
    EXPECT_NE(failure.message.find("is damaged"), std::string::npos) << failure.message;
    EXPECT_NE(failure.message.find("the card is gone: insert the card to copy it again"), std::string::npos)
        << failure.message;
    std::size_t failure_events = 0;
    for (const auto& e : s.events) {
        if (const auto* f = std::get_if<event::Failure>(&e)) {
            ++failure_events;
            EXPECT_EQ(f->message, failure.message);
        }
    }
    EXPECT_EQ(failure_events, 1u);
    EXPECT_EQ(s.primary_status("CLIP/A001C001.MOV"), "failed");
    EXPECT_EQ(test::read_file(altered.destination_path), bytes);
    const StateRow row = s.backup_rows().at(rel_text(altered));
    EXPECT_EQ(row.status, "failed");
    ASSERT_TRUE(row.last_error.has_value());
    EXPECT_NE(row.last_error->find("the card is gone"), std::string::npos) << *row.last_error;
    const fs::path target = s.backup_path("CLIP/A001C001.MOV");
    EXPECT_FALSE(present(target));
    EXPECT_FALSE(present(target.string() + ".qvpart"));
    // The other file was backed up from its primary copy.
    EXPECT_EQ(s.result.destination_results[1].status, DestinationFileStatus::Verified);
}

// A damaged primary copy on a primary drive the run saw leave, the card still there: nothing of the repair is done on
// the vacated path (no copy moved aside, none written), and the file fails for the run as that loss.
TEST(LocalBackups, ADamagedPrimaryCopyIsNotRepairedOnAPrimaryDriveThatLeft) {
    BackupScene s;
    s.offload();
    const std::string rel = "CLIP/A001C001.MOV";
    const fs::path primary_copy = s.file(rel).destination_path;
    const std::string damaged = s.damage_primary_copy(rel);
    // The run's record of the primary's drive says it left; its folder is still readable here.
    s.primary_drive = DriveRecord::missing(s.dest, CopyError{"failed to write " + s.dest.string() + ": No such device",
                                                             FileIssueReason::DestDisconnected});

    ASSERT_TRUE(s.backup_pass().has_value());
    EXPECT_EQ(test::read_file(primary_copy), damaged);
    EXPECT_FALSE(fs::exists(s.dest / ".quivane" / "damaged"));
    EXPECT_FALSE(present(s.backup_path(rel)));
    ASSERT_EQ(s.result.failures.size(), 1u);
    EXPECT_NE(s.result.failures[0].message.find("failed to write"), std::string::npos) << s.result.failures[0].message;
    EXPECT_FALSE(s.result.source_safe_to_remove);
}

// The copies the catalog records verified under `root` (the destination `destination_id`) and the checksums of what
// lies at their names now ("" for nothing there).
std::map<std::string, std::pair<std::string, std::string>> verified_rows_and_bytes(CatalogDb& catalog,
                                                                                   const std::string& destination_id,
                                                                                   const fs::path& root) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    auto stmt = catalog.conn.connection().prepare(
        "SELECT dest_rel_path, xxh64 FROM destination_file_states WHERE destination_id = ?1 AND status = 'verified'");
    EXPECT_TRUE(stmt.has_value() && stmt->bind({destination_id}).has_value());
    while (stmt && stmt->step().value_or(false)) {
        out[stmt->column_text(0)] = {stmt->column_text(1), test::file_xxh64(root / stmt->column_text(0))};
    }
    return out;
}

// The repair of a damaged primary copy killed at each of its steps: the catalog never records the file verified at a
// name that does not hold its bytes, and the card's next pass makes the copy again.
TEST(LocalBackups, ARepairOfAPrimaryCopyKilledAtAnyStepLeavesTheCatalogTrueToTheDrive) {
    enum class Step { AfterMoveAside, AfterNewCopysWrite, BeforeItsRecord };
    const std::pair<const char*, Step> steps[] = {
        {"after the damaged copy is moved aside", Step::AfterMoveAside},
        {"after the new copy is written, before it takes the name", Step::AfterNewCopysWrite},
        {"after the new copy takes the name, before its record", Step::BeforeItsRecord},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        BackupScene s;
        s.offload();
        const std::string rel = "CLIP/A001C001.MOV";
        const fs::path primary_copy = s.file(rel).destination_path;
        s.damage_primary_copy(rel);

        const test::ReadyChild child = test::fork_until_ready([&, step = step](const std::function<void()>& ready) {
            FaultyFileIo io;
            const fs::path new_copy_folder = primary_copy.parent_path();
            if (step == Step::AfterMoveAside) {
                io.on_first_write(s.dest, [&](const fs::path&) { ready(); });
            } else if (step == Step::AfterNewCopysWrite) {
                io.on_rename(s.dest, [&](const fs::path& to) {
                    if (to == primary_copy) ready();
                });
            } else {
                io.on_folder_open(new_copy_folder, [&](const fs::path& folder) {
                    if (folder == new_copy_folder && fs::exists(primary_copy)) ready();
                });
            }
            (void)s.backup_pass();
        });
        ASSERT_TRUE(child.reached);
        child.kill();

        const std::string primary_id = s.db->primary_destination_id;
        for (const auto& [at, sums] : verified_rows_and_bytes(*s.db, primary_id, s.dest))
            EXPECT_EQ(sums.second, sums.first) << at << " is recorded verified";
        for (const auto& [at, sums] : verified_rows_and_bytes(*s.db, s.expected_backup_id(), s.backup))
            EXPECT_EQ(sums.second, sums.first) << at << " is recorded verified on the backup";

        ASSERT_TRUE(s.backup_pass().has_value());
        EXPECT_EQ(test::read_file(primary_copy), s.contents[rel]);
        EXPECT_EQ(test::read_file(s.backup_path(rel)), s.contents[rel]);
    }
}

TEST(LocalBackups, DifferentFileOfTheSameSizeOnTheBackupIsKeptAndTheCopyTakesACollisionName) {
    BackupScene s;
    s.offload();
    const VerifiedPrimaryFile& f = s.file("CLIP/A001C002.MOV");
    const std::string other = random_bytes(70'000, 9);
    test::write_file(s.backup_path("CLIP/A001C002.MOV"), other);

    ASSERT_TRUE(s.backup_pass().has_value());
    const fs::path taken = suffixed_collision_path(s.backup_path("CLIP/A001C002.MOV"), collision_suffix(f.xxh64));
    EXPECT_EQ(test::read_file(s.backup_path("CLIP/A001C002.MOV")), other);
    EXPECT_EQ(test::read_file(taken), s.contents["CLIP/A001C002.MOV"]);

    const FileWarning warning{"CLIP/A001C002.MOV",
                              "mirror destination existed with different content for " + f.destination_path.string() +
                                  "; writing " + taken.string(),
                              FileIssueReason::NameCollisionResolved};
    EXPECT_EQ(s.result.warnings, std::vector<FileWarning>{warning});
    ASSERT_EQ(s.warning_events().size(), 1u);
    EXPECT_EQ(s.warning_events()[0].message, warning.message);
    const fs::path taken_rel = taken.lexically_relative(s.backup);
    EXPECT_EQ(s.backup_rows().at(taken_rel.string()).status, "verified");
    EXPECT_EQ(s.result.destination_results[1].relative_path, taken_rel);

    // The next pass finds the copy under its collision name again and confirms it without copying.
    ASSERT_TRUE(s.backup_pass().has_value());
    const DestinationFileResult& again = s.result.destination_results[1];
    EXPECT_EQ(again.status, DestinationFileStatus::Verified);
    EXPECT_EQ(again.source, BackupCopySource::ExistingBackupCopy);
    EXPECT_EQ(again.relative_path, taken_rel);
    EXPECT_EQ(s.backup_rows().at(taken_rel.string()).attempts, 0);
    EXPECT_TRUE(s.result.warnings.empty());
}

// A copy that fails is queued when its source could not be read and failed otherwise. A cancel is no copy failure:
// the pass ends there, records nothing more and says the cancel stopped the run.
TEST(LocalBackups, CopyFailuresAreQueuedWhenTheSourceCouldNotBeReadAndFailedOtherwise) {
    struct Case {
        const char* name;
        std::function<void(BackupScene&, FaultyFileIo&, std::optional<SessionControl>&)> arm;
        DestinationFileStatus status;
        std::string message_start;
        FileIssueReason reason;  // the file's own, never that the backup drive, which is there, was disconnected
    };
    const std::vector<Case> cases = {
        {"backup drive refuses writes",
         [](BackupScene& s, FaultyFileIo& io, auto&) { io.fail_writes(s.backup, 0, EROFS); },
         DestinationFileStatus::Failed, "failed to write ", FileIssueReason::DestReadOnly},
        {"tier-0 copy unreadable once, during the copy",
         // The first file's copy: small copies are written ahead on several threads, so which copy is read first
         // is a matter of timing.
         [](BackupScene& s, FaultyFileIo& io, auto&) { io.fail_reads_once(s.verified[0].destination_path, 4096, EIO); },
         DestinationFileStatus::Queued, "failed to read ", FileIssueReason::SourceReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupScene s;
        s.offload();
        FaultyFileIo io;
        std::optional<SessionControl> control;
        c.arm(s, io, control);
        ASSERT_TRUE(s.backup_pass(control).has_value());
        const DestinationFileResult& first = s.result.destination_results.at(0);
        EXPECT_EQ(first.status, c.status);
        EXPECT_EQ(first.source, BackupCopySource::Primary);
        ASSERT_TRUE(first.message.has_value());
        EXPECT_EQ(first.message->rfind(c.message_start, 0), 0u) << *first.message;
        EXPECT_EQ(s.backup_rows().at(rel_text(s.verified[0])).status, destination_file_status_name(c.status));
        EXPECT_EQ(s.result.warnings.at(0).reason, c.reason);
        const fs::path target = s.backup_path(s.verified[0].candidate.relative_path.string());
        EXPECT_FALSE(present(target.string() + ".qvpart"));
    }

    BackupScene s;
    s.offload();
    FaultyFileIo io;
    std::optional<SessionControl> control = SessionControl::create();
    control->set_cancelled(true);
    ASSERT_TRUE(s.backup_pass(control).has_value());
    // A cancelled pass reads no source in full and records nothing: no state, no warning.
    EXPECT_EQ(io.bytes_read_under(s.dest), 0u);
    EXPECT_TRUE(s.result.destination_results.empty());
    EXPECT_TRUE(s.result.warnings.empty());
    EXPECT_TRUE(s.backup_rows().empty());
    EXPECT_EQ(s.result.failures,
              (std::vector<FileFailure>{{s.verified[0].candidate.relative_path, "session cancelled by user",
                                         FileIssueReason::CancelledByUser}}));
    EXPECT_FALSE(present(s.backup_path(s.verified[0].candidate.relative_path.string()).string() + ".qvpart"));
}

// Both clips are smaller than a read block, so they are placed together and their folder is synced once for both.
// When that sync fails, neither copy counts: both are failed, taken away from their names and never recorded as
// verified, while a file in another folder is backed up as usual.
TEST(LocalBackups, ABatchOfSmallCopiesWhoseFolderCannotBeSyncedIsNotRecorded) {
    BackupScene s;
    s.contents["SOUND/A001.WAV"] = random_bytes(20'000, 3);
    s.scene.card_file("SOUND/A001.WAV", s.contents["SOUND/A001.WAV"]);
    s.offload();
    const fs::path clips = s.backup_path("CLIP/A001C001.MOV").parent_path();
    FaultyFileIo io;
    io.fail_folder_syncs(clips, EIO);
    ASSERT_TRUE(s.backup_pass().has_value());

    ASSERT_EQ(s.result.destination_results.size(), 3u);
    for (const std::string rel : {"CLIP/A001C001.MOV", "CLIP/A001C002.MOV"}) {
        SCOPED_TRACE(rel);
        const StateRow row = s.backup_rows().at(rel_text(s.file(rel)));
        EXPECT_EQ(row.status, "failed");
        EXPECT_EQ(row.verified_at, std::nullopt);
        EXPECT_EQ(row.last_error, "failed to write " + clips.string() + ": Input/output error (os error 5)");
        EXPECT_FALSE(present(s.backup_path(rel)));
        EXPECT_FALSE(present(s.backup_path(rel).string() + ".qvpart"));
    }
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(s.result.destination_results[i].status, DestinationFileStatus::Failed);
    EXPECT_EQ(s.result.destination_results[2].status, DestinationFileStatus::Verified);
    EXPECT_EQ(s.backup_rows().at(rel_text(s.file("SOUND/A001.WAV"))).status, "verified");
    EXPECT_EQ(test::read_file(s.backup_path("SOUND/A001.WAV")), s.contents["SOUND/A001.WAV"]);
    EXPECT_EQ(s.warning_events().size(), 2u);
}

// Two identical card files in two folders have one copy on tier 0, so one backup path: the second is confirmed from
// the first's copy, placed but not yet durable. When the folder cannot be synced, the copy is taken away and neither
// file counts; the second is not confirmed at a path where nothing is.
TEST(LocalBackups, ATwinConfirmedFromACopyOfTheSameBatchFailsWithItsFolderSync) {
    BackupScene s;
    const std::string twin = random_bytes(20'000, 4);
    for (const std::string rel : {"DCIM/100TEST/X.DAT", "DCIM/101TEST/X.DAT"}) {
        s.contents[rel] = twin;
        s.scene.card_file(rel, twin);
    }
    s.offload();
    const fs::path backed_up = s.backup_path("DCIM/100TEST/X.DAT");
    ASSERT_EQ(backed_up, s.backup_path("DCIM/101TEST/X.DAT"));
    FaultyFileIo io;
    io.fail_folder_syncs(backed_up.parent_path(), EIO);
    ASSERT_TRUE(s.backup_pass().has_value());

    std::size_t twins = 0;
    for (const DestinationFileResult& r : s.result.destination_results) {
        if (r.relative_path != backed_up.lexically_relative(s.backup)) continue;
        ++twins;
        EXPECT_EQ(r.status, DestinationFileStatus::Failed);
        EXPECT_EQ(r.message,
                  "failed to write " + backed_up.parent_path().string() + ": Input/output error (os error 5)");
    }
    EXPECT_EQ(twins, 2u);
    EXPECT_FALSE(present(backed_up));
    auto verified_twins = s.db->conn.connection().query_int64(
        "SELECT count(*) FROM destination_file_states WHERE destination_id = ?1 AND dest_rel_path = ?2 "
        "AND status = 'verified'",
        {s.expected_backup_id(), backed_up.lexically_relative(s.backup).string()});
    EXPECT_EQ(verified_twins.value_or(-1), 0);
}

// Files put on the backup drive before the run (copied there by hand, or left by a run killed before its syncs) are
// confirmed only once they are durable: each is synced and read from the medium, then its folder is synced, and only
// then is it recorded.
TEST(LocalBackups, AFileFoundOnTheBackupIsSyncedAndItsFolderSyncedBeforeItIsRecorded) {
    BackupScene s;
    s.offload();
    for (const auto& [rel, bytes] : s.contents)
        test::write_file(s.backup_path(rel), bytes);
    const fs::path folder = s.backup_path("CLIP/A001C001.MOV").parent_path();
    FaultyFileIo io;
    int folder_syncs = 0;
    io.on_folder_open(folder, [&](const fs::path&) {
        ++folder_syncs;
        for (const auto& [rel, bytes] : s.contents) {
            EXPECT_EQ(io.file_syncs_under(s.backup_path(rel)), 1u) << rel;
            EXPECT_GE(io.page_drops_under(s.backup_path(rel)), 1u) << rel;
        }
        EXPECT_TRUE(s.backup_rows().empty());
    });
    ASSERT_TRUE(s.backup_pass().has_value());

    EXPECT_EQ(folder_syncs, 1);
    ASSERT_EQ(s.result.destination_results.size(), 2u);
    for (const DestinationFileResult& r : s.result.destination_results) {
        EXPECT_EQ(r.source, BackupCopySource::ExistingBackupCopy);
        EXPECT_EQ(r.status, DestinationFileStatus::Verified);
    }
    for (const auto& [rel, bytes] : s.contents) {
        EXPECT_EQ(s.backup_rows().at(rel_text(s.file(rel))).status, "verified") << rel;
        EXPECT_EQ(io.bytes_read_under(s.backup_path(rel)), bytes.size()) << rel;
    }
}

// A backup copy whose bytes on the medium differ from the pages the file system still holds in memory (a block that
// went bad, or the drive written behind the cache's back) is read from the medium, not confirmed, and copied again.
TEST(LocalBackups, ACopyOnTheBackupThatDiffersOnTheMediumFromItsCachedPagesIsCopiedAgain) {
    BackupScene s;
    test::LoopDrive drive(s.scene.root() / "drive.img", s.scene.root() / "drive");
    if (!drive.mounted()) GTEST_SKIP() << drive.why();
    s.backup = s.scene.root() / "drive" / "Mirror";
    s.offload();
    const std::string rel = "CLIP/A001C001.MOV";
    const std::string& bytes = s.contents[rel];
    const fs::path copy = s.backup_path(rel);
    test::write_file(copy, bytes);
    {
        const int fd = ::open(copy.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    ASSERT_TRUE(drive.change_on_medium(bytes.substr(0, 4096), 100, 16));
    // Read through the cache, the copy still looks right.
    ASSERT_EQ(test::read_file(copy), bytes);

    ASSERT_TRUE(s.backup_pass().has_value());
    const VerifiedPrimaryFile& f = s.file(rel);
    const fs::path taken = suffixed_collision_path(copy, collision_suffix(f.xxh64));
    const DestinationFileResult& r = s.result.destination_results[0];
    EXPECT_EQ(r.status, DestinationFileStatus::Verified);
    EXPECT_EQ(r.source, BackupCopySource::Primary);
    EXPECT_EQ(r.relative_path, taken.lexically_relative(s.backup));
    EXPECT_EQ(test::read_file(taken), bytes);
    EXPECT_NE(test::read_file(copy), bytes);
    ASSERT_EQ(s.result.warnings.size(), 1u);
    EXPECT_EQ(s.result.warnings[0].reason, FileIssueReason::NameCollisionResolved);
}

// The tier-0 drive leaves while the first file is read from it. Its copy is written ahead on another thread, so
// whether the pass comes to that file's turn before or after the drive left is a matter of timing: before, the copy
// in hand fails and the file is queued for the drive's return; after, the turn finds the tier-0 copy gone and takes
// the file from the card. Either way nothing is recorded from the drive that left, and the rest come from the card.
TEST(LocalBackups, APrimaryDriveThatGoesAwayDuringACopyQueuesThatFileAndTheRestComeFromTheCard) {
    BackupScene s;
    s.offload();
    FaultyFileIo io;
    io.fail_reads(s.dest, 4096, EIO, FaultyFileIo::Detach::Vanish);
    ASSERT_TRUE(s.backup_pass().has_value());

    ASSERT_EQ(s.result.destination_results.size(), 2u);
    const DestinationFileResult& cut = s.result.destination_results[0];
    const std::string first = s.verified[0].candidate.relative_path.string();
    if (cut.source == BackupCopySource::Primary) {
        EXPECT_EQ(cut.status, DestinationFileStatus::Queued);
        ASSERT_TRUE(cut.message.has_value());
        EXPECT_EQ(cut.message->rfind("failed to read ", 0), 0u) << *cut.message;
        EXPECT_EQ(s.backup_rows().at(rel_text(s.verified[0])).status, "queued");
        EXPECT_FALSE(fs::exists(s.backup_path(first)));
    } else {
        EXPECT_EQ(cut.source, BackupCopySource::SourceCard);
        EXPECT_EQ(cut.status, DestinationFileStatus::Verified);
        EXPECT_EQ(s.backup_rows().at(rel_text(s.verified[0])).status, "verified");
        EXPECT_EQ(test::read_file(s.backup_path(first)), s.contents[first]);
    }
    const DestinationFileResult& rest = s.result.destination_results[1];
    EXPECT_EQ(rest.status, DestinationFileStatus::Verified);
    EXPECT_EQ(rest.source, BackupCopySource::SourceCard);
    EXPECT_EQ(test::read_file(s.backup_path(s.verified[1].candidate.relative_path.string())),
              s.contents[s.verified[1].candidate.relative_path.string()]);
}

TEST(LocalBackups, ASourceThatCannotBeReadAtAllEndsThePass) {
    BackupScene s;
    s.offload();
    FaultyFileIo io;
    io.fail_reads(s.dest, 0, EIO);
    auto r = s.backup_pass();
    ASSERT_FALSE(r.has_value());
    const auto* io_error = r.error().as<error::Io>();
    ASSERT_NE(io_error, nullptr) << r.error().display();
    EXPECT_EQ(io_error->path, s.verified[0].destination_path);
}

TEST(LocalBackups, VerifiedPrimaryFilesAreRecordedOnlyForACatalogedRunWithSafetyBackups) {
    BackupScene s;
    s.offload();
    const VerifiedPrimaryFile f = s.verified[0];
    std::vector<VerifiedPrimaryFile> list;

    ASSERT_TRUE(
        record_verified_primary_file(nullptr, f.candidate, f.source_path, s.dest, f.destination_path, list, false)
            .has_value());
    EXPECT_TRUE(list.empty());

    auto no_catalog =
        record_verified_primary_file(nullptr, f.candidate, f.source_path, s.dest, f.destination_path, list, true);
    ASSERT_FALSE(no_catalog.has_value());
    EXPECT_EQ(no_catalog.error().display(), "failed to access " + f.destination_path.string() +
                                                ": multi-destination ingest requires a catalog entry");

    CandidateFile unknown = f.candidate;
    unknown.relative_path = "CLIP/NEVER.MOV";
    auto unrecorded =
        record_verified_primary_file(&*s.db, unknown, f.source_path, s.dest, f.destination_path, list, true);
    ASSERT_FALSE(unrecorded.has_value());
    EXPECT_EQ(unrecorded.error().display(), "failed to access " + f.destination_path.string() +
                                                ": verified Tier 0 file was not recorded in the catalog");
    EXPECT_TRUE(list.empty());

    // The recorded tier-0 state is verified with no attempts; the stored checksum text is read back leniently.
    struct Text {
        const char* stored;
        std::optional<std::uint64_t> parsed;
    };
    for (const Text& t :
         {Text{"00000000000000ab", 0xab}, Text{"+FFFFFFFFFFFFFFFF", UINT64_MAX}, Text{"", std::nullopt},
          Text{"12g4", std::nullopt}, Text{"+", std::nullopt}, Text{"10000000000000000", std::nullopt}}) {
        SCOPED_TRACE(t.stored);
        ASSERT_TRUE(s.db->conn.connection()
                        .execute("UPDATE files SET xxh64 = ?1 WHERE id = ?2", {t.stored, f.entry.id})
                        .has_value());
        list.clear();
        auto recorded =
            record_verified_primary_file(&*s.db, f.candidate, f.source_path, s.dest, f.destination_path, list, true);
        EXPECT_EQ(recorded.has_value(), t.parsed.has_value());
        if (t.parsed) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].xxh64, *t.parsed);
            EXPECT_EQ(list[0].relative_destination_path, f.relative_destination_path);
        } else {
            EXPECT_TRUE(list.empty());
            ASSERT_NE(recorded.error().as<error::Io>(), nullptr);
            EXPECT_EQ(recorded.error().as<error::Io>()->path, f.destination_path);
        }
        auto attempts = s.db->conn.connection().query_int64(
            "SELECT attempts FROM destination_file_states WHERE destination_id = ?1 AND file_id = ?2",
            {s.db->primary_destination_id, f.entry.id});
        EXPECT_EQ(attempts.value_or(-1), 0);
    }
}

TEST(LocalBackups, DestinationIdsFollowKindTierPriorityAndRoot) {
    BackupSpec spec = BackupSpec::local_backup("/m", 0);
    EXPECT_EQ(spec.display_name, "Local mirror 1");
    const std::string key = "/proj|1|0|/m";
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(XXH64(key.data(), key.size(), 0)));
    EXPECT_EQ(backup_destination_id("/proj", spec, "/m"), std::string("local_folder-1-") + hex);
    spec.is_volume = true;
    spec.tier = 3;
    spec.priority = 7;
    const std::string id = backup_destination_id("/proj", spec, "/m");
    EXPECT_EQ(id.rfind("local_volume-3-", 0), 0u);
    EXPECT_EQ(id.size(), std::string("local_volume-3-").size() + 16);
    EXPECT_NE(id.substr(15), std::string(hex));
}

}  // namespace
}  // namespace quivane
