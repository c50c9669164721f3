/*
 * Tests camera attribution for a card. It covers choosing which files to sample and reading tags
 * from ExifTool's JSON output or from XML sidecars beside clips. It also covers summarising
 * samples by strict majority per field, merging the summary with facts already stored for a card,
 * and reading those stored facts from the catalog by project, card and cache key. The fixture
 * tests at the end run the real ExifTool on small tagged files laid out like a card, checking the
 * whole sampling path end to end.
 */
#include "core/base/candidate.hpp"
#include "core/base/errors.hpp"
#include "core/catalog/camera_attribution.hpp"
#include "core/catalog/schema.hpp"
#include "core/ingest/camera.hpp"
#include "core/platform/process.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/tagged_jpeg.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace quivane;
using namespace std::chrono_literals;

namespace {

CandidateFile candidate(const fs::path& relative) {
    CandidateFile file;
    file.relative_path = relative;
    return file;
}

// Builds candidates that carry only a relative path, which is all the sampling code reads in these
// tests.
std::vector<CandidateFile> candidates_of(std::initializer_list<const char*> paths) {
    std::vector<CandidateFile> out;
    for (const char* p : paths)
        out.push_back(candidate(p));
    return out;
}

// The stored facts of a lookup that must succeed.
std::optional<StoredCameraAttribution> stored(const Result<std::optional<StoredCameraAttribution>>& result) {
    // A failed lookup is reported here and turned into nullopt, so the caller's comparison also
    // fails unless nullopt was expected.
    EXPECT_TRUE(result) << result.error().display();
    return result ? *result : std::nullopt;
}

CameraAttributionSample sample(std::optional<std::string> serial, std::optional<std::string> model,
                               std::optional<std::string> lens = {}, std::optional<std::string> codec = {}) {
    return CameraAttributionSample{std::move(serial), std::move(model), std::move(lens), std::move(codec)};
}

// Wraps the given elements in the sidecar root element and namespace that the sidecar readers look
// for.
std::string sidecar(std::string_view inner) {
    return "<?xml version=\"1.0\"?>\n<NonRealTimeMeta "
           "xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\">" +
           std::string(inner) + "</NonRealTimeMeta>";
}

}  // namespace

TEST(CameraSampling, PicksFirstMiddleAndLastOfEachMediaType) {
    using V = std::vector<std::size_t>;
    // Up to three items are all taken; beyond that, the first, the item at n/2 and the last. For
    // example, 7 gives 0,3,6 and 8 gives 0,4,7.
    EXPECT_EQ(camera_sample_positions(0), V{});
    EXPECT_EQ(camera_sample_positions(1), V{0});
    EXPECT_EQ(camera_sample_positions(2), (V{0, 1}));
    EXPECT_EQ(camera_sample_positions(3), (V{0, 1, 2}));
    EXPECT_EQ(camera_sample_positions(7), (V{0, 3, 6}));
    EXPECT_EQ(camera_sample_positions(8), (V{0, 4, 7}));

    // Only the five clips count: A.MP4, B.MOV, C.MXF, D.MP4 and E.MP4. Positions 0, 2 and 4 of
    // these pick A, C and E, while the raw file and the XML are left out.
    const auto picked = video_camera_sample_candidates(
        candidates_of({"A.MP4", "a.ARW", "B.MOV", "C.MXF", "clip.XML", "D.MP4", "E.MP4"}));
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked[0].relative_path, "A.MP4");
    EXPECT_EQ(picked[1].relative_path, "C.MXF");
    EXPECT_EQ(picked[2].relative_path, "E.MP4");
}

TEST(CameraSampling, ExcludedTagWords) {
    // A tag is excluded by words such as lens, media, card, volume, disk, reel, software, format
    // or codec, while plain model and serial tags and the Encoder tag stay.
    for (const char* tag : {"LensModel", "MediaSerialNumber", "CardSerial", "VolumeName", "DiskID", "ReelName",
                            "Software", "FormatVersion", "CodecModel"}) {
        EXPECT_TRUE(camera_metadata_tag_is_excluded(tag)) << tag;
    }
    for (const char* tag : {"Model", "SerialNumber", "InternalSerialNumber", "Encoder"}) {
        EXPECT_FALSE(camera_metadata_tag_is_excluded(tag)) << tag;
    }
}

TEST(CameraSampling, ParsesExifToolOutput) {
    using E = CameraSamplingEntry;
    struct Case {
        const char* json;
        E entry;
        std::optional<CameraAttributionSample> expected;
    } cases[] = {
        {"not json", E::Still, std::nullopt},
        {"[]", E::Still, std::nullopt},
        {"[1]", E::Still, std::nullopt},
        {R"({"IFD0:Model":"A"})", E::Still, std::nullopt},
        {R"([{"SourceFile":"/x","File:FileType":"JPEG"}])", E::Still, std::nullopt},
        {R"([{"IFD0:Model":" ILCE-7M4 ","ExifIFD:SerialNumber":5012345,"MakerNotes:InternalSerialNumber":"ABC",
             "ExifIFD:LensModel":"FE 50mm"}])",
         E::Still, sample("ABC", "ILCE-7M4", "FE 50mm")},
        // Video: the plain serial comes first and no lens is read.
        {R"([{"QuickTime:Model":"FX6","A:SerialNumber":"S","B:InternalSerialNumber":"I","C:LensModel":"L"}])", E::Video,
         sample("S", "FX6")},
        // A lens alone makes a still sample, not a video one.
        {R"([{"ExifIFD:LensModel":"FE 50mm"}])", E::Still, sample(std::nullopt, std::nullopt, "FE 50mm")},
        {R"([{"ExifIFD:LensModel":"FE 50mm"}])", E::Video, std::nullopt},
        // Fallback model: the first tag with "model" that names no lens, id, year... and holds a letter.
        {R"([{"A:LensModelName":"Lens","B:ModelYear":"Y2020","C:ModelNumber":"12345","D:VendorModelName":"RED V",
             "E:ZModel":"Z"}])",
         E::Still, sample(std::nullopt, "RED V")},
        {R"([{"A:ModelReleaseYear":"x","B:SerialNumber":"77"}])", E::Still, sample("77", std::nullopt)},
    };
    // Each case names its JSON in the failure message, so a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(parse_exiftool_camera_metadata(c.json, c.entry), c.expected) << c.json;
}

TEST(CameraSampling, StrictMajorityPerFieldAndSerialMismatch) {
    // Serial A and model X each hold two of the three samples, a strict majority. The two
    // different serials still set the mismatch flag.
    const CameraAttributionSample aab[] = {sample("A", "X"), sample("A", "X"), sample("B", "Y")};
    auto summary = summarize_camera_attribution_samples(aab);
    EXPECT_EQ(summary.serial, "A");
    EXPECT_EQ(summary.model, "X");
    EXPECT_TRUE(summary.multi_camera_mismatch);

    // Serials A and B tie one to one, so no serial is chosen. The model agrees in both samples.
    const CameraAttributionSample ab[] = {sample("A", "X", "L"), sample("B", "X")};
    summary = summarize_camera_attribution_samples(ab);
    EXPECT_EQ(summary.serial, std::nullopt);
    EXPECT_EQ(summary.model, "X");
    EXPECT_EQ(summary.lens, "L") << "only samples with a lens count for the lens";
    EXPECT_TRUE(summary.multi_camera_mismatch);

    // The codec takes two of three. S is the only serial seen, so it wins with no mismatch and no
    // second camera.
    const CameraAttributionSample codecs[] = {sample({}, {}, {}, "X-OCN LT"), sample({}, {}, {}, "X-OCN LT"),
                                              sample("S", {}, {}, "XAVC")};
    summary = summarize_camera_attribution_samples(codecs);
    EXPECT_EQ(summary.sidecar_codec, "X-OCN LT");
    EXPECT_EQ(summary.serial, "S");
    EXPECT_FALSE(summary.multi_camera_mismatch);
    EXPECT_EQ(summary.second_camera, std::nullopt);

    // No samples give an all-empty summary.
    EXPECT_EQ(summarize_camera_attribution_samples({}), CameraAttributionSummary{});
}

TEST(CameraSidecar, CodecSerialAndPlaceholderForms) {
    struct Case {
        const char* value;
        std::optional<std::string> codec;
    } codecs[] = {
        {"X-OCN_LT_2", "X-OCN LT"}, {"x-ocn_st", "X-OCN ST"}, {"XAVC_X-OCN_xT", "X-OCN XT"},
        {"X-OCN_FOO", "X-OCN"},     {"LT_X-OCN", "X-OCN"},    {" AVC_3840_2160_HP@L51 ", "AVC_3840_2160_HP@L51"},
        {"   ", std::nullopt},
    };
    for (const auto& c : codecs)
        EXPECT_EQ(sidecar_codec_from_video_codec(c.value), c.codec) << c.value;

    EXPECT_EQ(non_sentinel_sidecar_serial(" 5012345\n"), "5012345");
    // Serials are trimmed. Empty, all-blank, "0" and "4294967295" count as placeholders and give
    // nothing.
    for (const char* placeholder : {"", "  ", "0", " 0 ", "4294967295"}) {
        EXPECT_EQ(non_sentinel_sidecar_serial(placeholder), std::nullopt) << placeholder;
    }
}

TEST(CameraSidecar, ReadsSerialModelAndCodecBesideTheClip) {
    test::TempDir dir;
    const fs::path clip = dir / "C0001.MP4";
    // With no sidecar beside the clip there is no sample.
    EXPECT_EQ(read_video_camera_sidecar_sample(clip), std::nullopt);

    // The sidecar's name is the clip's stem plus "M01.XML". Here its model is trimmed, its
    // placeholder serial is dropped and its codec is normalised.
    test::write_file(dir / "C0001M01.XML", sidecar(R"(<Device modelName=" ILME-FX6 " serialNo="4294967295"/>)"
                                                   R"(<VideoFrame videoCodec="X-OCN_ST_1"/>)"));
    EXPECT_EQ(read_video_camera_sidecar_serial(clip), std::nullopt);
    EXPECT_EQ(read_video_camera_sidecar_sample(clip), sample(std::nullopt, "ILME-FX6", std::nullopt, "X-OCN ST"));

    // The lower-case sidecar supplies what the upper-case one lacks; the first "CameraAttributes" item ends the search.
    test::write_file(dir / "C0001M01.xml",
                     sidecar(R"(<Device serialNo="777"/><Item name="CameraAttributes" value="MPC-2610  0 x"/>)"));
    EXPECT_EQ(read_video_camera_sidecar_serial(clip), "777");
    EXPECT_EQ(read_video_camera_sidecar_sample(clip), sample("777", "ILME-FX6", std::nullopt, "X-OCN ST"));

    // A CameraAttributes item whose value has two words gives model "MPC-2610" and serial "1234".
    // The "Other" item before it is ignored.
    test::write_file(
        dir / "C0002M01.XML",
        sidecar(R"(<Item name="Other" value="a b"/><Item name="CameraAttributes" value="MPC-2610 1234"/>)"));
    EXPECT_EQ(read_video_camera_sidecar_sample(dir / "C0002.MP4"), sample("1234", "MPC-2610"));
    // A CameraAttributes value of a single word gives neither model nor serial, so there is no
    // sample at all.
    test::write_file(dir / "C0003M01.XML", sidecar(R"(<Item name="CameraAttributes" value="single"/>)"));
    EXPECT_EQ(read_video_camera_sidecar_sample(dir / "C0003.MP4"), std::nullopt);
}

TEST(CameraAttributionWrite, MergesStoredFactsWithTheNewSummary) {
    using S = StoredCameraAttribution;
    // Builds a summary from serial, model and lens only; every other field keeps its default.
    auto summary = [](std::optional<std::string> serial, std::optional<std::string> model,
                      std::optional<std::string> lens = {}) {
        CameraAttributionSummary s;
        s.serial = std::move(serial);
        s.model = std::move(model);
        s.lens = std::move(lens);
        return s;
    };
    struct Case {
        const char* what;
        std::optional<S> stored;
        CameraAttributionSummary fresh;
        CameraAttributionSummary expected;
    } cases[] = {
        {"nothing stored", std::nullopt, summary({}, "X", "L"), summary({}, "X", "L")},
        {"camera changed drops the serial", S{"S", "X", {}}, summary({}, "Y"), summary({}, "Y")},
        {"same camera keeps the serial", S{"S", "X", {}}, summary({}, "X"), summary("S", "X")},
        {"no model keeps serial and model", S{"S", "X", "L"}, summary({}, {}), summary("S", "X", "L")},
        {"new serial wins", S{"S", "X", {}}, summary("T", "X"),
         [] {
             CameraAttributionSummary s;
             s.serial = "T";
             s.model = "X";
             s.multi_camera_mismatch = true;
             return s;
         }()},
        {"stored lens stays", S{{}, "X", "L"}, summary({}, "X"), summary({}, "X", "L")},
        {"new lens wins", S{{}, "X", "L"}, summary({}, "X", "M"), summary({}, "X", "M")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(camera_attribution_for_write(c.stored, c.fresh), c.expected) << c.what;

    // The codec, the second camera and the mismatch flag pass from the fresh summary to the result
    // unchanged.
    CameraAttributionSummary fresh;
    fresh.sidecar_codec = "X-OCN LT";
    fresh.second_camera = SecondCamera{"FX3", "1"};
    fresh.multi_camera_mismatch = true;
    const auto out = camera_attribution_for_write(S{"S", "X", {}}, fresh);
    EXPECT_EQ(out.sidecar_codec, "X-OCN LT");
    EXPECT_EQ(out.second_camera, fresh.second_camera);
    EXPECT_TRUE(out.multi_camera_mismatch);
}

TEST(CameraAttributionCatalog, CacheKeyAndStoredFacts) {
    test::TempDir dir;
    fs::create_directory(dir / "card");
    // The key resolves the symlink, so a card reached through "link" keys as the real "card"
    // folder, with the missing last part kept as written.
    fs::create_directory_symlink(dir / "card", dir / "link");
    const auto key = camera_attribution_cache_key("card-é", dir / "link" / "missing");
    ASSERT_TRUE(key) << key.error().display();
    // The number before the first colon matches the card id's length in bytes: "card-é" is seven
    // bytes in UTF-8, and "c" is one.
    EXPECT_EQ(*key, "7:card-é:" + (dir / "card" / "missing").string());
    // A card folder named in bytes that are not UTF-8 has a key all the same, holding its escaped text.
    EXPECT_EQ(camera_attribution_cache_key("c", dir / std::string("bad\xff")),
              "1:c:" + fs::canonical(dir.path()).string() + "/bad\\xff");

    const fs::path catalog = dir / "catalog.sqlite3";
    auto opened = sqlite::Connection::open(catalog, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened);
    sqlite::Connection& db = *opened;
    // Before the tables exist the lookup fails as a catalog error naming the catalog.
    auto missing_table = read_existing_camera_attribution(db, catalog, "p", "c", *key);
    ASSERT_FALSE(missing_table);
    ASSERT_NE(missing_table.error().as<error::Catalog>(), nullptr);
    EXPECT_EQ(missing_table.error().as<error::Catalog>()->path, catalog);

    ASSERT_TRUE(create_base_catalog_tables(db, catalog));
    // The same card id "c" and key "k1" appear under two projects with different facts, so each
    // lookup must match on project too.
    ASSERT_TRUE(db.execute_batch(
        "INSERT INTO projects VALUES('p', 'P', '/p', 0, '{}'), ('q', 'Q', '/q', 0, '{}');"
        "INSERT INTO cams(id, project_id, name, created_at) VALUES('cam', 'p', 'A', 0), ('cam', 'q', 'A', 0);"
        "INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, volume_name,"
        " camera_attribution_cache_key, camera_serial, camera_model, camera_lens, first_seen, last_seen)"
        " VALUES('c', 'p', 'cam', 'Card 1', 'fingerprint', '', 'k1', 'S', 'X', NULL, 0, 0),"
        "       ('c', 'q', 'cam', 'Card 1', 'fingerprint', '', 'k1', 'T', 'Y', 'L', 0, 0);"));
    EXPECT_EQ(stored(read_existing_camera_attribution(db, catalog, "p", "c", "k1")),
              (StoredCameraAttribution{"S", "X", std::nullopt}));
    EXPECT_EQ(stored(read_existing_camera_attribution(db, catalog, "q", "c", "k1")),
              (StoredCameraAttribution{"T", "Y", "L"}));
    // A key that differs from the stored one finds nothing.
    EXPECT_EQ(stored(read_existing_camera_attribution(db, catalog, "p", "c", "k2")), std::nullopt);
    // The whole project text is matched as a value, so this id matches no row and the lookup finds
    // nothing.
    EXPECT_EQ(stored(read_existing_camera_attribution(db, catalog, "p' OR '1'='1", "c", "k1")), std::nullopt);
}

// The real ExifTool on small tagged files laid out like a card.
class CardSampling : public ::testing::Test {
protected:
    // Writes a small JPEG at the card-relative path carrying the given ExifTool tag arguments.
    void tagged(const std::string& relative, std::vector<std::string> tags) {
        ASSERT_TRUE(test::write_tagged_jpeg(card_ / relative, tags)) << relative;
    }
    test::TempDir card_;
};

// The card holds only a JPEG, which is not sampled, so the result is an empty summary.
TEST_F(CardSampling, JpegOnlyCardGivesNothing) {
    tagged("DCIM/100MSDCF/DSC00001.JPG", {"-Model=ILCE-7M4", "-SerialNumber=1"});
    EXPECT_EQ(sample_camera_attribution_for_card(card_.path(), candidates_of({"DCIM/100MSDCF/DSC00001.JPG"})),
              CameraAttributionSummary{});
}

// Only positions 0, 3 and 6 get the sampled file's tags. The expected summary shows no value from
// the other copies, and the JPEG is skipped.
TEST_F(CardSampling, SevenRawFilesSampleFirstMiddleAndLast) {
    tagged("sampled.ARW", {"-Model=ILCE-7M4", "-SerialNumber=5012345", "-LensModel=FE 24-70mm F2.8 GM II"});
    tagged("unsampled.ARW", {"-Model=Unsampled", "-SerialNumber=999"});
    std::vector<CandidateFile> candidates;
    for (int i = 0; i < 7; ++i) {
        const std::string name = "DCIM/DSC0000" + std::to_string(i) + ".ARW";
        const bool sampled = i == 0 || i == 3 || i == 6;
        fs::create_directories(card_ / "DCIM");
        fs::copy_file(card_ / (sampled ? "sampled.ARW" : "unsampled.ARW"), card_ / name);
        candidates.push_back(candidate(name));
    }
    candidates.push_back(candidate("DCIM/DSC00007.JPG"));
    CameraAttributionSummary expected;
    expected.serial = "5012345";
    expected.model = "ILCE-7M4";
    expected.lens = "FE 24-70mm F2.8 GM II";
    EXPECT_EQ(sample_camera_attribution_for_card(card_.path(), candidates), expected);

    // With a deadline too short for any run, every sample is dropped.
    EXPECT_EQ(sample_camera_attribution_for_card(card_.path(), candidates, 1ms), CameraAttributionSummary{});
}

// The still gives the main camera, 111 and ILCE-7M4. The three clips, all sampled, carry another
// model, so FX3 with serial 222 becomes the second camera.
TEST_F(CardSampling, ClipsOfAnotherModelAreTheSecondCameraAndSidecarsNameTheCodec) {
    tagged("DCIM/A.ARW", {"-Model=ILCE-7M4", "-SerialNumber=111"});
    tagged("M4ROOT/CLIP/C0001.MP4", {"-Model=ILME-FX3", "-SerialNumber=222"});
    tagged("M4ROOT/CLIP/C0002.MP4", {"-Model=ILME-FX3", "-SerialNumber=222"});
    // Model but no serial: the sidecar's placeholder serial does not count.
    tagged("M4ROOT/CLIP/C0003.MP4", {"-Model=ILME-FX3"});
    // Both sidecars give "X-OCN LT": C0003's from X-OCN_LT_2, and C0001's lower-case sidecar from
    // X-OCN_LT.
    test::write_file(card_ / "M4ROOT/CLIP/C0003M01.XML",
                     sidecar(R"(<Device serialNo="4294967295"/><VideoFrame videoCodec="X-OCN_LT_2"/>)"));
    test::write_file(card_ / "M4ROOT/CLIP/C0001M01.xml", sidecar(R"(<VideoFrame videoCodec="X-OCN_LT"/>)"));

    const auto summary = sample_camera_attribution_for_card(
        card_.path(), candidates_of({"DCIM/A.ARW", "M4ROOT/CLIP/C0001.MP4", "M4ROOT/CLIP/C0001M01.xml",
                                     "M4ROOT/CLIP/C0002.MP4", "M4ROOT/CLIP/C0003.MP4"}));
    CameraAttributionSummary expected;
    expected.serial = "111";
    expected.model = "ILCE-7M4";
    expected.sidecar_codec = "X-OCN LT";
    expected.second_camera = SecondCamera{"ILME-FX3", "222"};
    EXPECT_EQ(summary, expected);
}

TEST_F(CardSampling, VideoOnlyCardFallsBackToClipsAndSidecars) {
    // Clips ExifTool cannot read: model, serial and codec come from the sidecars.
    test::write_file(card_ / "CLIP/C0001.MXF", "not a clip");
    test::write_file(card_ / "CLIP/C0002.MXF", "not a clip");
    for (const char* name : {"CLIP/C0001M01.XML", "CLIP/C0002M01.XML"}) {
        test::write_file(card_ / name, sidecar(R"(<Device modelName="PXW-FX9" serialNo="3000123"/>)"
                                               R"(<VideoFrame videoCodec="XAVC_INTRA"/>)"));
    }
    CameraAttributionSummary expected;
    expected.serial = "3000123";
    expected.model = "PXW-FX9";
    // A codec with no X-OCN in it is kept as written.
    expected.sidecar_codec = "XAVC_INTRA";
    EXPECT_EQ(sample_camera_attribution_for_card(card_.path(), candidates_of({"CLIP/C0001.MXF", "CLIP/C0002.MXF"})),
              expected);

    // A clip ExifTool reads wins the model; its missing serial comes from its sidecar.
    tagged("CLIP/C0003.MXF", {"-Model=ILME-FX6"});
    test::write_file(card_ / "CLIP/C0003M01.XML", sidecar(R"(<Device serialNo="555"/>)"));
    const auto summary = sample_camera_attribution_for_card(card_.path(), candidates_of({"CLIP/C0003.MXF"}));
    // The model comes from ExifTool's read of the clip, the serial from the sidecar, and no codec
    // appears because this sidecar names none.
    EXPECT_EQ(summary.model, "ILME-FX6");
    EXPECT_EQ(summary.serial, "555");
    EXPECT_EQ(summary.sidecar_codec, std::nullopt);
}

TEST_F(CardSampling, AnEncoderTagNeverNamesTheCamera) {
    // Clips a muxer wrote (ffmpeg names itself in the movie's Encoder tag) beside sidecars naming the body.
    const fs::path clip = card_ / "XDROOT/Clip/C0001.MP4";
    test::write_file(clip, test::tiny_mp4());
    // An Encoder tag naming a muxer is written into a tiny movie; the read back confirms ExifTool
    // does report it.
    auto tagged = platform::run_process(
        {test::kExifToolProgram, "-q", "-overwrite_original", "-Encoder=Lavf59.27.100", clip.string()});
    ASSERT_TRUE(tagged && tagged->succeeded());
    auto read = platform::run_process({test::kExifToolProgram, "-j", "-G1", "-a", "-ee", clip.string()});
    ASSERT_TRUE(read && read->succeeded());
    ASSERT_NE(read->stdout_text.find("Lavf59.27.100"), std::string::npos) << "ExifTool sees the encoder tag";
    fs::copy_file(clip, card_ / "XDROOT/Clip/C0002.MP4");

    // Without a sidecar the clips name no camera at all.
    EXPECT_EQ(sample_camera_attribution_for_card(card_.path(),
                                                 candidates_of({"XDROOT/Clip/C0001.MP4", "XDROOT/Clip/C0002.MP4"})),
              CameraAttributionSummary{});

    // With their sidecars the body's own name is used.
    for (const char* name : {"XDROOT/Clip/C0001M01.XML", "XDROOT/Clip/C0002M01.XML"}) {
        test::write_file(card_ / name,
                         sidecar(R"(<Device manufacturer="Sony" modelName="ILME-FX6" serialNo="4011"/>)"));
    }
    const auto summary = sample_camera_attribution_for_card(
        card_.path(), candidates_of({"XDROOT/Clip/C0001.MP4", "XDROOT/Clip/C0002.MP4"}));
    EXPECT_EQ(summary.model, "ILME-FX6");
    EXPECT_EQ(summary.serial, "4011");
    // Both clips name the same body, so no second camera appears.
    EXPECT_EQ(summary.second_camera, std::nullopt);
}
