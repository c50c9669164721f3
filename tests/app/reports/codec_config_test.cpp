/*
 * Tests the reader that opens a movie file and returns the codec description of its first
 * recognised video sample entry, along with its helpers for H.264 parameter sets, universal labels
 * and the ProRes table. Byte-built clips from the bmff_clip support helpers are written to a
 * temporary folder and passed to ReportCodecConfigParser::parse. parse is expected to return
 * either a full or partial ReportCodecConfig or nothing, and never to fail outright. That covers
 * malformed box sizes, truncated or damaged bytes, special files and a sample description larger
 * than one mebibyte.
 */
#include "app/reports/codec_config.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/bmff_clip.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app;
using namespace quivane::test;
namespace fs = std::filesystem;

namespace quivane::app {
// gtest calls this overload to show a ReportCodecConfig in a failure message, which keeps the
// table cases readable. Each field is printed in declaration order, with "-" standing for an empty
// optional.
void PrintTo(const ReportCodecConfig& c, std::ostream* os) {
    auto text = [](const auto& v) {
        if (!v) return std::string("-");
        // Chosen at compile time: string fields print as they are, while numeric fields go through
        // std::to_string.
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) {
            return *v;
        } else {
            return std::to_string(*v);
        }
    };
    *os << "{" << text(c.codecLabel) << ", " << text(c.sampleEntryType) << ", " << text(c.profileIDC) << ", "
        << text(c.bitDepthLuma) << ", " << text(c.chromaSubsampling) << "}";
}
}  // namespace quivane::app

namespace {

// Wraps an avcC body in an avc1 visual sample entry, so an avcC can be tested on its own.
std::string avc1(const std::string& avcc) { return visual_sample_entry("avc1", bmff_box("avcC", avcc)); }

// An hvcC body: version 1, the profile byte, flags and level, then chroma format and luma depth in bytes 16 and 17.
std::string hvcc(std::uint8_t profile, std::uint8_t chroma, std::uint8_t depthMinus8, std::size_t length = 23) {
    std::string body{'\x01', static_cast<char>(profile)};
    // The chroma and depth values are ORed into the low bits of bytes whose high bits are set. For
    // example, hvcc(2, 1, 2) gives byte 16 = 0xfc|1 = 0xfd and bytes 17 and 18 = 0xf8|2 = 0xfa.
    body += std::string(4, '\x60') + std::string(6, '\0') + '\x5d' + std::string("\xf0\x00\xfc", 3) +
            static_cast<char>(0xfc | chroma) + static_cast<char>(0xf8 | depthMinus8) +
            static_cast<char>(0xf8 | depthMinus8) + std::string("\0\0\x0f\0", 4);
    // The full body is 23 bytes. A length of 17 keeps byte 16 (chroma) but drops byte 17 (luma
    // depth), and the parser must then report no profile, depth or chroma.
    return body.substr(0, length);
}

// count must not exceed bytes.size(), because the subtraction is unsigned and would otherwise
// wrap.
std::string withoutLastBytes(std::string bytes, std::size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

// Builds a complete movie whose only sample description entry is the one given.
std::string movieWithEntry(const std::string& entry) { return tiny_mp4({.sample_entries = {entry}}); }

ReportCodecConfig config(std::optional<std::string> label, std::string type, std::optional<int> profile,
                         std::optional<int> depth, std::optional<std::string> chroma) {
    return {std::move(label), std::move(type), profile, depth, std::move(chroma)};
}

// Every case rewrites the same clip.mov, so the cases run one after another against a single file.
std::optional<ReportCodecConfig> parseBytes(const TempDir& dir, const std::string& bytes) {
    const fs::path path = dir / "clip.mov";
    write_file(path, bytes);
    return ReportCodecConfigParser::parse(path);
}

// One table row. An empty expected means parse must return nothing at all, rather than a record
// with empty fields.
struct ReaderCase {
    const char* name;
    std::string bytes;
    std::optional<ReportCodecConfig> expected;
};

std::vector<ReaderCase> readerCases() {
    const std::string pps = h264_pps();
    const std::string highExtension("\xfd\xfa\xfa\0", 4);
    // A moov holding only a zeroed mvhd, used for the "moov without a track" case.
    const std::string moov = bmff_box("moov", bmff_full_box("mvhd", 0, std::string(96, '\0')));
    const std::string ftyp = bmff_box("ftyp", "qt  " + u32s({0}) + "qt  ");
    // Everything of a movie after its ftyp box.
    const std::string movieBoxes = tiny_mp4().substr(ftyp.size());
    std::string sizeZeroMovie = tiny_mp4({.large_media_data_first = true});
    // The four bytes before the type name are the moov box's size field. Zeroing them exercises
    // the rule that a size of 0 extends the box to the end of the file.
    const std::size_t moovAt = sizeZeroMovie.find("moov") - 4;
    sizeZeroMovie.replace(moovAt, 4, std::string(4, '\0'));

    // The rows after the first four vary a single thing each. A row whose expected record has only
    // its type and profile shows the reader keeping what it could read before a failure.
    return {
        {"H.264 with the High extension", tiny_mp4(), config(std::nullopt, "avc1", 110, 10, "4:2:0")},
        {"64-bit media data before moov", tiny_mp4({.large_media_data_first = true}),
         config(std::nullopt, "avc1", 110, 10, "4:2:0")},
        {"a sound track before the video track", tiny_mp4({.sound_track_first = true}),
         config(std::nullopt, "avc1", 110, 10, "4:2:0")},
        {"moov with size 0 runs to the end of the file", sizeZeroMovie, config(std::nullopt, "avc1", 110, 10, "4:2:0")},
        {"ProRes 422 HQ", movieWithEntry(visual_sample_entry("apch", "")),
         config("ProRes 422 HQ", "apch", std::nullopt, 10, "4:2:2")},
        {"ProRes 4444 XQ", movieWithEntry(visual_sample_entry("ap4x", "")),
         config("ProRes 4444 XQ", "ap4x", std::nullopt, 12, "4:4:4")},
        {"an unknown entry alone", movieWithEntry(visual_sample_entry("mp4v", "")), std::nullopt},
        {"an unknown entry is passed over for the next",
         tiny_mp4({.sample_entries = {visual_sample_entry("mp4v", ""), visual_sample_entry("apcs", "")}}),
         config("ProRes 422 LT", "apcs", std::nullopt, 10, "4:2:2")},
        {"Main profile in avcC wins over a High SPS", movieWithEntry(avc1(avcc_payload(77, {h264_sps()}, {pps}, ""))),
         config(std::nullopt, "avc1", 77, 8, "4:2:0")},
        {"High without the extension reads the SPS",
         movieWithEntry(avc1(avcc_payload(100, {h264_sps(100, 2, 0)}, {pps}, ""))),
         config(std::nullopt, "avc1", 100, 8, "4:2:2")},
        {"an extension announcing 9 bits keeps its chroma",
         movieWithEntry(avc1(avcc_payload(100, {h264_sps()}, {pps}, std::string("\xfd\xf9\xf9\0", 4)))),
         config(std::nullopt, "avc1", 100, std::nullopt, "4:2:0")},
        {"an SPS announcing 9 bits leaves type and profile",
         movieWithEntry(avc1(avcc_payload(100, {h264_sps(100, 1, 1)}, {pps}, ""))),
         config(std::nullopt, "avc1", 100, std::nullopt, std::nullopt)},
        {"a PPS that does not fit leaves type and profile",
         movieWithEntry(avc1(withoutLastBytes(avcc_payload(100, {h264_sps()}, {pps}, ""), 2))),
         config(std::nullopt, "avc1", 100, std::nullopt, std::nullopt)},
        {"avc3 without avcC", movieWithEntry(visual_sample_entry("avc3", bmff_box("btrt", std::string(12, '\0')))),
         config(std::nullopt, "avc3", std::nullopt, std::nullopt, std::nullopt)},
        {"an avcC body of six bytes", movieWithEntry(avc1(std::string("\x01\x64\x00\x28\xff\xe1", 6))),
         config(std::nullopt, "avc1", std::nullopt, std::nullopt, std::nullopt)},
        {"HEVC Main 10", movieWithEntry(visual_sample_entry("hvc1", bmff_box("hvcC", hvcc(2, 1, 2)))),
         config(std::nullopt, "hvc1", 2, 10, "4:2:0")},
        {"HEVC 4:2:2 with an unusable depth",
         movieWithEntry(visual_sample_entry("hev1", bmff_box("hvcC", hvcc(4, 2, 5)))),
         config(std::nullopt, "hev1", 4, std::nullopt, "4:2:2")},
        {"an hvcC body of 17 bytes", movieWithEntry(visual_sample_entry("hev1", bmff_box("hvcC", hvcc(2, 1, 2, 17)))),
         config(std::nullopt, "hev1", std::nullopt, std::nullopt, std::nullopt)},
        {"a top-level size of 7 before moov", ftyp + u32s({7}) + "free" + movieBoxes, std::nullopt},
        {"a top-level size of 2 before moov", ftyp + u32s({2}) + "free" + movieBoxes, std::nullopt},
        {"a top-level size past the end of the file", ftyp + u32s({0x7fffffff}) + "free" + movieBoxes, std::nullopt},
        {"a 64-bit size of 15", ftyp + u32s({1}) + "mdat" + u32s({0, 15}) + movieBoxes, std::nullopt},
        {"no moov", ftyp + bmff_box("mdat", "data"), std::nullopt},
        {"moov without a track", ftyp + moov, std::nullopt},
        {"an empty file", "", std::nullopt},
        {"box types are case-sensitive", ftyp + bmff_box("MOOV", movieBoxes), std::nullopt},
    };
}

// A ProRes movie whose stsd payload is exactly `payloadBytes` long (its one entry padded with a free box).
std::string movieWithSampleDescriptionOf(std::size_t payloadBytes) {
    // Subtracts the stsd's own 8 leading bytes (version and flags, then the entry count), which
    // leaves the length of the single entry.
    const std::size_t entryBytes = payloadBytes - 8;
    const std::size_t bareEntry = visual_sample_entry("apcn", "").size();
    // The free box spends its own 8 header bytes plus filler, so the entry grows to exactly
    // entryBytes.
    return movieWithEntry(visual_sample_entry("apcn", bmff_box("free", std::string(entryBytes - bareEntry - 8, 'x'))));
}

}  // namespace

TEST(CodecConfigReader, ReadsTheFirstRecognisedVideoSampleEntry) {
    TempDir dir("quivane-codec");
    for (const auto& c : readerCases()) {
        // The case name goes into the failure message, so a failing row can be told apart.
        EXPECT_EQ(parseBytes(dir, c.bytes), c.expected) << c.name;
    }
}

TEST(CodecConfigReader, ReadsASampleDescriptionOfOneMebibyteAndNoMore) {
    TempDir dir("quivane-codec");
    // The limit is inclusive: a payload of exactly 1048576 bytes parses, and 1048577 gives
    // nothing.
    EXPECT_EQ(parseBytes(dir, movieWithSampleDescriptionOf(1024 * 1024)),
              config("ProRes 422", "apcn", std::nullopt, 10, "4:2:2"));
    EXPECT_EQ(parseBytes(dir, movieWithSampleDescriptionOf(1024 * 1024 + 1)), std::nullopt);
}

TEST(CodecConfigReader, GivesNothingForADirectoryALinkOrAMissingPath) {
    TempDir dir("quivane-codec");
    write_file(dir / "clip.mp4", tiny_mp4());
    // Confirms the target parses, so the nullopt for the link below comes from the link itself and
    // not from its contents.
    ASSERT_TRUE(ReportCodecConfigParser::parse(dir / "clip.mp4"));
    fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
    fs::create_directory(dir / "folder.mp4");
    ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    EXPECT_EQ(ReportCodecConfigParser::parse(dir / "link.mp4"), std::nullopt);
    EXPECT_EQ(ReportCodecConfigParser::parse(dir / "folder.mp4"), std::nullopt);
    EXPECT_EQ(ReportCodecConfigParser::parse(dir / "missing.mp4"), std::nullopt);
    // Opening a FIFO for reading would normally wait for a writer. The test would hang here if
    // parse did not refuse it.
    EXPECT_EQ(ReportCodecConfigParser::parse(dir / "pipe.mp4"), std::nullopt) << "a FIFO neither blocks nor reads";
}

TEST(CodecConfigReader, EveryTruncationOrDamagedByteGivesAResultOrNothing) {
    TempDir dir("quivane-codec");
    const fs::path path = dir / "clip.mov";
    for (const std::string& movie :
         {tiny_mp4(), tiny_mp4({.sound_track_first = true, .large_media_data_first = true}),
          movieWithEntry(visual_sample_entry("hvc1", bmff_box("hvcC", hvcc(2, 1, 2)))),
          movieWithEntry(avc1(avcc_payload(100, {h264_sps(100, 3, 4)}, {h264_pps()}, "")))}) {
        ASSERT_TRUE(parseBytes(dir, movie));
        // Starts at size - 1 and shrinks down to an empty file, so every proper prefix is parsed
        // once.
        for (std::size_t length = movie.size(); length-- > 0;) {
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
            (void)ReportCodecConfigParser::parse(path);  // a result or none; the sanitizers watch the reads
        }
        // Restores the full movie after the truncations, before the byte-by-byte damage begins.
        write_file(path, movie);
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (std::size_t i = 0; i < movie.size(); ++i) {
            // Each byte is tried as its complement, as 0 and as 1.
            for (const char damaged : {static_cast<char>(~movie[i]), '\0', '\x01'}) {
                ASSERT_EQ(::pwrite(fd, &damaged, 1, static_cast<off_t>(i)), 1);
                (void)ReportCodecConfigParser::parse(path);
            }
            // Puts the original byte back, so each parse sees only one damaged byte at a time.
            ASSERT_EQ(::pwrite(fd, &movie[i], 1, static_cast<off_t>(i)), 1);
        }
        ::close(fd);
    }
}

TEST(CodecConfigReader, SequenceParameterSets) {
    using ReportCodecConfigParser::parseAVCSPS;
    auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    auto sps = [&](const std::string& s) {
        const auto b = bytes(s);
        return parseAVCSPS(std::span<const std::uint8_t>(b));
    };
    // An absent SPS gives nothing without reading.
    EXPECT_EQ(parseAVCSPS(std::nullopt), std::nullopt);
    EXPECT_EQ(sps(std::string("\x67\x64\x00", 3)), std::nullopt);
    EXPECT_EQ(sps(h264_sps(66)), (AVCSPSConfig{66, 8, "4:2:0"}));
    EXPECT_EQ(sps(h264_sps(110)), (AVCSPSConfig{110, 10, "4:2:0"}));
    EXPECT_EQ(sps(h264_sps(244, 3, 4)), (AVCSPSConfig{244, 12, "4:4:4"}));
    EXPECT_EQ(sps(h264_sps(122, 0, 0)), (AVCSPSConfig{122, 8, "4:0:0"}));
    EXPECT_EQ(sps(h264_sps(100, 1, 1)), std::nullopt) << "9 bits";
    // Overwrites byte 1, the profile, with 200.
    EXPECT_EQ(sps(h264_sps(77).replace(1, 1, "\xc8")), std::nullopt) << "profile 200 is neither family";
    // 32 leading zero bits end the Exp-Golomb read.
    EXPECT_EQ(sps(std::string("\x67\x64\x00\x28\x00\x00\x00\x00\x01", 9)), std::nullopt);

    // 67 00 00 03 03 00 00 03 00 shrinks to seven bytes. The 03 after the first 00 00 is dropped,
    // and the next 03 is kept as data. Then the 03 in the second 00 00 03 is dropped as well.
    const auto stripped = ReportCodecConfigParser::stripEmulationPreventionBytes(
        bytes(std::string("\x67\x00\x00\x03\x03\x00\x00\x03\x00", 9)));
    EXPECT_EQ(stripped, bytes(std::string("\x67\x00\x00\x03\x00\x00\x00", 7)));
}

TEST(CodecConfigReader, UniversalLabelsAndProResTable) {
    // Case, and dashes in any position, do not matter: all four spellings normalise to the same
    // key.
    for (const char* label : {"0E060D0302020100-0E06040102060601", "0e060d0302020100-0e06040102060601",
                              "0E060D03020201000E06040102060601", "0e060d030202-0100-0e06040102060601"}) {
        EXPECT_EQ(ReportCodecULFallback::codecName(label), "X-OCN") << label;
    }
    EXPECT_EQ(ReportCodecULFallback::codecName("060E2B34-0401-010D-0401-020201314001"), "XAVC");
    // Differs from the XAVC label only in its last digit, so matching is on the whole label.
    EXPECT_EQ(ReportCodecULFallback::codecName("060e2b34-0401-010d-0401-020201314002"), std::nullopt);
    // The normalised keys are lowercase with no dashes, as the contains check below shows.
    EXPECT_EQ(ReportCodecULFallback::codecNamesByNormalizedUL().size(), 5u);
    EXPECT_TRUE(ReportCodecULFallback::codecNamesByNormalizedUL().contains("060e2b340401010d0401020201314001"));
    EXPECT_EQ(ReportCodecConfigParser::proResSampleEntryConfigs().size(), 6u);
}
