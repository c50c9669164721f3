/*
 * Tests the ASC MHL generation writer. Each test builds a card scope with the fixture and calls
 * write_generation_from_prepared_manifest with a folder, a name hint, the prepared manifest and a
 * time. The tests cover numbering from the names already in the folder, file names built from the
 * hint and UTC seconds, and reading back the newest generation so repeated files are marked
 * verified. They also cover creating a name without replacing anything through a temporary and a
 * final rename, clearing write bits, removing leftover temporaries, and serialising concurrent
 * writers. Errors come back as a variant inspected with get_if.
 */
#include "core/asc_mhl/writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/base/errors.hpp"
#include "tests/core/asc_mhl/scope_fixture.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xml_schema.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using namespace quivane::asc_mhl;
using namespace quivane::asc_mhl::writer;
using quivane::test::TempDir;

namespace {

const auto kTime = test::utc_time(2026, 6, 20, 14, 3, 9);

// The 07777 mask drops the file-type bits, so results compare to plain octal modes; a failed stat
// is flagged and then yields 0 from the zeroed struct.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Sorted because directory_iterator order is unspecified; only bare file names are kept.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

// Renders only Io errors; other variants give a fixed marker, so a failed assertion still prints
// something.
std::string io_text(const GenerationWriteError& error) {
    const auto* io = std::get_if<write_error::Io>(&error);
    return io == nullptr ? "<not Io>" : io->error.text();
}

}  // namespace

TEST(GenerationWriter, FirstGenerationOfAMissingFolderIsReadOnlyOriginalAndValid) {
    TempDir dir;
    const fs::path scope = dir / "2026-06-20" / "A" / "A001";
    const auto manifest = test::prepared_scope(scope, {{"CLIP/C0001.MP4", "clip"}, {"C0001M01.XML", "meta"}});
    const fs::path folder = scope / "ascmhl";

    // The folder does not exist yet; the writer creates it, and only then can canonical(folder)
    // below succeed.
    auto written = write_generation_from_prepared_manifest({folder, "A001", manifest, kTime});
    ASSERT_TRUE(written.has_value()) << io_text(written.error());
    EXPECT_EQ(written->sequence, 1u);
    EXPECT_EQ(written->file_name, "0001_A001_2026-06-20_140309Z.mhl");
    EXPECT_EQ(written->path, fs::canonical(folder) / written->file_name);
    // 0222 covers the owner, group and other write bits; none may remain.
    EXPECT_EQ(mode_of(written->path) & 0222, 0u);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{written->file_name});  // no temporary file left

    const std::string text = test::read_file(written->path);
    // Both scope files are listed as original, since there is no earlier generation to compare
    // with.
    EXPECT_EQ(test::count_of(text, "action=\"original\""), 2u);
    EXPECT_EQ(test::count_of(text, "action=\"verified\""), 0u);
    EXPECT_TRUE(test::asc_mhl_schema_valid(written->path));

    // The next one reads it back: the same files are now verified.
    auto second = write_generation_from_prepared_manifest({folder, "A001", manifest, kTime + std::chrono::seconds(1)});
    ASSERT_TRUE(second.has_value()) << io_text(second.error());
    EXPECT_EQ(second->file_name, "0002_A001_2026-06-20_140310Z.mhl");
    const std::string again = test::read_file(second->path);
    EXPECT_EQ(test::count_of(again, "action=\"verified\""), 2u);
    EXPECT_TRUE(test::asc_mhl_schema_valid(second->path));
}

// What a killed writer, or a pulled drive, left of a generation or of the chain goes with the next generation written
// there; a temporary a live writer holds (its lock) stays, and nothing of either shifts the generation's number.
TEST(GenerationWriter, LeftoverTemporariesGoWithTheNextGeneration) {
    TempDir dir;
    const fs::path scope = dir / "card";
    const auto manifest = test::prepared_scope(scope, {{"a.bin", "a"}});
    const fs::path folder = scope / "ascmhl";
    // Leftover temporaries are a final name plus a ".qvpart" suffix and two numbers; the chain
    // file has one too.
    test::write_file(folder / "0001_A001_2026-06-19_100000Z.mhl.qvpart.4242.0", "partial");
    test::write_file(folder / "ascmhl_chain.xml.qvpart.4242.1", "partial");
    test::write_file(folder / "0001_A001_2026-06-19_100001Z.mhl.qvpart.4243.0", "live");
    // An exclusive flock held open on this temporary must keep the writer from removing it.
    const int holder = ::open((folder / "0001_A001_2026-06-19_100001Z.mhl.qvpart.4243.0").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    auto written = write_generation_from_prepared_manifest({folder, "A001", manifest, kTime});
    ::close(holder);
    ASSERT_TRUE(written.has_value()) << io_text(written.error());
    // Still 0001: neither the leftover temporaries nor the locked one count as generations.
    EXPECT_EQ(written->file_name, "0001_A001_2026-06-20_140309Z.mhl");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"0001_A001_2026-06-19_100001Z.mhl.qvpart.4243.0",
                                                          "0001_A001_2026-06-20_140309Z.mhl"}));
}

TEST(GenerationWriter, NextSequenceFollowsTheHighestNumberedName) {
    struct Case {
        std::vector<std::string> present;
        std::string expected;  // file name of the new generation, or "" for SequenceOverflow
    };
    std::vector<Case> cases;
    {
        Case c;
        // Generations 1 to 9 plus "12_backup.mhl": leading digits followed by an underscore count,
        // so 12 is the highest and the next is 13.
        for (int i = 1; i <= 9; ++i)
            c.present.push_back("000" + std::to_string(i) + "_A001_2026-06-19_100000Z.mhl");
        c.present.push_back("12_backup.mhl");
        c.expected = "0013_A001_2026-06-20_140309Z.mhl";
        cases.push_back(c);
    }
    // None of these counts: the chain file, leading letters, a .qvpart suffix, a leading
    // underscore, or digits not followed by an underscore; numbering starts at 1.
    cases.push_back({{"ascmhl_chain.xml", "notes_0001.mhl", "0004_x.mhl.qvpart.1.1", "_0005.mhl", "0006x_.mhl"},
                     "0001_A001_2026-06-20_140309Z.mhl"});
    // Past 9999 the number simply gains a fifth digit.
    cases.push_back({{"9999_A001_2026-06-19_100000Z.mhl"}, "10000_A001_2026-06-20_140309Z.mhl"});
    // An upper-case extension still counts, so 7 leads to 8.
    cases.push_back({{"0007_notes.MHL"}, "0008_A001_2026-06-20_140309Z.mhl"});
    // A number too wide for 64 bits is skipped rather than wrapped, so 0002 leads to 0003.
    cases.push_back({{"18446744073709551616_too_wide.mhl", "0002_a.mhl"}, "0003_A001_2026-06-20_140309Z.mhl"});
    // The largest 64-bit value has no successor, which must give SequenceOverflow.
    cases.push_back({{"18446744073709551615_x.mhl"}, ""});

    for (const Case& c : cases) {
        TempDir dir;
        const fs::path scope = dir / "card";
        const auto manifest = test::prepared_scope(scope, {{"a.bin", "a"}});
        const fs::path folder = scope / "ascmhl";
        for (const std::string& name : c.present) {
            // Only the newest generation is read back, so it alone needs to be a manifest of these files.
            test::write_file(folder / name, "");
        }
        // The highest-numbered file is read back as the previous generation: give it real content.
        std::optional<std::pair<fs::path, std::uint64_t>> latest;
        // The outer result carries a look-up failure and the inner optional carries "no generation
        // found"; only when both hold is there a file to fill.
        if (auto found = latest_generation_file(folder); found && *found) latest = **found;
        if (latest) {
            // A generation written into a separate seed folder supplies valid manifest bytes to
            // copy over the empty placeholder.
            auto first = write_generation_from_prepared_manifest({dir / "seed", "A001", manifest, kTime});
            ASSERT_TRUE(first.has_value());
            // Owner write is added before the placeholder's content is replaced.
            fs::permissions(latest->first, fs::perms::owner_write, fs::perm_options::add);
            test::write_file(latest->first, test::read_file(first->path));
        }

        auto written = write_generation_from_prepared_manifest({folder, "A001", manifest, kTime});
        if (c.expected.empty()) {
            ASSERT_FALSE(written.has_value());
            const auto* overflow = std::get_if<write_error::SequenceOverflow>(&written.error());
            ASSERT_NE(overflow, nullptr);
            // The overflow error names the folder in its canonical form.
            EXPECT_EQ(overflow->path, fs::canonical(folder));
            continue;
        }
        ASSERT_TRUE(written.has_value()) << c.expected << ": " << io_text(written.error());
        EXPECT_EQ(written->file_name, c.expected);
    }
}

TEST(GenerationWriter, FileNamesSanitiseTheHintAndWriteUtcSeconds) {
    using namespace std::chrono;
    // Each space and parenthesis in the hint becomes an underscore, and 999 ms is truncated, not
    // rounded up to the next second.
    EXPECT_EQ(generation_file_name(1, "Card 1 (A)", kTime + milliseconds(999)),
              "0001_Card_1__A__2026-06-20_140309Z.mhl");
    // An empty hint is replaced by a fixed default name.
    EXPECT_EQ(generation_file_name(42, "", kTime), "0042_Quivane_2026-06-20_140309Z.mhl");
    // A sequence wider than four digits is written in full, and the non-ASCII letter becomes a
    // single underscore.
    EXPECT_EQ(generation_file_name(123456, "Kärte", kTime), "123456_K_rte_2026-06-20_140309Z.mhl");
}

TEST(GenerationWriter, AnUnreadablePreviousGenerationBlocksTheNextOne) {
    TempDir dir;
    const fs::path scope = dir / "card";
    const auto manifest = test::prepared_scope(scope, {{"a.bin", "a"}});
    const fs::path folder = scope / "ascmhl";
    const std::pair<const char*, std::string> cases[] = {
        {"0001_not_utf8.mhl", std::string("<hashlist>\xff\xfe</hashlist>")},
        {"0002_no_root.mhl", "<?xml version=\"1.0\"?>\n<other/>\n"},
    };
    // The files accumulate, but the highest number is the one read back, so each pass checks the
    // file it just wrote.
    for (const auto& [name, content] : cases) {
        test::write_file(folder / name, content);
        auto written = write_generation_from_prepared_manifest({folder, "A001", manifest, kTime});
        ASSERT_FALSE(written.has_value()) << name;
        const auto* previous = std::get_if<write_error::PreviousGeneration>(&written.error());
        ASSERT_NE(previous, nullptr) << name;
        EXPECT_EQ(previous->path, fs::canonical(folder) / name);
        EXPECT_FALSE(previous->message.empty());
    }
    // The message must start with this text, at position 0; this call reads 0002 again.
    EXPECT_EQ(std::get<write_error::PreviousGeneration>(
                  write_generation_from_prepared_manifest({folder, "A001", manifest, kTime}).error())
                  .message.find("ASC MHL prior-manifest parse failure at "),
              0u);
    // Only the two bad files remain: no generation and no temporary was added.
    EXPECT_EQ(names_in(folder).size(), 2u);  // nothing new was written
}

TEST(GenerationWriter, CreateNewNeverReplacesAnythingAndLeavesNoTemporaryFile) {
    TempDir dir;
    const fs::path existing = dir / "0001_A_2026-06-20_140309Z.mhl";
    test::write_file(existing, "earlier");
    const fs::path dangling = dir / "0002_A_2026-06-20_140309Z.mhl";
    fs::create_symlink(dir / "nowhere", dangling);
    // A dangling symbolic link counts as taken; the writer must not follow it and create its
    // target.
    for (const fs::path& taken : {existing, dangling}) {
        auto r = write_manifest_create_new(taken, "new bytes");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(io_text(r.error()), "ASC MHL generation manifest already exists");
    }
    EXPECT_EQ(test::read_file(existing), "earlier");
    // A bare file name has an empty parent path and is rejected before anything is written.
    EXPECT_EQ(io_text(write_manifest_create_new("bare.mhl", "x").error()),
              "ASC MHL manifest path has no parent directory");

    // The final rename itself refuses to replace a name that appeared after the look-up.
    std::atomic<std::uint64_t> counter{1};
    // Calling the temporary writer directly skips the existence check, so the clash reaches the
    // rename, which fails with EEXIST.
    auto renamed = write_via_temporary(existing, "racing bytes", counter, FinalRename::NoReplace);
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error().path, existing);
    EXPECT_EQ(renamed.error().error.os_code, EEXIST);
    EXPECT_EQ(test::read_file(existing), "earlier");
    // The failed rename's temporary is removed as well.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{existing.filename(), dangling.filename()}));

    // Replace mode is what the chain file uses.
    ASSERT_TRUE(write_via_temporary(existing, "replaced", counter, FinalRename::Replace).has_value());
    EXPECT_EQ(test::read_file(existing), "replaced");
}

TEST(GenerationWriter, ReadOnlyClearsOnlyTheWriteBits) {
    TempDir dir;
    const fs::path file = dir / "m.mhl";
    test::write_file(file, "x");
    // Read and execute bits survive, so 0775 becomes 0555.
    for (const auto& [before, after] : {std::pair<mode_t, mode_t>{0644, 0444}, {0775, 0555}, {0600, 0400}}) {
        ASSERT_EQ(::chmod(file.c_str(), before), 0);
        ASSERT_TRUE(set_file_readonly(file).has_value());
        EXPECT_EQ(mode_of(file), after);
    }
    EXPECT_FALSE(set_file_readonly(dir / "missing").has_value());

    // A new manifest that cannot be made read-only is reported by its name, not taken as written.
    test::FaultyFileIo io;
    // chmod calls under the directory fail with EROFS, so the written manifest cannot lose its
    // write bits.
    io.fail_chmods(dir.path(), EROFS);
    const fs::path manifest = dir / "0001_A_2026-06-20_140309Z.mhl";
    auto written = write_manifest_create_new(manifest, "bytes");
    ASSERT_FALSE(written.has_value());
    const auto* failed = std::get_if<write_error::Io>(&written.error());
    ASSERT_NE(failed, nullptr);
    // The error carries the manifest's own name, not its temporary's.
    EXPECT_EQ(failed->path, manifest);
    EXPECT_EQ(failed->error.os_code, EROFS);
}

TEST(GenerationWriter, ConcurrentWritersOfOneFolderGetConsecutiveNumbers) {
    TempDir dir;
    const fs::path scope = dir / "card";
    const auto manifest = test::prepared_scope(scope, {{"a.bin", "a"}});
    // Half the writers reach the folder through a symbolic link to the card's folder (the generation folder itself
    // is never taken through one): the lock is the canonical folder's.
    fs::create_directories(scope / "ascmhl");
    fs::create_directory_symlink(scope, dir / "linked");
    constexpr int kWriters = 8;
    // A failed writer records 0, which sorts first and breaks the 1-to-8 check below.
    std::vector<std::uint64_t> sequences(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i) {
        threads.emplace_back([&, i] {
            const fs::path folder = i % 2 == 0 ? scope / "ascmhl" : dir / "linked" / "ascmhl";
            // Distinct hints keep the names apart even within one second.
            auto w = write_generation_from_prepared_manifest({folder, "W" + std::to_string(i), manifest, kTime});
            sequences[static_cast<std::size_t>(i)] = w ? w->sequence : 0;
        });
    }
    for (auto& t : threads)
        t.join();
    // After sorting, the numbers must be exactly 1 to 8, with no gap or duplicate, whichever
    // thread got which.
    std::sort(sequences.begin(), sequences.end());
    for (int i = 0; i < kWriters; ++i)
        EXPECT_EQ(sequences[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i + 1));
}
