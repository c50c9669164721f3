#include "core/ingest/copy.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/text.hpp"
#include "tests/support/fake_file_flags.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
namespace fs = std::filesystem;
using test::FaultyFileIo;

namespace {

std::string random_bytes(std::size_t n, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

std::uint64_t xxh64(const std::string& s) { return XXH64(s.data(), s.size(), 0); }

bool present(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A card folder and a destination folder in one temporary directory, and a runtime whose events are recorded.
struct CopyFixture {
    test::TempDir dir{"quivane-copy"};
    fs::path card = dir / "card";
    fs::path dest = dir / "dest";
    std::vector<EngineEvent> events;
    std::function<void(const EngineEvent&)> on_event;  // a test's own reaction to an event
    SessionRuntime runtime = SessionRuntime::with_events(std::nullopt, [this](const EngineEvent& e) {
        events.push_back(e);
        if (on_event) on_event(e);
    });

    CandidateFile put(const std::string& relative, const std::string& bytes) {
        test::write_file(card / relative, bytes);
        return CandidateFile{relative, std::nullopt, {}, bytes.size()};
    }
    std::expected<CopyOutcome, CopyError> copy(const CandidateFile& c, CopySettings settings = {}) {
        return copy_with_retry(card, card / c.relative_path, dest / c.relative_path, c, settings, runtime);
    }
    std::size_t count_progress_with_bytes() const {
        std::size_t n = 0;
        std::uint64_t last = 0;
        for (const auto& e : events) {
            if (const auto* p = std::get_if<event::Progress>(&e); p && p->progress.bytes_done != last) {
                ++n;
                last = p->progress.bytes_done;
            }
        }
        return n;
    }
    std::vector<SessionState> states() const {
        std::vector<SessionState> out;
        for (const auto& e : events) {
            if (const auto* s = std::get_if<event::StateChanged>(&e)) out.push_back(s->progress.state);
        }
        return out;
    }
    // Every regular file under the destination folder whose name ends in ".qvpart".
    std::vector<fs::path> partials() const {
        std::vector<fs::path> out;
        if (!present(dest)) return out;
        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            if (e.path().extension() == ".qvpart") out.push_back(e.path());
        }
        return out;
    }
};

}  // namespace

TEST(TempPath, BesideTheDestination) {
    EXPECT_EQ(temp_path_for("/d/CLIP/A001C003.MOV").value(), fs::path("/d/CLIP/A001C003.MOV.qvpart"));
    for (const char* bad : {"/", "/d/", "/d/.."}) {
        auto r = temp_path_for(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message, std::string("destination has no file name: ") + bad);
        EXPECT_EQ(r.error().reason, FileIssueReason::PathTooLong);
    }
}

TEST(TempPath, NamesNearTheLimitGetAShortHiddenNameOfTheirOwn) {
    const std::string at_limit(255, 'n');
    const std::string xxh = xxh64_hex(XXH64(at_limit.data(), at_limit.size(), 0));
    EXPECT_EQ(temp_path_for("/d/" + at_limit).value(), fs::path("/d/." + xxh + ".qvpart"));
    // The longest name that still takes the suffix, and the shortest that does not.
    EXPECT_EQ(temp_path_for("/d/" + std::string(248, 'n')).value(),
              fs::path("/d/" + std::string(248, 'n') + ".qvpart"));
    EXPECT_EQ(temp_path_for("/d/" + std::string(249, 'n')).value().filename().native().size(), 24u);
    // Another name in the same folder gets another temporary name; a smaller limit of the file system counts.
    EXPECT_NE(temp_path_for("/d/" + std::string(254, 'n')).value(), temp_path_for("/d/" + at_limit).value());
    EXPECT_EQ(temp_path_for("/d/A001C003.MOV", 16).value().extension(), ".qvpart");
    EXPECT_EQ(temp_path_for("/d/A001C003.MOV", 16).value().filename().native().front(), '.');
}

TEST(CopyWithRetry, ACardFileOfTheLongestLegalNameCopiesThroughItsShortTemporaryName) {
    CopyFixture f;
    const std::string name = std::string(251, 'L') + ".MOV";  // 255 bytes
    const std::string bytes = random_bytes(300'000);
    auto c = f.put(name, bytes);
    // A temporary file an interrupted run left under the short name is taken for ours and replaced.
    const fs::path stale = temp_path_for(f.dest / name).value();
    ASSERT_NE(stale.filename().native(), name + ".qvpart");
    test::write_file(stale, "left over from a crash");

    auto out = f.copy(c, CopySettings{65536, true, false});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->hash, xxh64(bytes));
    EXPECT_EQ(test::read_file(f.dest / name), bytes);
    EXPECT_FALSE(present(stale));
    EXPECT_TRUE(f.partials().empty());

    // The clean-up of a new run recognises the short name as one of ours.
    test::write_file(stale, "left over again");
    EXPECT_EQ(cleanup_orphan_partials(f.dest).value(), 1u);
    EXPECT_FALSE(present(stale));
}

TEST(CopyWithRetry, AFinalNameTheDestinationCannotHoldIsPathTooLong) {
    CopyFixture f;
    const std::string name(256, 'X');
    const CandidateFile c{"CLIP.MOV", std::nullopt, {}, 10};
    test::write_file(f.card / "CLIP.MOV", "0123456789");
    auto out = copy_with_retry(f.card, f.card / "CLIP.MOV", f.dest / name, c, CopySettings{}, f.runtime);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().reason, FileIssueReason::PathTooLong);
    EXPECT_NE(out.error().message.find("file name too long for the destination"), std::string::npos)
        << out.error().message;
    EXPECT_TRUE(f.partials().empty());
    EXPECT_TRUE(!fs::exists(f.dest) || fs::is_empty(f.dest));
}

TEST(CopyWithRetry, CopiesFilesOfEverySizeExactly) {
    const std::size_t block = 64 * 1024;
    for (std::size_t size : {std::size_t{0}, std::size_t{1000}, block, 16 * block + 123}) {
        CopyFixture f;
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        auto c = f.put("DCIM/100CANON/IMG_0001.CR2", bytes);
        struct timespec times[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (f.card / c.relative_path).c_str(), times, 0), 0);

        auto out = f.copy(c, CopySettings{block, true, false});
        ASSERT_TRUE(out.has_value()) << out.error().message;
        const fs::path copy = f.dest / c.relative_path;
        // Times first: reading the copy below may move its access time.
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 987'654'321);
        EXPECT_EQ(st.st_atim.tv_sec, 1'600'000'000);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(test::read_file(copy), bytes) << size;
        EXPECT_EQ(out->size, size);
        EXPECT_EQ(out->hash, xxh64(bytes));
        EXPECT_EQ(out->retries, 0u);
        EXPECT_EQ(hash_file_xxh64(copy).value(), xxh64(bytes));
        EXPECT_TRUE(f.partials().empty());

        // One progress step per block read, then verifying and back to copying around the read-back.
        EXPECT_EQ(f.count_progress_with_bytes(), (size + block - 1) / block) << size;
        EXPECT_EQ(f.runtime.snapshot().bytes_done, size);
        EXPECT_EQ(f.states(), (std::vector<SessionState>{SessionState::Verifying, SessionState::Copying}));
    }
}

TEST(CopyWithRetry, OneSessionCopiesFileAfterFileWithItsBuffers) {
    // The session's buffers and reader serve every file in turn: each file starts with a fresh checksum and an
    // empty ring, whatever the file before it left (read ahead to its end, stopped by a failing read, or read on
    // the calling thread because it fits one block), and a copy asking for other block sizes still copies exactly.
    const std::size_t block = 64 * 1024;
    struct Step {
        const char* name;
        std::size_t size;
        std::size_t block;
        bool failing_read;
    };
    const Step steps[] = {
        {"A.MOV", 16 * block + 123, block, false},
        {"B.MOV", 40 * block, block, true},
        {"C.WAV", 1000, block, false},
        {"D.MOV", block, block, false},
        {"E.XML", 0, block, false},
        {"F.MOV", 9 * block + 1, block, false},
        {"G.MOV", 5 * block + 7, block / 4, false},
        {"H.MOV", 3 * block, block, false},
    };
    FaultyFileIo io;
    CopyFixture f;
    unsigned seed = 1;
    for (const auto& step : steps) {
        const std::string bytes = random_bytes(step.size, seed++);
        auto c = f.put(step.name, bytes);
        if (step.failing_read) io.fail_reads(f.card / step.name, 3 * block + 10, EIO, FaultyFileIo::Detach::None);
        auto out = f.copy(c, CopySettings{step.block, true, false});
        if (step.failing_read) {
            ASSERT_FALSE(out.has_value()) << step.name;
            EXPECT_EQ(out.error().reason, FileIssueReason::SourceReadError) << step.name;
            EXPECT_FALSE(present(f.dest / step.name)) << step.name;
            continue;
        }
        ASSERT_TRUE(out.has_value()) << step.name << ": " << out.error().message;
        EXPECT_EQ(out->hash, xxh64(bytes)) << step.name;
        EXPECT_EQ(out->size, step.size) << step.name;
        EXPECT_EQ(test::read_file(f.dest / step.name), bytes) << step.name;
    }
    EXPECT_TRUE(f.partials().empty());
}

TEST(CopyWithRetry, ReadBackReadsTheCopyOnlyWhenAsked) {
    for (bool verify : {true, false}) {
        FaultyFileIo io;
        CopyFixture f;
        auto c = f.put("A.MOV", random_bytes(300'000));
        ASSERT_TRUE(f.copy(c, CopySettings{65536, verify, false}).has_value());
        EXPECT_EQ(io.bytes_read_under(f.card), 300'000u);
        EXPECT_EQ(io.bytes_read_under(f.dest / "A.MOV.qvpart"), verify ? 300'000u : 0u);
        EXPECT_EQ(f.states().empty(), !verify);
    }
}

TEST(CopyWithRetry, DestinationAppearingBeforeTheRenameIsLeftUntouched) {
    // With renameat2 and with the check-then-rename used where a file system refuses it.
    for (int rename_error : {0, EINVAL}) {
        FaultyFileIo io;
        if (rename_error != 0) io.fail_rename_noreplace(rename_error);
        CopyFixture f;
        auto c = f.put("A001C003.MOV", random_bytes(5000));
        const fs::path target = f.dest / "A001C003.MOV";
        f.on_event = [&](const EngineEvent& e) {
            const auto* s = std::get_if<event::StateChanged>(&e);
            if (s && s->progress.state == SessionState::Verifying) test::write_file(target, "someone else's file");
        };
        auto out = f.copy(c);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().message,
                  "another file took this name on the drive while the copy was written (on a drive that does not "
                  "tell upper from lower case, a name differing only in case); it was left as it was: " +
                      target.string());
        EXPECT_EQ(out.error().reason, FileIssueReason::DestWriteError);
        EXPECT_EQ(test::read_file(target), "someone else's file");
        EXPECT_TRUE(f.partials().empty());
    }
}

TEST(CopyWriter, AFolderChangedAfterAnEarlierCopyIntoItIsLookedAtAgain) {
    // A writer keeps the folders it has already written into; one taken away or swapped between two of its copies
    // is made again or refused, never written through.
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& elsewhere)> change;
        bool copies;
    };
    const std::vector<Case> cases = {
        {"removed", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }, true},
        {"a link",
         [](const fs::path& folder, const fs::path& elsewhere) {
             fs::remove_all(folder);
             fs::create_directory_symlink(elsewhere, folder);
         },
         false},
        {"a file",
         [](const fs::path& folder, const fs::path&) {
             fs::remove_all(folder);
             test::write_file(folder, "x");
         },
         false},
    };
    for (const Case& c : cases) {
        CopyFixture f;
        const fs::path elsewhere = f.dir / "elsewhere";
        fs::create_directories(f.dest);
        fs::create_directories(elsewhere);
        CopyWriter writer(65536);
        RuntimeCopyProgress progress(f.runtime);
        std::unordered_set<std::string> handled;
        const auto request = [&](const CandidateFile& file) {
            return CopyRequest{
                f.card, f.card / file.relative_path, f.dest / file.relative_path, file, CopySettings{}, std::nullopt,
                f.dest};
        };
        ASSERT_TRUE(write_and_place(writer, request(f.put("CLIP/A.MOV", random_bytes(5000))), progress, handled, true)
                        .has_value())
            << c.name;
        c.change(f.dest / "CLIP", elsewhere);
        const std::string bytes = random_bytes(7000, 2);
        auto out = write_and_place(writer, request(f.put("CLIP/B.MOV", bytes)), progress, handled, true);
        if (c.copies) {
            ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().error.message;
            EXPECT_EQ(test::read_file(f.dest / "CLIP/B.MOV"), bytes) << c.name;
        } else {
            ASSERT_FALSE(out.has_value()) << c.name;
            EXPECT_EQ(out.error().error.reason, FileIssueReason::DestWriteError) << c.name;
        }
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.name;
        EXPECT_TRUE(f.partials().empty()) << c.name;
    }
}

TEST(CopyWriter, AFolderMovedAwayAfterItWasOpenedNeverHoldsACopy) {
    // A writer holds open the folder it wrote into. Moved out from under the root (with a link left in its place or
    // not), the folder still takes the next file's bytes through the writer's descriptor, but the copy placed there
    // is refused and taken away again; tried again, the copy goes where the root leads now, or is refused with the
    // link in the way. Checked for a copy whose folder is synced with it (refused by its own placing) and one synced
    // with its batch (refused by the proof of its held folder, which the batch makes once).
    struct Case {
        const char* name;
        bool link_left;
        bool sync_folder;
    };
    for (const Case& c : {Case{"moved", false, true}, Case{"moved", false, false}, Case{"linked", true, true},
                          Case{"linked", true, false}}) {
        const std::string label = std::string(c.name) + (c.sync_folder ? " synced alone" : " synced with its batch");
        CopyFixture f;
        const fs::path moved = f.dir / "moved";
        fs::create_directories(f.dest);
        CopyWriter writer(65536);
        RuntimeCopyProgress progress(f.runtime);
        std::unordered_set<std::string> handled;
        const auto request = [&](const CandidateFile& file) {
            return CopyRequest{
                f.card, f.card / file.relative_path, f.dest / file.relative_path, file, CopySettings{}, std::nullopt,
                f.dest};
        };
        ASSERT_TRUE(
            write_and_place(writer, request(f.put("CLIP/A.MOV", random_bytes(5000))), progress, handled, c.sync_folder)
                .has_value())
            << label;
        fs::rename(f.dest / "CLIP", moved);
        if (c.link_left) fs::create_directory_symlink(moved, f.dest / "CLIP");
        const std::string bytes = random_bytes(7000, 2);
        const CopyRequest b = request(f.put("CLIP/B.MOV", bytes));
        auto first = write_and_place(writer, b, progress, handled, c.sync_folder);
        if (c.sync_folder) {
            ASSERT_FALSE(first.has_value()) << label;
            EXPECT_TRUE(first.error().retry) << label;
        } else {
            ASSERT_TRUE(first.has_value() && first->held_folder) << label;
            const std::optional<CopyError> refused = prove_held_folder(*first->held_folder);
            ASSERT_TRUE(refused.has_value()) << label;
            EXPECT_EQ(refused->reason, FileIssueReason::DestWriteError) << label << ": " << refused->message;
            take_back_placed_copy(b.destination, *first);
        }
        EXPECT_FALSE(present(moved / "B.MOV")) << label;
        EXPECT_FALSE(present(moved / "B.MOV.qvpart")) << label;

        auto second = write_and_place(writer, b, progress, handled, c.sync_folder);
        if (c.link_left) {
            ASSERT_FALSE(second.has_value()) << label;
            EXPECT_EQ(second.error().error.reason, FileIssueReason::DestWriteError) << label;
        } else {
            ASSERT_TRUE(second.has_value()) << label << ": " << second.error().error.message;
            EXPECT_EQ(test::read_file(f.dest / "CLIP/B.MOV"), bytes) << label;
        }
        EXPECT_FALSE(present(moved / "B.MOV")) << label;
        EXPECT_EQ(test::read_file(moved / "A.MOV").size(), 5000u) << label;
        EXPECT_TRUE(f.partials().empty()) << label;
        EXPECT_FALSE(present(moved / "B.MOV.qvpart")) << label;
    }
}

TEST(CopyWriter, ACardOfManyFoldersIsWrittenWithABoundedNumberOfThemOpen) {
    // Each folder a writer keeps ready is held open; a card of hundreds of folders must not run the process out of
    // descriptors (the limit is lowered here to a few dozen above what is open already).
    CopyFixture f;
    fs::create_directories(f.dest);
    const auto open_now = static_cast<rlim_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, open_now + 48);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::optional<std::string> failed;
    {
        CopyWriter writer(65536);
        RuntimeCopyProgress progress(f.runtime);
        std::unordered_set<std::string> handled;
        for (int i = 0; i < 200 && !failed; ++i) {
            const CandidateFile file = f.put("F" + std::to_string(i) + "/A.WAV", random_bytes(100, i));
            const CopyRequest request{
                f.card, f.card / file.relative_path, f.dest / file.relative_path, file, CopySettings{}, std::nullopt,
                f.dest};
            if (auto out = write_and_place(writer, request, progress, handled, false); !out) {
                failed = file.relative_path.string() + ": " + out.error().error.message;
            }
        }
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(failed.has_value()) << *failed;
    EXPECT_TRUE(present(f.dest / "F199/A.WAV"));
}

TEST(CopyWithRetry, FallbackRenameStillPlacesTheCopy) {
    FaultyFileIo io;
    io.fail_rename_noreplace(EINVAL);
    CopyFixture f;
    const std::string bytes = random_bytes(7000);
    auto c = f.put("A.WAV", bytes);
    ASSERT_TRUE(f.copy(c).has_value());
    EXPECT_EQ(test::read_file(f.dest / "A.WAV"), bytes);
}

TEST(CopyWithRetry, StaleTemporaryFileIsReplacedButALiveOneIsNot) {
    CopyFixture f;
    const std::string bytes = random_bytes(10'000);
    auto c = f.put("A.MOV", bytes);
    const fs::path temp = f.dest / "A.MOV.qvpart";
    test::write_file(temp, "left over from a crash, and longer than the real file ..........");
    ASSERT_TRUE(f.copy(c).has_value());
    EXPECT_EQ(test::read_file(f.dest / "A.MOV"), bytes);
    EXPECT_FALSE(present(temp));

    // Another session writing the same temporary file right now holds its lock: it is neither removed nor reused.
    auto d = f.put("B.MOV", bytes);
    const fs::path live = f.dest / "B.MOV.qvpart";
    test::write_file(live, "in progress");
    const int fd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto out = f.copy(d);
    ::close(fd);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().reason, FileIssueReason::DestWriteError);
    EXPECT_EQ(test::read_file(live), "in progress");
    EXPECT_FALSE(present(f.dest / "B.MOV"));
}

TEST(CopyWithRetry, SourceThatGrewFailsAfterExactlyTwoAttempts) {
    FaultyFileIo io;
    CopyFixture f;
    auto c = f.put("A.MOV", random_bytes(200'000));
    c.size = 150'000;  // the size the scan saw
    auto out = f.copy(c, CopySettings{65536, true, false});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, "copied size mismatch for A.MOV: source=150000 dest=200000");
    EXPECT_EQ(out.error().reason, FileIssueReason::ChecksumMismatch);
    EXPECT_EQ(io.opens_under(f.card / "A.MOV"), 2u);
    EXPECT_EQ(f.runtime.snapshot().bytes_done, 400'000u);  // both attempts count in progress
    EXPECT_TRUE(f.partials().empty());
    EXPECT_FALSE(present(f.dest / "A.MOV"));
}

TEST(CopyWithRetry, SecondAttemptSucceedsAfterTheSourceSettles) {
    CopyFixture f;
    const std::string bytes = random_bytes(100'000);
    auto c = f.put("A.MOV", bytes + "still being written");
    c.size = bytes.size();
    // At the end of the first attempt's last block the file shrinks back to what the scan saw.
    f.on_event = [&](const EngineEvent& e) {
        const auto* p = std::get_if<event::Progress>(&e);
        if (p && p->progress.bytes_done == bytes.size() + 19) fs::resize_file(f.card / "A.MOV", bytes.size());
    };
    auto out = f.copy(c, CopySettings{65536, true, false});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->retries, 1u);
    EXPECT_EQ(out->hash, xxh64(bytes));
    EXPECT_EQ(test::read_file(f.dest / "A.MOV"), bytes);
}

TEST(CopyWithRetry, InjectedFaultsMapToTheirReasons) {
    using Detach = FaultyFileIo::Detach;
    const std::string eio = "Input/output error (os error 5)";
    struct Case {
        const char* name;
        bool on_source;  // the fault is on the card (else on the destination)
        int error;
        Detach detach;
        FileIssueReason reason;
        std::string text;
    };
    const Case cases[] = {
        {"read error", true, EIO, Detach::None, FileIssueReason::SourceReadError, eio},
        {"card pulled", true, EIO, Detach::Vanish, FileIssueReason::SourceDisconnected, eio},
        {"card unmounted", true, ENODEV, Detach::Unmount, FileIssueReason::SourceDisconnected,
         "No such device (os error 19)"},
        {"drive full", false, ENOSPC, Detach::None, FileIssueReason::DestFull, "No space left on device (os error 28)"},
        {"write error", false, EIO, Detach::None, FileIssueReason::DestWriteError, eio},
        {"drive pulled", false, EIO, Detach::Vanish, FileIssueReason::DestDisconnected, eio},
        {"drive unmounted", false, ENXIO, Detach::Unmount, FileIssueReason::DestDisconnected,
         "No such device or address (os error 6)"},
    };
    for (const auto& k : cases) {
        FaultyFileIo io;
        CopyFixture f;
        auto c = f.put("CLIP/A.MOV", random_bytes(500'000));
        if (k.on_source) {
            io.fail_reads(f.card, 200'000, k.error, k.detach);
        } else {
            io.fail_writes(f.dest, 200'000, k.error, k.detach);
        }
        auto out = f.copy(c, CopySettings{65536, true, false});
        ASSERT_FALSE(out.has_value()) << k.name;
        EXPECT_EQ(out.error().reason, k.reason) << k.name << ": " << out.error().message;
        const std::string where = k.on_source ? std::string("failed to read CLIP/A.MOV")
                                              : "failed to write " + (f.dest / "CLIP/A.MOV.qvpart").string();
        EXPECT_EQ(out.error().message, where + ": " + k.text) << k.name;
        EXPECT_EQ(io.opens_under(f.card / "CLIP/A.MOV"), 1u) << k.name;  // no retry
        // Progress counts what was read and written before the failing block: a short read counts, a block
        // written only in part does not.
        EXPECT_EQ(f.runtime.snapshot().bytes_done, k.on_source ? 200'000u : 3u * 65536) << k.name;
        // A pulled drive keeps its temporary file; the next ingest into that folder removes it.
        if (k.on_source || k.detach != Detach::Vanish) {
            EXPECT_TRUE(f.partials().empty()) << k.name;
        }
        EXPECT_FALSE(present(f.dest / "CLIP/A.MOV")) << k.name;
    }
}

TEST(CopyWithRetry, UnreadableSourceIsPermissionDenied) {
    FaultyFileIo io;
    CopyFixture f;
    auto c = f.put("A.JPG", "x");
    io.fail_opens(f.card / "A.JPG", EACCES);
    auto out = f.copy(c);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().reason, FileIssueReason::PermissionDenied);
    EXPECT_TRUE(out.error().message.starts_with("failed to read A.JPG: ")) << out.error().message;
}

TEST(CopyWithRetry, CancelDuringTheCopyStopsAndCleansUp) {
    auto control = SessionControl::create();
    test::TempDir dir;
    auto runtime = SessionRuntime::with_events(control, [&](const EngineEvent& e) {
        if (const auto* p = std::get_if<event::Progress>(&e); p && p->progress.bytes_done >= 3 * 65536) {
            control.set_cancelled(true);
        }
    });
    const std::string bytes = random_bytes(2'000'000);
    test::write_file(dir / "card/A.MOV", bytes);
    CandidateFile c{"A.MOV", std::nullopt, {}, bytes.size()};
    auto out = copy_with_retry(dir / "card", dir / "card/A.MOV", dir / "dest/A.MOV", c,
                               CopySettings{65536, true, false}, runtime);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, "session cancelled by user");
    EXPECT_EQ(out.error().reason, FileIssueReason::CancelledByUser);
    EXPECT_EQ(runtime.snapshot().bytes_done, 3u * 65536);
    EXPECT_FALSE(present(dir / "dest/A.MOV.qvpart"));
    EXPECT_FALSE(present(dir / "dest/A.MOV"));
}

TEST(CopyWithRetry, HiddenAttributeFollowsTheSource) {
    test::FakeFileFlags flags;
    CopyFixture f;
    auto hidden = f.put("PRIVATE/M4ROOT/A.XML", "<x/>");
    auto plain = f.put("PRIVATE/M4ROOT/B.XML", "<y/>");
    flags.mark_hidden(f.card / "PRIVATE/M4ROOT/A.XML");
    flags.mark_hidden(f.card / "PRIVATE");
    ASSERT_TRUE(f.copy(hidden, CopySettings{65536, true, true}).has_value());
    ASSERT_TRUE(f.copy(plain, CopySettings{65536, true, true}).has_value());
    EXPECT_TRUE(flags.hidden(f.dest / "PRIVATE/M4ROOT/A.XML"));
    EXPECT_FALSE(flags.hidden(f.dest / "PRIVATE/M4ROOT/B.XML"));
    EXPECT_TRUE(flags.hidden(f.dest / "PRIVATE"));
    EXPECT_FALSE(flags.hidden(f.dest / "PRIVATE/M4ROOT"));
    EXPECT_EQ(f.runtime.handled_directories(),
              (std::unordered_set<std::string>{(f.dest / "PRIVATE").string(), (f.dest / "PRIVATE/M4ROOT").string()}));
}

TEST(FileIdentity, SameLengthAndHash) {
    CopyFixture f;
    const std::string bytes = random_bytes(3 * 1024 * 1024 + 5);  // more than one hashing block
    test::write_file(f.card / "A.MOV", bytes);
    test::write_file(f.dest / "same.MOV", bytes);
    std::string flipped = bytes;
    flipped[2 * 1024 * 1024] ^= 1;
    test::write_file(f.dest / "flipped.MOV", flipped);
    test::write_file(f.dest / "short.MOV", bytes.substr(1));
    const fs::path src = f.card / "A.MOV";
    EXPECT_EQ(prove_identical_copy(f.card, src, f.dest / "same.MOV").value(), xxh64(bytes));
    EXPECT_EQ(prove_identical_copy(f.card, src, f.dest / "flipped.MOV").value(), std::nullopt);
    EXPECT_EQ(prove_identical_copy(f.card, src, f.dest / "short.MOV").value(), std::nullopt);
    auto missing = prove_identical_copy(f.card, src, f.dest / "missing.MOV");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().reason, FileIssueReason::DestDisconnected);
    EXPECT_EQ(hash_source_file(f.card, src).value(), xxh64(bytes));
    EXPECT_EQ(hash_file(src).value(), xxh64(bytes));
    auto gone = hash_source_file(f.card / "gone", f.card / "gone/A.MOV");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().reason, FileIssueReason::SourceDisconnected);
}

TEST(OrphanPartials, RemovesUnheldTemporaryFilesOnly) {
    test::TempDir dir;
    const fs::path run = dir / "run";
    test::write_file(run / "A001C003.MOV.qvpart", "x");
    test::write_file(run / "CLIP/deep/B.MOV.qvpart", "x");
    test::write_file(run / "CLIP/C.MOV.QVPART", "x");  // extension must match exactly
    test::write_file(run / ".qvpart", "x");            // a dot file has no extension
    test::write_file(run / "CLIP/D.MOV", "x");
    fs::create_directories(run / "folder.qvpart");
    fs::create_symlink("nowhere", run / "link.qvpart");
    test::write_file(run / "held.MOV.qvpart", "being written");
    const int fd = ::open((run / "held.MOV.qvpart").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    auto removed = cleanup_orphan_partials(run);
    ::close(fd);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, 3u);  // two files and the link
    EXPECT_FALSE(present(run / "A001C003.MOV.qvpart"));
    EXPECT_FALSE(present(run / "CLIP/deep/B.MOV.qvpart"));
    EXPECT_FALSE(present(run / "link.qvpart"));
    EXPECT_TRUE(present(run / "held.MOV.qvpart"));
    EXPECT_TRUE(present(run / "CLIP/C.MOV.QVPART"));
    EXPECT_TRUE(present(run / ".qvpart"));
    EXPECT_TRUE(present(run / "folder.qvpart"));
    EXPECT_TRUE(present(run / "CLIP/D.MOV"));

    EXPECT_EQ(cleanup_orphan_partials(dir / "missing").value(), 0u);
}

TEST(OrphanPartials, CleanUpDuringAnotherCopyLeavesItsTemporaryFile) {
    CopyFixture f;
    const std::string bytes = random_bytes(1'000'000);
    auto c = f.put("A.MOV", bytes);
    std::optional<Result<std::uint64_t>> cleanup;
    bool temp_survived = false;
    f.on_event = [&](const EngineEvent& e) {
        const auto* p = std::get_if<event::Progress>(&e);
        if (p && p->progress.bytes_done == 65536 && !cleanup) {
            cleanup = cleanup_orphan_partials(f.dest);
            temp_survived = present(f.dest / "A.MOV.qvpart");
        }
    };
    auto out = f.copy(c, CopySettings{65536, true, false});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    ASSERT_TRUE(cleanup.has_value());
    EXPECT_EQ(cleanup->value(), 0u);
    EXPECT_TRUE(temp_survived);
    EXPECT_EQ(test::read_file(f.dest / "A.MOV"), bytes);
}

// A folder whose own entry could not be synced into its parent is not yet durable: the next call for it, or for a
// folder inside it, syncs that entry again first, and fails while it still cannot, rather than taking the folder
// (and so the copies recorded in it) for durable.
TEST(DurableFolders, AFolderWhoseEntryWasNotSyncedIsSyncedAgainBeforeItCounts) {
    test::TempDir dir;
    const fs::path a = dir / "a";
    {
        FaultyFileIo io;
        io.fail_folder_syncs(a, EIO);  // the entry of a/b lives in a
        auto made = make_durable_folders(a / "b");
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().folder, a);
        EXPECT_TRUE(fs::is_directory(a / "b"));  // made, but not durable
        // It is there now, and still cannot be made durable: a copy into it fails rather than counting.
        auto again = make_durable_folders(a / "b");
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().folder, a);
    }
    FaultyFileIo io;
    std::vector<fs::path> synced;
    io.on_folder_open(dir.path(), [&](const fs::path& folder) { synced.push_back(folder); });
    auto made = make_durable_folders(a / "b" / "c");
    ASSERT_TRUE(made.has_value()) << made.error().error;
    EXPECT_EQ(*made, std::vector<fs::path>{a / "b" / "c"});
    EXPECT_EQ(synced, (std::vector<fs::path>{a, a / "b"}));  // b's entry in a first, then c's entry in b
    // Durable now: nothing is synced again.
    synced.clear();
    ASSERT_TRUE(make_durable_folders(a / "b" / "c").has_value());
    EXPECT_TRUE(synced.empty());
}

// Two threads make the same folders beneath one root. The second finds them made by the first while the first still
// syncs their entries: it waits for that sync, and when it failed, syncs them again itself (and fails while it still
// cannot) rather than taking the folders, and the copies put in them, for durable.
TEST(DurableFolders, FoldersAnotherThreadIsMakingBeneathARootCountOnlyOnceTheirEntriesAreSynced) {
    test::TempDir dir;
    const fs::path root = dir / "root";
    fs::create_directories(root);
    const fs::path a = root / "a";
    std::promise<void> syncing;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held = false;
    {
        FaultyFileIo io;
        io.fail_folder_syncs(a, EIO);  // the entry of a/b lives in a
        io.on_folder_open(a, [&](const fs::path& folder) {
            if (folder != a || held.exchange(true)) return;
            syncing.set_value();
            released.wait();
        });
        std::optional<std::expected<std::vector<fs::path>, FolderFailure>> first;
        std::optional<std::expected<std::vector<fs::path>, FolderFailure>> second;
        std::atomic<bool> second_done = false;
        std::thread maker([&] { first = make_durable_folders_beneath(root, a / "b"); });
        syncing.get_future().wait();
        std::thread finder([&] {
            second = make_durable_folders_beneath(root, a / "b");
            second_done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(second_done.load()) << "the folders were taken while their entries were still being synced";
        release.set_value();
        maker.join();
        finder.join();
        ASSERT_FALSE(first->has_value());
        EXPECT_EQ(first->error().folder, a);
        ASSERT_FALSE(second->has_value());
        EXPECT_EQ(second->error().folder, a);
        // Still not durable for a later caller either.
        auto again = make_durable_folders_beneath(root, a / "b");
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().folder, a);
    }
    // Once the entry can be synced, the folders count.
    FaultyFileIo io;
    std::vector<fs::path> synced;
    io.on_folder_open(root, [&](const fs::path& folder) { synced.push_back(folder); });
    auto made = make_durable_folders_beneath(root, a / "b");
    ASSERT_TRUE(made.has_value()) << made.error().error;
    EXPECT_EQ(*made, std::vector<fs::path>{});
    EXPECT_EQ(synced, std::vector<fs::path>{a});
}
