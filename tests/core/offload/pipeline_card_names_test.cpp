// Card file names no text format carries as they are, names that look like the engine's own temporary files, and
// names that differ only in letter case on a drive that folds case: each is copied with its exact bytes, never lost,
// and never makes a hash list, the catalog or the run fail.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/asc_mhl/previous.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/text.hpp"
#include "core/catalog/report.hpp"
#include "core/ingest/copy.hpp"
#include "core/offload/preview.hpp"
#include "tests/support/dit_mode.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/waiting_pipe.hpp"
#include "tests/support/xml_schema.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;

// A Latin-1 name as a card written by another system carries it (not UTF-8), and a name holding a control character.
const fs::path kLatin1Name = "caf\xE9.DAT";
const fs::path kControlName = "bell\x07.DAT";

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().native());
    return names;
}

class CardNames : public ::testing::Test {
protected:
    IngestResult ingest(bool dit_mode, std::vector<FileWarning>* emitted = nullptr) const {
        IngestOptions o = scene.ingest_options();
        test::use_dit_mode(o, dit_mode);
        auto result =
            ingest_with_events(scene.source(), scene.dest(), o, std::nullopt, test::warning_collector(emitted));
        EXPECT_TRUE(result.has_value()) << result.error().display();
        return result.value_or(IngestResult{});
    }
    fs::path copy_of(const fs::path& rel) const { return scene.dest() / "A-Cam" / "A001" / rel; }

    void hostile_card() const {
        scene.card_file("GOOD.DAT", "good");
        scene.card_file(kLatin1Name, "latin-1 name");
        scene.card_file(kControlName, "bell name");
    }
    // Every file of hostile_card() copied with its exact name and bytes, and one warning for each odd name.
    void expect_hostile_card_copied(const IngestResult& result, const std::vector<FileWarning>& emitted) const {
        EXPECT_EQ(result.files_copied, 3u);
        EXPECT_EQ(result.files_failed, 0u);
        EXPECT_TRUE(result.source_safe_to_remove);
        EXPECT_EQ(result.status, RunStatus::CompletedWithWarnings);
        EXPECT_EQ(test::read_file(copy_of("GOOD.DAT")), "good");
        EXPECT_EQ(test::read_file(copy_of(kLatin1Name)), "latin-1 name");
        EXPECT_EQ(test::read_file(copy_of(kControlName)), "bell name");
        ASSERT_EQ(result.warnings.size(), 2u);
        EXPECT_EQ(emitted, result.warnings);
        EXPECT_EQ(result.warnings[0].path, kControlName);  // card order: raw bytes
        EXPECT_EQ(result.warnings[1].path, kLatin1Name);
        for (const FileWarning& w : result.warnings)
            EXPECT_EQ(w.reason, FileIssueReason::NameEscaped);
        EXPECT_NE(result.warnings[1].message.find("\"caf\\xe9.DAT\""), std::string::npos) << result.warnings[1].message;
    }

    test::CardScene scene;
};

TEST_F(CardNames, NamesThatAreNotPlainTextAreCopiedListedEscapedAndFoundAgain) {
    hostile_card();
    std::vector<FileWarning> emitted;
    const IngestResult first = ingest(false, &emitted);
    expect_hostile_card_copied(first, emitted);

    // The classic list is well-formed XML and names both files in the escaped form.
    const auto lists = test::files_with_extension(scene.dest() / ".quivane" / "mhl", ".mhl");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(test::xml_well_formed(lists[0]));
    const std::string list = test::read_file(lists[0]);
    EXPECT_NE(list.find("<file>A-Cam/A001/caf\\xe9.DAT</file>"), std::string::npos) << list;
    EXPECT_NE(list.find("<file>A-Cam/A001/bell\\x07.DAT</file>"), std::string::npos) << list;

    // The run's report data is JSON holding the same escaped names, its warnings included.
    ASSERT_TRUE(first.run_id.has_value());
    auto report = report_data_for_run(scene.catalog(), *first.run_id);
    ASSERT_TRUE(report.has_value()) << report.error().display();
    const auto document = nlohmann::json::parse(*report);
    std::set<std::string> rel_paths;
    for (const auto& file : document["files"])
        rel_paths.insert(file["relPath"].get<std::string>());
    EXPECT_EQ(rel_paths, (std::set<std::string>{"GOOD.DAT", "bell\\x07.DAT", "caf\\xe9.DAT"}));
    std::set<std::string> warned;
    for (const auto& w : document["run"]["warningDetails"])
        warned.insert(w["relPath"].get<std::string>());
    EXPECT_EQ(warned, (std::set<std::string>{"bell\\x07.DAT", "caf\\xe9.DAT"}));

    // The card returns: the catalog finds every file again by its exact name, so nothing is copied twice.
    std::vector<FileWarning> again_emitted;
    const IngestResult again = ingest(false, &again_emitted);
    EXPECT_EQ(again.files_copied, 0u);
    EXPECT_EQ(again.files_skipped, 3u);
    EXPECT_EQ(again.status, RunStatus::Completed);
    EXPECT_TRUE(again_emitted.empty());
}

TEST_F(CardNames, DitModeListsThemEscapedInAGenerationTheSchemaAccepts) {
    hostile_card();
    std::vector<FileWarning> emitted;
    const IngestResult result = ingest(true, &emitted);
    expect_hostile_card_copied(result, emitted);

    const fs::path folder = copy_of("ascmhl");
    const auto generations = test::files_with_extension(folder, ".mhl");
    ASSERT_EQ(generations.size(), 1u);
    EXPECT_TRUE(test::asc_mhl_schema_valid(generations[0]));
    EXPECT_TRUE(test::asc_mhl_schema_valid(folder / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
    const std::string text = test::read_file(generations[0]);
    EXPECT_NE(text.find(">caf\\xe9.DAT</path>"), std::string::npos) << text;
    EXPECT_NE(text.find(">bell\\x07.DAT</path>"), std::string::npos) << text;
}

// Names XML holds (tab, line feed, carriage return, DEL, a C1 control) and names it cannot (U+FFFE, a byte that is
// not UTF-8), beside names that spell the escaped form of another one literally (in lower-case hexadecimal, as the
// escapes are written, and in upper-case).
struct ListedName {
    std::string raw;
    bool listed_as_is;  // the list holds the name itself
};
const std::vector<ListedName> kListedNames = {
    {"nonchar\xEF\xBF\xBE.DAT", false},
    {"tab\t.DAT", true},
    {"lf\n.DAT", true},
    {"cr\r.DAT", true},
    {"del\x7F.DAT", true},
    {"nel\xC2\x85.DAT", true},
    {"caf\xE9.DAT", false},
    {"caf\\xe9.DAT", true},
    {"caf\\xE9.DAT", true},
};

// The listed paths of a classic list (<file>) or an ASC MHL generation (<path> of each <hash>), as an XML reader
// gives them back, each with its hash.
std::vector<std::pair<std::string, std::string>> listed_entries(const std::string& text, bool asc_mhl) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t at = text.find("<hash>"); at != std::string::npos; at = text.find("<hash>", at + 1)) {
        const std::size_t end = text.find("</hash>", at);
        const std::string body = text.substr(at, end - at);
        const std::string path_open = asc_mhl ? "<path" : "<file>";
        const std::size_t p = body.find('>', body.find(path_open)) + 1;
        const std::size_t pe = body.find(asc_mhl ? "</path>" : "</file>", p);
        const auto decoded = asc_mhl::manifest::decode_xml_entities(body.substr(p, pe - p));
        EXPECT_TRUE(decoded.has_value()) << body;
        const std::string path = decoded.value_or(std::string());
        const std::string hash_open = asc_mhl ? "<xxh64" : "<xxhash64be>";
        const std::size_t h = body.find('>', body.find(hash_open)) + 1;
        out.emplace_back(path, body.substr(h, 16));
    }
    return out;
}

TEST_F(CardNames, EveryNameIsListedOnceInTheFormXmlHoldsAndLeadsBackToItsFile) {
    for (const bool dit : {false, true}) {
        SCOPED_TRACE(dit ? "ASC MHL" : "classic MHL");
        test::CardScene card;
        for (const ListedName& name : kListedNames)
            card.card_file(name.raw, "bytes of " + name.raw);
        IngestOptions o = card.ingest_options();
        test::use_dit_mode(o, dit);
        const auto result = ingest_with_events(card.source(), card.dest(), o, std::nullopt, {});
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->files_copied, kListedNames.size());
        EXPECT_TRUE(result->source_safe_to_remove);
        // One warning of its own for each name a report shows escaped, and none for a hash list.
        const auto shown_escaped =
            std::ranges::count_if(kListedNames, [](const ListedName& name) { return name_needs_escaping(name.raw); });
        ASSERT_EQ(result->warnings.size(), static_cast<std::size_t>(shown_escaped));
        for (const FileWarning& w : result->warnings)
            EXPECT_EQ(w.reason, FileIssueReason::NameEscaped) << w.message;

        const fs::path card_folder = card.dest() / "A-Cam" / "A001";
        fs::path list;
        if (dit) {
            const auto generations = test::files_with_extension(card_folder / "ascmhl", ".mhl");
            ASSERT_EQ(generations.size(), 1u);
            list = generations[0];
            EXPECT_TRUE(test::asc_mhl_schema_valid(list));
            EXPECT_TRUE(test::asc_mhl_schema_valid(card_folder / "ascmhl" / "ascmhl_chain.xml", "ASCMHLDirectory.xsd"));
        } else {
            const auto lists = test::files_with_extension(card.dest() / ".quivane" / "mhl", ".mhl");
            ASSERT_EQ(lists.size(), 1u);
            list = lists[0];
            EXPECT_TRUE(test::xml_well_formed(list));
        }

        // A reader that takes each listed path literally, as XML gives it back, finds no file with other bytes than
        // listed: a path that names a file is that file, with its hash. A path that names none is an escaped name,
        // whose escapes undone give the file. No path is listed twice, no file is listed twice, and names XML holds
        // are listed as they are.
        const auto entries = listed_entries(test::read_file(list), dit);
        ASSERT_EQ(entries.size(), kListedNames.size());
        std::set<std::string> paths;
        std::set<std::string> files;
        const fs::path base = dit ? card_folder : card.dest();
        for (const auto& [listed, hash] : entries) {
            EXPECT_TRUE(paths.insert(listed).second) << "listed twice: " << listed;
            const bool literal = fs::exists(fs::symlink_status(base / listed));
            const std::string file = literal ? listed : name_bytes_from_escaped_text(listed);
            EXPECT_TRUE(files.insert(file).second) << "one file twice: " << listed;
            auto digest = hash_file_xxh64(base / file);
            ASSERT_TRUE(digest.has_value()) << "no file for the listed path " << listed;
            EXPECT_EQ(xxh64_hex(*digest), hash) << (literal ? "mismatch, read literally: " : "") << listed;
        }
        for (const ListedName& name : kListedNames) {
            const std::string prefix = dit ? "" : "A-Cam/A001/";
            if (name.listed_as_is) {
                EXPECT_TRUE(paths.contains(prefix + name.raw)) << escaped_name_text(name.raw);
            }
        }
    }
}

// A sound recorder's take hidden by a leading dot, and one in a hidden folder, stay on the card with one warning that
// counts and names them; a system's own entries (a trash folder, resource forks, this application's marker) stay
// behind silently. The plan counts them too.
TEST_F(CardNames, HiddenFilesAreLeftWithOneWarningAndSystemEntriesSilently) {
    scene.card_file("ZOOM/TAKE01.WAV", "take one");
    scene.card_file("ZOOM/.TAKE02.WAV", "take two");
    scene.card_file("ZOOM/.rec/TAKE03.WAV", "take three");
    scene.card_file(".Trashes/501/OLD.WAV", "deleted");
    scene.card_file("._TAKE01.WAV", "resource fork");
    scene.card_file(".Trash-1000/files/GONE.WAV", "deleted");
    scene.card_file(".Spotlight-V100/Store-V2/index", "index");
    scene.card_file(".quivane-card-marker", "project_id=x\nmarker_uuid=y\n");

    IngestOptions o = scene.ingest_options();
    auto plan = preview_ingest_plan(scene.source(), scene.dest(), o);
    ASSERT_TRUE(plan.has_value()) << plan.error().display();
    EXPECT_EQ(plan->files_hidden, 2u);
    EXPECT_EQ(plan->files_new, 1u);

    std::vector<FileWarning> emitted;
    const IngestResult result = ingest(false, &emitted);
    EXPECT_EQ(result.files_copied, 1u);
    EXPECT_EQ(result.files_scanned, 1u);
    EXPECT_EQ(result.status, RunStatus::CompletedWithWarnings);
    ASSERT_EQ(result.warnings.size(), 1u);
    const FileWarning& hidden = result.warnings[0];
    EXPECT_EQ(hidden.reason, FileIssueReason::SkippedHidden);
    EXPECT_EQ(hidden.path, "ZOOM/.TAKE02.WAV");
    EXPECT_NE(hidden.message.find("2 hidden files"), std::string::npos) << hidden.message;
    EXPECT_NE(hidden.message.find("ZOOM/.TAKE02.WAV"), std::string::npos) << hidden.message;
    EXPECT_NE(hidden.message.find("ZOOM/.rec/TAKE03.WAV"), std::string::npos) << hidden.message;
    for (const char* system : {"Trashes", "OLD.WAV", "._TAKE01", "Trash-1000", "Spotlight", "marker"}) {
        EXPECT_EQ(hidden.message.find(system), std::string::npos) << system;
    }
    EXPECT_EQ(emitted, result.warnings);
    EXPECT_FALSE(fs::exists(copy_of(".TAKE02.WAV")));
}

TEST_F(CardNames, ACardFileNamedLikeATemporaryFileSurvivesTheNextRuns) {
    scene.card_file("X.DAT", "clip");
    scene.card_file("X.DAT.qvpart", "card bytes");
    EXPECT_EQ(ingest(false).files_copied, 2u);
    EXPECT_EQ(test::read_file(copy_of("X.DAT.qvpart")), "card bytes");

    // A real leftover of an interrupted copy lies beside it; the next run brings a new file.
    test::write_file(copy_of("Y.DAT.qvpart"), "half a copy");
    scene.card_file("Z.DAT", "new");
    const IngestResult second = ingest(false);
    EXPECT_EQ(second.files_copied, 1u);
    EXPECT_EQ(second.orphan_partials_removed, 1u);
    EXPECT_FALSE(fs::exists(copy_of("Y.DAT.qvpart")));
    EXPECT_EQ(test::read_file(copy_of("X.DAT.qvpart")), "card bytes");

    // Once the card no longer holds the file, the catalog's record of its copy still keeps it.
    fs::remove(scene.source() / "X.DAT.qvpart");
    scene.card_file("W.DAT", "another");
    const IngestResult third = ingest(false);
    EXPECT_EQ(third.orphan_partials_removed, 0u);
    EXPECT_EQ(test::read_file(copy_of("X.DAT.qvpart")), "card bytes");
}

// A pipe where a copy should be holds no copy: where a new copy goes it is a name taken (the copy goes beside it),
// and where the catalog recorded a copy it is a copy gone, copied again, even for an empty file whose size a pipe
// shows too.
TEST_F(CardNames, APipeWhereACopyShouldBeIsNeverTakenForOne) {
    scene.card_file("EMPTY.DAT", "");
    scene.card_file("NEW.DAT", "new bytes");
    ASSERT_EQ(ingest(false).files_copied, 2u);
    fs::remove(copy_of("EMPTY.DAT"));
    ASSERT_TRUE(test::make_pipe(copy_of("EMPTY.DAT")));
    scene.card_file("LATER.DAT", "later bytes");
    ASSERT_TRUE(test::make_pipe(copy_of("LATER.DAT")));

    std::vector<FileWarning> emitted;
    const IngestResult again = ingest(false, &emitted);
    EXPECT_EQ(again.files_copied, 2u);  // the empty file again, and the new one beside the pipe
    EXPECT_EQ(again.files_failed, 0u);
    EXPECT_TRUE(again.source_safe_to_remove);
    std::set<FileIssueReason> reasons;
    for (const FileWarning& w : emitted)
        reasons.insert(w.reason);
    EXPECT_TRUE(reasons.contains(FileIssueReason::DestMissingRecopied));
    EXPECT_TRUE(reasons.contains(FileIssueReason::NameCollisionResolved));
    for (const char* pipe : {"EMPTY.DAT", "LATER.DAT"})
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(copy_of(pipe))));
    std::size_t later_copies = 0;
    for (const std::string& name : names_in(copy_of(""))) {
        if (name.starts_with("LATER_")) {
            ++later_copies;
            EXPECT_EQ(test::read_file(copy_of(name)), "later bytes");
        }
    }
    EXPECT_EQ(later_copies, 1u);
}

// The card holds "A.DAT" and "a.dat"; on a drive that folds case they are one name. Both arrive: the first under
// its name, the second beside it under a collision name, and no file fails.
void expect_case_twins_kept(const IngestResult& result, const std::vector<FileWarning>& emitted,
                            const fs::path& folder) {
    EXPECT_EQ(result.files_copied, 2u);
    EXPECT_EQ(result.files_failed, 0u) << (result.failures.empty() ? "" : result.failures[0].message);
    EXPECT_TRUE(result.source_safe_to_remove);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].reason, FileIssueReason::NameCollisionResolved);
    EXPECT_EQ(emitted[0].path, "a.dat");
    const std::set<std::string> names = names_in(folder);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(test::read_file(folder / "A.DAT"), "upper case name");
    const std::string twin = *std::ranges::find_if(names, [](const std::string& n) { return n != "A.DAT"; });
    EXPECT_TRUE(twin.starts_with("a_") && twin.ends_with(".dat")) << twin;
    EXPECT_EQ(test::read_file(folder / twin), "lower");
}

// A name someone else takes on the drive while the run is under way, after the run first looked in its folder and
// before that file's turn: what lies there is left as it is, and that card file fails saying so, unrecorded and in
// no hash list; the other files arrive. With and without a catalog.
TEST_F(CardNames, ANameSomeoneElseTakesDuringTheRunIsLeftAsItIsAndItsFileFailsSayingSo) {
    constexpr int kFiles = 60;
    for (const bool catalogued : {true, false}) {
        SCOPED_TRACE(catalogued ? "catalogued" : "without a catalog");
        test::CardScene card;
        for (int i = 0; i < kFiles; ++i) {
            card.card_file("F" + std::to_string(100 + i) + ".DAT", "card file " + std::to_string(i));
        }
        IngestOptions options = card.ingest_options();
        fs::path folder = card.dest() / "A-Cam" / "A001";
        if (!catalogued) {
            options.catalog.reset();
            options.include_cam_folder = false;
            options.include_card_folder = false;
            folder = card.dest();
        }
        const fs::path taken = folder / "F150.DAT";
        // Once the first file is being written, planning has looked in the folder; the last files are planned later.
        bool made = false;
        test::FaultyFileIo io;
        io.on_first_write(folder / "F100.DAT.qvpart", [&](const fs::path&) {
            test::write_file(taken, "someone else's file");
            made = true;
        });
        auto ran = ingest_with_events(card.source(), card.dest(), options, std::nullopt, {});
        ASSERT_TRUE(ran.has_value()) << ran.error().display();
        const IngestResult& result = *ran;
        ASSERT_TRUE(made);
        EXPECT_EQ(result.files_copied, static_cast<std::size_t>(kFiles - 1));
        EXPECT_EQ(result.files_failed, 1u);
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].path, "F150.DAT");
        EXPECT_EQ(result.failures[0].reason, FileIssueReason::DestWriteError);
        EXPECT_TRUE(result.failures[0].message.starts_with("another file took this name on the drive"))
            << result.failures[0].message;
        EXPECT_FALSE(result.source_safe_to_remove);
        EXPECT_EQ(test::read_file(taken), "someone else's file");
        EXPECT_EQ(names_in(folder).size(), static_cast<std::size_t>(kFiles));
        EXPECT_EQ(test::read_file(folder / "F151.DAT"), "card file 51");
        if (catalogued) {
            const auto recorded = test::expect_recorded_copies_proven(card.catalog(), card.dest());
            EXPECT_EQ(recorded.size(), static_cast<std::size_t>(kFiles - 1));
            EXPECT_FALSE(recorded.contains("F150.DAT"));
        }
        for (const fs::path& list : test::files_with_extension(card.dest() / ".quivane" / "mhl", ".mhl")) {
            EXPECT_EQ(test::read_file(list).find("F150.DAT"), std::string::npos) << list;
        }
    }
}

TEST_F(CardNames, CaseTwinsOnADriveThatFoldsCaseBothArrive) {
    scene.card_file("A.DAT", "upper case name");
    scene.card_file("a.dat", "lower");
    fs::create_directories(scene.dest());
    test::FaultyFileIo io;
    io.fold_case(scene.dest());
    std::vector<FileWarning> emitted;
    const IngestResult result = ingest(false, &emitted);
    expect_case_twins_kept(result, emitted, copy_of(""));
}

TEST_F(CardNames, CaseTwinsOnARealExfatDriveBothArrive) {
    scene.card_file("A.DAT", "upper case name");
    scene.card_file("a.dat", "lower");
    test::LoopDrive drive(scene.root() / "exfat.img", scene.dest(), 32, test::LoopDrive::Format::Exfat);
    if (!drive.mounted()) GTEST_SKIP() << "no exFAT drive here: " << drive.why();
    std::vector<FileWarning> emitted;
    const IngestResult result = ingest(false, &emitted);
    expect_case_twins_kept(result, emitted, copy_of(""));
}

// Case twins whose names already take 250 of a name's 255 bytes: the second one's collision name gives up part of
// its stem, keeps its suffix and extension, and fits.
void expect_long_case_twins_kept(const IngestResult& result, const fs::path& folder, const std::string& upper,
                                 const std::string& lower) {
    EXPECT_EQ(result.files_copied, 2u);
    EXPECT_EQ(result.files_failed, 0u) << (result.failures.empty() ? "" : result.failures[0].message);
    EXPECT_TRUE(result.source_safe_to_remove);
    const std::set<std::string> names = names_in(folder);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(test::read_file(folder / upper), "upper case name");
    const std::string twin = *std::ranges::find_if(names, [&](const std::string& n) { return n != upper; });
    EXPECT_LE(twin.size(), 255u);
    EXPECT_TRUE(twin.starts_with(lower.substr(0, 200)) && twin.ends_with(".dat")) << twin;
    EXPECT_EQ(test::read_file(folder / twin), "lower");
}

TEST_F(CardNames, CaseTwinsOf250BytesBothArriveWithNamesThatFit) {
    const std::string upper = std::string(246, 'A') + ".DAT";
    const std::string lower = std::string(246, 'a') + ".dat";
    scene.card_file(upper, "upper case name");
    scene.card_file(lower, "lower");
    fs::create_directories(scene.dest());
    {
        test::FaultyFileIo io;
        io.fold_case(scene.dest());
        expect_long_case_twins_kept(ingest(false), copy_of(""), upper, lower);
    }
    // The same on a real drive that folds case, where the system allows one.
    test::CardScene card;
    card.card_file(upper, "upper case name");
    card.card_file(lower, "lower");
    test::LoopDrive drive(card.root() / "exfat.img", card.dest(), 32, test::LoopDrive::Format::Exfat);
    if (!drive.mounted()) GTEST_SKIP() << "no exFAT drive here: " << drive.why();
    const auto result = ingest_with_events(card.source(), card.dest(), card.ingest_options(), std::nullopt, {});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    expect_long_case_twins_kept(*result, card.dest() / "A-Cam" / "A001", upper, lower);
}

// Names no UTF-16 drive can hold: an encoded surrogate and an overlong "/". exFAT's driver takes them and then
// cannot list the folder (it stops answering). Each fails alone, before anything of it is made; the other files of
// the card are copied and proven, on the destination and on its backup, and both drives still list their folders.
const fs::path kSurrogateName = "SURR\xED\xA0\x80.DAT";
const fs::path kOverlongName = "SLASH\xC0\xAF.DAT";

void expect_refused_alone(const IngestResult& result, const std::vector<FileFailure>& failures) {
    ASSERT_EQ(failures.size(), 2u);
    std::set<fs::path> failed;
    for (const FileFailure& f : failures) {
        failed.insert(f.path);
        EXPECT_EQ(f.reason, FileIssueReason::NameNotAllowed) << f.message;
        EXPECT_NE(f.message.find("name not allowed on this drive (it is not valid UTF-8)"), std::string::npos)
            << f.message;
    }
    EXPECT_EQ(failed, (std::set<fs::path>{kSurrogateName, kOverlongName}));
    EXPECT_EQ(result.status, RunStatus::Failed);
    EXPECT_FALSE(result.source_safe_to_remove);
}

TEST_F(CardNames, NamesThatAreNotUtf8FailAloneOnAnExfatDriveThatStillListsItsFolders) {
    scene.card_file("GOOD.DAT", "good");
    scene.card_file("DCIM/NEXT.DAT", "next");
    scene.card_file(kSurrogateName, "surrogate");
    scene.card_file(kOverlongName, "overlong");
    test::LoopDrive drive(scene.root() / "exfat.img", scene.dest(), 32, test::LoopDrive::Format::Exfat);
    if (!drive.mounted()) GTEST_SKIP() << "no exFAT drive here: " << drive.why();
    ASSERT_EQ(platform::name_rules_of(scene.dest()), (platform::NameRules{true, true, true}));

    const IngestResult result = ingest(false);
    EXPECT_EQ(result.files_copied, 2u);
    expect_refused_alone(result, result.failures);
    EXPECT_EQ(names_in(copy_of("")), (std::set<std::string>{"GOOD.DAT", "NEXT.DAT"}));
    EXPECT_EQ(test::read_file(copy_of("GOOD.DAT")), "good");
    EXPECT_EQ(test::read_file(copy_of("NEXT.DAT")), "next");
    // The drive still answers: its hash list is there and names the two copies.
    const auto lists = test::files_with_extension(scene.dest() / ".quivane" / "mhl", ".mhl");
    ASSERT_EQ(lists.size(), 1u);
    const std::string list = test::read_file(lists[0]);
    EXPECT_NE(list.find("A-Cam/A001/GOOD.DAT"), std::string::npos) << list;
    EXPECT_EQ(list.find("SURR"), std::string::npos) << list;
}

// Names that fold to one on a drive that folds letter case, beyond ASCII: "É"/"é", the three sigmas (σ and ς both
// upper-case to Σ), the three titlecase digraphs, as file names and as folder names, each set on a card of its own.
// exFAT's driver loses a file when two of them are made at the same moment; here each one arrives with its own
// bytes under a name of its own, and the list names each copy.
TEST_F(CardNames, NamesThatFoldToOneOnARealExfatDriveAreAllCopiedAndProven) {
    const std::vector<std::vector<std::string>> sets = {
        {"DCIM/\xC3\x89.JPG", "DCIM/\xC3\xA9.JPG"},                                   // É é
        {"DCIM/\xCE\xA3IGMA.JPG", "DCIM/\xCF\x83igma.JPG", "DCIM/\xCF\x82igma.JPG"},  // Σ σ ς
        {"DCIM/\xC7\x84.JPG", "DCIM/\xC7\x85.JPG", "DCIM/\xC7\x86.JPG"},              // Ǆ ǅ ǆ
        {"\xC3\x89/1.JPG", "\xC3\xA9/2.JPG", "\xC3\xA9/1.JPG"},                       // folders É é
        {"\xCE\xA3IGMA/1.JPG", "\xCF\x83igma/2.JPG", "\xCF\x82igma/3.JPG"},           // folders Σ σ ς
    };
    for (const auto& twins : sets) {
        SCOPED_TRACE(twins.front());
        test::CardScene card;
        std::map<std::string, std::string> bytes_of;
        for (const std::string& name : twins) {
            bytes_of[name] = "bytes of " + name;
            card.card_file(name, bytes_of[name]);
        }
        test::LoopDrive drive(card.root() / "exfat.img", card.dest(), 32, test::LoopDrive::Format::Exfat);
        if (!drive.mounted()) GTEST_SKIP() << "no exFAT drive here: " << drive.why();
        IngestOptions options = card.ingest_options();
        test::use_dit_mode(options);  // the card's own folders are kept
        auto ran = ingest_with_events(card.source(), card.dest(), options, std::nullopt, {});
        ASSERT_TRUE(ran.has_value()) << ran.error().display();
        const IngestResult& result = *ran;
        EXPECT_EQ(result.files_copied, twins.size());
        EXPECT_EQ(result.files_failed, 0u) << (result.failures.empty() ? "" : result.failures[0].message);
        EXPECT_TRUE(result.source_safe_to_remove);

        // Each card file's recorded copy holds its own bytes.
        ASSERT_TRUE(result.run_id.has_value());
        auto report = report_data_for_run(card.catalog(), *result.run_id);
        ASSERT_TRUE(report.has_value()) << report.error().display();
        std::set<std::string> copies;
        const auto document = nlohmann::json::parse(*report);
        for (const auto& file : document["files"]) {
            const std::string card_name = file["relPath"];
            ASSERT_EQ(file["destinations"].size(), 1u) << card_name;
            const std::string copy = file["destinations"][0]["destRelPath"];
            EXPECT_TRUE(copies.insert(copy).second) << "two files in one copy: " << copy;
            EXPECT_EQ(test::read_file(card.dest() / copy), bytes_of[card_name]) << card_name << " at " << copy;
        }
        EXPECT_EQ(copies.size(), twins.size());
        // The generation names every copy, each with its own checksum, read where its name leads.
        const fs::path card_folder = card.dest() / "A-Cam" / "A001";
        const auto generations = test::files_with_extension(card_folder / "ascmhl", ".mhl");
        ASSERT_EQ(generations.size(), 1u);
        const auto entries = listed_entries(test::read_file(generations[0]), true);
        EXPECT_EQ(entries.size(), twins.size());
        for (const auto& [listed, hash] : entries) {
            auto digest = hash_file_xxh64(card_folder / listed);
            ASSERT_TRUE(digest.has_value()) << listed;
            EXPECT_EQ(xxh64_hex(*digest), hash) << listed;
        }
    }
}

}  // namespace
}  // namespace quivane
