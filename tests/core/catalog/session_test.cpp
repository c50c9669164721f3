/*
 * Tests CatalogDb sessions: how opening one records or reuses the project, camera, card, run and
 * primary destination rows, and how finish_run writes a run's outcome. They also cover how a
 * stored card is matched against the evidence a card brings. Most tests build a CardScene, open
 * sessions through it and then read the catalog through Peek, a separate unpooled connection,
 * because the session holds the pooled connection of the thread. match_card_evidence and
 * card_identity_method are tested from tables of cases, without a catalog. The failure tests
 * install triggers that abort inserts or updates, to show which writes roll back together, which
 * stay committed and how a run ends up marked failed.
 */
#include "core/catalog/session.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/run_id.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/catalog_rows.hpp"

namespace quivane {
namespace {

using test::CardScene;
// A connection of the test's own, outside the pool: the session under test holds the pooled one of this thread.
class Peek {
public:
    // If the open fails, the test is marked failed but construction goes on, and conn_ keeps its
    // default-constructed state.
    explicit Peek(const std::filesystem::path& path) {
        auto conn = open_catalog_connection_unpooled(path);
        EXPECT_TRUE(conn.has_value());
        if (conn) conn_ = std::move(*conn);
    }
    sqlite::Connection& connection() { return conn_; }
    // An ASSERT inside a void member ends only this call, not the whole test; the SQL text is
    // printed on failure.
    void exec(const std::string& sql) { ASSERT_TRUE(conn_.execute(sql)) << sql; }
    // A failed query gives -1, so it cannot be mistaken for a count of zero or more.
    std::int64_t query_int(const std::string& sql) { return conn_.query_int64(sql).value_or(-1); }

private:
    sqlite::Connection conn_;
};

// Returns one text cell. "<no row>" covers a failed prepare, bind or step as well as an empty
// result, and "<null>" marks SQL NULL, so both can be told apart from empty text.
std::string text_of(Peek& rows, const std::string& sql, std::initializer_list<sqlite::Param> params = {}) {
    auto stmt = rows.connection().prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    if (!stmt || !stmt->bind(params) || !stmt->step().value_or(false)) return "<no row>";
    return stmt->column_is_null(0) ? "<null>" : stmt->column_text(0);
}

// Parses the digits after the last '-', so "run-12-345-7" gives 7.
std::uint64_t run_counter(const std::string& run_id) { return std::stoull(run_id.substr(run_id.rfind('-') + 1)); }

TEST(CatalogSession, FirstOpenRecordsProjectCameraCardRunAndPrimaryDestinationThenFinishes) {
    CardScene scene;
    scene.card_file("DCIM/A001.MOV", "clip");
    CatalogDb db = scene.open();
    const std::string root_text = std::filesystem::weakly_canonical(scene.dest()).string();

    // The project id is the canonical destination path, which is also stored below as
    // project_path.
    EXPECT_EQ(db.project_id, root_text);
    EXPECT_EQ(db.cam_id, "cam-1");
    EXPECT_EQ(db.card_id, "card-1");
    // Three numeric parts follow "run-"; the last one is the counter that run_counter reads.
    EXPECT_TRUE(std::regex_match(db.run_id, std::regex("run-[0-9]+-[0-9]+-[0-9]+")));
    // The destination id ends in sixteen lowercase hex digits.
    EXPECT_TRUE(std::regex_match(db.primary_destination_id, std::regex("tier0-local-folder-[0-9a-f]{16}")));

    Peek rows(scene.catalog());
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM projects"), 1);
    // The fields are joined with '|' so one comparison checks the whole row; settings_json starts
    // as '{}'.
    EXPECT_EQ(text_of(rows, "SELECT id || '|' || project_path || '|' || name || '|' || settings_json FROM projects"),
              root_text + "|" + root_text + "|Feature|{}");
    EXPECT_EQ(text_of(rows, "SELECT id || '|' || name FROM cams"), "cam-1|A-Cam");
    EXPECT_EQ(text_of(rows, "SELECT id || '|' || cam_id || '|' || card_subfolder || '|' || identity_method FROM cards"),
              "card-1|cam-1|A001|volume_uuid");
    // The card has no marker recorded at first open.
    EXPECT_EQ(text_of(rows, "SELECT marker_uuid FROM cards"), "<null>");
    EXPECT_EQ(text_of(rows,
                      "SELECT status || '|' || files_copied || '|' || bytes_copied || '|' || log_path || '|' || "
                      "integrity_issues_json FROM ingest_runs WHERE id = ?1",
                      {db.run_id}),
              "running|0|0||[]");
    EXPECT_EQ(text_of(rows, "SELECT finished_at FROM ingest_runs"), "<null>");
    // The run's started_at equals the card's first_seen.
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM ingest_runs r JOIN cards c ON r.started_at = c.first_seen"), 1);
    EXPECT_EQ(text_of(rows,
                      "SELECT id || '|' || type || '|' || tier || '|' || display_name || '|' || root_path "
                      "FROM destinations"),
              db.primary_destination_id + "|local_folder|0|Tier 0 LocalFolder|" + root_text);

    IngestResult result;
    result.status = RunStatus::CompletedWithWarnings;
    result.files_copied = 1;
    result.files_skipped = 2;
    result.files_filtered = 3;
    result.bytes_copied = std::numeric_limits<std::uint64_t>::max();  // stored as the largest signed value
    // One warning has a quote in its path and a newline in its message, to test the JSON escaping
    // in warnings_json.
    result.warnings = {
        {"DCIM/A001.MOV", "catalog destination missing; re-copying /x", FileIssueReason::DestMissingRecopied},
        {"b\"q", "x\ny", FileIssueReason::NameCollisionResolved}};
    ASSERT_TRUE(db.finish_run(result));
    // files_failed was never set, so it stays 0, and the warnings column holds the number of
    // warnings, here 2.
    EXPECT_EQ(text_of(rows,
                      "SELECT status || '|' || files_copied || '|' || files_skipped || '|' || files_failed || "
                      "'|' || files_filtered || '|' || warnings || '|' || bytes_copied FROM ingest_runs"),
              "completed_with_warnings|1|2|0|3|2|9223372036854775807");
    // Each warning becomes an object with relPath, a snake_case reason and message, in the order
    // given; the quote and the newline come out escaped.
    EXPECT_EQ(text_of(rows, "SELECT warnings_json FROM ingest_runs"),
              R"([{"relPath":"DCIM/A001.MOV","reason":"dest_missing_recopied","message":"catalog destination )"
              R"(missing; re-copying /x"},{"relPath":"b\"q","reason":"name_collision_resolved","message":"x\ny"}])");
    EXPECT_NE(text_of(rows, "SELECT finished_at FROM ingest_runs"), "<null>");

    // A second run of the same process takes the next counter value; without warnings warnings_json stays NULL.
    const std::string first_run_id = db.run_id;
    // The first session's connection is let go before the second open on this thread.
    db.conn.release();
    CatalogDb again = scene.open();
    EXPECT_EQ(run_counter(again.run_id), run_counter(first_run_id) + 1);
    ASSERT_TRUE(again.finish_run(IngestResult{}));
    EXPECT_EQ(text_of(rows, "SELECT status || '|' || ifnull(warnings_json, '<null>') FROM ingest_runs WHERE id = ?1",
                      {again.run_id}),
              "completed|<null>");
    // Reopening reuses the card and destination rows instead of adding new ones.
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM cards"), 1);
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM destinations"), 1);
}

TEST(CatalogSession, LaterOpensUseTheStoredCameraAndCard) {
    CardScene scene;
    scene.card_file("A.JPG", "x");
    (void)scene.open();  // each session gives its connection back when it goes

    // Same camera name, another proposed id: the stored camera keeps its id.
    CatalogConfig other_cam_id = scene.config();
    other_cam_id.cam_id = "cam-2";
    EXPECT_EQ(scene.open({}, &other_cam_id).cam_id, "cam-1");

    // Same folder under that camera, another proposed card id: the stored card is updated and used.
    CatalogConfig other_card = scene.config();
    other_card.card_id = "card-2";
    other_card.card_identity.volume_name = "RENAMED";
    EXPECT_EQ(scene.open({}, &other_card).card_id, "card-1");
    Peek rows(scene.catalog());
    // Still only one card row, which now carries the new volume name.
    EXPECT_EQ(text_of(rows, "SELECT group_concat(id || '=' || volume_name) FROM cards"), "card-1=RENAMED");

    // Same camera id, new name: the camera is renamed.
    CatalogConfig renamed = scene.config();
    renamed.cam_name = "B-Cam";
    EXPECT_EQ(scene.open({}, &renamed).cam_id, "cam-1");

    EXPECT_EQ(text_of(rows, "SELECT group_concat(id || '=' || name) FROM cams"), "cam-1=B-Cam");
    // Every run so far points to the same card.
    EXPECT_EQ(rows.query_int("SELECT count(DISTINCT card_id) FROM ingest_runs"), 1);
}

TEST(CatalogSession, TheCardRowKeepsTheMergedCameraAttributionUnderItsCacheKey) {
    CardScene scene;
    scene.card_file("DCIM/A001.ARW", "raw");
    // The expected cache key joins a fixed prefix, the card id and the canonical source folder
    // with ':'; every card row checked below must end with it.
    const std::string key = "6:card-1:" + std::filesystem::weakly_canonical(scene.source()).string();
    struct Opened {
        std::string session;
        std::string row;
    };
    // The facts sampled from the card; nullptr for one not found.
    const auto sampled = [](const char* serial, const char* model, const char* lens = nullptr) {
        // nullptr becomes an absent fact, never an empty string.
        const auto fact = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
        CameraAttributionSummary camera;
        camera.serial = fact(serial);
        camera.model = fact(model);
        camera.lens = fact(lens);
        return camera;
    };
    // Opens a session with the sampled facts; the session's own fields and the card row, as "serial|model|lens|
    // mismatch" and "serial|model|lens|key".
    const auto open_with = [&](const CameraAttributionSummary& camera, const CatalogConfig* config = nullptr) {
        const auto shown = [](const std::optional<std::string>& v) { return v.value_or("<null>"); };
        // Each open records the sampled facts; the session's fields and the stored row are checked
        // separately.
        CatalogDb db = scene.open({}, config, {}, camera);
        Opened out;
        out.session = shown(db.camera_serial) + "|" + shown(db.camera_model) + "|" + shown(db.camera_lens) + "|" +
                      (db.multi_camera_mismatch ? "mismatch" : "-");
        Peek rows(scene.catalog());
        out.row = text_of(rows,
                          "SELECT ifnull(camera_serial, '<null>') || '|' || ifnull(camera_model, '<null>') || "
                          "'|' || ifnull(camera_lens, '<null>') || '|' || camera_attribution_cache_key "
                          "FROM cards");
        return out;
    };
    const auto expect = [&](const Opened& got, const std::string& session, const std::string& row) {
        EXPECT_EQ(got.session, session);
        EXPECT_EQ(got.row, row + "|" + key);
    };

    // First open: the facts are stored as sampled, with no mismatch.
    expect(open_with(sampled("S1", "X", "L")), "S1|X|L|-", "S1|X|L");
    // Another model without a serial: the camera changed, so the stored serial goes; the lens stays.
    expect(open_with(sampled(nullptr, "Y")), "<null>|Y|L|-", "<null>|Y|L");
    // A serial that arrives with the same model is stored.
    expect(open_with(sampled("T", "Y")), "T|Y|L|-", "T|Y|L");
    // Nothing sampled keeps everything; a new serial for the same camera is taken and flagged.
    expect(open_with({}), "T|Y|L|-", "T|Y|L");
    expect(open_with(sampled("U", nullptr)), "U|Y|L|mismatch", "U|Y|L");

    // The stored card found under another proposed id gets the facts through its update.
    CatalogConfig other_card = scene.config();
    other_card.card_id = "card-2";
    // V replaces U under the same model, so the mismatch is flagged again.
    expect(open_with(sampled("V", "Y"), &other_card), "V|Y|L|mismatch", "V|Y|L");

    // Facts stored under another key (the card read from another folder) are not reused.
    {
        Peek rows(scene.catalog());
        rows.exec("UPDATE cards SET camera_attribution_cache_key = 'elsewhere'");
    }
    // With the key changed and nothing sampled, nothing stored is reused, so all three facts come
    // out NULL.
    expect(open_with({}), "<null>|<null>|<null>|-", "<null>|<null>|<null>");

    // The codec read in the card's clip sidecars stays with each run, not with the card.
    CameraAttributionSummary sidecars;
    sidecars.sidecar_codec = "X-OCN LT";
    // Each open starts a new run; only the one opened with a sidecar codec records it.
    const std::string with_codec = scene.open({}, nullptr, {}, sidecars).run_id;
    const std::string without = scene.open({}, nullptr, {}, CameraAttributionSummary{}).run_id;
    Peek rows(scene.catalog());
    EXPECT_EQ(text_of(rows, "SELECT sidecar_codec FROM ingest_runs WHERE id = ?1", {with_codec}), "X-OCN LT");
    EXPECT_EQ(text_of(rows, "SELECT sidecar_codec FROM ingest_runs WHERE id = ?1", {without}), "<null>");
}

TEST(CatalogSession, AStoredCardIsMatchedOnlyByTheEvidenceBothSidesHave) {
    using M = CardEvidenceMatch;
    const auto text = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    struct Case {
        const char* what;
        const char* stored_marker;
        const char* stored_uuid;
        const char* stored_serial;
        const char* stored_fingerprint;
        const char* marker;  // this project's marker on the inserted card
        bool marker_names_a_card;
        const char* uuid;
        const char* serial;
        const char* fingerprint;
        M expected;
    };
    // Each row gives the stored card's marker, UUID, serial and fingerprint, then what the card
    // brings and the match expected. A stored marker that differs, or a marker naming another
    // card, means Different; so does a differing UUID or serial. A matching marker gives Marker
    // only when a UUID or serial agrees on both sides. Otherwise an agreeing UUID or serial gives
    // VolumeUuid or VolumeSerial, unless a stored marker has gone. Fingerprints never decide
    // beyond Weak.
    const Case cases[] = {
        {"its own marker on its volume", "m1", "U", nullptr, "f", "m1", true, "U", nullptr, "g", M::Marker},
        // A row written before volume UUIDs were kept: a marker copied onto another card would prove it.
        {"its own marker, the stored card without a UUID", "m1", nullptr, nullptr, "f", "m1", true, "U", nullptr, "g",
         M::Weak},
        {"its own marker on its serial", "m1", nullptr, "S", "f", "m1", true, "U", "S", "g", M::Marker},
        {"its own marker on another volume", "m1", "U", nullptr, "f", "m1", true, "V", nullptr, "f", M::Different},
        {"its own marker without a volume id", "m1", nullptr, nullptr, "f", "m1", true, nullptr, nullptr, "f", M::Weak},
        {"another marker", "m1", nullptr, nullptr, "f", "m2", true, "U", nullptr, "f", M::Different},
        {"the marker gone", "m1", "U", nullptr, "f", nullptr, false, "U", nullptr, "f", M::Weak},
        {"a marker of another card", nullptr, "U", nullptr, "f", "m2", true, "U", nullptr, "f", M::Different},
        {"a marker no card holds", nullptr, nullptr, nullptr, "f", "m3", false, nullptr, nullptr, "f", M::Weak},
        {"the same volume UUID", nullptr, "U", "S", "f", nullptr, false, "U", "T", "g", M::Different},
        {"the same volume UUID, no serial sent", nullptr, "U", "S", "f", nullptr, false, "U", nullptr, "g",
         M::VolumeUuid},
        {"another volume UUID", nullptr, "U", nullptr, "f", nullptr, false, "V", nullptr, "f", M::Different},
        {"a UUID on one side only", nullptr, "U", "S", "f", nullptr, false, nullptr, "S", "g", M::VolumeSerial},
        {"empty UUIDs are none", nullptr, "", nullptr, "f", nullptr, false, "", nullptr, "f", M::Weak},
        {"another serial", nullptr, nullptr, "S", "f", nullptr, false, nullptr, "T", "f", M::Different},
        {"the same fingerprint", nullptr, nullptr, nullptr, "f", nullptr, false, nullptr, nullptr, "f", M::Weak},
        {"another fingerprint", nullptr, nullptr, nullptr, "f", nullptr, false, nullptr, nullptr, "g", M::Weak},
        {"no fingerprint sent", nullptr, nullptr, nullptr, "f", nullptr, false, nullptr, nullptr, "", M::Weak},
        {"nothing on either side", nullptr, nullptr, nullptr, "", nullptr, false, nullptr, nullptr, "", M::Weak},
    };
    for (const Case& c : cases) {
        const StoredCardEvidence stored{.id = "card-1",
                                        .cam_id = "cam-1",
                                        .card_subfolder = "A001",
                                        .marker_uuid = text(c.stored_marker),
                                        .volume_uuid = text(c.stored_uuid),
                                        .volume_serial = text(c.stored_serial),
                                        .fingerprint = text(c.stored_fingerprint),
                                        .cam_name = "A-Cam"};
        CardIdentity identity;
        identity.volume_uuid = text(c.uuid);
        identity.volume_serial = text(c.serial);
        identity.fingerprint = c.fingerprint;
        // marker_names_a_card says whether the marker belongs to some stored card. It decides
        // between Different ("a marker of another card") and Weak ("a marker no card holds").
        EXPECT_EQ(match_card_evidence(stored, text(c.marker), c.marker_names_a_card, identity), c.expected) << c.what;
    }
}

// A card known only by its fingerprint or its names is the stored card only when its bytes say so. Returning with
// another fingerprint, its catalogued files are read once and skipped; another card under the same names, sizes and
// times but with other bytes gets a row and a folder of its own, recorded under that folder's name.
TEST(CatalogSession, AWeaklyMatchedCardIsTheStoredCardOnlyWhenItsBytesSaySo) {
    CardScene scene;
    scene.card_file("DCIM/C0001.DAT", std::string(3000, 'a'));
    scene.card_file("DCIM/C0002.DAT", std::string(2000, 'b'));
    CatalogConfig weak = scene.config();
    // With the UUID gone, the card can only be matched weakly, as the card_proof check below
    // shows.
    weak.card_identity.volume_uuid.reset();
    {
        CatalogDb db = scene.open({}, &weak);
        EXPECT_EQ(scene.offload(db).files_copied, 2u);
    }
    const auto stored = [&] {
        Peek rows(scene.catalog());
        return text_of(rows,
                       "SELECT group_concat(id || '|' || card_subfolder || '|' || fingerprint, ';') "
                       "FROM (SELECT * FROM cards ORDER BY id)");
    };
    const std::string first = stored();

    scene.card_file("DCIM/C0003.DAT", "new");
    CatalogConfig changed = weak;
    // The fingerprint differs from the stored one, yet the card is still found under its names,
    // with Weak proof.
    changed.card_identity.fingerprint = "fedcba9876543210";
    {
        CatalogDb db = scene.open({}, &changed);
        EXPECT_EQ(db.card_id, "card-1");
        EXPECT_EQ(db.card_subfolder, "A001");
        EXPECT_EQ(db.card_proof, CardProof::Weak);
        // A weak match hashes the card's catalogued files, so the offload can compare their bytes
        // with the catalog.
        EXPECT_EQ(db.card_file_hashes.size(), 2u) << "the two catalogued files, each read once";
        const IngestResult result = scene.offload(db);
        EXPECT_EQ(result.files_copied, 1u);
        // The two catalogued files match and are skipped; only the new C0003 is copied.
        EXPECT_EQ(result.files_skipped, 2u);
    }

    // Other bytes under the same name, size and time.
    scene.card_file("DCIM/C0001.DAT", std::string(3000, 'z'));
    std::string other_run;
    {
        CatalogDb db = scene.open({}, &weak);
        // The bytes differ, so a new card row is made, with a "-2" id suffix and a " (2)" folder.
        EXPECT_EQ(db.card_id, "card-1-2");
        EXPECT_EQ(db.card_subfolder, "A001 (2)");
        other_run = db.run_id;
        const IngestResult result = scene.offload(db);
        // All three files go to the new folder; none are skipped as already catalogued.
        EXPECT_EQ(result.files_copied, 3u);
        EXPECT_EQ(result.files_skipped, 0u);
    }
    EXPECT_EQ(test::read_file(scene.dest() / "A-Cam" / "A001 (2)" / "C0001.DAT"), std::string(3000, 'z'));
    // The first card's copy is untouched.
    EXPECT_EQ(test::read_file(scene.dest() / "A-Cam" / "A001" / "C0001.DAT"), std::string(3000, 'a'));
    {
        Peek rows(scene.catalog());
        // The run records the new folder as its card display, while card-1 keeps its own folder.
        EXPECT_EQ(text_of(rows, "SELECT card_display FROM ingest_runs WHERE id = ?1", {other_run}), "A001 (2)");
        EXPECT_EQ(text_of(rows, "SELECT card_subfolder FROM cards WHERE id = 'card-1'"), "A001");
    }

    // It returns, asked for under the first card's names: its bytes make it the second card, in its own folder.
    {
        CatalogDb db = scene.open({}, &weak);
        EXPECT_EQ(db.card_id, "card-1-2");
        EXPECT_EQ(db.card_subfolder, "A001 (2)");
        const IngestResult result = scene.offload(db);
        // All three files now match the second card's catalogued bytes.
        EXPECT_EQ(result.files_copied, 0u);
        EXPECT_EQ(result.files_skipped, 3u);
    }
}

// Strong evidence decides without reading a file; evidence that contradicts itself is another card.
TEST(CatalogSession, AMarkerOnAnotherVolumeIsAnotherCard) {
    CardScene scene;
    scene.card_file("A.DAT", "x");
    {
        CatalogDb db = scene.open();
        EXPECT_EQ(scene.offload(db).files_copied, 1u);
        Peek rows(scene.catalog());
        // The stored card gets marker m-1, and the same marker is written onto the card below.
        rows.exec("UPDATE cards SET marker_uuid = 'm-1' WHERE id = 'card-1'");
    }
    // The marker file holds a header line, the project id (the canonical destination) and the
    // marker uuid.
    test::write_file(scene.source() / ".quivane-card-marker",
                     "quivane_marker_v1\nproject_id=" + std::filesystem::weakly_canonical(scene.dest()).string() +
                         "\nmarker_uuid=m-1\n");
    // Its own marker on its own volume, whatever its fingerprint: the stored card, nothing read.
    CatalogConfig refingered = scene.config();
    refingered.card_identity.fingerprint = "fedcba9876543210";
    {
        CatalogDb db = scene.open({}, &refingered);
        EXPECT_EQ(db.card_id, "card-1");
        // Strong proof skips hashing, so card_file_hashes stays empty.
        EXPECT_EQ(db.card_proof, CardProof::Strong);
        EXPECT_TRUE(db.card_file_hashes.empty());
    }
    // The same marker on a volume with another UUID: another card, all of whose files are copied.
    CatalogConfig clone = scene.config();
    // A UUID other than the stored one.
    clone.card_identity.volume_uuid = "0000-FFFF";
    CatalogDb db = scene.open({}, &clone);
    EXPECT_EQ(db.card_id, "card-1-2");
    EXPECT_EQ(db.card_subfolder, "A001 (2)");
    // A card proven different is not hashed either; its file is copied as new.
    EXPECT_TRUE(db.card_file_hashes.empty());
    EXPECT_EQ(scene.offload(db).files_copied, 1u);
}

TEST(CatalogSession, IdentityMethodFollowsWhatTheCardIdentityHolds) {
    struct Case {
        std::optional<std::string> uuid;
        std::optional<std::string> serial;
        std::string_view method;
    };
    // Here an empty UUID still counts as volume_uuid, while match_card_evidence treats empty UUIDs
    // as none.
    for (const Case& c : {Case{"U", "S", "volume_uuid"}, Case{"", std::nullopt, "volume_uuid"},
                          Case{std::nullopt, "S", "volume_serial"}, Case{std::nullopt, std::nullopt, "fingerprint"}}) {
        CardIdentity identity;
        identity.volume_uuid = c.uuid;
        identity.volume_serial = c.serial;
        EXPECT_EQ(card_identity_method(identity), c.method);
    }
}

TEST(CatalogSession, RunIdsOfOneProcessCountUp) {
    const std::string first = next_ingest_run_id();
    const std::string second = next_ingest_run_id();
    // Two calls in a row within one process differ by exactly one in their counter.
    EXPECT_EQ(run_counter(second), run_counter(first) + 1);
    EXPECT_NE(first, second);
}

// Opens a session on a catalog where the table `table` refuses every insert.
Result<CatalogDb> open_refusing_inserts_into(const CardScene& scene, const std::string& table) {
    // The catalog directory must exist before the helper connection creates the file.
    std::filesystem::create_directories(scene.catalog().parent_path());
    {
        // The helper connection closes at the end of this scope, before the session opens.
        test::CatalogRows rows(scene.catalog());
        // The trigger aborts every insert on the named table with the message 'injected'.
        rows.exec("CREATE TRIGGER refuse BEFORE INSERT ON " + table + " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    }
    // Opens with both the camera and card folders included in the destination layout.
    return CatalogDb::open(CatalogRunSetup{.config = scene.config(),
                                           .source_root = scene.source(),
                                           .destination_root = scene.dest(),
                                           .include_cam_folder = true,
                                           .include_card_folder = true});
}

TEST(CatalogSession, AFailedWriteInsideOpenLeavesNoRows) {
    CardScene scene;
    scene.card_file("A.JPG", "x");
    // With inserts on ingest_runs refused, the open fails at its run insert.
    auto db = open_refusing_inserts_into(scene, "ingest_runs");
    ASSERT_FALSE(db.has_value());
    const auto* detailed = db.error().as<error::CatalogDetailed>();
    ASSERT_NE(detailed, nullptr) << db.error().display();
    // The error names the failing step, a transaction id and a pooled connection. Its context
    // shows the foreign key's parent row was present, so a missing parent did not cause the
    // failure.
    EXPECT_EQ(detailed->operation, "catalog_open.insert_ingest_run");
    EXPECT_TRUE(detailed->transaction.starts_with("tx-"));
    EXPECT_TRUE(detailed->connection.starts_with("pooled-"));
    EXPECT_NE(detailed->context.find("REFERENCES cards(project_id, id) (parent present at failure)"),
              std::string::npos);

    Peek rows(scene.catalog());
    // Nothing is left in any of the five tables: the project, camera, card and run writes roll
    // back together.
    for (const char* table : {"projects", "cams", "cards", "ingest_runs", "destinations"}) {
        EXPECT_EQ(rows.query_int(std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
}

TEST(CatalogSession, AFailedPrimaryDestinationAfterTheCommitEndsTheRunAsFailed) {
    CardScene scene;
    scene.card_file("A.JPG", "x");
    auto db = open_refusing_inserts_into(scene, "destinations");
    ASSERT_FALSE(db.has_value());
    const auto* detailed = db.error().as<error::CatalogDetailed>();
    ASSERT_NE(detailed, nullptr) << db.error().display();
    // The destination upsert runs after the transaction has committed, so its transaction is
    // 'none'.
    EXPECT_EQ(detailed->operation, "catalog_open.upsert_tier0_destination");
    EXPECT_EQ(detailed->transaction, "none");

    Peek rows(scene.catalog());
    // The committed run is then closed as failed, with finished_at set and no files copied.
    EXPECT_EQ(text_of(rows,
                      "SELECT status || '|' || (finished_at IS NOT NULL) || '|' || files_copied "
                      "FROM ingest_runs"),
              "failed|1|0");
    EXPECT_EQ(rows.query_int("SELECT count(*) FROM cards"), 1);  // the committed rows stay
}

TEST(CatalogSession, AFailedFinishKeepsTheRunRunningAndTheConnectionUsable) {
    CardScene scene;
    scene.card_file("A.JPG", "x");
    CatalogDb db = scene.open();
    Peek rows(scene.catalog());
    // An update trigger makes finish_run's write to ingest_runs fail.
    rows.exec("CREATE TRIGGER no_finish BEFORE UPDATE ON ingest_runs BEGIN SELECT RAISE(ABORT, 'injected'); END");

    auto finished = db.finish_run(IngestResult{});
    ASSERT_FALSE(finished.has_value());
    const auto* detailed = finished.error().as<error::CatalogDetailed>();
    ASSERT_NE(detailed, nullptr);
    EXPECT_EQ(detailed->operation, "finish_run.update_ingest_run");
    EXPECT_EQ(text_of(rows, "SELECT status FROM ingest_runs"), "running");
    // After the failed update the connection is back in autocommit, so no transaction is left
    // open.
    EXPECT_TRUE(db.conn->autocommit());

    rows.exec("DROP TRIGGER no_finish");
    // Once the trigger is dropped, finish_run_after_error marks the run failed and stores the
    // error.
    db.finish_run_after_error(IngestResult{}, finished.error());
    EXPECT_EQ(text_of(rows, "SELECT status FROM ingest_runs"), "failed");
    // The error that ended it is kept as its reason, with the card's file it never copied.
    EXPECT_EQ(text_of(rows, "SELECT warnings_json FROM ingest_runs"),
              file_warnings_json(
                  {{{}, "1 file(s) not copied: " + finished.error().display(), FileIssueReason::EngineError}}));
}

}  // namespace
}  // namespace quivane
