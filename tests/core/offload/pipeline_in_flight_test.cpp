// An ingest of a card whose files overlap in the copy loop: a card of large and tiny files, with the events each
// file emits, a file failing while the next ones are under way, and cancel and pause arriving in the middle of a
// file. Whatever the loop keeps in flight, the outcome is the one of copying file after file: each file's events in
// order, files in card order, a failed or cancelled file leaving no temporary file and no record, and every recorded
// copy complete under its final name.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/proven_copies.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;
using Detach = test::FaultyFileIo::Detach;

constexpr std::size_t kMiB = 1024 * 1024;

struct CardFile {
    std::string rel;
    std::size_t size;
};

// Around the default 4 MiB read block: files of several blocks, one of exactly one, tiny and empty ones between
// them, and one in a folder of its own. Listed in the order the card is copied.
const std::vector<CardFile> kCard = {
    {"A01.DAT", 1}, {"A02.DAT", 8 * kMiB + 123}, {"A03.DAT", 16 * 1024}, {"A04.DAT", 5 * kMiB + 7},
    {"A05.DAT", 0}, {"A06.DAT", 4 * kMiB},       {"A07.DAT", 100},       {"B/A08.DAT", 16 * 1024},
};

std::size_t index_of(const std::string& rel) {
    for (std::size_t i = 0; i < kCard.size(); ++i) {
        if (kCard[i].rel == rel) return i;
    }
    ADD_FAILURE() << "no card file " << rel;
    return kCard.size();
}

// The events of a run as one line each, progress folded into what it says about a file: "start F" when F becomes
// the current file, "bytes F" for the run of progress while F's bytes are copied, "done F" when F is counted done.
// The amounts are checked apart from the lines: bytes per file, and counters that never go back.
class EventLog {
public:
    void clear() {
        std::lock_guard lock(mutex_);
        s_ = State{};
    }

    void add(const EngineEvent& e) {
        std::lock_guard lock(mutex_);
        if (const auto* s = std::get_if<event::StateChanged>(&e)) {
            s_.lines.push_back("state " + std::string(session_state_name(s->progress.state)));
        } else if (const auto* p = std::get_if<event::Progress>(&e)) {
            progress(p->progress);
        } else if (const auto* f = std::get_if<event::Failure>(&e)) {
            s_.lines.push_back("failure " + f->path.string() + " " + std::string(reason_name(f->reason)));
        } else if (const auto* w = std::get_if<event::Warning>(&e)) {
            s_.lines.push_back("warning " + w->path.string() + " " + std::string(reason_name(w->reason)));
        } else if (std::holds_alternative<event::SourceSafeToRemove>(e)) {
            s_.lines.push_back("safe to remove");
        }
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return s_.lines;
    }
    std::map<std::string, std::uint64_t> bytes_by_file() const {
        std::lock_guard lock(mutex_);
        return s_.bytes;
    }
    std::vector<std::string> problems() const {
        std::lock_guard lock(mutex_);
        return s_.problems;
    }

private:
    struct State {
        std::vector<std::string> lines;
        std::map<std::string, std::uint64_t> bytes;
        std::vector<std::string> problems;
        std::optional<fs::path> current;
        std::uint64_t bytes_done = 0;
        std::uint64_t files_done = 0;
        bool totals_seen = false;
    };

    void progress(const ProgressSnapshot& p) {
        auto& lines = s_.lines;
        if (p.bytes_done < s_.bytes_done || p.files_done < s_.files_done) s_.problems.push_back("a counter went back");
        if (p.current_file && p.current_file != s_.current) {
            s_.current = p.current_file;
            lines.push_back("start " + s_.current->string());
        } else if (p.current_file && p.bytes_done > s_.bytes_done) {
            const std::string line = "bytes " + s_.current->string();
            if (lines.empty() || lines.back() != line) lines.push_back(line);
            s_.bytes[s_.current->string()] += p.bytes_done - s_.bytes_done;
        } else if (!p.current_file && p.files_done == s_.files_done + 1) {
            lines.push_back("done " + (s_.current ? s_.current->string() : std::string("-")));
            s_.current.reset();
        } else if (!p.current_file && p.files_done == s_.files_done && p.bytes_done == s_.bytes_done &&
                   !s_.totals_seen) {
            s_.totals_seen = true;
            lines.push_back("totals " + std::to_string(p.files_total) + " " + std::to_string(p.bytes_total));
        } else {
            lines.push_back("progress?");
        }
        s_.bytes_done = p.bytes_done;
        s_.files_done = p.files_done;
    }

    mutable std::mutex mutex_;
    State s_;
};

using Lines = std::vector<std::string>;

// One line per event, so a mismatch shows as a diff.
std::string text(const Lines& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// The lines with `root` spelled "<root>", and a line repeated at once said once, so runs in different folders, and a
// run of progress split by a pause, compare equal.
Lines comparable(Lines lines, const fs::path& root) {
    for (auto& line : lines) {
        for (auto at = line.find(root.string()); at != std::string::npos; at = line.find(root.string())) {
            line.replace(at, root.string().size(), "<root>");
        }
    }
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

void append(Lines& out, const Lines& more) { out.insert(out.end(), more.begin(), more.end()); }

// The lines of a file copied and proven.
Lines copied(const CardFile& f) {
    Lines out{"start " + f.rel};
    if (f.size > 0) out.push_back("bytes " + f.rel);
    append(out, {"state verifying", "state copying", "done " + f.rel});
    return out;
}

Lines run_start() {
    std::uint64_t bytes = 0;
    for (const auto& f : kCard)
        bytes += f.size;
    return {"state scanning", "totals " + std::to_string(kCard.size()) + " " + std::to_string(bytes), "state planning",
            "state copying"};
}

class InFlightIngest : public ::testing::Test {
protected:
    InFlightIngest() { fresh(); }

    // A new card, destination and catalog (a catalog stays open in the engine once used, so each case has its own),
    // and an empty log.
    void fresh() {
        scene_ = std::make_unique<CardScene>();
        for (std::size_t i = 0; i < kCard.size(); ++i) {
            scene_->card_file(kCard[i].rel, test::varied_bytes(kCard[i].size, static_cast<std::uint32_t>(i + 1)));
        }
        log.clear();
    }
    const CardScene& scene() const { return *scene_; }

    // Where a card file's copy goes: with a catalog, by its name into the card's folder.
    fs::path copy_of(const std::string& rel) const {
        return with_catalog ? scene().dest() / "A-Cam" / "A001" / fs::path(rel).filename() : scene().dest() / rel;
    }

    IngestOptions options() const {
        IngestOptions o;
        o.filter = FilterPreset::preset(FilterPreset::Kind::All);
        if (with_catalog) {
            o.catalog = scene().config();
        } else {
            o.include_cam_folder = false;
            o.include_card_folder = false;
        }
        return o;
    }

    // Runs the ingest; `hook` sees every event after the log has it.
    Result<IngestResult> run(std::optional<SessionControl> control = std::nullopt,
                             std::function<void(const EngineEvent&)> hook = {}) {
        EventSink sink = [this, hook](const EngineEvent& e) {
            log.add(e);
            if (hook) hook(e);
        };
        return ingest_with_events(scene().source(), scene().dest(), options(), std::move(control), sink);
    }

    // Exactly the card files in `copied_files` have a complete copy under their final name, there is no temporary
    // file (unless allowed), and (with a catalog) the catalog records exactly those copies, each proven on disk.
    // `placed_unproven` may also lie under its final name, unrecorded: a copy placed just before its drive went.
    void expect_only_copied(const std::vector<std::string>& copied_files, const std::string& label,
                            bool partials_allowed = false, const std::string& placed_unproven = {}) {
        for (const auto& f : kCard) {
            const bool want = std::find(copied_files.begin(), copied_files.end(), f.rel) != copied_files.end();
            if (f.rel == placed_unproven) continue;
            EXPECT_EQ(fs::exists(copy_of(f.rel)), want) << label << ": " << f.rel;
            if (want && fs::exists(copy_of(f.rel))) {
                EXPECT_EQ(test::file_xxh64(copy_of(f.rel)), test::file_xxh64(scene().source() / f.rel))
                    << label << ": " << f.rel;
            }
        }
        if (!partials_allowed) {
            EXPECT_EQ(test::partials_under(scene().dest()), std::vector<std::string>{}) << label;
        }
        if (!with_catalog) return;
        const auto recorded = test::expect_recorded_copies_proven(scene().catalog(), scene().dest());
        std::vector<std::string> recorded_files;
        for (const auto& [src, copy] : recorded)
            recorded_files.push_back(src);
        std::vector<std::string> want = copied_files;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(recorded_files, want) << label;
    }

    std::string run_status(const std::optional<std::string>& run_id) {
        if (!run_id) return "<no run>";
        test::CatalogRows rows(scene().catalog());
        auto stmt = rows.connection().prepare("SELECT status FROM ingest_runs WHERE id = ?1");
        if (!stmt || !stmt->bind({*run_id}) || !stmt->step().value_or(false)) return "<no row>";
        return stmt->column_text(0);
    }

    std::unique_ptr<CardScene> scene_;
    EventLog log;
    bool with_catalog = true;
};

TEST_F(InFlightIngest, EachFilesEventsComeInOrderFileAfterFileAndEachIsOnDiskWhenAnnounced) {
    for (bool catalog : {true, false}) {
        SCOPED_TRACE(catalog ? "with a catalog" : "without a catalog");
        with_catalog = catalog;
        fresh();
        // When a file is counted done, its copy is already complete under its final name.
        std::vector<std::string> early;
        std::string current;
        auto result = run(std::nullopt, [&](const EngineEvent& e) {
            const auto* p = std::get_if<event::Progress>(&e);
            if (!p) return;
            if (p->progress.current_file) {
                current = p->progress.current_file->string();
            } else if (!current.empty()) {
                if (!fs::exists(copy_of(current)) ||
                    test::file_xxh64(copy_of(current)) != test::file_xxh64(scene().source() / current)) {
                    early.push_back(current);
                }
                current.clear();
            }
        });
        ASSERT_TRUE(result.has_value()) << result.error().display();
        // The catalog's hash list leaves the empty file out, and says so.
        EXPECT_EQ(result->status, catalog ? RunStatus::CompletedWithWarnings : RunStatus::Completed);
        EXPECT_EQ(result->files_copied, kCard.size());
        EXPECT_TRUE(result->failures.empty());

        Lines want = run_start();
        for (const auto& f : kCard)
            append(want, copied(f));
        want.push_back("state finalizing");
        if (catalog) {
            append(want, {"warning " + (scene().dest() / ".quivane" / "mhl").string() + " mhl_zero_byte_omitted",
                          "state completed_with_warnings"});
        } else {
            want.push_back("state completed");
        }
        EXPECT_EQ(text(log.lines()), text(want));
        EXPECT_EQ(log.problems(), std::vector<std::string>{});
        EXPECT_EQ(early, std::vector<std::string>{});
        std::map<std::string, std::uint64_t> want_bytes;
        for (const auto& f : kCard) {
            if (f.size > 0) want_bytes[f.rel] = f.size;
        }
        EXPECT_EQ(log.bytes_by_file(), want_bytes);

        std::vector<std::string> all;
        for (const auto& f : kCard)
            all.push_back(f.rel);
        expect_only_copied(all, "clean run");
        if (catalog) {
            EXPECT_EQ(run_status(result->run_id), "completed_with_warnings");
        }
    }
}

// One file fails part-way (its bytes are read or written up to `offset`) while the files after it would already be
// under way. The loop goes on after a fault of that one file and stops after one that takes a drive or its room
// away; either way only that file fails, the rest are copied or not copied (never attempted), and nothing of it
// remains.
TEST_F(InFlightIngest, AFailingFileFailsAloneAndStopsTheLoopOnlyWhenFatal) {
    struct Case {
        const char* name;
        std::string file;
        bool on_source;
        std::uint64_t offset;
        int error;
        Detach detach;  // applied to the whole card or destination when the fault fires
        FileIssueReason reason;
        bool stops;
    };
    const Case cases[] = {
        {"card read error in a large file", "A04.DAT", true, 4 * kMiB + 512, EIO, Detach::None,
         FileIssueReason::SourceReadError, false},
        {"card read error in a tiny file after a large one", "A03.DAT", true, 0, EIO, Detach::None,
         FileIssueReason::SourceReadError, false},
        {"destination write error in a large file", "A04.DAT", false, 4 * kMiB + 512, EIO, Detach::None,
         FileIssueReason::DestWriteError, false},
        {"destination full in a large file", "A04.DAT", false, 4 * kMiB + 512, ENOSPC, Detach::None,
         FileIssueReason::DestFull, true},
        {"destination full in a tiny file after a large one", "A03.DAT", false, 0, ENOSPC, Detach::None,
         FileIssueReason::DestFull, true},
        {"card pulled during a large file", "A04.DAT", true, 4 * kMiB + 512, EIO, Detach::Vanish,
         FileIssueReason::SourceDisconnected, true},
        {"destination drive gone during a large file", "A04.DAT", false, 4 * kMiB + 512, EIO, Detach::Vanish,
         FileIssueReason::DestDisconnected, true},
        {"destination drive gone during a tiny file", "A07.DAT", false, 0, EIO, Detach::Vanish,
         FileIssueReason::DestDisconnected, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const fs::path temp = copy_of(c.file).native() + ".qvpart";
        IngestResult result;
        {
            test::FaultyFileIo io;
            if (c.on_source) {
                io.fail_reads(scene().source() / c.file, c.offset, c.error, c.detach, scene().source());
            } else {
                io.fail_writes(temp, c.offset, c.error, c.detach, scene().dest());
            }
            auto ran = run();
            ASSERT_TRUE(ran.has_value()) << ran.error().display();
            result = std::move(*ran);
        }

        EXPECT_EQ(result.status, RunStatus::Failed);
        ASSERT_FALSE(result.failures.empty());
        const FileFailure& failure = result.failures[0];
        // A destination drive that goes away while this file is written may take with it files before it that
        // were still being read back: the first of those then fails, as if the drive had gone during it.
        const bool drive_gone = c.detach != Detach::None && !c.on_source;
        const std::size_t k = drive_gone ? index_of(failure.path.string()) : index_of(c.file);
        ASSERT_LE(k, index_of(c.file));
        const std::string& file = kCard[k].rel;
        EXPECT_EQ(failure.path, file);
        EXPECT_EQ(failure.reason, c.reason);
        const std::string about = c.on_source      ? "failed to read " + std::string(c.file) + ": "
                                  : file == c.file ? "failed to write " + temp.string() + ": "
                                                   : "failed to write " + scene().dest().string();
        EXPECT_TRUE(failure.message.starts_with(about)) << failure.message;
        std::vector<FileFailure> want_failures{failure};
        std::vector<std::string> want_copied;
        for (std::size_t i = 0; i < kCard.size(); ++i) {
            if (i < k || (i > k && !c.stops)) want_copied.push_back(kCard[i].rel);
        }
        EXPECT_EQ(result.failures, want_failures);
        EXPECT_EQ(result.files_failed, 1u);
        EXPECT_EQ(result.files_not_copied, c.stops ? kCard.size() - k - 1 : 0u);
        EXPECT_EQ(result.files_copied, want_copied.size());
        // The failed file is kept with its reason, for the receipt and the report to name.
        EXPECT_EQ(result.integrity_issues,
                  (std::vector<FileIntegrityIssue>{{failure.path, failure.message, failure.reason}}));
        EXPECT_FALSE(result.source_safe_to_remove);

        Lines want = run_start();
        for (std::size_t i = 0; i < k; ++i)
            append(want, copied(kCard[i]));
        want.push_back("start " + file);
        if (c.offset > 0) want.push_back("bytes " + file);
        const Lines got = log.lines();
        // What the run's end says about its hash lists on a drive that is gone is not this test's matter.
        Lines got_files(got.begin(), std::find(got.begin(), got.end(), "state finalizing"));
        if (file != c.file && got_files.size() >= want.size() + 2) {
            // The earlier file went as far as it could: its bytes and perhaps its read-back, then the failure.
            for (auto at = got_files.begin() + static_cast<std::ptrdiff_t>(want.size()); at != got_files.end() - 2;
                 ++at) {
                EXPECT_TRUE(*at == "bytes " + file || *at == "state verifying" || *at == "state copying") << *at;
            }
            got_files.erase(got_files.begin() + static_cast<std::ptrdiff_t>(want.size()), got_files.end() - 2);
        }
        append(want, {"failure " + file + " " + std::string(reason_name(c.reason)), "done " + file});
        if (!c.stops) {
            for (std::size_t i = k + 1; i < kCard.size(); ++i)
                append(want, copied(kCard[i]));
        }
        EXPECT_EQ(text(got_files), text(want));
        EXPECT_EQ(got.back(), "state failed");
        EXPECT_EQ(log.problems(), std::vector<std::string>{});

        // A drive that went away keeps the temporary files the run could no longer remove; the next run clears them.
        const auto partials = test::partials_under(scene().dest());
        if (c.reason == FileIssueReason::DestDisconnected) {
            for (const auto& partial : partials) {
                const std::string rel = fs::path(partial).filename().replace_extension().string();
                EXPECT_TRUE(std::none_of(want_copied.begin(), want_copied.end(), [&](const std::string& f) {
                    return fs::path(f).filename() == rel;
                })) << partial;
            }
        }
        // The failing file's copy may have been placed before the drive went, without being proven durable; it is
        // then not recorded, and the next run takes it up after hashing it.
        const bool placed = drive_gone && fs::exists(copy_of(file));
        expect_only_copied(want_copied, c.name, c.reason == FileIssueReason::DestDisconnected,
                           drive_gone ? file : std::string());
        EXPECT_EQ(run_status(result.run_id), "failed");

        // With the fault gone, the next run copies what is missing and nothing twice.
        log.clear();
        auto again = run();
        ASSERT_TRUE(again.has_value()) << again.error().display();
        EXPECT_TRUE(again->failures.empty());
        EXPECT_EQ(again->files_copied, kCard.size() - want_copied.size() - (placed ? 1 : 0));
        EXPECT_EQ(again->files_skipped, want_copied.size() + (placed ? 1 : 0));
        EXPECT_EQ(again->orphan_partials_removed, c.reason == FileIssueReason::DestDisconnected ? partials.size() : 0u);
        std::vector<std::string> all;
        for (const auto& f : kCard)
            all.push_back(f.rel);
        expect_only_copied(all, std::string(c.name) + ", then again");
    }
}

// Cancel arrives at a chosen event of one file, while later files would be under way.
TEST_F(InFlightIngest, CancelInTheMiddleOfACardFailsNothingAndLeavesTheRestNotCopied) {
    struct Case {
        const char* name;
        std::string at;  // the event line on which the cancel is asked for
        bool file_done;  // the file of that line still completes
    };
    const Case cases[] = {
        {"as a large file starts", "start A04.DAT", false},
        {"half-way through a large file", "bytes A04.DAT", false},
        {"while a large file is read back", "state verifying", true},  // the first read-back of A04 below
        {"as a large file is done", "done A04.DAT", true},
        {"as a tiny file is done", "done A03.DAT", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        SessionControl control = SessionControl::create();
        std::string file;  // the file the cancel lands in
        bool asked = false;
        auto result = run(control, [&](const EngineEvent&) {
            if (asked) return;
            const Lines lines = log.lines();
            for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
                if (it->starts_with("start ")) {
                    file = it->substr(6);
                    break;
                }
            }
            if (lines.back() == c.at && (file == "A04.DAT" || c.at == "done A03.DAT")) {
                control.set_cancelled(true);
                asked = true;
            }
        });
        ASSERT_TRUE(result.has_value()) << result.error().display();
        ASSERT_TRUE(asked);
        EXPECT_EQ(result->status, RunStatus::Cancelled);

        const std::size_t k = index_of(file);
        // The cancelled file, when the cancel came before it was done, is given up where it was; otherwise the next
        // file finds the run cancelled before it starts. No file fails: the cancel is what stopped the run, and
        // every file from there on is not copied.
        std::vector<std::string> want_copied;
        Lines want = run_start();
        for (std::size_t i = 0; i < k; ++i) {
            append(want, copied(kCard[i]));
            want_copied.push_back(kCard[i].rel);
        }
        std::size_t stopped_at = k;
        if (c.file_done) {
            append(want, copied(kCard[k]));
            want_copied.push_back(kCard[k].rel);
            stopped_at = k + 1;
        } else {
            want.push_back("start " + file);
            if (c.at.starts_with("bytes")) want.push_back("bytes " + file);
        }
        append(want, {"state finalizing", "state cancelled"});
        EXPECT_EQ(result->failures, (std::vector<FileFailure>{{kCard[stopped_at].rel, "session cancelled by user",
                                                               FileIssueReason::CancelledByUser}}));
        EXPECT_EQ(result->files_failed, 0u);
        EXPECT_EQ(result->files_not_copied, kCard.size() - stopped_at);
        EXPECT_EQ(result->files_copied, want_copied.size());
        EXPECT_FALSE(result->source_safe_to_remove);
        EXPECT_EQ(text(log.lines()), text(want));
        expect_only_copied(want_copied, c.name);
        EXPECT_EQ(run_status(result->run_id), "cancelled");
    }
}

// Files planned ahead of their turn are recorded only at that turn. The last files of the card already lie on the
// destination, identical but unknown to the catalog, so they would be adopted as copies of this run; the run ends
// (a full drive at the second file, a cancel before the first) before their turn, and they get no record.
TEST_F(InFlightIngest, FilesTheRunNeverReachesAreNotRecordedWhateverPlanningAheadFound) {
    struct Case {
        const char* name;
        bool cancel;  // else the drive is full at the second file
        std::vector<std::string> recorded;
    };
    const Case cases[] = {
        {"drive full at the second file", false, {"A01.DAT"}},
        {"cancelled before the first file", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        for (std::size_t i = 4; i < kCard.size(); ++i) {
            test::write_file(copy_of(kCard[i].rel), test::file_bytes(scene().source() / kCard[i].rel));
        }
        SessionControl control = SessionControl::create();
        test::FaultyFileIo io;
        if (!c.cancel) io.fail_writes(copy_of("A02.DAT").native() + ".qvpart", 0, ENOSPC);
        auto result = run(control, [&](const EngineEvent& e) {
            const auto* s = std::get_if<event::StateChanged>(&e);
            if (c.cancel && s && s->progress.state == SessionState::Copying) control.set_cancelled(true);
        });
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->status, c.cancel ? RunStatus::Cancelled : RunStatus::Failed);
        EXPECT_EQ(result->files_skipped, 0u);
        EXPECT_EQ(result->files_copied, c.recorded.size());
        // The file that stopped the run (the full one, or the first for a cancel) and the rest: not copied.
        EXPECT_EQ(result->failures.size(), 1u);
        EXPECT_EQ(result->files_failed, c.cancel ? 0u : 1u);
        EXPECT_EQ(result->files_not_copied, kCard.size() - c.recorded.size() - result->files_failed);
        std::vector<std::string> recorded;
        for (const auto& [src, copy] : test::expect_recorded_copies_proven(scene().catalog(), scene().dest())) {
            recorded.push_back(src);
        }
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_EQ(run_status(result->run_id), c.cancel ? "cancelled" : "failed");
    }
}

// A pause asked for at a chosen event and lifted from another thread once the run says it is paused changes
// nothing but the two state changes.
TEST_F(InFlightIngest, PauseAndResumeMidCardEndsAsARunWithoutPause) {
    auto baseline = run();
    ASSERT_TRUE(baseline.has_value()) << baseline.error().display();
    const Lines plain = comparable(log.lines(), scene().root());
    const auto plain_copies = test::recorded_copies(scene().catalog());
    ASSERT_EQ(plain_copies.size(), kCard.size());

    for (const char* at : {"bytes A02.DAT", "done A02.DAT", "start A04.DAT", "state verifying"}) {
        SCOPED_TRACE(at);
        fresh();
        SessionControl control = SessionControl::create();
        std::promise<void> paused;
        std::thread resumer([&, seen = paused.get_future()]() mutable {
            seen.wait();
            control.set_paused(false);
        });
        bool asked = false;
        bool told = false;
        auto result = run(control, [&](const EngineEvent& e) {
            if (!asked && log.lines().back() == at) {
                control.set_paused(true);
                asked = true;
            }
            const auto* s = std::get_if<event::StateChanged>(&e);
            if (s && s->progress.state == SessionState::Paused && !told) {
                told = true;
                paused.set_value();
            }
        });
        if (!told) paused.set_value();
        resumer.join();
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_TRUE(told);
        EXPECT_EQ(result->status, baseline->status);
        EXPECT_EQ(result->files_copied, kCard.size());
        EXPECT_TRUE(result->failures.empty());

        Lines lines = log.lines();
        const auto pause = std::find(lines.begin(), lines.end(), "state paused");
        ASSERT_NE(pause, lines.end());
        ASSERT_NE(pause + 1, lines.end());
        EXPECT_EQ(pause[1], "state copying");  // back to where it was
        lines.erase(pause, pause + 2);
        EXPECT_EQ(text(comparable(lines, scene().root())), text(plain));
        EXPECT_EQ(test::expect_recorded_copies_proven(scene().catalog(), scene().dest()), plain_copies);
        EXPECT_EQ(test::partials_under(scene().dest()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quivane
