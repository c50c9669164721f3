// The ingest with a catalog: the run it records, what a returning card copies, and how the run ends.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/text.hpp"
#include "core/ingest/drive_id.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/report.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/preview.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/exiftool_stand_in.hpp"
#include "tests/support/test_mount.hpp"
#include "tests/support/process_watch.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/fake_free_space.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/tagged_jpeg.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;

class CatalogIngest : public ::testing::Test {
protected:
    CatalogIngest() { scene.plain_card_files(); }

    IngestOptions options() const {
        IngestOptions o = scene.ingest_options();
        o.catalog->remember_cards_automatically = remember_cards;
        return o;
    }
    Result<IngestResult> ingest(std::vector<FileWarning>* warnings = nullptr) const {
        return ingest_with_events(scene.source(), scene.dest(), options(), std::nullopt,
                                  test::warning_collector(warnings));
    }
    IngestResult ingest_ok(std::vector<FileWarning>* warnings = nullptr) const {
        auto result = ingest(warnings);
        EXPECT_TRUE(result.has_value()) << result.error().display();
        return result.value_or(IngestResult{});
    }
    fs::path copy_of(const std::string& rel) const { return scene.dest() / "A-Cam" / "A001" / rel; }
    std::string run_row(const std::string& run_id, const std::string& columns) {
        test::CatalogRows rows(scene.catalog());
        auto stmt = rows.connection().prepare("SELECT " + columns + " FROM ingest_runs WHERE id = ?1");
        if (!stmt || !stmt->bind({run_id}) || !stmt->step().value_or(false)) return "<no row>";
        return stmt->column_text(0);
    }

    // Runs `body` on a thread of its own that finds a stand-in ExifTool where an installed one is looked for (a bin
    // folder of that thread's own, in a mount namespace of its own), `script` reading each file, each start of it
    // counted by a line in `starts` when given; why it could not, or nothing.
    static std::string with_stand_in_exiftool(const std::string& script, const std::function<void()>& body,
                                              const fs::path& starts = {}) {
        std::string skipped;
        std::thread isolated([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/usr/local/bin", "tmpfs", 0, "size=1m") != 0) {
                skipped = std::string("no private mount namespace: ") + std::strerror(errno);
                return;
            }
            test::write_file("/usr/local/bin/exiftool-one", script);
            test::write_file("/usr/local/bin/exiftool",
                             test::exiftool_batch_stand_in("/usr/local/bin/exiftool-one", starts));
            for (const char* program : {"/usr/local/bin/exiftool", "/usr/local/bin/exiftool-one"})
                fs::permissions(program, fs::perms::owner_all);
            body();
        });
        isolated.join();
        return skipped;
    }

    // The card run with a safety backup on a drive of its own while ExifTool is the stand-in `script` (as
    // with_stand_in_exiftool), its events to `sink`. Why it could not run goes to `skipped`; the run otherwise.
    std::optional<Result<IngestResult>> backed_up_with_stand_in(const std::string& script, const EventSink& sink,
                                                                std::string& skipped) {
        test::TestMount backup_drive(scene.root() / "backup-drive");
        if (!backup_drive.mounted()) {
            skipped = "a tmpfs cannot be mounted: " + backup_drive.why();
            return std::nullopt;
        }
        IngestOptions o = options();
        o.safety_backups = SafetyBackups{{BackupSpec::local_backup(scene.root() / "backup-drive" / "backup", 0)}, true};
        std::optional<Result<IngestResult>> result;
        skipped = with_stand_in_exiftool(
            script, [&] { result = ingest_with_events(scene.source(), scene.dest(), o, std::nullopt, sink); });
        return result;
    }

    // backed_up_with_stand_in, timing the card's word: `word_after_last_copy` gets the seconds from the last progress
    // of the copies to the word that the card is safe to remove (nothing when it never came); `on_word` runs as it
    // comes.
    std::optional<Result<IngestResult>> timed_with_stand_in(const std::string& script, std::string& skipped,
                                                            std::optional<double>& word_after_last_copy,
                                                            const std::function<void()>& on_word = {}) {
        using Clock = std::chrono::steady_clock;
        Clock::time_point last_copy;
        std::optional<Clock::time_point> safe;
        const EventSink sink = [&](const EngineEvent& e) {
            const auto* p = std::get_if<event::Progress>(&e);
            if (p && p->progress.state == SessionState::Copying && !safe) last_copy = Clock::now();
            if (!std::holds_alternative<event::SourceSafeToRemove>(e)) return;
            safe = Clock::now();
            if (on_word) on_word();
        };
        auto result = backed_up_with_stand_in(script, sink, skipped);
        word_after_last_copy.reset();
        if (safe) word_after_last_copy = std::chrono::duration<double>(*safe - last_copy).count();
        return result;
    }

    CardScene scene;
    bool remember_cards = false;
};

TEST_F(CatalogIngest, AFirstIngestRecordsItsRunAndEveryCopy) {
    const IngestResult result = ingest_ok();
    ASSERT_TRUE(result.run_id.has_value());
    EXPECT_EQ(result.status, RunStatus::Completed);
    EXPECT_EQ(result.files_copied, 3u);
    EXPECT_EQ(test::read_file(copy_of("NOTES.TXT")), "notes");

    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM projects"), 1);
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM cams"), 1);
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM cards"), 1);
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM destinations WHERE tier = 0"), 1);
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM files"), 3);
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM destination_file_states WHERE status = 'verified'"), 3);
    EXPECT_EQ(run_row(*result.run_id,
                      "status || '|' || files_copied || '|' || files_skipped || '|' || "
                      "bytes_copied || '|' || (finished_at IS NOT NULL)"),
              "completed|3|0|5005|1");
}

TEST_F(CatalogIngest, ACleanRunRemembersTheCardThroughTheSessionsConnection) {
    remember_cards = true;
    const IngestResult result = ingest_ok();
    EXPECT_EQ(result.status, RunStatus::Completed);
    EXPECT_TRUE(fs::exists(scene.source() / ".quivane-card-marker"));
    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM cards WHERE marker_uuid IS NOT NULL AND identity_method = 'marker'"),
              1);
}

TEST_F(CatalogIngest, TheCardsCameraReadByExifToolIsKeptOnItsRowAndReported) {
    ASSERT_TRUE(test::write_tagged_jpeg(scene.source() / "DCIM/DSC00001.ARW",
                                        {"-Model=ILCE-7M4", "-SerialNumber=5012345", "-LensModel=FE 35mm F1.4 GM"}));
    const IngestResult result = ingest_ok();
    EXPECT_EQ(result.camera_model, "ILCE-7M4");
    EXPECT_EQ(result.camera_serial, "5012345");
    EXPECT_EQ(result.camera_lens, "FE 35mm F1.4 GM");
    EXPECT_FALSE(result.multi_camera_mismatch);

    test::CatalogRows rows(scene.catalog());
    auto row = rows.connection().query_text(
        "SELECT camera_model || '|' || camera_serial || '|' || camera_lens || '|' || camera_attribution_cache_key "
        "FROM cards");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, "ILCE-7M4|5012345|FE 35mm F1.4 GM|6:card-1:" + fs::weakly_canonical(scene.source()).string());
}

// A stand-in ExifTool, found where an installed one is looked for (a bin folder of this test's own thread, in a
// mount namespace of its own), prints a camera model of 200,000 characters holding NUL, ESC, a right-to-left override
// and markup. The model the run reports and the catalog keeps is a few hundred characters, control characters
// escaped.
TEST_F(CatalogIngest, AnExifToolModelOfAnyLengthIsStoredBoundedAndEscaped) {
    scene.card_file("DCIM/DSC00001.ARW", "raw bytes");
    constexpr char kStart[] = "Evil\0Cam\x1b[31m\xE2\x80\xAE<b>markup</b>";
    std::string model(kStart, sizeof kStart - 1);
    model.resize(200'000, 'x');
    const fs::path output = scene.root() / "exiftool-output.json";
    test::write_file(output, nlohmann::json::array({{{"SourceFile", "x"}, {"IFD0:Model", model}}}).dump());

    std::optional<IngestResult> result;
    const std::string skipped =
        with_stand_in_exiftool("#!/bin/sh\nexec cat '" + output.native() + "'\n", [&] { result = ingest_ok(); });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->camera_model.has_value());
    const std::string& stored = *result->camera_model;
    EXPECT_LE(stored.size(), 4 * kMetadataTextMaxCharacters) << stored.size();
    EXPECT_TRUE(stored.starts_with("Evil\\x00Cam\\x1b[31m\\xe2\\x80\\xae<b>markup</b>xxx")) << stored.substr(0, 80);
    EXPECT_TRUE(stored.ends_with("\u2026"));
    EXPECT_FALSE(std::ranges::any_of(stored, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }));

    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.connection().query_text("SELECT camera_model FROM cards"), stored);
}

// The card's files are copied while ExifTool reads its camera: a stand-in ExifTool answers only once a copy of a
// card file is on the destination (and gives nothing if none comes within 20 s). The facts it gives are then recorded
// on the card's row when the copies are done, merged with what the row held: a lens read once stays when a later
// run of the card reads none.
TEST_F(CatalogIngest, TheCopiesAreMadeWhileExifToolReadsTheCameraAndItsFactsAreRecordedAfter) {
    scene.card_file("DCIM/DSC00001.ARW", "raw bytes");
    const fs::path output = scene.root() / "exiftool-output.json";
    const auto answer = [&](const nlohmann::json& tags) {
        nlohmann::json object = tags;
        object["SourceFile"] = "x";
        test::write_file(output, nlohmann::json::array({object}).dump());
    };
    // It waits for a copy of C0001.DAT anywhere on the destination, and gives nothing after 20 s without one.
    const std::string script =
        "#!/bin/sh\ni=0\nuntil [ -n \"$(find '" + scene.dest().native() +
        "' -name C0001.DAT)\" ]; do\n  i=$((i+1)); [ $i -gt 400 ] && exit 1\n  sleep 0.05\ndone\n"
        "exec cat '" +
        output.native() + "'\n";
    std::optional<IngestResult> first;
    std::optional<IngestResult> again;
    const std::string skipped = with_stand_in_exiftool(script, [&] {
        answer({{"IFD0:Model", "ILCE-1"}, {"ExifIFD:SerialNumber", "77001"}, {"ExifIFD:LensModel", "FE 50mm F1.2"}});
        first = ingest_ok();
        fs::remove_all(scene.dest() / "A-Cam");
        answer({{"IFD0:Model", "ILCE-1"}, {"ExifIFD:SerialNumber", "77001"}});
        again = ingest_ok();
    });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->files_copied, 4u);
    EXPECT_EQ(first->camera_model, "ILCE-1");
    EXPECT_EQ(first->camera_serial, "77001");
    EXPECT_EQ(first->camera_lens, "FE 50mm F1.2");
    EXPECT_EQ(again->files_copied, 4u);
    EXPECT_EQ(again->camera_lens, "FE 50mm F1.2");
    EXPECT_FALSE(again->multi_camera_mismatch);
    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(
        rows.connection().query_text("SELECT camera_model || '|' || camera_serial || '|' || camera_lens FROM cards"),
        "ILCE-1|77001|FE 50mm F1.2");
}

// ExifTool (a Perl program that takes longer to start than the copies take to read the files it samples) runs beside
// the copies and yields the processor to them: a stand-in ExifTool gives the nice value it runs at as the camera's
// model, ten steps above the run's (at most the lowest priority), and the thread that ran the ingest keeps its own.
TEST_F(CatalogIngest, TheCamerasExifToolYieldsTheProcessorToTheCopies) {
    scene.card_file("DCIM/DSC00001.ARW", "raw bytes");
    const std::string script = "#!/bin/sh\nprintf '[{\"SourceFile\":\"x\",\"IFD0:Model\":\"nice %s\"}]' \"$(nice)\"\n";
    std::optional<IngestResult> result;
    int before = 0;
    int after = 0;
    const std::string skipped = with_stand_in_exiftool(script, [&] {
        before = ::getpriority(PRIO_PROCESS, 0);
        result = ingest_ok();
        after = ::getpriority(PRIO_PROCESS, 0);
    });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->camera_model, "nice " + std::to_string(std::min(before + 10, 19)));
    EXPECT_EQ(after, before);
}

// A card's camera samples (three stills and three clips here) are read by one ExifTool process, not one each: Perl's
// start costs more processor time than reading them, time the copies beside it need. A stand-in ExifTool notes which
// process read which file and names a camera by the kind of file it reads. On a machine too loaded for that process
// (which yields the processor to the copies) to answer within a short time of the last copy, the run reads the same
// samples again from its copies, once, in one process of its own: only one process ever reads the card.
TEST_F(CatalogIngest, OneExifToolProcessReadsEveryCameraSampleOfTheCard) {
    for (const char* name : {"DSC00001.ARW", "DSC00002.ARW", "DSC00003.ARW"})
        scene.card_file(fs::path("DCIM") / name, "raw bytes");
    for (const char* name : {"C0001.MP4", "C0002.MP4", "C0003.MP4"})
        scene.card_file(fs::path("PRIVATE/M4ROOT/CLIP") / name, "clip bytes");
    const fs::path reads = scene.root() / "exiftool-reads";
    const std::string script = "#!/bin/sh\necho \"$PPID $1\" >> '" + reads.native() +
                               "'\ncase \"$1\" in\n"
                               "  *.ARW) printf '[{\"IFD0:Model\":\"ILCE-1\",\"ExifIFD:SerialNumber\":\"77001\"}]' ;;\n"
                               "  *.MP4) printf '[{\"QuickTime:Model\":\"ILME-FX3\"}]' ;;\n"
                               "esac\n";
    std::optional<IngestResult> result;
    const std::string skipped = with_stand_in_exiftool(script, [&] { result = ingest_ok(); });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->camera_model, "ILCE-1");
    EXPECT_EQ(result->camera_serial, "77001");
    EXPECT_EQ(result->second_camera, (SecondCamera{"ILME-FX3", std::nullopt}));
    // Each process and the files it read: one read the card; another, if any, read only the run's copies.
    std::map<std::string, std::vector<std::string>> read_by;
    std::istringstream lines(fs::exists(reads) ? test::read_file(reads) : std::string());
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        read_by[line.substr(0, space)].push_back(line.substr(space + 1));
    }
    std::size_t card_readers = 0;
    for (const auto& [process, files] : read_by) {
        const bool on_card = std::ranges::any_of(
            files, [&](const std::string& f) { return f.starts_with(scene.source().native() + "/"); });
        card_readers += on_card ? 1 : 0;
        if (!on_card) {
            EXPECT_EQ(files.size(), 6u) << process;
            for (const std::string& f : files)
                EXPECT_TRUE(f.starts_with(scene.dest().native() + "/")) << f;
        }
    }
    EXPECT_EQ(card_readers, 1u);
    EXPECT_LE(read_by.size(), 2u);
}

// ExifTool never answers (a stand-in that opens the file it is to read and hangs) while a card is copied with a
// safety backup: the card is said safe to remove within a short time of its last copy, backed up, and the run ended
// once the facts' later wait is over, short of ExifTool's own deadline of 30 s a sample, without the facts that never
// came and with nothing against the run but one warning that says the camera was left unread, kept with the run for
// its report; once it has ended, no process it started is left holding the card.
TEST_F(CatalogIngest, AnExifToolThatNeverAnswersHoldsNeitherTheCardsWordsNorTheCard) {
    scene.card_file("DCIM/DSC00001.ARW", "raw bytes");
    scene.card_file("PRIVATE/M4ROOT/CLIP/C0001.MP4", "clip bytes");
    const fs::path pids = scene.root() / "exiftool-pids";
    const std::string script = "#!/bin/sh\nexec 3<\"$1\"\necho $$ >> '" + pids.native() + "'\nexec sleep 600\n";

    using Clock = std::chrono::steady_clock;
    std::vector<std::string> said;  // "copy", "safe", "end", in the order they came
    Clock::time_point last_copy;
    Clock::time_point safe;
    Clock::time_point ended;
    const EventSink sink = [&](const EngineEvent& e) {
        const auto* p = std::get_if<event::Progress>(&e);
        if (p && p->progress.state == SessionState::Copying && std::ranges::count(said, "safe") == 0) {
            // The card's copies (the backup's follow the word that the card is safe to remove).
            if (said.empty()) said.push_back("copy");
            last_copy = Clock::now();
        } else if (std::holds_alternative<event::SourceSafeToRemove>(e)) {
            said.push_back("safe");
            safe = Clock::now();
        } else if (const auto* s = std::get_if<event::StateChanged>(&e);
                   s && (s->progress.state == SessionState::Completed ||
                         s->progress.state == SessionState::CompletedWithWarnings ||
                         s->progress.state == SessionState::Failed)) {
            said.push_back("end");
            ended = Clock::now();
        }
    };
    std::string skipped;
    const auto result = backed_up_with_stand_in(script, sink, skipped);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(result && result->has_value()) << (result ? result->error().display() : "no run");
    const IngestResult& run = **result;
    ASSERT_TRUE(fs::exists(pids)) << "the stand-in ExifTool never ran";
    EXPECT_EQ(said, (std::vector<std::string>{"copy", "safe", "end"}));
    // Nothing said against the run but what the samples' made-up bytes draw from the integrity check, and the camera
    // left unread, once.
    EXPECT_TRUE(run.failures.empty());
    std::vector<std::string> unread;
    for (const FileWarning& w : run.warnings) {
        if (w.reason == FileIssueReason::CameraFactsUnread) {
            unread.push_back(w.message);
            continue;
        }
        EXPECT_EQ(w.reason, FileIssueReason::IntegritySuspect) << w.message;
    }
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_NE(unread.front().find("ExifTool gave no answer"), std::string::npos) << unread.front();
    auto document = report_data_for_run(scene.catalog(), run.run_id.value_or(""));
    ASSERT_TRUE(document.has_value()) << document.error().display();
    EXPECT_NE(document->find("camera_facts_unread"), std::string::npos) << *document;
    EXPECT_EQ(run.files_copied, 5u);
    EXPECT_TRUE(run.source_safe_to_remove);
    EXPECT_EQ(run.camera_model, std::nullopt);
    EXPECT_EQ(std::ranges::count_if(
                  run.destination_results,
                  [](const DestinationFileResult& r) { return r.status == DestinationFileStatus::Verified; }),
              5);
    // The card's word waits only the short wait for the facts; the run's end their later wait too, never the deadline
    // of one hung sample.
    EXPECT_LT(std::chrono::duration<double>(safe - last_copy).count(), 10.0) << "the card's word waited for ExifTool";
    const double end_after = std::chrono::duration<double>(ended - last_copy).count();
    EXPECT_LT(end_after, 27.0) << "the run waited for ExifTool's own deadline";
    EXPECT_EQ(test::processes_holding(scene.source()), std::vector<std::string>{});
}

// ExifTool answers, but only 5 s after it is asked (a loaded machine's first start of Perl): the card is said safe to
// remove within a short time of its last copy all the same, and the camera the still names reaches the run, the
// card's record and the run's report.
TEST_F(CatalogIngest, CameraFactsThatComeAfterTheCardsWordReachItsRecordAndReport) {
    scene.card_file("DCIM/DSC00001.ARW", "raw bytes");
    const std::string script =
        "#!/bin/sh\nsleep 5\nprintf '[{\"IFD0:Make\":\"SONY\",\"IFD0:Model\":\"ILCE-1\","
        "\"ExifIFD:SerialNumber\":\"77001\"}]'\n";
    std::string skipped;
    std::optional<double> word_after;
    const auto result = timed_with_stand_in(script, skipped, word_after);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(result && result->has_value()) << (result ? result->error().display() : "no run");
    const IngestResult& run = **result;
    ASSERT_TRUE(word_after.has_value());
    EXPECT_LT(*word_after, 5.0) << "the card's word waited for ExifTool";
    EXPECT_EQ(run.camera_model, "ILCE-1");
    EXPECT_EQ(run.camera_serial, "77001");
    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.connection().query_text("SELECT camera_model FROM cards").value_or(""), "ILCE-1");
    auto document = report_data_for_run(scene.catalog(), run.run_id.value_or(""));
    ASSERT_TRUE(document.has_value()) << document.error().display();
    const auto parsed = nlohmann::json::parse(*document);
    EXPECT_NE(parsed.dump().find("\"cameraModel\":\"ILCE-1\""), std::string::npos) << parsed.dump();
}

// ExifTool answers only where the run's copies lie, never from the card (the card pulled once it was said safe to
// remove, or a yielding ExifTool that a loaded machine gives no processor): the camera the still names reaches the
// run, the card's record and the report all the same, read from the verified copy at the run's own priority, with
// nothing said missing; the card's word comes within a short time of its last copy.
struct LateCameraCase {
    const char* name;
    bool pull_card;  // else ExifTool answers only at the run's own priority
};

class LateCameraFacts : public CatalogIngest, public ::testing::WithParamInterface<LateCameraCase> {};

TEST_P(LateCameraFacts, AreReadFromTheRunsCopies) {
    const LateCameraCase& c = GetParam();
    scene.card_file("DCIM/DSC00001.ARW", "raw bytes");
    const std::string answer =
        "printf '[{\"IFD0:Make\":\"SONY\",\"IFD0:Model\":\"ILCE-1\",\"ExifIFD:SerialNumber\":\"77001\"}]'\n";
    const std::string script = c.pull_card
                                   ? "#!/bin/sh\ncase \"$1\" in '" + scene.dest().native() + "'/*) " + answer +
                                         " ;; *) exec sleep 600 ;; esac\n"
                                   : "#!/bin/sh\n[ \"$(nice)\" -gt " + std::to_string(::getpriority(PRIO_PROCESS, 0)) +
                                         " ] && exec sleep 600\n" + answer;
    std::string skipped;
    std::optional<double> word_after;
    const auto result = timed_with_stand_in(script, skipped, word_after, [&] {
        if (c.pull_card) fs::rename(scene.source(), scene.root() / "pulled-card");
    });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(result && result->has_value()) << (result ? result->error().display() : "no run");
    const IngestResult& run = **result;
    ASSERT_TRUE(word_after.has_value());
    EXPECT_LT(*word_after, 5.0) << "the card's word waited";
    EXPECT_EQ(run.camera_model, "ILCE-1");
    EXPECT_EQ(run.camera_serial, "77001");
    for (const FileWarning& w : run.warnings)
        EXPECT_NE(w.reason, FileIssueReason::CameraFactsUnread) << w.message;
    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.connection().query_text("SELECT camera_model || '|' || camera_serial FROM cards").value_or(""),
              "ILCE-1|77001");
    auto document = report_data_for_run(scene.catalog(), run.run_id.value_or(""));
    ASSERT_TRUE(document.has_value()) << document.error().display();
    EXPECT_NE(document->find("\"cameraModel\":\"ILCE-1\""), std::string::npos) << *document;
}

INSTANTIATE_TEST_SUITE_P(CatalogIngest, LateCameraFacts,
                         ::testing::Values(LateCameraCase{"card_pulled_after_its_word", true},
                                           LateCameraCase{"yielding_exiftool_given_no_processor", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The card's one still fails to copy, and ExifTool answers only at the run's own priority (a yielding one is given no
// processor), so the facts are read again after the copies with no copy of the still to read: the card's still is
// read instead, while the card is mounted, and the camera it names reaches the run and the card's record. With the
// card pulled as that reading starts, neither can be read, and the run says the camera was left unread.
class CameraFactsOfAnUncopiedStill : public CatalogIngest, public ::testing::WithParamInterface<bool> {};

TEST_P(CameraFactsOfAnUncopiedStill, AreReadFromTheCardOrSaidUnread) {
    const bool pull_card = GetParam();
    scene.card_file("DCIM/DSC00001.ARW", "raw bytes");
    test::FaultyFileIo io;
    io.fail_opens(copy_of("RAW/DSC00001.ARW.qvpart"), EACCES);
    const fs::path pulled = scene.root() / "pulled-card";
    const std::string script =
        "#!/bin/sh\n[ \"$(nice)\" -gt " + std::to_string(::getpriority(PRIO_PROCESS, 0)) + " ] && exec sleep 600\n" +
        (pull_card ? "mv '" + scene.source().native() + "' '" + pulled.native() + "'\n" : std::string()) +
        "[ -f \"$1\" ] || exit 1\n"
        "printf '[{\"IFD0:Make\":\"SONY\",\"IFD0:Model\":\"ILCE-1\",\"ExifIFD:SerialNumber\":\"77001\"}]'\n";
    std::optional<IngestResult> result;
    const std::string skipped = with_stand_in_exiftool(script, [&] { result = ingest_ok(); });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(fs::exists(copy_of("RAW/DSC00001.ARW"))) << "the still was copied";
    EXPECT_EQ(fs::exists(pulled), pull_card);
    std::vector<std::string> unread;
    for (const FileWarning& w : result->warnings) {
        if (w.reason == FileIssueReason::CameraFactsUnread) unread.push_back(w.message);
    }
    test::CatalogRows rows(scene.catalog());
    const auto camera = rows.connection().query_text(
        "SELECT coalesce(camera_model, '') || '|' || "
        "coalesce(camera_serial, '') FROM cards");
    if (pull_card) {
        EXPECT_EQ(result->camera_model, std::nullopt);
        EXPECT_EQ(camera.value_or(""), "|");
        ASSERT_EQ(unread.size(), 1u);
        EXPECT_NE(unread.front().find("camera not identified"), std::string::npos) << unread.front();
    } else {
        EXPECT_EQ(result->camera_model, "ILCE-1");
        EXPECT_EQ(result->camera_serial, "77001");
        EXPECT_EQ(camera.value_or(""), "ILCE-1|77001");
        EXPECT_TRUE(unread.empty()) << unread.front();
    }
}

INSTANTIATE_TEST_SUITE_P(CatalogIngest, CameraFactsOfAnUncopiedStill, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "card_pulled" : "card_mounted"); });

// The engine's process is killed while ExifTool (a stand-in that opens the card file it is to read and hangs) reads
// the card: the stand-in ends with it, and no process is left holding the card. The engine runs in a process of its
// own, forked before any thread is started, that finds the stand-in where an installed ExifTool is looked for (a bin
// folder of its own, in a mount namespace of its own).
TEST_F(CatalogIngest, AnExifToolEndsWithAKilledEngineAndLeavesTheCardFree) {
    scene.card_file("DCIM/DSC00001.ARW", "raw bytes");
    const fs::path started = scene.root() / "exiftool-started";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    // One process, as ExifTool is: the card file it was given held open, its id told, then nothing.
    const std::string stand_in = "#!/bin/sh\nfor a; do [ -f \"$a\" ] && exec 3<\"$a\" && break; done\necho $$ > '" +
                                 started.native() + "'\nexec sleep 600\n";
    constexpr int kNoNamespace = 77;
    const int told = ::open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(told, 0);
    std::fflush(nullptr);
    const pid_t engine = ::fork();
    if (engine == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/usr/local/bin", "tmpfs", 0, "size=1m") != 0) {
            ::_exit(kNoNamespace);
        }
        test::write_file("/usr/local/bin/exiftool", stand_in);
        fs::permissions("/usr/local/bin/exiftool", fs::perms::owner_all);
        (void)ingest_with_events(scene.source(), scene.dest(), options(), std::nullopt, {});
        ::_exit(0);
    }
    ASSERT_GT(engine, 0);
    pollfd line{told, POLLIN, 0};
    pid_t stand_in_pid = 0;
    char text[32] = {};
    if (::poll(&line, 1, 30'000) == 1 && ::read(told, text, sizeof text - 1) > 0) {
        stand_in_pid = static_cast<pid_t>(std::atoi(text));
    }
    ::close(told);
    ::kill(engine, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(engine, &status, 0), engine);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no private mount namespace";
    ASSERT_GT(stand_in_pid, 0) << "the stand-in ExifTool never ran";
    const bool ended = test::process_ends(stand_in_pid, std::chrono::seconds(10));
    if (!ended) ::kill(stand_in_pid, SIGKILL);
    EXPECT_TRUE(ended) << "the stand-in ExifTool outlived the engine";
    EXPECT_EQ(test::processes_holding(scene.source()), std::vector<std::string>{});
}

TEST_F(CatalogIngest, TheSameCardAgainCopiesAndReadsNothing) {
    ingest_ok();

    test::FaultyFileIo io;
    const IngestResult again = ingest_ok();
    EXPECT_EQ(again.files_copied, 0u);
    EXPECT_EQ(again.files_skipped, 3u);
    EXPECT_EQ(again.status, RunStatus::Completed);
    EXPECT_EQ(io.opens_under(scene.source()), 0u);
    EXPECT_EQ(io.bytes_read_under(scene.source()), 0u);
    // Of the destination only the drive's identifier and its hash lists (do they name every copy?) are read: the
    // copies count from the catalog alone.
    EXPECT_EQ(io.bytes_read_under(scene.dest()), io.bytes_read_under(destination_drive_id_path(scene.dest())) +
                                                     io.bytes_read_under(scene.dest() / ".quivane" / "mhl"));
    EXPECT_EQ(io.bytes_read_under(destination_drive_id_path(scene.dest())), 37u);
    EXPECT_EQ(run_row(*again.run_id, "status || '|' || files_skipped"), "completed|3");
}

// Evidence that proves a card (its volume UUID, its marker on a row whose UUID agrees) lets a file count unread only
// when it is exactly the file recorded: another card with the first one's image (its volume UUID) whose takes were
// rewritten a second or two later, or a card carrying a copy of another card's marker on a row that never learnt a
// UUID, has every file read and copied; the card itself returning copies nothing and is read at most once.
TEST(CardEvidence, OnlyFilesExactlyAsRecordedCountUnreadForAProvenCard) {
    struct Case {
        const char* what;
        bool first_has_uuid;  // the first card's row keeps its volume UUID (else: written before they were kept)
        bool marker;          // the first run leaves a marker, which the second card carries
        std::int64_t later;   // seconds the second card's files are later than the first's
        bool other_bytes;     // the second card's files hold other bytes (of the same sizes)
        const char* second_uuid;
        std::uint64_t copied;
        bool read_at_most_once;      // the card's bytes are read at most once
        const char* first_row_uuid;  // the first card's row afterwards
        bool then_unread;            // returning once more, it is not read at all
    };
    const Case cases[] = {
        {"its image rewritten a second later", true, false, 1, true, "6B2A-11C4", 3, false, "6B2A-11C4", false},
        {"its image rewritten two seconds later", true, false, 2, true, "6B2A-11C4", 3, false, "6B2A-11C4", false},
        {"its image, marked, rewritten a second later", true, true, 1, true, "6B2A-11C4", 3, false, "6B2A-11C4", false},
        {"another card's marker, the row without a UUID", false, true, 1, true, "77C0-0002", 3, false, nullptr, false},
        {"the card itself returned", true, true, 0, false, "6B2A-11C4", 0, true, "6B2A-11C4", true},
        // Its first proven return gives the row its UUID: from then on its marker proves it.
        {"the card itself, its row without a UUID", false, true, 0, false, "6B2A-11C4", 0, true, "6B2A-11C4", true},
        {"the card itself, its times rewritten", true, false, 1, false, "6B2A-11C4", 0, true, "6B2A-11C4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardScene scene;
        scene.plain_card_files();
        IngestOptions first = scene.ingest_options();
        first.catalog->remember_cards_automatically = c.marker;
        if (!c.first_has_uuid) first.catalog->card_identity.volume_uuid.reset();
        auto a = ingest_with_events(scene.source(), scene.dest(), first, std::nullopt, {});
        ASSERT_TRUE(a.has_value()) << a.error().display();
        ASSERT_EQ(a->files_copied, 3u);

        std::uint64_t card_bytes = 0;
        for (const CandidateFile& file : scene.candidates()) {
            const fs::path path = scene.source() / file.relative_path;
            std::string bytes = test::read_file(path);
            if (c.other_bytes) bytes.assign(bytes.size(), 'z');
            scene.card_file(file.relative_path, bytes, test::kCardTime + c.later);
            card_bytes += bytes.size();
        }
        IngestOptions second = scene.ingest_options();
        second.catalog->remember_cards_automatically = c.marker;
        second.catalog->card_identity.volume_uuid = c.second_uuid;

        test::FaultyFileIo io;
        auto b = ingest_with_events(scene.source(), scene.dest(), second, std::nullopt, {});
        ASSERT_TRUE(b.has_value()) << b.error().display();
        EXPECT_EQ(b->files_copied, c.copied);
        EXPECT_EQ(b->files_failed, 0u);
        if (c.read_at_most_once) {
            std::uint64_t read = 0;
            for (const CandidateFile& file : scene.candidates()) {
                read += io.bytes_read_under(scene.source() / file.relative_path);
            }
            EXPECT_LE(read, card_bytes);
        }
        test::CatalogRows rows(scene.catalog());
        EXPECT_EQ(rows.connection().query_text("SELECT COALESCE(volume_uuid, '<none>') FROM cards WHERE id = 'card-1'"),
                  c.first_row_uuid ? c.first_row_uuid : "<none>");
        if (c.then_unread) {
            test::FaultyFileIo again_io;
            auto again = ingest_with_events(scene.source(), scene.dest(), second, std::nullopt, {});
            ASSERT_TRUE(again.has_value()) << again.error().display();
            EXPECT_EQ(again->files_copied, 0u);
            for (const CandidateFile& file : scene.candidates()) {
                EXPECT_EQ(again_io.bytes_read_under(scene.source() / file.relative_path), 0u) << file.relative_path;
            }
        }
        if (c.other_bytes) {
            std::size_t zs = 0;
            for (const auto& entry : fs::recursive_directory_iterator(scene.dest())) {
                if (entry.is_regular_file() &&
                    test::read_file(entry.path()).find_first_not_of('z') == std::string::npos)
                    ++zs;
            }
            EXPECT_EQ(zs, 3u) << "the second card's files on the drive";
        }
    }
}

// Two card files that land on one name in the card's folder: the second is placed beside the first under a hash
// name, even though it is planned while the first is still being copied.
TEST_F(CatalogIngest, TwoCardFilesOfOneNameBothArriveTheSecondUnderAHashName) {
    scene.card_file("DCIM/100/C0009.DAT", std::string(3000, 'x'));
    scene.card_file("DCIM/101/C0009.DAT", std::string(3000, 'y'));
    std::vector<FileWarning> events;
    const IngestResult result = ingest_ok(&events);
    EXPECT_EQ(result.files_copied, 5u);
    EXPECT_TRUE(result.failures.empty());
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].reason, FileIssueReason::NameCollisionResolved);
    EXPECT_EQ(events, result.warnings);
    EXPECT_EQ(test::read_file(copy_of("C0009.DAT")), std::string(3000, 'x'));
    const std::string suffix = collision_suffix(*hash_file(scene.source() / "DCIM/101/C0009.DAT"));
    EXPECT_EQ(test::read_file(scene.dest() / "A-Cam/A001" / ("C0009_" + suffix + ".DAT")), std::string(3000, 'y'));
    EXPECT_EQ(test::expect_recorded_copies_proven(scene.catalog(), scene.dest()).size(), 5u);
}

TEST_F(CatalogIngest, ADeletedCopyIsCopiedAgainAndATruncatedOneIsMovedAside) {
    ingest_ok();
    fs::remove(copy_of("C0001.DAT"));
    fs::resize_file(copy_of("C0002.DAT"), 10);

    std::vector<FileWarning> events;
    const IngestResult again = ingest_ok(&events);
    EXPECT_EQ(again.files_copied, 2u);
    EXPECT_EQ(again.files_skipped, 1u);
    EXPECT_EQ(again.status, RunStatus::CompletedWithWarnings);
    ASSERT_EQ(again.warnings.size(), 2u);
    EXPECT_EQ(again.warnings[0].message, "catalog destination missing; re-copying " + copy_of("C0001.DAT").string());
    const std::string moved = "catalog destination size changed; re-copying " + copy_of("C0002.DAT").string() +
                              "; what was at its name was moved to ";
    EXPECT_EQ(again.warnings[1].message.substr(0, moved.size()), moved);
    EXPECT_EQ(events, again.warnings);

    EXPECT_EQ(test::read_file(copy_of("C0001.DAT")), std::string(3000, 'a'));
    // The camera's name holds the card's bytes; the damaged copy is kept aside as it was.
    EXPECT_EQ(test::read_file(copy_of("C0002.DAT")), std::string(2000, 'b'));
    EXPECT_EQ(fs::file_size(again.warnings[1].message.substr(moved.size())), 10u);
    EXPECT_NE(run_row(*again.run_id, "warnings_json").find("catalog destination size changed"), std::string::npos);

    // The catalog points at the good copies: a third run copies nothing and warns of nothing.
    const IngestResult third = ingest_ok();
    EXPECT_EQ(third.files_skipped, 3u);
    EXPECT_TRUE(third.warnings.empty());
}

TEST_F(CatalogIngest, ThePreviewCountsWhatTheFollowingIngestCopies) {
    {
        const auto before = preview_ingest_plan(scene.source(), scene.dest(), options());
        ASSERT_TRUE(before.has_value());
        const IngestResult first = ingest_ok();
        EXPECT_EQ(first.files_copied, before->files_new);
        EXPECT_EQ(first.bytes_copied, before->bytes_to_copy);
    }
    fs::remove(copy_of("NOTES.TXT"));
    scene.card_file("DCIM/C0003.DAT", std::string(700, 'c'));

    const auto preview = preview_ingest_plan(scene.source(), scene.dest(), options());
    ASSERT_TRUE(preview.has_value()) << preview.error().display();
    EXPECT_EQ(preview->files_new, 2u);
    const IngestResult result = ingest_ok();
    EXPECT_EQ(result.files_copied, preview->files_new);
    EXPECT_EQ(result.bytes_copied, preview->bytes_to_copy);
    EXPECT_EQ(result.files_skipped, preview->files_already_offloaded);
    EXPECT_EQ(result.warnings, preview->warnings);
}

TEST_F(CatalogIngest, AReturningCardNeedsRoomOnlyForItsNewFiles) {
    ingest_ok();
    scene.card_file("DCIM/C0003.DAT", std::string(100, 'c'));  // the card now holds 5105 bytes, 100 of them new

    // Far below the card's 5105 bytes, exactly 102 % of the new ones.
    test::FakeFreeSpace free_space(std::optional<std::uint64_t>(102));
    const IngestResult result = ingest_ok();
    EXPECT_EQ(result.status, RunStatus::Completed);
    EXPECT_EQ(result.files_copied, 1u);
    EXPECT_EQ(result.files_skipped, 3u);
    EXPECT_EQ(test::read_file(copy_of("C0003.DAT")), std::string(100, 'c'));
}

// A returning card with one file added: the run's totals are what it copies (the new file), the files copied before
// are counted apart as checked, its last progress has every byte done, and its end state has no time remaining. The
// safety backup's pass counts against its own total, and its bytes never pass it.
TEST_F(CatalogIngest, AReturningCardsProgressCountsWhatItCopiesAndEndsWithNothingRemaining) {
    ingest_ok();
    scene.card_file("DCIM/C0003.DAT", std::string(6000, 'c'));
    const fs::path backup = scene.root() / "backup";
    test::TestMount backup_drive(backup);
    if (!backup_drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << backup_drive.why();
    IngestOptions o = options();
    o.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup, 0)}, true};
    std::vector<ProgressSnapshot> progress;
    std::vector<ProgressSnapshot> states;
    bool safe = false;
    std::vector<ProgressSnapshot> backup_progress;
    auto result = ingest_with_events(scene.source(), scene.dest(), o, std::nullopt, [&](const EngineEvent& e) {
        if (const auto* p = std::get_if<event::Progress>(&e))
            (safe ? backup_progress : progress).push_back(p->progress);
        if (const auto* c = std::get_if<event::StateChanged>(&e)) states.push_back(c->progress);
        if (std::holds_alternative<event::SourceSafeToRemove>(e)) safe = true;
    });
    ASSERT_TRUE(result.has_value()) << result.error().display();
    ASSERT_EQ(result->files_copied, 1u);
    ASSERT_EQ(result->files_skipped, 3u);
    ASSERT_TRUE(safe);

    ASSERT_FALSE(progress.empty());
    const ProgressSnapshot& last = progress.back();
    EXPECT_EQ(last.bytes_total, 6000u);
    EXPECT_EQ(last.bytes_done, last.bytes_total);
    EXPECT_EQ(last.files_total, 1u);
    EXPECT_EQ(last.files_done, 1u);
    EXPECT_EQ(last.files_to_check, 3u);
    EXPECT_EQ(last.files_checked, 3u);
    for (const ProgressSnapshot& p : progress) {
        if (p.state != SessionState::Copying && p.state != SessionState::Verifying) continue;
        EXPECT_LE(p.bytes_done, p.bytes_total);
        EXPECT_LE(p.files_done, p.files_total);
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().state, SessionState::Completed);
    EXPECT_FALSE(states.back().eta_seconds.has_value());

    // The backup takes the four verified copies: its own total, never passed.
    ASSERT_FALSE(backup_progress.empty());
    for (const ProgressSnapshot& p : backup_progress) {
        EXPECT_EQ(p.bytes_total, 3000u + 2000u + 5u + 6000u);
        EXPECT_LE(p.bytes_done, p.bytes_total);
    }
}

TEST_F(CatalogIngest, ADestinationTooSmallForTheNewFilesFailsTheRunBeforeCopying) {
    ingest_ok();
    scene.card_file("DCIM/C0003.DAT", std::string(100, 'c'));

    test::FakeFreeSpace free_space(std::optional<std::uint64_t>(101));
    auto result = ingest();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->status, RunStatus::Failed);
    EXPECT_EQ(result->files_copied, 0u);
    ASSERT_FALSE(result->failures.empty());
    // The sizes read as sizes, not as byte counts, with the share of the drive the run keeps free.
    const std::string message = "destination preflight failed: 102 bytes needed with the 2 % kept free, 101 bytes free";
    EXPECT_EQ(result->failures[0].message, message);
    EXPECT_EQ(result->failures[0].reason, FileIssueReason::DestFull);
    EXPECT_FALSE(fs::exists(copy_of("C0003.DAT")));
    ASSERT_TRUE(result->run_id.has_value());
    // No file was attempted; the run keeps why, with how many files it did not copy.
    EXPECT_EQ(run_row(*result->run_id, "status || '|' || files_failed || '|' || warnings"), "failed|0|1");
    EXPECT_EQ(run_row(*result->run_id, "warnings_json"),
              file_warnings_json(
                  {{{}, "4 file(s) not copied: " + message, FileIssueReason::DestFull, DriveRoom{102, 101, 2}}}));
}

TEST_F(CatalogIngest, AnErrorAfterTheRunIsOpenEndsTheRunAsFailed) {
    fs::create_directories(scene.catalog().parent_path());
    {
        test::CatalogRows rows(scene.catalog());
        rows.exec("CREATE TRIGGER no_files BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'injected'); END");
    }
    auto result = ingest();
    ASSERT_FALSE(result.has_value());
    const auto* detailed = result.error().as<error::CatalogDetailed>();
    ASSERT_NE(detailed, nullptr) << result.error().display();
    EXPECT_EQ(detailed->operation, "record_copied.insert_file");

    test::CatalogRows rows(scene.catalog());
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM ingest_runs"), 1);
    // The copy the catalog could not take is not counted as copied.
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM ingest_runs WHERE status = 'failed' AND finished_at IS NOT NULL "
                             "AND files_copied = 0"),
              1);
    // The run keeps why it failed, and how many of the card's three files it never copied.
    EXPECT_EQ(rows.query_int("SELECT warnings FROM ingest_runs"), 1);
    const std::string kept = rows.connection().query_text("SELECT warnings_json FROM ingest_runs").value_or("");
    EXPECT_NE(kept.find("\"reason\":\"engine_error\""), std::string::npos) << kept;
    EXPECT_NE(kept.find("3 file(s) not copied: "), std::string::npos) << kept;
    EXPECT_NE(kept.find("injected"), std::string::npos) << kept;
}

// A folder removed from the card after its scan: each of its files fails, kept one by one in the run's record (its
// count and its issues, which the exports list file by file), every one in the same words naming the folder, so the
// folder can be said once; the rest of the card is copied.
TEST_F(CatalogIngest, AFolderRemovedAfterTheScanFailsEachOfItsFilesInTheWordsOfTheFolder) {
    for (int i = 0; i < 40; ++i)
        scene.card_file("DCIM/100/F" + std::to_string(100 + i) + ".DAT", std::string(50, 'f'));
    for (int i = 0; i < 6; ++i)
        scene.card_file("DCIM/101/G" + std::to_string(100 + i) + ".DAT", std::string(50, 'g'));
    test::FaultyFileIo io;
    io.on_read(scene.source() / "DCIM/100/F100.DAT", 0,
               [&](const fs::path&) { fs::remove_all(scene.source() / "DCIM/101"); });
    const IngestResult result = ingest_ok();

    EXPECT_EQ(result.files_copied, 3u + 40u);
    EXPECT_EQ(result.files_failed, 6u);
    std::vector<FileIntegrityIssue> want;
    for (int i = 0; i < 6; ++i) {
        want.push_back(FileIntegrityIssue{"DCIM/101/G" + std::to_string(100 + i) + ".DAT",
                                          "the folder DCIM/101 was removed from the source after the scan",
                                          FileIssueReason::SourceReadError});
    }
    EXPECT_EQ(result.integrity_issues, want);
    ASSERT_TRUE(result.run_id.has_value());
    EXPECT_EQ(run_row(*result.run_id, "files_failed"), "6");
}

// A catalog a newer version wrote in a shape this one does not know refuses the run before anything is made on the
// destination: no camera or card folder stays behind empty.
TEST_F(CatalogIngest, ANewerVersionsCatalogRefusesTheRunBeforeAnyFolderIsMade) {
    fs::create_directories(scene.catalog().parent_path());
    {
        test::CatalogRows rows(scene.catalog());
        rows.exec("ALTER TABLE projects RENAME COLUMN project_path TO root_path");
        rows.exec("PRAGMA user_version = 99");
    }
    fs::create_directories(scene.dest());
    auto result = ingest();
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().display().find("written by a newer Quivane (catalog version 99)"), std::string::npos)
        << result.error().display();
    EXPECT_TRUE(fs::is_empty(scene.dest())) << fs::directory_iterator(scene.dest())->path();
}

// A catalog that is there and reads, on a drive with no room left for what the run records: the start is refused
// before the job folder is made, so no copy is placed that could not be recorded, and the words say the drive is full.
TEST_F(CatalogIngest, ACatalogOnAFullDriveRefusesTheRunBeforeAnythingIsCopied) {
    test::TestMount drive(scene.catalog().parent_path(), "size=1m");
    if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << drive.why();
    ingest_ok();
    fs::remove_all(scene.dest());
    const int filler = ::open((scene.catalog().parent_path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(filler, 0);
    const std::string chunk(4096, 'x');
    while (::write(filler, chunk.data(), chunk.size()) > 0) {
    }
    ::close(filler);

    auto result = ingest();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(is_catalog_drive_full_error(result.error())) << result.error().display();
    EXPECT_FALSE(fs::exists(scene.dest())) << "a refused start makes no job folder and places no copy";
}

// A card of many small files: their copies are recorded a batch at a time, each batch's rows written while the run
// goes on with the files after it.
class ManySmallFiles : public CatalogIngest {
protected:
    // More than one full batch, so a file past the first batch is always recorded in a later one.
    static constexpr int kFiles = static_cast<int>(CopyPacing::kMaxBatchFiles) + 100;
    static constexpr int kFailingFile = static_cast<int>(CopyPacing::kMaxBatchFiles) + 44;
    ManySmallFiles() {
        for (int i = 0; i < kFiles; ++i)
            scene.card_file(name_of(i), "file " + std::to_string(i) + std::string(100, 'x'));
    }
    static std::string name_of(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "DCIM/F%04d.DAT", i);
        return name;
    }
    // The files rows committed so far, as a reader of the catalog sees them.
    std::int64_t committed_files() const {
        auto db = open_catalog_connection_read_only(scene.catalog());
        EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().display());
        if (!db) return -1;
        auto count = db->query_int64("SELECT count(*) FROM files");
        EXPECT_TRUE(count.has_value()) << (count ? "" : count.error().message);
        return count.value_or(-1);
    }
};

// A file counted as copied has its row committed by then: counts and events never run ahead of the catalog.
TEST_F(ManySmallFiles, EveryCopyCountedIsRecordedWhenItIsCounted) {
    std::uint64_t counted = 0;
    std::int64_t behind = 0;  // the most a count ran ahead of the committed rows
    const EventSink sink = [&](const EngineEvent& e) {
        const ProgressSnapshot* progress = nullptr;
        if (const auto* p = std::get_if<event::Progress>(&e)) progress = &p->progress;
        if (const auto* s = std::get_if<event::StateChanged>(&e)) progress = &s->progress;
        if (progress == nullptr || progress->files_done == counted) return;
        counted = progress->files_done;
        behind = std::max(behind, static_cast<std::int64_t>(counted) - committed_files());
    };
    auto result = ingest_with_events(scene.source(), scene.dest(), options(), std::nullopt, sink);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const std::uint64_t card_files = kFiles + 3;  // with the scene's own three
    EXPECT_EQ(result->files_copied, card_files);
    EXPECT_EQ(counted, card_files);
    EXPECT_EQ(behind, 0);
    EXPECT_EQ(committed_files(), static_cast<std::int64_t>(card_files));
}

// A batch whose record fails ends the run with the catalog's error. The batches before it stay recorded and
// counted, nothing of its own or after it is, and the run's row says so.
TEST_F(ManySmallFiles, ARecordThatFailsAfterEarlierBatchesEndsTheRunWithTheirCopiesCounted) {
    fs::create_directories(scene.catalog().parent_path());
    {
        test::CatalogRows rows(scene.catalog());
        rows.exec("CREATE TRIGGER no_failing BEFORE INSERT ON files WHEN NEW.src_rel_path = '" + name_of(kFailingFile) +
                  "' BEGIN SELECT RAISE(ABORT, 'injected'); END");
    }
    auto result = ingest();
    ASSERT_FALSE(result.has_value()) << result->files_copied;
    const auto* detailed = result.error().as<error::CatalogDetailed>();
    ASSERT_NE(detailed, nullptr) << result.error().display();
    EXPECT_EQ(detailed->operation, "record_copied.insert_file") << result.error().display();

    // The rows are the card's first files, in its order, up to a batch before the one that failed.
    test::CatalogRows rows(scene.catalog());
    std::vector<std::string> recorded;
    auto stmt = rows.connection().prepare("SELECT src_rel_path FROM files ORDER BY src_rel_path");
    ASSERT_TRUE(stmt.has_value());
    while (stmt->step().value_or(false))
        recorded.push_back(stmt->column_text(0));
    std::vector<std::string> card_order = {"DCIM/C0001.DAT", "DCIM/C0002.DAT"};
    for (int i = 0; i < kFiles; ++i)
        card_order.push_back(name_of(i));
    // Every file before the one whose record fails may have been recorded: a batch may end just before it.
    ASSERT_GT(recorded.size(), 2u);
    ASSERT_LE(recorded.size(), static_cast<std::size_t>(kFailingFile) + 2);
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), card_order.begin())) << recorded.size();
    EXPECT_EQ(rows.query_int("SELECT files_copied FROM ingest_runs"), static_cast<std::int64_t>(recorded.size()));
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM ingest_runs WHERE status = 'failed'"), 1);
}

}  // namespace
}  // namespace quivane
