#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <xxhash.h>

#include "core/base/text.hpp"

#include "core/base/errors.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/offload/identity.hpp"
#include "core/offload/marker.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::CatalogRows;
using quivane::test::TempDir;
using quivane::test::write_file;

namespace {

const FilterPreset kAll = FilterPreset::preset(FilterPreset::Kind::All);

struct CardRow {
    std::string id;
    std::string cam_id = "cam-a";
    std::optional<std::string> marker_uuid{};
    std::optional<std::string> volume_uuid{};
    std::optional<std::string> volume_serial{};
    std::optional<std::string> fingerprint{};
};

// A project with two cameras, and a mounted card with a few files whose fingerprint the catalog may know.
struct RecognitionFixture {
    TempDir tmp;
    fs::path card = tmp / "A001";
    CatalogRows catalog{tmp / "catalog.sqlite3"};
    std::string project = (tmp / "backup").string();
    std::string fingerprint;

    RecognitionFixture() {
        write_file(card / "DCIM/C0001.MP4", "one");
        write_file(card / "DCIM/C0002.MP4", "two");
        fingerprint = identify_card_source(card, kAll).value().fingerprint;
        catalog.project(project);
        catalog.cam(project, "cam-a", "A Cam");
        catalog.cam(project, "cam-b", "B Cam");
        catalog.project("/elsewhere");
        catalog.cam("/elsewhere", "cam-a", "A Cam");
    }

    CardRow row(std::string id, std::string cam = "cam-a") {
        CardRow r;
        r.id = std::move(id);
        r.cam_id = std::move(cam);
        return r;
    }
    // A card row whose folder name is its id.
    void add_card(const std::string& project_id, const CardRow& r) {
        catalog.card(project_id, r.id, r.cam_id, r.id);
        catalog.exec(
            "UPDATE cards SET marker_uuid = ?1, volume_uuid = ?2, volume_serial = ?3, fingerprint = ?4 "
            "WHERE project_id = ?5 AND id = ?6",
            {r.marker_uuid, r.volume_uuid, r.volume_serial, r.fingerprint, project_id, r.id});
    }
    void write_marker(const std::string& project_id, const std::string& uuid) {
        write_file(card_marker_path(card),
                   "quivane_marker_v1\nproject_id=" + project_id + "\nmarker_uuid=" + uuid + "\n");
    }
    // The card recognised, without the date it was last seen (every row of this catalog has one).
    std::optional<CardResolution> resolve() {
        auto found = resolve_card_source(catalog.path(), project, card, kAll);
        EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().display());
        if (!found || !*found) return std::nullopt;
        EXPECT_EQ((*found)->last_seen_at, 1);
        (*found)->last_seen_at.reset();
        return *found;
    }
};

CardResolution resolution(std::string card_id, std::string cam_id, std::string cam_name, std::string method) {
    return CardResolution{std::move(cam_id), std::move(cam_name), card_id, card_id, std::move(method)};
}

}  // namespace

TEST(CardRecognition, MarkerFirstThenFingerprint) {
    RecognitionFixture f;
    CardRow by_marker = f.row("card-m", "cam-b");
    by_marker.marker_uuid = "uuid-1";
    f.add_card(f.project, by_marker);
    CardRow by_print = f.row("card-f");
    by_print.fingerprint = f.fingerprint;
    f.add_card(f.project, by_print);

    // No marker: the fingerprint of the card's oldest files.
    EXPECT_EQ(f.resolve(), resolution("card-f", "cam-a", "A Cam", "fingerprint"));

    // Its marker names card-m, whose row holds no volume UUID the card shows: the card is tested by its bytes (card-m
    // recorded none yet) and known by its files, not by its marker.
    f.write_marker(f.project, "uuid-1");
    EXPECT_EQ(f.resolve(), resolution("card-m", "cam-b", "B Cam", "fingerprint"));

    // A marker of another project, or one whose UUID no card carries, falls back to the fingerprint.
    f.write_marker("/elsewhere", "uuid-1");
    EXPECT_EQ(f.resolve(), resolution("card-f", "cam-a", "A Cam", "fingerprint"));
    f.write_marker(f.project, "uuid-unknown");
    EXPECT_EQ(f.resolve(), resolution("card-f", "cam-a", "A Cam", "fingerprint"));

    // Two cards with one UUID is no answer by marker; nor is the card then taken for a third card by its
    // fingerprint, since its marker names other cards.
    CardRow twin = f.row("card-m2", "cam-b");
    twin.marker_uuid = "uuid-1";
    f.add_card(f.project, twin);
    f.write_marker(f.project, "uuid-1");
    EXPECT_EQ(f.resolve(), std::nullopt);

    // Cards of another project never match.
    CardRow foreign = f.row("card-x");
    foreign.marker_uuid = "uuid-x";
    f.add_card("/elsewhere", foreign);
    f.write_marker(f.project, "uuid-x");
    EXPECT_EQ(f.resolve(), resolution("card-f", "cam-a", "A Cam", "fingerprint"));
}

TEST(CardRecognition, AmbiguousFingerprintGivesNothing) {
    RecognitionFixture f;
    for (const char* id : {"card-1", "card-2"}) {
        CardRow r = f.row(id);
        r.fingerprint = f.fingerprint;
        f.add_card(f.project, r);
    }
    EXPECT_EQ(f.resolve(), std::nullopt);
}

// A card whose fingerprint changed since it was catalogued (a take added to a card of fewer than five files, its
// oldest clip deleted) is found by the catalogued files among its oldest, when one card alone holds them; a card
// whose volume UUID differs from that card's is not it.
TEST(CardRecognition, AChangedFingerprintIsFoundByTheCataloguedFilesAmongItsOldest) {
    RecognitionFixture f;
    const auto holds_first_clip = [&](const std::string& card_id) {
        CardRow r = f.row(card_id);
        r.fingerprint = "an older fingerprint";
        r.volume_uuid = "4A1B-0001";
        f.add_card(f.project, r);
        f.catalog.run(test::RunSpec{.id = "run-" + card_id, .project_id = f.project, .card_id = card_id});
        f.catalog.file(test::FileSpec{.project_id = f.project,
                                      .card_id = card_id,
                                      .src_rel_path = "DCIM/C0001.MP4",
                                      .size = 3,
                                      .mtime_unix = 1'700'000'000,
                                      .xxh64 = xxh64_hex(XXH64("one", 3, 0)),
                                      .run_id = "run-" + card_id});
    };
    test::set_mtime(f.card / "DCIM/C0001.MP4", 1'700'000'001);
    write_file(f.card / "DCIM/C0003.MP4", "three");
    holds_first_clip("card-1");
    EXPECT_EQ(f.resolve(), resolution("card-1", "cam-a", "A Cam", "fingerprint"));

    auto scan = scan_source_report(f.card, kAll, false);
    ASSERT_TRUE(scan.has_value());
    CardIdentity other_volume = identify_card(f.card, scan->candidates);
    other_volume.volume_uuid = "4A1B-0002";
    auto found = resolve_identified_card(f.catalog.path(), f.project, f.card, other_volume, scan->candidates);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, std::nullopt);

    // Two cards hold it: nothing tells which one this is.
    holds_first_clip("card-2");
    EXPECT_EQ(f.resolve(), std::nullopt);
}

TEST(CardRecognition, IdentityStepsGoVolumeUuidSerialFingerprint) {
    RecognitionFixture f;
    const auto add = [&](std::string id, std::optional<std::string> uuid, std::optional<std::string> serial,
                         std::optional<std::string> print) {
        CardRow r = f.row(std::move(id));
        r.volume_uuid = std::move(uuid);
        r.volume_serial = std::move(serial);
        r.fingerprint = std::move(print);
        f.add_card(f.project, r);
    };
    add("by-uuid", "UUID-1", std::nullopt, "fp-shared");
    add("by-serial", std::nullopt, "SER-1", "fp-shared");
    add("by-print", "UUID-2", std::nullopt, "fp-1");
    add("uuid-twin-1", "UUID-2", "SER-2", "");
    add("serial-twin", std::nullopt, "SER-2", std::nullopt);

    auto conn = open_ready_catalog_connection(f.catalog.path());
    ASSERT_TRUE(conn.has_value());
    const auto method_of = [&](std::optional<std::string> uuid, std::optional<std::string> serial,
                               std::string print) -> std::string {
        CardIdentity id;
        id.volume_uuid = std::move(uuid);
        id.volume_serial = std::move(serial);
        id.fingerprint = std::move(print);
        auto found = resolve_card_identity_with_conn(conn->connection(), f.catalog.path(), f.project, id);
        EXPECT_TRUE(found.has_value());
        if (!found || !*found) return "none";
        return (*found)->card_id + " by " + (*found)->identity_method;
    };
    EXPECT_EQ(method_of("UUID-1", "SER-1", "fp-1"), "by-uuid by volume_uuid");
    EXPECT_EQ(method_of("UUID-9", "SER-1", "fp-1"), "by-serial by volume_serial");
    EXPECT_EQ(method_of(std::nullopt, std::nullopt, "fp-1"), "by-print by fingerprint");
    // Shared values fall through: UUID-2 and SER-2 each name two cards.
    EXPECT_EQ(method_of("UUID-2", "SER-2", "fp-1"), "by-print by fingerprint");
    EXPECT_EQ(method_of("UUID-2", "SER-2", "fp-shared"), "none");
    // An empty fingerprint is still asked, and matches a card stored with the empty text.
    EXPECT_EQ(method_of(std::nullopt, std::nullopt, ""), "uuid-twin-1 by fingerprint");
    EXPECT_EQ(method_of(std::nullopt, std::nullopt, "fp-none"), "none");
}

TEST(CardRecognition, NoCatalogFileGivesNothingAndCreatesNothing) {
    TempDir tmp;
    write_file(tmp / "card/DCIM/C0001.MP4", "x");
    const fs::path catalog = tmp / "support/catalog.sqlite3";
    auto found = resolve_card_source(catalog, "/p", tmp / "card", kAll);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, std::nullopt);
    EXPECT_FALSE(fs::exists(catalog));
    EXPECT_FALSE(fs::exists(tmp / "support"));
}

TEST(CardRecognition, ErrorsOfTheStepsAreReturned) {
    RecognitionFixture f;
    fs::create_directory(card_marker_path(f.card));  // a marker that cannot be read
    auto unreadable = resolve_card_source(f.catalog.path(), f.project, f.card, kAll);
    ASSERT_FALSE(unreadable.has_value());
    ASSERT_NE(unreadable.error().as<error::Io>(), nullptr);
    EXPECT_EQ(unreadable.error().as<error::Io>()->path, card_marker_path(f.card));

    auto gone = resolve_card_source(f.catalog.path(), f.project, f.tmp / "pulled", kAll);
    EXPECT_FALSE(gone.has_value());  // the scan's error

    write_file(f.tmp / "not-a-catalog", std::string(4096, 'x'));
    auto broken = resolve_card_source(f.tmp / "not-a-catalog", f.project, f.card, kAll);
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().as<error::Catalog>(), nullptr) << broken.error().display();
}

TEST(CardRecognition, ProjectPathIsTheCanonicalDestinationRoot) {
    RecognitionFixture f;
    fs::create_directories(f.tmp / "backup");
    CardRow r = f.row("card-f");
    r.fingerprint = f.fingerprint;
    f.add_card(f.project, r);
    auto found = resolve_card_source_in_project_path(f.catalog.path(), f.tmp / "backup/../backup/", f.card, kAll);
    ASSERT_TRUE(found.has_value()) << found.error().display();
    ASSERT_TRUE(found->has_value());
    (*found)->last_seen_at.reset();
    EXPECT_EQ(*found, resolution("card-f", "cam-a", "A Cam", "fingerprint"));
}

// A marker proves the card only on a row whose volume UUID is the card's: on a row that never learnt one it names
// the one card the card's bytes are tested against, and a card so known is reported as known by its files, never
// by its marker (which would start it by itself). A row marked while the card shows no marker is tested the same.
TEST(CardRecognition, AMarkerOnARowWithoutTheCardsVolumeIsTestedByTheCardsBytes) {
    RecognitionFixture f;
    CardRow marked = f.row("card-m");
    marked.marker_uuid = "uuid-1";
    f.add_card(f.project, marked);
    f.catalog.run(test::RunSpec{.id = "run-m", .project_id = f.project, .card_id = "card-m"});
    auto scan = scan_source_report(f.card, kAll, false);
    ASSERT_TRUE(scan.has_value());
    const auto first_clip =
        std::ranges::find(scan->candidates, CardPath("DCIM/C0001.MP4"), &CandidateFile::relative_path);
    ASSERT_NE(first_clip, scan->candidates.end());
    const auto catalogue_first_clip = [&](const std::string& bytes) {
        f.catalog.exec("DELETE FROM files", {});
        f.catalog.file(test::FileSpec{.project_id = f.project,
                                      .card_id = "card-m",
                                      .src_rel_path = "DCIM/C0001.MP4",
                                      .size = 3,
                                      .mtime_unix = mtime_key(first_clip->modified),
                                      .xxh64 = xxh64_hex(XXH64(bytes.data(), bytes.size(), 0)),
                                      .run_id = "run-m"});
    };
    CardIdentity identity = identify_card(f.card, scan->candidates);
    identity.volume_uuid = "4A1B-0009";
    const auto method = [&]() -> std::string {
        auto found = resolve_identified_card(f.catalog.path(), f.project, f.card, identity, scan->candidates);
        EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().display());
        if (!found || !*found) return "none";
        return (*found)->card_id + " by " + (*found)->identity_method;
    };

    f.write_marker(f.project, "uuid-1");
    catalogue_first_clip("one");
    EXPECT_EQ(method(), "card-m by fingerprint");
    catalogue_first_clip("another card's");
    EXPECT_EQ(method(), "none");

    // Once the row holds the card's volume UUID, the marker names the card, which the card's own files bear out
    // (a byte copy of the card's image shot on, other pictures under the same names, is another card).
    f.catalog.exec("UPDATE cards SET volume_uuid = '4A1B-0009' WHERE id = 'card-m'", {});
    EXPECT_EQ(method(), "none");
    catalogue_first_clip("one");
    EXPECT_EQ(method(), "card-m by marker");
    // The card without its marker: its volume UUID alone does not tell it from another card formatted alike.
    fs::remove(card_marker_path(f.card));
    EXPECT_EQ(method(), "card-m by fingerprint");
    catalogue_first_clip("another card's");
    EXPECT_EQ(method(), "none");
}
