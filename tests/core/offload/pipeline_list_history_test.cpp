// A card's hash-list history stays whole whatever its folders are called, however long its paths are, whatever the
// drive folds and whichever mode each run was in: every proven copy is named where it lies, and a file the drive
// cannot hold fails alone, saying why, before anything of it is written.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/file_issues.hpp"
#include "tests/support/asc_mhl_history.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/dit_mode.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;

// The warnings and failures of a run that say a hash list was not written.
std::vector<std::string> list_problems(const IngestResult& result) {
    std::vector<std::string> out;
    for (const FileWarning& w : result.warnings) {
        if (w.reason == FileIssueReason::MhlWriteSkipped) out.push_back(w.message);
    }
    return out;
}

std::string first_failure(const IngestResult& result) {
    return result.failures.empty() ? std::string() : result.failures.front().message;
}

void add_backup(IngestOptions& options, const fs::path& backup_root) {
    options.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup_root, 0)}, true};
}

fs::path card_folder(const fs::path& root) { return root / "A-Cam" / "A001"; }

// An exFAT drive through its FUSE driver, a drive that folds names and holds them as UTF-16, as the destination of a
// run of `card` or, beside a destination on the system's disk, as its safety backup.
struct ExfatDrive {
    ExfatDrive(const test::CardScene& card, bool as_backup)
        : card(card),
          as_backup(as_backup),
          mount(card.root() / "volumes" / "EXFAT"),
          drive(card.root() / "exfat.img", mount, 32, test::LoopDrive::Format::Exfat) {}

    // The run's destination, and the folder of the drive the run copies into.
    fs::path destination() const { return as_backup ? card.dest() : copies(); }
    fs::path copies() const { return mount / (as_backup ? "Backup" : "Shoot"); }

    IngestResult ingest(IngestOptions options) const {
        if (as_backup) add_backup(options, copies());
        auto ran = ingest_with_events(card.source(), destination(), options, std::nullopt, {});
        EXPECT_TRUE(ran.has_value()) << ran.error().display();
        return ran.value_or(IngestResult{});
    }

    const test::CardScene& card;
    bool as_backup;
    fs::path mount;
    test::LoopDrive drive;
};

class ListHistory : public ::testing::Test {
protected:
    IngestResult ingest(const fs::path& dest, const IngestOptions& options) const {
        auto ran = ingest_with_events(scene.source(), dest, options, std::nullopt, {});
        EXPECT_TRUE(ran.has_value()) << ran.error().display();
        return ran.value_or(IngestResult{});
    }
    IngestOptions dit_options(bool dit = true) const {
        IngestOptions options = scene.ingest_options();
        test::use_dit_mode(options, dit);
        return options;
    }

    test::CardScene scene;
};

// A folder named by the bytes FF FE (a card written by another system) holds a file beside an ordinary folder: the
// card's generation lists both, the odd one by its escaped name, and the history verifies.
TEST_F(ListHistory, AFolderNamedByBytesThatAreNotUtf8KeepsTheCardsHistoryWhole) {
    scene.card_file("DCIM/100OK/A0001.JPG", test::varied_bytes(3'000, 1));
    scene.card_file(
        "DCIM/1\xFF\xFE"
        "DIR/X0001.JPG",
        test::varied_bytes(4'000, 2));
    test::TestMount drive(scene.dest());
    if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << drive.why();

    const IngestResult result = ingest(scene.dest(), dit_options());
    EXPECT_EQ(result.files_copied, 2u);
    EXPECT_TRUE(result.source_safe_to_remove);
    EXPECT_EQ(list_problems(result), std::vector<std::string>{});
    EXPECT_EQ(test::expect_history_verifies(card_folder(scene.dest())), 2u);
    const auto generations = test::files_with_extension(card_folder(scene.dest()) / "ascmhl", ".mhl");
    ASSERT_EQ(generations.size(), 1u);
    EXPECT_NE(test::read_file(generations[0]).find(">DCIM/1\\xff\\xfeDIR/X0001.JPG</path>"), std::string::npos);
}

// Folders whose names fold to one on exFAT ("É"/"é", "Σ"/"σ"/"ς"): the drive puts every file in the folder made
// first, and the history names each file in that folder, on the destination and on a backup.
TEST_F(ListHistory, FoldingTwinFoldersOnExfatAreListedWhereTheDriveHoldsThem) {
    const std::vector<std::vector<std::string>> sets = {
        {"DCIM/\xC3\x89/A.JPG", "DCIM/\xC3\xA9/B.JPG", "DCIM/\xC3\xA9/C.JPG"},
        {"\xCE\xA3"
         "D/1.JPG",
         "\xCF\x83"
         "D/2.JPG",
         "\xCF\x82"
         "D/3.JPG",
         "\xCF\x82"
         "D/sub/4.JPG"},
    };
    for (const bool on_backup : {false, true}) {
        for (const auto& twins : sets) {
            SCOPED_TRACE(std::string(on_backup ? "backup: " : "destination: ") + twins.front());
            test::CardScene card;
            for (std::size_t i = 0; i < twins.size(); ++i)
                card.card_file(twins[i], test::varied_bytes(2'000 + i, static_cast<std::uint32_t>(i)));
            const ExfatDrive exfat(card, on_backup);
            if (!exfat.drive.mounted()) GTEST_SKIP() << "no exFAT drive here: " << exfat.drive.why();
            IngestOptions options = card.ingest_options();
            test::use_dit_mode(options);
            const IngestResult result = exfat.ingest(options);
            EXPECT_EQ(result.files_copied, twins.size());
            EXPECT_EQ(result.files_failed, 0u) << first_failure(result);
            EXPECT_EQ(list_problems(result), std::vector<std::string>{});
            EXPECT_EQ(test::expect_history_verifies(card_folder(exfat.destination())), twins.size());
            if (on_backup) {
                EXPECT_EQ(test::expect_history_verifies(card_folder(exfat.copies())), twins.size());
            }
        }
    }
}

// Two files of one name in folders whose names fold to one on exFAT ("X"/"x", "TAKE"/"take", "É"/"é"), as a folder
// source on a drive that tells them apart gives them, with another file before the twin in its folder or not: the
// drive puts the second folder's files in the first one, the twin beside the first file under a name of its own,
// and the run completes with a history that names each file where the drive holds it, on the destination and on a
// backup.
TEST_F(ListHistory, TwinFilesInFoldingFoldersOnExfatCompleteAndAreListedWhereTheDriveHoldsThem) {
    const std::vector<std::vector<std::string>> sets = {
        {"DCIM/X/a.JPG", "DCIM/x/a.JPG"},
        {"TAKE/a.WAV", "take/0.WAV", "take/a.WAV"},
        {"TAKE/0.WAV", "TAKE/a.WAV", "take/a.WAV"},
        {"\xC3\x89/a.JPG", "\xC3\xA9/0.JPG", "\xC3\xA9/a.JPG"},
    };
    for (const bool on_backup : {false, true}) {
        for (const auto& files : sets) {
            SCOPED_TRACE(std::string(on_backup ? "backup: " : "destination: ") + files.back());
            test::CardScene card;
            for (std::size_t i = 0; i < files.size(); ++i)
                card.card_file(files[i], test::varied_bytes(2'000 + i, static_cast<std::uint32_t>(i + 1)));
            const ExfatDrive exfat(card, on_backup);
            if (!exfat.drive.mounted()) GTEST_SKIP() << "no exFAT drive here: " << exfat.drive.why();
            IngestOptions options = card.ingest_options();
            test::use_dit_mode(options);
            const IngestResult result = exfat.ingest(options);
            EXPECT_EQ(result.files_copied, files.size());
            EXPECT_EQ(result.files_failed, 0u) << first_failure(result);
            EXPECT_NE(result.status, RunStatus::Failed);
            EXPECT_TRUE(result.source_safe_to_remove);
            EXPECT_EQ(list_problems(result), std::vector<std::string>{});
            EXPECT_EQ(test::expect_history_verifies(card_folder(exfat.destination())), files.size());
            if (on_backup) {
                EXPECT_EQ(test::expect_history_verifies(card_folder(exfat.copies())), files.size());
            }
        }
    }
}

// A card path so long that beneath the destination it passes what a path may hold: that file fails alone as a path
// too long for the drive, before anything of it is made, and the rest of the card is copied and listed.
TEST_F(ListHistory, APathPastTheDrivesLimitFailsAloneAndTheRestOfTheCardIsListed) {
    std::string deep;
    while (deep.size() + 201 + 5 <= 3'889)
        deep += std::string(200, 'd') + "/";
    deep += std::string(3'889 - 4 - deep.size(), 'f') + ".JPG";
    ASSERT_EQ(deep.size(), 3'889u);
    scene.card_file("DCIM/A0001.JPG", test::varied_bytes(3'000, 1));
    scene.card_file(deep, test::varied_bytes(2'000, 2));
    test::TestMount drive(scene.root() / "volumes" / "SHUTTLE");
    if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << drive.why();
    fs::path dest = scene.root() / "volumes" / "SHUTTLE" / "";
    dest += std::string(200 - dest.native().size(), 'r');
    ASSERT_EQ(dest.native().size(), 200u);

    const IngestResult result = ingest(dest, dit_options());
    EXPECT_EQ(result.files_copied, 1u);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].path, deep);
    EXPECT_EQ(result.failures[0].reason, FileIssueReason::PathTooLong);
    EXPECT_TRUE(result.failures[0].message.starts_with("path too long for this drive")) << result.failures[0].message;
    EXPECT_FALSE(fs::exists(card_folder(dest) / std::string(200, 'd')));  // nothing of it was made
    EXPECT_EQ(list_problems(result), std::vector<std::string>{});
    EXPECT_EQ(test::expect_history_verifies(card_folder(dest)), 1u);
}

// DIT mode on, off and on again, the card coming back with a new clip each time: every run that adds files to a card
// folder holding an ASC MHL history adds a generation there, so the history names every file, on both drives.
TEST_F(ListHistory, ACardFoldersHistoryStaysWholeAcrossDitModeSwitches) {
    // The backup's own drive: a folder beside the destination on its drive would be the same copy.
    test::TestMount backup_drive(scene.root() / "backup-drive");
    if (!backup_drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << backup_drive.why();
    const fs::path backup = scene.root() / "backup-drive" / "backup";
    std::size_t clips = 0;
    for (const bool dit : {true, false, true, false}) {
        SCOPED_TRACE(dit ? "DIT mode" : "classic mode");
        ++clips;
        scene.card_file("PRIVATE/CLIP" + std::to_string(clips) + ".MOV",
                        test::varied_bytes(5'000, static_cast<std::uint32_t>(clips)));
        IngestOptions options = dit_options(dit);
        add_backup(options, backup);
        const IngestResult result = ingest(scene.dest(), options);
        EXPECT_EQ(result.files_copied, 1u) << first_failure(result);
        EXPECT_EQ(list_problems(result), std::vector<std::string>{});
        for (const fs::path& root : {scene.dest(), backup}) {
            SCOPED_TRACE(root);
            EXPECT_EQ(test::expect_history_verifies(card_folder(root)), clips);
            EXPECT_EQ(test::files_with_extension(card_folder(root) / "ascmhl", ".mhl").size(), clips);
        }
    }
}

// A name exFAT cannot hold, a stray Latin-1 byte (its driver answers a lookup of it with EILSEQ), is said as a name
// the drive does not allow, on the destination and on the backup, never in the system's words; nothing of it is
// made there, and the rest of the card arrives.
TEST_F(ListHistory, ANameExfatCannotHoldIsSaidAsSuchOnTheDestinationAndTheBackup) {
    const std::vector<std::string> refused = {"lat\xE9.JPG", "x\xFF.JPG", "inv\x80\xC0\xC1\xF5\xFF.JPG"};
    for (const bool on_backup : {false, true}) {
        SCOPED_TRACE(on_backup ? "backup" : "destination");
        test::CardScene card;
        card.card_file("GOOD.JPG", test::varied_bytes(3'000, 1));
        for (std::size_t i = 0; i < refused.size(); ++i)
            card.card_file(refused[i], test::varied_bytes(1'000 + i, 2));
        const ExfatDrive exfat(card, on_backup);
        if (!exfat.drive.mounted()) GTEST_SKIP() << "no exFAT drive here: " << exfat.drive.why();
        const IngestResult result = exfat.ingest(card.ingest_options());
        std::vector<std::string> said;
        for (const FileFailure& f : result.failures) {
            EXPECT_EQ(f.reason, FileIssueReason::NameNotAllowed) << f.message;
            said.push_back(f.message);
        }
        for (const FileWarning& w : result.warnings) {
            if (w.reason == FileIssueReason::NameNotAllowed) said.push_back(w.message);
            EXPECT_NE(w.reason, FileIssueReason::DestWriteError) << w.message;
        }
        EXPECT_EQ(said.size(), refused.size());
        for (const std::string& message : said) {
            EXPECT_TRUE(message.starts_with("name not allowed on this drive (it is not valid UTF-8)")) << message;
            EXPECT_EQ(message.find("os error"), std::string::npos) << message;
        }
        const fs::path held = card_folder(exfat.copies());
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(held)) {
            if (e.is_regular_file()) names.push_back(e.path().filename().native());
        }
        EXPECT_EQ(names, std::vector<std::string>{"GOOD.JPG"});
    }
}

// A run cut off between a generation's manifest and its chain entry leaves the manifest outside the chain: killed
// outright as the manifest gets its name, or as a crash leaves the chain (the file gone, or the entry of the second
// generation missing). The card's next runs, the first with nothing new, the second with one new file, leave the
// card folder's history whole: every generation in the chain, numbered 1 to n, nothing said against it.
TEST_F(ListHistory, AHistoryCutOffBetweenAManifestAndItsChainEntryIsWholeAgainAtTheCardsNextRuns) {
    enum class Cut : std::uint8_t { KilledAtTheManifestsRename, ChainRemoved, SecondEntryMissing };
    for (const Cut cut : {Cut::KilledAtTheManifestsRename, Cut::ChainRemoved, Cut::SecondEntryMissing}) {
        SCOPED_TRACE(static_cast<int>(cut));
        test::CardScene card;
        card.card_file("PRIVATE/CLIP1.MOV", test::varied_bytes(5'000, 1));
        card.card_file("DCIM/A0001.JPG", test::varied_bytes(3'000, 2));
        test::TestMount drive(card.dest());
        if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << drive.why();
        IngestOptions options = card.ingest_options();
        test::use_dit_mode(options);
        const auto run = [&] {
            auto ran = ingest_with_events(card.source(), card.dest(), options, std::nullopt, {});
            EXPECT_TRUE(ran.has_value()) << ran.error().display();
            return ran.value_or(IngestResult{});
        };
        const fs::path history = card_folder(card.dest()) / "ascmhl";
        const fs::path chain = history / "ascmhl_chain.xml";
        std::size_t files = 2;
        std::size_t generations = 1;

        if (cut == Cut::KilledAtTheManifestsRename) {
            // The run is killed once its first manifest has its name, before its folder is synced.
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child == 0) {
                test::FaultyFileIo io;
                bool renamed = false;
                io.on_rename(card.dest(), [&](const fs::path& to) { renamed = renamed || to.extension() == ".mhl"; });
                io.on_folder_open(history, [&](const fs::path&) {
                    if (renamed) ::kill(::getpid(), SIGKILL);
                });
                (void)ingest_with_events(card.source(), card.dest(), options, std::nullopt, {});
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            ASSERT_EQ(test::files_with_extension(history, ".mhl").size(), 1u);
            ASSERT_FALSE(fs::exists(chain));
        } else {
            EXPECT_EQ(run().files_copied, files);
            if (cut == Cut::ChainRemoved) fs::remove(chain);
            if (cut == Cut::SecondEntryMissing) {
                const std::string first_chain = test::read_file(chain);
                card.card_file("PRIVATE/CLIP2.MOV", test::varied_bytes(6'000, 3));
                ++files;
                ++generations;
                EXPECT_EQ(run().files_copied, 1u);
                test::write_file(chain, first_chain);
            }
        }

        // Nothing new on the card: nothing copied, no generation added, and the history whole again.
        const IngestResult again = run();
        EXPECT_EQ(again.files_copied, 0u);
        EXPECT_EQ(list_problems(again), std::vector<std::string>{});
        EXPECT_EQ(test::files_with_extension(history, ".mhl").size(), generations);
        EXPECT_EQ(test::expect_history_verifies(card_folder(card.dest())), files);

        // One new file: one generation more, chained after every one the folder holds.
        card.card_file("PRIVATE/CLIP9.MOV", test::varied_bytes(7'000, 9));
        const IngestResult next = run();
        EXPECT_EQ(next.files_copied, 1u);
        EXPECT_EQ(list_problems(next), std::vector<std::string>{});
        EXPECT_EQ(test::files_with_extension(history, ".mhl").size(), generations + 1);
        EXPECT_EQ(test::expect_history_verifies(card_folder(card.dest())), files + 1);
    }
}

}  // namespace
}  // namespace quivane
