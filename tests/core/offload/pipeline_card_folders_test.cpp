// One writer per card folder on every drive a run writes into: the destination's card folder, the safety backup's
// (which two destinations may share), and the camera folder or root a layout without card folders files cards into.
// A card another run's hold refused is filed afresh when it is started again.
#include "core/offload/pipeline.hpp"
#include "core/offload/preview.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/text.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/fake_free_space.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/ordinary_user.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/ready_child.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;

// Tells `ready` once the run is copying: it holds its folders by then.
EventSink ready_when_copying(const std::function<void()>& ready) {
    return [ready](const EngineEvent& e) {
        const auto* changed = std::get_if<event::StateChanged>(&e);
        if (changed && changed->progress.state == SessionState::Copying) ready();
    };
}

// A run on a thread of this process that stops as it starts copying until it is let go, then runs to its end.
class HeldRun {
public:
    HeldRun(const fs::path& source, const fs::path& destination, IngestOptions options) {
        auto copying = reached_.get_future();
        thread_ = std::thread([this, source, destination, options = std::move(options)] {
            bool told = false;
            auto go_on = let_go_.get_future();
            result_ = ingest_with_events(source, destination, options, std::nullopt, [&](const EngineEvent& e) {
                const auto* changed = std::get_if<event::StateChanged>(&e);
                if (told || !changed || changed->progress.state != SessionState::Copying) return;
                told = true;
                reached_.set_value();
                go_on.wait();
            });
            if (!told) reached_.set_value();
        });
        copying.wait();
    }
    ~HeldRun() { finish(); }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    // Lets the run go on and waits for its end.
    const Result<IngestResult>& finish() {
        if (thread_.joinable()) {
            let_go_.set_value();
            thread_.join();
        }
        return *result_;
    }

private:
    std::promise<void> reached_;
    std::promise<void> let_go_;
    std::optional<Result<IngestResult>> result_;
    std::thread thread_;
};

// The card files of `card` and the files in `folder` (hash lists and hidden entries aside), each by its bytes: equal
// when the folder holds the card whole and nothing else.
std::multiset<std::string> card_bytes(const fs::path& card) {
    std::multiset<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(card)) {
        if (entry.is_regular_file()) out.insert(test::file_bytes(entry.path()));
    }
    return out;
}

std::multiset<std::string> folder_bytes(const fs::path& folder) {
    std::multiset<std::string> out;
    if (!fs::exists(folder)) return out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().native();
        if (name.starts_with('.') || name == "ascmhl") {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && !name.ends_with(".mhl")) out.insert(test::file_bytes(it->path()));
    }
    return out;
}

// A second card filed under the first one's camera and card names (plain_card_files), its files of the same names
// and sizes with other bytes.
fs::path other_card(const CardScene& scene) {
    const fs::path card = scene.root() / "OTHER";
    std::uint32_t seed = 7;
    for (const auto& [name, size] : {std::pair{"DCIM/C0001.DAT", 3000}, {"DCIM/C0002.DAT", 2000}, {"NOTES.TXT", 5}}) {
        test::write_file(card / name, test::varied_bytes(size, seed++));
        test::set_mtime(card / name, test::kCardTime + 86'400);
    }
    return card;
}

IngestOptions with_catalog(IngestOptions options, const fs::path& catalog) {
    options.catalog->catalog_path = catalog;
    return options;
}

IngestOptions with_backup(IngestOptions options, const fs::path& backup) {
    options.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup, 0)}, true};
    return options;
}

void expect_refused_by_hold(const Result<IngestResult>& refused, const fs::path& folder) {
    ASSERT_TRUE(refused.has_value()) << refused.error().display();
    EXPECT_EQ(refused->status, RunStatus::Failed);
    EXPECT_EQ(refused->files_copied, 0u);
    ASSERT_FALSE(refused->failures.empty());
    EXPECT_EQ(refused->failures.front().reason, FileIssueReason::FolderInUse);
    EXPECT_EQ(refused->failures.front().path, folder);
    EXPECT_EQ(refused->failures.front().message, "another Quivane is writing into " + path_display(folder) +
                                                     ": start this card again once that run has ended");
}

// Two destinations sharing one safety backup, their backup roots of one name on one drive (two RAIDs with a job
// folder of one name and one shuttle drive): the first run holds its backup card folder from its start, so a second
// run filed under the same names (another card, or the same card to another destination; another process, or another
// session of this one) is refused in words before it writes there, and started again once the first has ended, each
// card lies whole in a backup folder of its own, beside nothing of the other.
TEST(CardFoldersOnEveryDrive, TwoDestinationsSharingABackupNeverMixTwoCardsInOneBackupFolder) {
    struct Case {
        const char* name;
        bool same_card;
        bool other_process;
        const char* second_backup_folder;  // where the second run's backup lies once started again
    };
    for (const Case& c : {Case{"another card, another process", false, true, "A001"},
                          Case{"another card, this process", false, false, "A001 (2)"},
                          Case{"the same card, another process", true, true, "A001"},
                          Case{"the same card, this process", true, false, "A001"}}) {
        SCOPED_TRACE(c.name);
        CardScene scene;
        scene.plain_card_files();
        test::TestMount backup_drive(scene.root() / "BAK", "size=64m");
        if (!backup_drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << backup_drive.why();
        const fs::path backup = scene.root() / "BAK" / "Job";
        const fs::path first_card = scene.source();
        const fs::path second_card = c.same_card ? scene.source() : other_card(scene);
        const IngestOptions first =
            with_backup(with_catalog(scene.ingest_options(), scene.root() / "ca" / "catalog.sqlite3"), backup);
        const IngestOptions second =
            with_backup(with_catalog(scene.ingest_options(), scene.root() / "cb" / "catalog.sqlite3"), backup);
        const fs::path da = scene.root() / "DA" / "Job";
        const fs::path db = scene.root() / "DB" / "Job";
        const fs::path held_folder = backup / "A-Cam" / "A001";

        if (c.other_process) {
            const test::ReadyChild child = test::fork_until_ready([&](const std::function<void()>& ready) {
                (void)ingest_with_events(first_card, da, first, std::nullopt, ready_when_copying(ready));
            });
            ASSERT_TRUE(child.reached);
            auto refused = ingest_with_events(second_card, db, second, std::nullopt, {});
            child.kill();
            expect_refused_by_hold(refused, held_folder);
            EXPECT_TRUE(folder_bytes(db).empty());
        } else {
            HeldRun held(first_card, da, first);
            auto refused = ingest_with_events(second_card, db, second, std::nullopt, {});
            expect_refused_by_hold(refused, held_folder);
            const auto& ended = held.finish();
            ASSERT_TRUE(ended.has_value()) << ended.error().display();
            EXPECT_EQ(ended->status, RunStatus::Completed);
            EXPECT_EQ(folder_bytes(held_folder), card_bytes(first_card));
        }

        auto again = ingest_with_events(second_card, db, second, std::nullopt, {});
        ASSERT_TRUE(again.has_value()) << again.error().display();
        EXPECT_EQ(again->status, RunStatus::Completed);
        EXPECT_EQ(folder_bytes(backup / "A-Cam" / c.second_backup_folder), card_bytes(second_card));
        EXPECT_EQ(folder_bytes(db / "A-Cam" / c.second_backup_folder), card_bytes(second_card));
        if (!c.other_process && !c.same_card) {
            EXPECT_EQ(folder_bytes(held_folder), card_bytes(first_card));
        }
    }
}

// The card another run's hold refused on the destination, started again as its words say once that run has ended,
// is filed afresh: a card folder of its own, never the one the other card's files lie in. The refusal has a reason of
// its own, kept with the run.
TEST(CardFoldersOnEveryDrive, ACardRefusedByAnotherRunsHoldIsFiledAfreshWhenStartedAgain) {
    CardScene scene;
    scene.plain_card_files();
    const fs::path second_card = other_card(scene);
    const fs::path folder = scene.dest() / "A-Cam" / "A001";
    const IngestOptions second = with_catalog(scene.ingest_options(), scene.root() / "cb" / "catalog.sqlite3");
    {
        HeldRun held(scene.source(), scene.dest(), scene.ingest_options());
        auto refused = ingest_with_events(second_card, scene.dest(), second, std::nullopt, {});
        expect_refused_by_hold(refused, folder);
        ASSERT_TRUE(held.finish().has_value());
    }
    // The plan names the folder the start files it into, with the refused run's catalog or a catalog not made yet.
    for (const IngestOptions& options :
         {second, with_catalog(scene.ingest_options(), scene.root() / "cc" / "catalog.sqlite3")}) {
        auto plan = preview_ingest_plan(second_card, scene.dest(), options);
        ASSERT_TRUE(plan.has_value()) << plan.error().display();
        EXPECT_EQ(plan->destination_folder, "A-Cam/A001 (2)");
    }
    auto again = ingest_with_events(second_card, scene.dest(), second, std::nullopt, {});
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(again->status, RunStatus::Completed);
    EXPECT_EQ(folder_bytes(folder), card_bytes(scene.source()));
    EXPECT_EQ(folder_bytes(scene.dest() / "A-Cam" / "A001 (2)"), card_bytes(second_card));
}

// A layout without card folders files every card of a camera into the camera folder, or into the root without
// camera folders: that folder is the one held, so two cards of one name never lie half each in it.
TEST(CardFoldersOnEveryDrive, WithoutCardFoldersTheFolderTheCardIsFiledIntoIsHeld) {
    for (const bool camera_folder : {true, false}) {
        SCOPED_TRACE(camera_folder ? "camera folder" : "root");
        CardScene scene;
        scene.plain_card_files();
        const fs::path second_card = other_card(scene);
        IngestOptions first = scene.ingest_options();
        first.include_card_folder = false;
        first.include_cam_folder = camera_folder;
        IngestOptions second = with_catalog(first, scene.root() / "cb" / "catalog.sqlite3");
        fs::create_directories(scene.dest());
        const fs::path folder = camera_folder ? scene.dest() / "A-Cam" : scene.dest();

        const test::ReadyChild child = test::fork_until_ready([&](const std::function<void()>& ready) {
            (void)ingest_with_events(scene.source(), scene.dest(), first, std::nullopt, ready_when_copying(ready));
        });
        ASSERT_TRUE(child.reached);
        auto refused = ingest_with_events(second_card, scene.dest(), second, std::nullopt, {});
        child.kill();
        expect_refused_by_hold(refused, folder);
    }
}

// Everything below `folder`, by its path there; nothing when the folder is not there.
std::vector<std::string> everything_in(const fs::path& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.push_back(entry.path().lexically_relative(folder).native());
    return found;
}

// A start refused for room leaves nothing it made on either drive: no root, folder or drive mark, on the primary and
// on a backup of which nothing can be read (a tmpfs, known by the mark alone), and the catalog forgets the marks it
// noted, so the next start with room finds both drives and copies the card onto each. A mark an earlier run left
// stays through a refused start. A backup that refuses every file of the card (names its drive does not allow) leaves
// nothing either, while the run ends with its warnings.
TEST(CardFoldersOnEveryDrive, ARefusedStartOrABackupThatCopiesNothingLeavesNothingItMadeOnEitherDrive) {
    for (const bool refused_for_room : {true, false}) {
        SCOPED_TRACE(refused_for_room ? "refused for room" : "every name refused by the backup");
        CardScene scene;
        if (refused_for_room) {
            scene.plain_card_files();
        } else {
            scene.card_file("DCIM/C:0001.DAT", std::string(3000, 'a'));
            scene.card_file("DCIM/C:0002.DAT", std::string(2000, 'b'));
        }
        std::unique_ptr<test::TestMount> tmpfs;
        std::unique_ptr<test::LoopDrive> exfat;
        const fs::path drive = scene.root() / "BAK";
        if (refused_for_room) {
            tmpfs = std::make_unique<test::TestMount>(drive, "size=8m");
            if (!tmpfs->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << tmpfs->why();
        } else {
            exfat =
                std::make_unique<test::LoopDrive>(scene.root() / "bak.img", drive, 32, test::LoopDrive::Format::Exfat);
            if (!exfat->mounted()) GTEST_SKIP() << "no exFAT drive: " << exfat->why();
        }
        const fs::path backup = drive / "NewJob";
        const IngestOptions options = with_backup(scene.ingest_options(), backup);
        ASSERT_FALSE(fs::exists(scene.dest()));
        const auto run = [&](bool room, const fs::path& card) {
            std::optional<test::FakeFreeSpace> no_room;
            if (!room) no_room.emplace(std::optional<std::uint64_t>(100));
            return ingest_with_events(card, scene.dest(), options, std::nullopt, {});
        };
        auto result = run(!refused_for_room, scene.source());
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_FALSE(fs::exists(backup)) << "left on the backup: " << testing::PrintToString(everything_in(backup));
        if (!refused_for_room) {
            EXPECT_EQ(result->status, RunStatus::CompletedWithWarnings);
            EXPECT_EQ(result->files_copied, 2u);
            continue;
        }
        EXPECT_EQ(result->status, RunStatus::Failed);
        EXPECT_FALSE(fs::exists(scene.dest()))
            << "left on the primary: " << testing::PrintToString(everything_in(scene.dest()));

        auto again = run(true, scene.source());
        ASSERT_TRUE(again.has_value()) << again.error().display();
        EXPECT_EQ(again->status, RunStatus::Completed);
        EXPECT_EQ(folder_bytes(scene.dest()), card_bytes(scene.source()));
        EXPECT_EQ(folder_bytes(backup), card_bytes(scene.source()));

        const fs::path primary_mark = scene.dest() / ".quivane" / "drive-id";
        const fs::path backup_mark = backup / ".quivane" / "drive-id";
        const std::string marks = test::file_bytes(primary_mark) + test::file_bytes(backup_mark);
        // Another card, which needs the room the card already there did not.
        auto refused = run(false, other_card(scene));
        ASSERT_TRUE(refused.has_value()) << refused.error().display();
        EXPECT_EQ(refused->status, RunStatus::Failed);
        EXPECT_EQ(test::file_bytes(primary_mark) + test::file_bytes(backup_mark), marks);
    }
}

// Something other than a file under the name of the card's lock file on the destination (a pipe, which an open for
// reading would wait on until a writer came; a link): the start is refused at once, in words that name it, and
// nothing is copied. A cancel has nothing left to wait for.
TEST(CardFoldersOnEveryDrive, ALockFileNameHoldingAPipeOrALinkRefusesTheStartAtOnce) {
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "pipe" : "link");
        CardScene scene;
        scene.plain_card_files();
        struct stat card {};
        ASSERT_EQ(::stat(scene.source().c_str(), &card), 0);
        const fs::path lock = scene.dest() / ".quivane" /
                              ("offload-" + std::to_string(card.st_dev) + "-" + std::to_string(card.st_ino) + ".lock");
        fs::create_directories(lock.parent_path());
        if (pipe) {
            ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
        } else {
            fs::create_symlink(scene.root() / "elsewhere", lock);
        }
        auto control = SessionControl::create();
        auto run = std::async(std::launch::async, [&] {
            return ingest_with_events(scene.source(), scene.dest(), scene.ingest_options(), control, {});
        });
        if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            control.set_cancelled(true);
            // A writer lets an open that waits on the pipe go, so the test ends either way.
            if (pipe) (void)std::async(std::launch::async, [&] { return ::open(lock.c_str(), O_WRONLY); });
            ADD_FAILURE() << "the start waited on the lock file's name";
        }
        auto refused = run.get();
        ASSERT_FALSE(refused.has_value()) << "the run went on without its lock";
        EXPECT_EQ(refused.error().display(), "failed to access " + path_display(lock) +
                                                 ": not a regular file: remove it and start this card again");
        EXPECT_FALSE(fs::exists(scene.dest() / "A-Cam"));
    }
}

// Hands every folder and file below `folder`, itself included, to the ordinary user.
void hand_to_ordinary_user(const fs::path& folder) {
    ASSERT_EQ(::lchown(folder.c_str(), test::kOrdinaryUser, test::kOrdinaryUser), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        ASSERT_EQ(::lchown(entry.path().c_str(), test::kOrdinaryUser, test::kOrdinaryUser), 0) << entry.path();
}

// How a run of `card` into `dest` by the ordinary user, in a child process of its own, ends: "error: <text>" for a
// start refused with an error, else its status and first failure's reason and message; "waited" when it has not
// ended within seconds (the waiting thread goes with the child).
std::string ordinary_users_run(const fs::path& card, const fs::path& dest, const IngestOptions& options) {
    const auto told = test::as_ordinary_user([&]() -> std::string {
        auto* run = new std::packaged_task<Result<IngestResult>()>(
            [&] { return ingest_with_events(card, dest, options, SessionControl::create(), {}); });
        auto ended = run->get_future();
        std::thread([run] { (*run)(); }).detach();
        if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "waited";
        const Result<IngestResult> result = ended.get();
        if (!result) return "error: " + result.error().display();
        std::string text(run_status_name(result->status));
        if (!result->failures.empty()) {
            const FileFailure& first = result->failures.front();
            text += " " + std::string(reason_name(first.reason)) + " " + first.message;
        }
        return text;
    });
    return told.value_or("the child could not run as the ordinary user");
}

// The lock rules hold for an ordinary user as for root: a pipe or a link under the card's lock file name is refused
// at once, a lock file of another user that this one may not open is refused in words as a folder in use (never
// taken without the lock, never waited on), and a card folder another run writes into is refused as in use.
TEST(CardFoldersOnEveryDrive, AnOrdinaryUsersStartIsRefusedByEachLockRuleAsRootsIs) {
    enum class Plant { Pipe, Link, AnotherUsersLock, FolderHeld };
    for (const Plant plant : {Plant::Pipe, Plant::Link, Plant::AnotherUsersLock, Plant::FolderHeld}) {
        SCOPED_TRACE(static_cast<int>(plant));
        CardScene scene;
        scene.plain_card_files();
        const fs::path second_card = other_card(scene);
        struct stat card {};
        ASSERT_EQ(::stat(scene.source().c_str(), &card), 0);
        const fs::path lock = scene.dest() / ".quivane" /
                              ("offload-" + std::to_string(card.st_dev) + "-" + std::to_string(card.st_ino) + ".lock");
        fs::create_directories(lock.parent_path());
        fs::create_directories(scene.root() / "cb");
        fs::create_directories(scene.catalog().parent_path());
        hand_to_ordinary_user(scene.root());
        // Made by root once the scene is the ordinary user's: another user's.
        if (plant == Plant::Pipe) {
            ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
        }
        if (plant == Plant::Link) fs::create_symlink(scene.root() / "elsewhere", lock);
        if (plant == Plant::AnotherUsersLock) {
            test::write_file(lock, "");
            fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
        }
        const fs::path folder = scene.dest() / "A-Cam" / "A001";
        if (plant == Plant::FolderHeld) {
            // Another card of the same names, by another user's run with a catalog of its own, holds the folder.
            const test::ReadyChild child = test::fork_until_ready([&](const std::function<void()>& ready) {
                (void)ingest_with_events(scene.source(), scene.dest(), scene.ingest_options(), std::nullopt,
                                         ready_when_copying(ready));
            });
            ASSERT_TRUE(child.reached);
            const std::string ended =
                ordinary_users_run(second_card, scene.dest(),
                                   with_catalog(scene.ingest_options(), scene.root() / "cb" / "catalog.sqlite3"));
            child.kill();
            EXPECT_EQ(ended, "failed folder_in_use another Quivane is writing into " + path_display(folder) +
                                 ": start this card again once that run has ended");
            continue;
        }
        const std::string ended = ordinary_users_run(scene.source(), scene.dest(), scene.ingest_options());
        if (plant == Plant::AnotherUsersLock) {
            EXPECT_EQ(ended, "failed folder_in_use this card's lock file " + path_display(lock) +
                                 " is another user's and cannot be opened: another Quivane may be writing into " +
                                 path_display(scene.dest()) +
                                 "; start this card again once that run has ended, or remove the file");
        } else {
            EXPECT_EQ(ended, "error: failed to access " + path_display(lock) +
                                 ": not a regular file: remove it and start this card again");
        }
        EXPECT_FALSE(fs::exists(scene.dest() / "A-Cam"));
    }
}

}  // namespace
}  // namespace quivane
