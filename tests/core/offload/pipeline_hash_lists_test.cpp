// The hash lists a whole ingest with a catalog leaves: ASC MHL generations in DIT mode, classic lists otherwise.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/history.hpp"
#include "core/catalog/report.hpp"
#include "core/offload/preview.hpp"
#include "core/offload/verify.hpp"
#include "tests/support/dit_mode.hpp"
#include "tests/support/asc_mhl_history.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/test_mount.hpp"
#include "tests/support/waiting_pipe.hpp"
#include "tests/support/xml_schema.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;

std::vector<fs::path> files_in(const fs::path& folder, std::string_view extension) {
    return test::files_with_extension(folder, extension);
}

std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

// The files of a folder by name, with their contents.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out[entry.path().filename()] = test::read_file(entry.path());
    return out;
}

class IngestHashLists : public ::testing::Test {
protected:
    IngestHashLists() {
        scene.card_file("PRIVATE/M4ROOT/CLIP/C0001.DAT", std::string(3000, 'a'));
        scene.card_file("NOTES.TXT", "notes");
    }

    IngestOptions options(bool dit_mode) const {
        IngestOptions o = scene.ingest_options();
        test::use_dit_mode(o, dit_mode);
        return o;
    }
    IngestResult ingest(const IngestOptions& o, std::vector<FileWarning>* emitted = nullptr) const {
        auto result =
            ingest_with_events(scene.source(), scene.dest(), o, std::nullopt, test::warning_collector(emitted));
        EXPECT_TRUE(result.has_value()) << result.error().display();
        return result.value_or(IngestResult{});
    }

    CardScene scene;
};

TEST_F(IngestHashLists, DitModeAddsAGenerationPerRunThatCopiedSomething) {
    const IngestResult first = ingest(options(true));
    EXPECT_EQ(first.status, RunStatus::Completed);
    const fs::path folder = scene.dest() / "A-Cam" / "A001" / "ascmhl";
    auto generations = files_in(folder, ".mhl");
    ASSERT_EQ(generations.size(), 1u);
    EXPECT_EQ(generations[0].filename().native().substr(0, 10), "0001_A001_");
    const std::string text = test::read_file(generations[0]);
    EXPECT_EQ(count_of(text, "action=\"original\""), 2u);
    EXPECT_NE(text.find(">PRIVATE/M4ROOT/CLIP/C0001.DAT</path>"), std::string::npos);  // the card's own layout
    EXPECT_TRUE(test::asc_mhl_schema_valid(generations[0]));
    EXPECT_TRUE(test::asc_mhl_schema_valid(folder / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
    EXPECT_FALSE(fs::exists(scene.dest() / ".quivane" / "mhl"));  // exactly one kind of list

    // The same card again copies nothing and writes nothing; a new file on it brings generation 2.
    ingest(options(true));
    EXPECT_EQ(files_in(folder, ".mhl").size(), 1u);
    scene.card_file("NOTES2.TXT", "more notes");
    ingest(options(true));
    generations = files_in(folder, ".mhl");
    ASSERT_EQ(generations.size(), 2u);
    const std::string second = test::read_file(generations[1]);
    EXPECT_EQ(count_of(second, "action=\"verified\""), 2u);
    EXPECT_EQ(count_of(second, "action=\"original\""), 1u);
    EXPECT_TRUE(test::asc_mhl_schema_valid(generations[1]));
    EXPECT_TRUE(test::asc_mhl_schema_valid(folder / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
}

// An entry of the card folder's history named like its next generation that is none (a stray file, bytes that are
// not text, a folder, a pipe) stops no later generation: the next run renames it aside, says so once, and writes
// its generation; the history is whole for a strict reader, and the run after that has nothing more to say.
TEST(IngestHashListHistory, AStrayEntryNamedLikeAGenerationIsSetAsideAndTheHistoryGoesOn) {
    const std::string stray_name = "0002_A001_2026-01-01_000000Z.mhl";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"not a manifest", [](const fs::path& at) { test::write_file(at, "not a manifest"); }},
        {"not UTF-8", [](const fs::path& at) { test::write_file(at, std::string("\xff\xfe<hashlist", 11)); }},
        {"a folder", [](const fs::path& at) { fs::create_directories(at / "inside"); }},
        {"a pipe", [](const fs::path& at) { ASSERT_TRUE(test::make_pipe(at)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CardScene scene;
        scene.card_file("PRIVATE/M4ROOT/CLIP/C0001.DAT", std::string(3000, 'a'));
        IngestOptions o = scene.ingest_options();
        test::use_dit_mode(o);
        const auto run = [&] {
            auto result = ingest_with_events(scene.source(), scene.dest(), o, std::nullopt, {});
            EXPECT_TRUE(result.has_value()) << result.error().display();
            return result.value_or(IngestResult{});
        };
        const fs::path card_folder = scene.dest() / "A-Cam" / "A001";
        const fs::path folder = card_folder / "ascmhl";
        ASSERT_EQ(run().status, RunStatus::Completed);
        c.make(folder / stray_name);

        scene.card_file("NEW.TXT", "new");
        const IngestResult next = run();
        EXPECT_EQ(next.files_copied, 1u);
        EXPECT_EQ(next.status, RunStatus::CompletedWithWarnings);
        ASSERT_EQ(next.warnings.size(), 1u) << (next.warnings.empty() ? "" : next.warnings.back().message);
        EXPECT_EQ(next.warnings[0].reason, FileIssueReason::HistoryFileSetAside);
        EXPECT_NE(next.warnings[0].message.find(stray_name + ".unreadable"), std::string::npos)
            << next.warnings[0].message;
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / (stray_name + ".unreadable"))));
        // Not there any more (a pipe left there would hold the strict reader below).
        ASSERT_FALSE(fs::exists(fs::symlink_status(folder / stray_name)));
        const auto generations = files_in(folder, ".mhl");
        ASSERT_EQ(generations.size(), 2u);
        EXPECT_EQ(generations[1].filename().native().substr(0, 5), "0002_");
        EXPECT_EQ(test::expect_history_verifies(card_folder), 2u);

        scene.card_file("NEWER.TXT", "newer");
        const IngestResult after = run();
        EXPECT_EQ(after.status, RunStatus::Completed);
        EXPECT_EQ(files_in(folder, ".mhl").size(), 3u);
        EXPECT_EQ(test::expect_history_verifies(card_folder), 3u);
    }
}

// A pipe in place of the chain file cannot hold a DIT-mode run in its finalizing step, nor leave a generation that
// belongs to no chain: no generation is written, and the run ends with one warning naming the file.
TEST_F(IngestHashLists, APipeInPlaceOfTheChainFileIsAWarningNotAWait) {
    const fs::path folder = scene.dest() / "A-Cam" / "A001" / "ascmhl";
    fs::create_directories(folder);
    const fs::path chain = folder / "ascmhl_chain.xml";
    ASSERT_TRUE(test::make_pipe(chain));
    auto running = std::async(std::launch::async, [&] {
        return ingest_with_events(scene.source(), scene.dest(), options(true), std::nullopt, {});
    });
    auto result = test::end_despite_pipe(running, chain);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->files_copied, 2u);
    EXPECT_EQ(result->status, RunStatus::CompletedWithWarnings);
    ASSERT_EQ(result->warnings.size(), 1u);
    EXPECT_EQ(result->warnings[0].reason, FileIssueReason::MhlWriteSkipped);
    EXPECT_NE(result->warnings[0].message.find(chain.string() + ": not a regular file"), std::string::npos)
        << result->warnings[0].message;
    EXPECT_TRUE(files_in(folder, ".mhl").empty());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(chain)));

    // The card's next start, with nothing new on it, writes the generation that is missing.
    fs::remove(chain);
    auto again = ingest_with_events(scene.source(), scene.dest(), options(true), std::nullopt, {});
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(again->files_copied, 0u);
    EXPECT_EQ(again->status, RunStatus::Completed);
    EXPECT_EQ(test::expect_history_verifies(folder.parent_path()), 2u);
}

// A tmpfs on `point` while it lives: a file system that keeps any 64-bit time stamp (ext4 stops at 1901 and 2446).
class DateTmpfs {
public:
    explicit DateTmpfs(fs::path point) : point_(std::move(point)) {
        fs::create_directories(point_);
        mounted_ = ::mount("tmpfs", point_.c_str(), "tmpfs", 0, "size=16m") == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~DateTmpfs() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    DateTmpfs(const DateTmpfs&) = delete;
    DateTmpfs& operator=(const DateTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    fs::path point_;
    bool mounted_ = false;
    std::string why_;
};

// Files dated before 1678 and after 2262, beyond the reach of the clock's 64-bit nanosecond count, a file dated the
// last second before 1970 and one dated an odd second: both lists give each its own date, in classic lists and in
// ASC MHL generations alike, and so does the run's report (and with it the JSON export), to the second.
TEST(IngestHashListDates, FilesDated1601And1969And2300KeepTheirDatesInBothListsAndTheReport) {
    const struct Dated {
        const char* name;
        std::int64_t seconds;
        const char* listed;
    } dated[] = {
        {"OLD.DAT", -11'644'473'600, "1601-01-01T00:00:00Z"},
        {"EVE.DAT", -1, "1969-12-31T23:59:59Z"},
        {"ODD.DAT", 1'700'000'001, "2023-11-14T22:13:21Z"},
        {"FAR.DAT", 10'413'792'000, "2300-01-01T00:00:00Z"},
    };
    for (const bool dit : {false, true}) {
        SCOPED_TRACE(dit ? "ASC MHL" : "classic MHL");
        CardScene card;
        DateTmpfs source(card.source());
        DateTmpfs dest(card.dest());
        if (!source.mounted() || !dest.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << source.why();
        for (const Dated& file : dated) {
            card.card_file(file.name, std::string("written at ") + file.listed);
            const timespec times[2] = {{file.seconds, 0}, {file.seconds, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (card.source() / file.name).c_str(), times, 0), 0) << std::strerror(errno);
        }
        IngestOptions o = card.ingest_options();
        test::use_dit_mode(o, dit);
        const auto result = ingest_with_events(card.source(), card.dest(), o, std::nullopt, {});
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->files_copied, std::size(dated));

        const auto lists = dit ? files_in(card.dest() / "A-Cam" / "A001" / "ascmhl", ".mhl")
                               : files_in(card.dest() / ".quivane" / "mhl", ".mhl");
        ASSERT_EQ(lists.size(), 1u);
        const std::string text = test::read_file(lists[0]);
        const std::string open = dit ? "lastmodificationdate=\"" : "<lastmodificationdate>";
        for (const Dated& file : dated) {
            EXPECT_NE(text.find(open + file.listed), std::string::npos) << file.listed << "\n" << text;
        }
        if (dit) {
            EXPECT_TRUE(test::asc_mhl_schema_valid(lists[0]));
        }

        ASSERT_TRUE(result->run_id.has_value());
        auto report = report_data_for_run(card.catalog(), *result->run_id);
        ASSERT_TRUE(report.has_value()) << report.error().display();
        std::map<std::string, std::int64_t> exported;
        const auto document = nlohmann::json::parse(*report);
        for (const auto& file : document["files"])
            exported[file["relPath"].get<std::string>()] = file["mtimeUnix"].get<std::int64_t>();
        for (const Dated& file : dated) {
            EXPECT_EQ(exported[file.name], file.seconds) << file.listed;
        }
    }
}

TEST_F(IngestHashLists, DitModeWithTheCardFolderOffWritesAGenerationOrSaysWhyNot) {
    IngestOptions o = options(true);
    o.include_card_folder = false;
    EXPECT_EQ(ingest(o).status, RunStatus::Completed);
    const auto generations = files_in(scene.dest() / "A-Cam" / "ascmhl", ".mhl");
    ASSERT_EQ(generations.size(), 1u);
    EXPECT_TRUE(test::asc_mhl_schema_valid(generations[0]));
}

TEST_F(IngestHashLists, DitModeWithNoFolderToScopeByWarns) {
    IngestOptions o = options(true);
    o.include_cam_folder = false;
    o.include_card_folder = false;
    std::vector<FileWarning> emitted;
    const IngestResult result = ingest(o, &emitted);
    EXPECT_EQ(result.status, RunStatus::CompletedWithWarnings);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].reason, FileIssueReason::MhlWriteSkipped);
    EXPECT_NE(result.warnings[0].message.find("empty ASC MHL card scope"), std::string::npos)
        << result.warnings[0].message;
    EXPECT_EQ(emitted, result.warnings);
}

TEST_F(IngestHashLists, ClassicListUnderANestedDateFolder) {
    IngestOptions o = options(false);
    o.date_folders.enabled = true;
    o.date_folders.format = *DateFolderFormat::preset_named("YYYY/MM/DD");
    o.fixed_run_date = CalendarDate{2026, 6, 20};
    EXPECT_EQ(ingest(o).status, RunStatus::Completed);
    const auto lists = files_in(scene.dest() / "2026/06/20/.quivane/mhl", ".mhl");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].filename().native().substr(0, 3), "20_");
    const std::string text = test::read_file(lists[0]);
    EXPECT_NE(text.find("<file>A-Cam/A001/NOTES.TXT</file>"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(scene.dest() / "2026/06/20/A-Cam/A001/ascmhl"));
}

// The classic list of a run covers its whole folder, other cards' copies too; its warning names only the zero-byte
// files of the card the run copied.
TEST_F(IngestHashLists, AnotherCardsZeroByteFilesAreNotThisRunsWarning) {
    scene.card_file("EMPTY.TXT", "");
    IngestOptions first = options(false);
    const IngestResult earlier = ingest(first);
    ASSERT_EQ(earlier.warnings.size(), 1u);
    EXPECT_EQ(earlier.warnings[0].reason, FileIssueReason::MhlZeroByteOmitted);
    EXPECT_NE(earlier.warnings[0].message.find("A-Cam/A001/EMPTY.TXT"), std::string::npos);

    // Another card in the same slot, to the same destination.
    fs::remove_all(scene.source());
    scene.card_file("PRIVATE/M4ROOT/CLIP/C0101.DAT", std::string(2000, 'b'));
    IngestOptions second = options(false);
    second.catalog->card_id = "card-2";
    second.catalog->card_subfolder = "A002";
    second.catalog->card_identity.fingerprint = "fedcba9876543210";
    const IngestResult later = ingest(second);
    EXPECT_EQ(later.files_copied, 1u);
    EXPECT_EQ(later.status, RunStatus::Completed);
    EXPECT_TRUE(later.warnings.empty()) << later.warnings[0].message;
}

// A card folder of a shuttle drive, offloaded there in DIT mode, added as the source of another offload: its own
// ASC MHL history, whole, cut short or hostile, stays where it is, with one warning counting it. The run copies and
// records the card's two files only, writes its own generation, and a verification of the run passes.
TEST(IngestCardHistory, ACardsOwnHistoryIsLeftOnItAndTheRunWritesAndVerifiesItsOwn) {
    const std::string entity_chain =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
        "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">&xxe;</ascmhldirectory>";
    const struct {
        const char* name;
        std::function<void(const fs::path& history)> spoil;
    } cases[] = {
        {"whole", [](const fs::path&) {}},
        {"chain cut short",
         [](const fs::path& history) {
             const std::string chain = test::read_file(history / "ascmhl_chain.xml");
             fs::permissions(history / "ascmhl_chain.xml", fs::perms::owner_write, fs::perm_options::add);
             test::write_file(history / "ascmhl_chain.xml", chain.substr(0, chain.size() / 2));
         }},
        {"chain with an external entity",
         [&](const fs::path& history) {
             fs::permissions(history / "ascmhl_chain.xml", fs::perms::owner_write, fs::perm_options::add);
             test::write_file(history / "ascmhl_chain.xml", entity_chain);
         }},
        {"a hostile manifest alone",
         [&](const fs::path& history) {
             fs::remove(history / "ascmhl_chain.xml");
             for (const fs::path& generation : test::files_with_extension(history, ".mhl")) {
                 fs::permissions(generation, fs::perms::owner_write, fs::perm_options::add);
                 test::write_file(generation, entity_chain);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CardScene shuttle;
        shuttle.card_file("PRIVATE/M4ROOT/CLIP/C0001.DAT", std::string(3000, 'a'));
        shuttle.card_file("NOTES.TXT", "notes");
        IngestOptions to_shuttle = shuttle.ingest_options();
        test::use_dit_mode(to_shuttle);
        auto first = ingest_with_events(shuttle.source(), shuttle.dest(), to_shuttle, std::nullopt, {});
        ASSERT_TRUE(first.has_value()) << first.error().display();
        const fs::path card_folder = shuttle.dest() / "A-Cam" / "A001";
        ASSERT_EQ(test::expect_history_verifies(card_folder), 2u);
        c.spoil(card_folder / "ascmhl");
        const auto card_history = contents_of(card_folder / "ascmhl");

        CardScene lab;
        IngestOptions o = lab.ingest_options();
        test::use_dit_mode(o);
        std::vector<FileWarning> emitted;
        auto run = ingest_with_events(card_folder, lab.dest(), o, std::nullopt, test::warning_collector(&emitted));
        ASSERT_TRUE(run.has_value()) << run.error().display();
        EXPECT_EQ(run->files_scanned, 2u);
        EXPECT_EQ(run->files_copied, 2u);
        EXPECT_EQ(run->status, RunStatus::CompletedWithWarnings);
        ASSERT_EQ(run->warnings.size(), 1u) << run->warnings.back().message;
        EXPECT_EQ(run->warnings[0].reason, FileIssueReason::SkippedCardHistory);
        EXPECT_EQ(run->warnings[0].path, "ascmhl");
        EXPECT_EQ(emitted, run->warnings);

        // The destination's history is the run's own, one generation of the card's two files; the card's history
        // stays on the card as it was.
        const fs::path copied_card = lab.dest() / "A-Cam" / "A001";
        EXPECT_EQ(test::files_with_extension(copied_card / "ascmhl", ".mhl").size(), 1u);
        EXPECT_EQ(test::expect_history_verifies(copied_card), 2u);
        EXPECT_EQ(contents_of(card_folder / "ascmhl"), card_history);

        ASSERT_TRUE(run->run_id.has_value());
        auto verified = verify_run_destination(lab.catalog(), *run->run_id, lab.dest(), std::nullopt, {});
        ASSERT_TRUE(verified.has_value()) << verified.error().display();
        EXPECT_EQ(verified->status, RunStatus::Completed);
        EXPECT_EQ(verified->files_verified, 2u);
        EXPECT_TRUE(verified->failures.empty()) << verified->failures[0].message;
    }
}

// The card's own history under another spelling ("ASCMHL", "AscMhl"). A destination that folds letter case (exFAT)
// holds it and the run's "ascmhl" as one folder: there it stays on the card, plan and run alike, and the run's history
// in the card's folder is its own, whole for a strict reader, and verifies. A destination that tells case apart
// (tmpfs) holds it as a folder of its own, copied with the card.
TEST(IngestCardHistory, AnotherSpellingOfTheCardsHistoryIsLeftOnItWhereTheDestinationFoldsCase) {
    const struct {
        const char* spelling;
        bool exfat;
    } cases[] = {{"ASCMHL", true}, {"AscMhl", true}, {"ASCMHL", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.spelling) + (c.exfat ? " on exFAT" : " on tmpfs"));
        CardScene shuttle;
        shuttle.card_file("PRIVATE/M4ROOT/CLIP/C0001.DAT", std::string(3000, 'a'));
        shuttle.card_file("NOTES.TXT", "notes");
        IngestOptions to_shuttle = shuttle.ingest_options();
        test::use_dit_mode(to_shuttle);
        auto first = ingest_with_events(shuttle.source(), shuttle.dest(), to_shuttle, std::nullopt, {});
        ASSERT_TRUE(first.has_value()) << first.error().display();
        const fs::path card_folder = shuttle.dest() / "A-Cam" / "A001";
        fs::rename(card_folder / "ascmhl", card_folder / c.spelling);
        const auto card_history = contents_of(card_folder / c.spelling);

        CardScene lab;
        std::optional<test::LoopDrive> exfat;
        std::optional<test::TestMount> tmpfs;
        if (c.exfat) {
            exfat.emplace(lab.root() / "exfat.img", lab.dest(), 32, test::LoopDrive::Format::Exfat);
            if (!exfat->mounted()) GTEST_SKIP() << "no exFAT drive here: " << exfat->why();
        } else {
            tmpfs.emplace(lab.dest());
            if (!tmpfs->mounted()) GTEST_SKIP() << "no tmpfs here: " << tmpfs->why();
        }
        IngestOptions o = lab.ingest_options();
        test::use_dit_mode(o);
        auto plan = preview_ingest_plan(card_folder, lab.dest(), o);
        ASSERT_TRUE(plan.has_value()) << plan.error().display();
        auto run = ingest_with_events(card_folder, lab.dest(), o, std::nullopt, {});
        ASSERT_TRUE(run.has_value()) << run.error().display();
        const fs::path copied_card = lab.dest() / "A-Cam" / "A001";
        if (!c.exfat) {
            // Two card files and the two files of its history folder, copied as any folder of the card.
            EXPECT_EQ(plan->files_scanned, 4u);
            EXPECT_EQ(run->files_copied, 4u);
            EXPECT_EQ(contents_of(copied_card / c.spelling), card_history);
            continue;
        }
        EXPECT_EQ(plan->files_scanned, 2u);
        EXPECT_EQ(run->files_scanned, 2u);
        EXPECT_EQ(run->files_copied, 2u);
        EXPECT_EQ(run->status, RunStatus::CompletedWithWarnings);
        ASSERT_EQ(run->warnings.size(), 1u) << (run->warnings.empty() ? "" : run->warnings.back().message);
        EXPECT_EQ(run->warnings[0].reason, FileIssueReason::SkippedCardHistory);
        EXPECT_EQ(run->warnings[0].path, c.spelling);

        EXPECT_EQ(test::files_with_extension(copied_card / "ascmhl", ".mhl").size(), 1u);
        EXPECT_EQ(test::expect_history_verifies(copied_card), 2u);
        EXPECT_EQ(contents_of(card_folder / c.spelling), card_history);
        ASSERT_TRUE(run->run_id.has_value());
        auto verified = verify_run_destination(lab.catalog(), *run->run_id, lab.dest(), std::nullopt, {});
        ASSERT_TRUE(verified.has_value()) << verified.error().display();
        EXPECT_EQ(verified->status, RunStatus::Completed);
        EXPECT_EQ(verified->files_verified, 2u);
        EXPECT_TRUE(verified->failures.empty()) << verified->failures[0].message;
    }
}

// Four ingests of four cards into one catalog at once: each holds its own catalog connection for its whole run and
// its hash-list step reads through that one, so the pool of four never runs dry and every ingest ends.
TEST(IngestHashListsConcurrency, FourIngestsIntoOneCatalogAllFinishAndTheHistoryAnswers) {
    constexpr int kIngests = 4;
    CardScene scene;
    std::vector<fs::path> sources;
    for (int i = 0; i < kIngests; ++i) {
        const fs::path rel = "CARD" + std::to_string(i);
        sources.push_back(scene.root() / rel);
        for (int f = 0; f < 5; ++f) {
            test::write_file(sources.back() / ("F" + std::to_string(f) + ".DAT"),
                             std::string(40'000 + f, static_cast<char>('a' + i)));
        }
    }
    // The catalog exists before the ingests start, so the history can be asked while they run.
    fs::create_directories(scene.catalog().parent_path());
    ASSERT_TRUE(list_ingest_runs(scene.catalog(), std::nullopt).has_value());
    for (bool dit_mode : {false, true}) {
        std::vector<std::future<Result<IngestResult>>> runs;
        for (int i = 0; i < kIngests; ++i) {
            IngestOptions o = scene.ingest_options();
            o.catalog->card_id = "card-" + std::to_string(i) + (dit_mode ? "-dit" : "");
            o.catalog->card_subfolder = "C" + std::to_string(i) + (dit_mode ? "D" : "");
            o.catalog->card_identity.fingerprint = o.catalog->card_id;
            test::use_dit_mode(o, dit_mode);
            runs.push_back(std::async(std::launch::async, [&scene, &sources, i, o] {
                return ingest_with_events(sources[static_cast<std::size_t>(i)], scene.dest(), o, std::nullopt, {});
            }));
        }
        auto history = list_ingest_runs(scene.catalog(), std::nullopt);
        for (auto& run : runs) {
            if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
                ADD_FAILURE() << "an ingest did not finish";
                std::quick_exit(1);  // the waiting threads would keep the test binary from ever ending
            }
            auto result = run.get();
            ASSERT_TRUE(result.has_value()) << result.error().display();
            EXPECT_EQ(result->status, RunStatus::Completed);
            for (const auto& w : result->warnings)
                ADD_FAILURE() << w.message;
        }
        ASSERT_TRUE(history.has_value()) << history.error().display();
    }
    auto after = list_ingest_runs(scene.catalog(), std::nullopt);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->size(), 2u * kIngests);
    EXPECT_EQ(files_in(scene.dest() / ".quivane" / "mhl", ".mhl").size(), 4u);
    for (int i = 0; i < kIngests; ++i) {
        const fs::path folder = scene.dest() / "A-Cam" / ("C" + std::to_string(i) + "D") / "ascmhl";
        ASSERT_EQ(files_in(folder, ".mhl").size(), 1u) << folder;
        EXPECT_TRUE(test::asc_mhl_schema_valid(files_in(folder, ".mhl")[0]));
    }
}

}  // namespace
}  // namespace quivane
