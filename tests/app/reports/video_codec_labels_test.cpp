/*
 * Checks the pure helpers of the video format probe without running any tool. The helpers turn
 * camera codec strings, MediaInfo fields and container boxes into labels; write frame rates,
 * durations and start timecodes as text; group files into summary rows and sort them; and give
 * each file its own facts. Camera descriptions are JSON strings built by cameraClip and read
 * through clipMetadataByRelPath or fileMetadata. ExifTool's facts are handed in directly as maps
 * of ReportVideoFormatMetadata keyed by relative path, so each test decides which source speaks
 * for which file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/reports/video_format_probe.hpp"

using namespace quivane::app;
using namespace quivane::app::ReportVideoFormatProbe;

namespace {

using Meta = ReportVideoFormatMetadata;
constexpr auto kNone = std::nullopt;

// Builds a catalog entry. clipMetaJson holds the camera's own description; leaving it unset makes
// the file rely on the ExifTool facts given for it.
ReportFile clipFile(std::string relPath, std::uint64_t size, std::optional<std::string> clipMetaJson = std::nullopt) {
    ReportFile f;
    f.relPath = std::move(relPath);
    f.size = size;
    f.clipMetaJson = std::move(clipMetaJson);
    return f;
}

// A camera clip description with every field the probe reads.
std::string cameraClip(const std::string& codec, const std::string& fps = "25p", const std::string& frames = "250",
                       const std::string& timecode = "00000010") {
    // The JSON is built by concatenation, so codec, rate, frame count and timecode must not
    // contain quotes or backslashes. The frame size is always 3840 by 2160.
    return R"({"clip":{"durationFrames":")" + frames + R"("},"video":{"videoCodec":")" + codec + R"(","captureFps":")" +
           fps + R"(","pixel":"3840","numOfVerticalLine":"2160"},"timecode":{"first":{"value":")" + timecode +
           R"("}}})";
}

TEST(VideoCodecLabels, CameraCodecLabels) {
    struct Case {
        std::string codec, fileType, label;
    };
    // The file type matters: the same AVC string gets its mapped label only in MXF, and the HEVC
    // string gets one only in MP4; otherwise the raw string is kept. A lowercase X-OCN string
    // still matches. Only the first suffix after X-OCN is used ("LT_XT" gives LT). A letter after
    // the class digits is allowed ("300x" still gives Class300).
    const std::vector<Case> cases{
        {"X-OCN_ST_3840", "MXF", "X-OCN ST"},
        {"x-ocn_st", "MXF", "X-OCN ST"},
        {"X-OCN", "MXF", "X-OCN"},
        {"X-OCN_LT_XT", "MXF", "X-OCN LT"},
        {"ST_X-OCN", "MXF", "X-OCN"},  // the suffix must come after it
        {"AVC_1920_1080_H422IP", "MXF", "XAVC-I"},
        {"AVC_1920_1080_H422IP", "MP4", "AVC_1920_1080_H422IP"},
        {"AVC300_3840_2160_H422IP", "MXF", "XAVC-I Class300"},
        {"AVC300x_3840_2160_H422IP", "MXF", "XAVC-I Class300"},
        {"AVC300-1_H422IP", "MXF", "AVC300-1_H422IP"},  // a non-letter after the digits: no class
        {"AVC300_3840_2160_H422LGOP", "MXF", "AVC300_3840_2160_H422LGOP"},
        {"HEVC_3840_2160_Main10", "MP4", "XAVC HS"},
        {"HEVC_3840_2160_Main10", "MOV", "HEVC_3840_2160_Main10"},
        {"", "MP4", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sonyClipCodecLabel(c.codec, c.fileType), c.label) << c.codec << " " << c.fileType;
    // xavcClassDigits gives nothing for "AVC" with no digits and for a lowercase "avc300". The
    // class match is therefore case-sensitive, although the X-OCN match above is not.
    EXPECT_EQ(xavcClassDigits("AVC"), kNone);
    EXPECT_EQ(xavcClassDigits("avc300"), kNone);
}

TEST(VideoCodecLabels, MediaInfoAndFileLabels) {
    Meta avc;
    // Spaces around the format are trimmed. Profile, bit depth and chroma then follow in
    // parentheses.
    avc.mediaInfoFormat = " AVC ";
    avc.mediaInfoFormatProfile = "High 10@L4";
    avc.mediaInfoBitDepth = 10;
    avc.mediaInfoChromaSubsampling = "4:2:0";
    EXPECT_EQ(mediaInfoCodecLabel(&avc), "AVC (High 10@L4 10-bit 4:2:0)");
    // A depth of 9 drops the bit-depth part; profile and chroma stay.
    avc.mediaInfoBitDepth = 9;
    EXPECT_EQ(mediaInfoCodecLabel(&avc), "AVC (High 10@L4 4:2:0)");
    Meta bare;
    bare.mediaInfoFormat = "AVC";
    // A blank profile counts as absent and leaves the bare format. A blank format gives no label
    // at all, as does a null pointer.
    bare.mediaInfoFormatProfile = "  ";
    EXPECT_EQ(mediaInfoCodecLabel(&bare), "AVC");
    EXPECT_EQ(mediaInfoCodecLabel(nullptr), kNone);
    bare.mediaInfoFormat = " ";
    EXPECT_EQ(mediaInfoCodecLabel(&bare), kNone);

    struct Name {
        std::optional<std::string> name, id;
        std::string label;
    };
    // A non-blank name wins and is trimmed. Otherwise the compressor ID is trimmed and mapped:
    // "HVC1" in capitals still gives HEVC, and an unmapped "ap4x" comes back upper-cased. Blank or
    // missing name and ID give "Unknown".
    const std::vector<Name> names{
        {kNone, "apch", "ProRes"},
        {kNone, " HVC1 ", "HEVC"},
        {kNone, "hev1", "HEVC"},
        {kNone, "avc1", "H.264"},
        {kNone, "ap4x", "AP4X"},
        {" ", " ", "Unknown"},
        {" Apple ProRes 422 ", "apch", "Apple ProRes 422"},
        {kNone, kNone, "Unknown"},
    };
    for (const auto& n : names)
        EXPECT_EQ(codecName(n.name, n.id), n.label) << n.label;

    // Container facts: the major brand names the family, the compressor ID names the codec, and
    // bit depth and chroma go in parentheses.
    Meta boxes;
    boxes.compressorID = "avc1";
    boxes.codecBitDepth = 10;
    boxes.chromaSubsampling = "4:2:2";
    boxes.majorBrand = "XAVC";
    EXPECT_EQ(existingCodecLabel(&boxes), "XAVC (H.264 10-bit 4:2:2)");
    boxes.majorBrand = "mp42";
    // With "mp42" as the major brand, the family comes from the compatible brands.
    boxes.compatibleBrands = {"isom", "xf-ävc"};  // case and diacritics do not matter
    EXPECT_EQ(existingCodecLabel(&boxes), "XF-AVC (H.264 10-bit 4:2:2)");
    boxes.compatibleBrands.clear();
    // A codec-configuration label replaces both the family and the codec name. Depth 7 is not
    // printed, so only the chroma follows.
    boxes.codecConfigLabel = "ProRes 422 HQ";
    boxes.codecBitDepth = 7;
    EXPECT_EQ(existingCodecLabel(&boxes), "ProRes 422 HQ 4:2:2");
    // Null metadata gives "Unknown" here, while mediaInfoCodecLabel gives nothing.
    EXPECT_EQ(existingCodecLabel(nullptr), "Unknown");
}

TEST(VideoCodecLabels, NumberAndTimecodeTexts) {
    struct Fps {
        std::optional<double> video, edit;
        std::string text;
    };
    // The video rate is used when positive; otherwise the edit rate is used, so 0 and -5 fall
    // through to it. Rates are rounded to two decimals with trailing zeros dropped: 23.976 gives
    // 23.98 and 100 stays 100. An edit rate of 1000 is accepted, while 1001 alone gives Unknown.
    const std::vector<Fps> fps{{25, kNone, "25"},         {0, 25, "25"},           {kNone, 1001, "Unknown"},
                               {23.976, kNone, "23.98"},  {29.97, kNone, "29.97"}, {100, kNone, "100"},
                               {kNone, kNone, "Unknown"}, {-5, 1000, "1000"}};
    for (const auto& f : fps)
        EXPECT_EQ(formattedFPS(f.video, f.edit), f.text) << f.text;
    // Camera capture rates lose a trailing "p" and needless zeros ("50.00p" gives 50). An
    // interlaced "i" rate is passed through unchanged.
    EXPECT_EQ(formattedSonyCaptureFPS("25p"), "25");
    EXPECT_EQ(formattedSonyCaptureFPS("23.98p"), "23.98");
    EXPECT_EQ(formattedSonyCaptureFPS("50.00p"), "50");
    EXPECT_EQ(formattedSonyCaptureFPS("59.94i"), "59.94i");
    EXPECT_EQ(formattedSonyCaptureFPS(kNone), kNone);

    struct Duration {
        double seconds;
        std::string text;
    };
    // Durations above zero but under a second read "<1 sec". Seconds are rounded, so 59.4 gives 59
    // sec and 59.5 gives 1:00 min. An hour or more is written as h:mm:ss (3723 gives 1:02:03 h).
    // Negative values read 0 sec; NaN, infinity and very large values give "--".
    const std::vector<Duration> durations{
        {0, "0 sec"},       {0.4, "<1 sec"},       {59.4, "59 sec"},
        {59.5, "1:00 min"}, {3599.5, "1:00:00 h"}, {3723, "1:02:03 h"},
        {-3, "0 sec"},      {std::nan(""), "--"},  {std::numeric_limits<double>::infinity(), "--"},
        {1e300, "--"},      {9.3e18, "--"},
    };
    for (const auto& d : durations)
        EXPECT_EQ(formattedDuration(d.seconds), d.text) << d.seconds;

    // The camera's eight digits are read as pairs in reverse, so "01020304" becomes 04:03:02:01.
    // Surrounding whitespace is trimmed. A string that is not eight digits after trimming comes
    // back unchanged, spaces included.
    EXPECT_EQ(formattedSonyStartTimecode("01020304"), "04:03:02:01");
    EXPECT_EQ(formattedSonyStartTimecode(" 01020304\n"), "04:03:02:01");
    EXPECT_EQ(formattedSonyStartTimecode(" 0102030"), " 0102030");

    constexpr std::uint64_t hour = 3600ULL * 48000;
    struct Bwf {
        std::optional<std::uint64_t> reference;
        std::optional<double> rate, tcRate;
        std::optional<std::string> text;
    };
    // The reference is divided by the sample rate: 24000 samples past the hour at 48000 per second
    // is half a second, which at 25 fps is frame 12. Without a timecode rate only hh:mm:ss is
    // written. A missing reference or rate, a zero, NaN or non-integral rate gives nothing. A huge
    // or negative timecode rate drops the frame field. Hours do not wrap: the largest reference at
    // rate 1 is 5124095576030431 hours and 15 seconds.
    const std::vector<Bwf> bwf{
        {hour, 48000, kNone, "01:00:00"},
        {hour + 24000, 48000, 25, "01:00:00:12"},
        {hour + 47999, 48000, 23.976, "01:00:00:23"},  // limited to ceil(rate) - 1
        {hour, 48000.5, 25, kNone},
        {100 * hour, 48000, kNone, "100:00:00"},
        {hour, kNone, 25, kNone},
        {kNone, 48000, 25, kNone},
        {hour, 0, 25, kNone},
        {hour, std::nan(""), 25, kNone},
        {hour, 48000, 1e300, "01:00:00"},  // a frame count past 64 bits
        {hour + 1, 48000, 1e19, "01:00:00"},
        {hour, 48000, -1, "01:00:00"},
        {std::numeric_limits<std::uint64_t>::max(), 1, 25, "5124095576030431:00:15:00"},
    };
    for (const auto& b : bwf)
        EXPECT_EQ(formattedBWFStartTimecode(b.reference, b.rate, b.tcRate), b.text) << b.text.value_or("none");
}

TEST(VideoCodecLabels, SourcePriorityInGrouping) {
    Meta mediaInfo;  // MediaInfo's name wins over the file's own boxes
    mediaInfo.mediaInfoFormat = "AVC";
    mediaInfo.compressorID = "hvc1";
    Meta ulOnly;  // a raw universal label is no name, but names the codec as the codec ID
    ulOnly.mediaInfoFormat = "060E2B34-0401-0106-0E06-040102060501";
    ulOnly.mediaInfoCodecID = "060E2B34-0401-0106-0E06-040102060501";
    Meta bare;
    bare.compressorID = "avc1";

    // The camera clip's description wins over the ExifTool facts given for it, so camera.mp4 keeps
    // the label of its own codec string. ul.mxf has no usable format name, yet its codec ID still
    // maps to a name.
    const std::vector<ReportFile> files{clipFile("A/camera.mp4", 1, cameraClip("HEVC_3840_2160")),
                                        clipFile("A/mi.mov", 1), clipFile("A/ul.mxf", 1), clipFile("A/bare.avi", 1)};
    const std::map<std::string, Meta> exif{
        {"A/mi.mov", mediaInfo}, {"A/ul.mxf", ulOnly}, {"A/bare.avi", bare}, {"A/camera.mp4", mediaInfo}};
    const auto clips = clipMetadataByRelPath(files);

    // Collapses the rows into file type → codec. Each type here has exactly one file, so no row
    // overwrites another.
    auto codecsByType = [&](const std::optional<std::string>& sidecar) {
        std::map<std::string, std::string> byType;
        for (const auto& row : groupedSummary(files, exif, clips, sidecar).rows)
            byType[row.fileType] = row.codec;
        return byType;
    };
    const std::map<std::string, std::string> plain{
        {"MP4", "XAVC HS"}, {"MOV", "AVC"}, {"MXF", "X-OCN"}, {"AVI", "H.264"}};
    EXPECT_EQ(codecsByType(kNone), plain);
    EXPECT_EQ(codecsByType(" \n "), plain);  // blank: ignored
    // A non-blank sidecar name, trimmed, replaces the codec of every file without a camera
    // description. The camera clip keeps its own label.
    const std::map<std::string, std::string> sidecar{
        {"MP4", "XAVC HS"}, {"MOV", "Sidecar"}, {"MXF", "Sidecar"}, {"AVI", "Sidecar"}};
    EXPECT_EQ(codecsByType(" Sidecar "), sidecar);
}

TEST(VideoCodecLabels, GroupingRowsAndOrder) {
    Meta tenSeconds;
    tenSeconds.compressorID = "avc1";
    tenSeconds.imageWidth = 1920;
    tenSeconds.imageHeight = 1080;
    tenSeconds.videoFrameRate = 25;
    tenSeconds.duration = 10;
    Meta noDuration = tenSeconds;
    noDuration.duration.reset();
    Meta nan = tenSeconds;
    nan.duration = std::nan("");
    Meta negative = tenSeconds;
    negative.duration = -4;
    Meta noWidth = tenSeconds;
    noWidth.imageWidth = 0;
    Meta noHeight = tenSeconds;
    noHeight.imageHeight.reset();
    Meta upper;
    upper.compressorName = "B codec";
    Meta lower;
    lower.compressorName = "a codec";

    // b.MP4 has the largest uint64 size, so adding the other MP4 sizes shows that the total is
    // capped, not wrapped. The upper-case extension groups with ".mp4", and "noext" has no type at
    // all.
    const std::vector<ReportFile> files{
        clipFile("a.mp4", 100),   clipFile("b.MP4", std::numeric_limits<std::uint64_t>::max()),
        clipFile("c.mp4", 5),     clipFile("d.mp4", 5),
        clipFile("e.mov", 1),     clipFile("f.mov", 1),
        clipFile("noext", 7),     clipFile("lower.mp4", 1),
        clipFile("upper.mp4", 1),
    };
    const std::map<std::string, Meta> exif{{"a.mp4", tenSeconds}, {"b.MP4", noDuration}, {"c.mp4", nan},
                                           {"d.mp4", negative},   {"e.mov", noWidth},    {"f.mov", noHeight},
                                           {"lower.mp4", lower},  {"upper.mp4", upper}};
    const auto summary = groupedSummary(files, exif, {}, kNone);
    // The grouping alone fills no per-file facts.
    EXPECT_TRUE(summary.fileMetadataByRelPath.empty());
    // Row fields: codec, type, resolution, fps, clips, seconds, total size. Only a.mp4's 10 s
    // counts toward its row, because missing, NaN and negative durations add nothing. The two MOV
    // files, one with width 0 and one with no height, share a row with Unknown resolution and 20
    // s. Rows sort by code point, so capitals come first: "B codec", "H.264", "Unknown", "a
    // codec".
    const std::vector<ReportVideoFormatRow> expected{
        {"B codec", "MP4", "Unknown", "Unknown", 1, 0, 1},
        {"H.264", "MOV", "Unknown", "25", 2, 20, 2},
        {"H.264", "MP4", "1920x1080", "25", 4, 10, std::numeric_limits<std::uint64_t>::max()},
        {"Unknown", "Unknown", "Unknown", "Unknown", 1, 0, 7},
        {"a codec", "MP4", "Unknown", "Unknown", 1, 0, 1},
    };
    EXPECT_EQ(summary.rows, expected);
    // An empty file list gives no rows, not an Unknown row.
    EXPECT_TRUE(groupedSummary({}, {}, {}, kNone).rows.empty());

    // Order is by code points of the composed form: a decomposed "é" sorts with the composed one.
    ReportVideoFormatRow composed{"\xC3\xA9", "MP4", "1", "1", 1, 0, 0};
    ReportVideoFormatRow decomposed{"e\xCC\x81", "MP4", "1", "2", 1, 0, 0};
    // The ordering is strict: a row never sorts before itself. The codecs compare equal once
    // composed, so the next differing field, fps "1" against "2", decides.
    EXPECT_TRUE(sortedVideoFormatRow(composed, decomposed));
    EXPECT_FALSE(sortedVideoFormatRow(decomposed, composed));
    EXPECT_FALSE(sortedVideoFormatRow(composed, composed));
}

TEST(VideoCodecLabels, PerFileFacts) {
    Meta exif;
    exif.compressorID = "avc1";
    exif.imageWidth = 1920;
    exif.imageHeight = 1080;
    exif.videoFrameRate = 25;
    exif.duration = 12.5;
    Meta unknown;
    unknown.duration = std::numeric_limits<double>::infinity();
    Meta sound;
    sound.duration = 3;
    sound.timeReference = 3600ULL * 48000;
    sound.sampleRate = 48000;
    sound.timecodeRate = 25;
    // mp3 is an exact copy of the WAV's facts, so any difference in its result comes from its
    // extension.
    Meta mp3 = sound;

    const std::vector<ReportFile> files{
        clipFile("C/cam.mxf", 1, cameraClip("AVC_1920_1080_H422IP", "50.00p", "100", " 01020304 ")),
        clipFile("C/broken.mxf", 1, R"({"clip":{"durationFrames":250}})"),  // a number where text belongs
        clipFile("C/tolerant.mxf", 1, R"({"clip":null,"video":{"videoCodec":"X-OCN_XT","extra":[1]},"other":5})"),
        clipFile("C/exif.mp4", 1),
        clipFile("C/unknown.avi", 1),
        clipFile("S/take.WAV", 1),
        clipFile("S/take.mp3", 1),
        clipFile("S/readme.txt", 1),
    };
    // ExifTool's word on a camera clip is not consulted.
    Meta ignored = exif;
    // If ExifTool were consulted for a described clip, these 99 s would show up as cam.mxf's
    // duration.
    ignored.duration = 99;
    const std::map<std::string, Meta> byRelPath{{"C/exif.mp4", exif},   {"C/unknown.avi", unknown},
                                                {"S/take.WAV", sound},  {"S/take.mp3", mp3},
                                                {"C/cam.mxf", ignored}, {"C/broken.mxf", exif}};
    const auto facts = fileMetadata(files, byRelPath, kNone);

    // 100 frames at a capture rate of 50 make 2.0 s. The padded timecode is trimmed and then
    // reversed. The frame size and label come from the description.
    ReportFileMediaMetadata cam{2.0, "04:03:02:01", "XAVC-I", "3840x2160", "50"};
    EXPECT_EQ(facts.at("C/cam.mxf"), cam);
    // Undecodable camera description: no duration or timecode, and ExifTool is not asked either, but the label,
    // frame size and rate still come from ExifTool in the one-file grouping.
    ReportFileMediaMetadata broken{kNone, kNone, "H.264", "1920x1080", "25"};
    EXPECT_EQ(facts.at("C/broken.mxf"), broken);
    // A null clip object, unknown keys and an array value are skipped, and the codec string alone
    // survives. "X-OCN_XT" becomes "X-OCN XT".
    ReportFileMediaMetadata tolerant{kNone, kNone, "X-OCN XT", kNone, kNone};
    EXPECT_EQ(facts.at("C/tolerant.mxf"), tolerant);
    ReportFileMediaMetadata fromExif{12.5, kNone, "H.264", "1920x1080", "25"};
    EXPECT_EQ(facts.at("C/exif.mp4"), fromExif);
    // Its duration is infinite and it has no codec facts, so every field stays empty.
    EXPECT_EQ(facts.at("C/unknown.avi"), ReportFileMediaMetadata{});  // "Unknown" stays out
    ReportFileMediaMetadata take{3.0, "01:00:00:00", kNone, kNone, kNone};
    EXPECT_EQ(facts.at("S/take.WAV"), take);
    ReportFileMediaMetadata mp3Facts{3.0, kNone, kNone, kNone, kNone};  // no BWF timecode outside WAV and BWF
    EXPECT_EQ(facts.at("S/take.mp3"), mp3Facts);
    // A file that is neither video nor sound gets no entry at all.
    EXPECT_FALSE(facts.contains("S/readme.txt"));

    // The whole description is rejected when a field has the wrong JSON type (a number for pixel,
    // a string where an object belongs), when the top level is not an object, or when the text is
    // not JSON.
    EXPECT_EQ(decodeClipMetadata(R"({"video":{"pixel":3840}})"), kNone);
    EXPECT_EQ(decodeClipMetadata(R"({"timecode":{"first":"01020304"}})"), kNone);
    EXPECT_EQ(decodeClipMetadata("[]"), kNone);
    EXPECT_EQ(decodeClipMetadata("not json"), kNone);
}

}  // namespace
