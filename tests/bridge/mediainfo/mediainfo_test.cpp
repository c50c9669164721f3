/*
 * Tests the probe that reads a video's format through the libmediainfo library, loaded at run
 * time, and the helpers that parse the library's text answers. Test clips are built in memory:
 * tiny_mp4 comes from the support code and tiny_wav is made here byte by byte. The probe is run
 * against the real library: from several threads, under the C locale, and on paths that cannot be
 * opened. The loader is tried on files that are not the library. read_text, read_frame_rate and
 * read_bit_depth are checked against tables of inputs.
 */
#include "bridge/src/mediainfo.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bmff_clip.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::bridge;
using namespace quivane::bridge::mediainfo;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using Bytes = std::string;

// Appends the low `size` bytes of v, least significant first; put_le(out, 16000, 4) appends 0x80
// 0x3E 0x00 0x00.
void put_le(Bytes& out, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i)
        out += static_cast<char>(v >> (8 * i) & 0xff);
}
Bytes zeros(std::size_t n) { return Bytes(n, '\0'); }

using test::tiny_mp4;

// A tenth of a second of silent 8 kHz 16-bit mono PCM.
Bytes tiny_wav() {
    // 1600 bytes is 0.1 s × 8000 samples per second × 2 bytes per sample.
    const Bytes data = zeros(1600);
    Bytes out = "RIFF";
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of fmt chunk, 8 of
    // data header, so 36 plus the samples.
    put_le(out, static_cast<std::uint32_t>(36 + data.size()), 4);
    out += "WAVEfmt ";
    // The fmt chunk in order: its length 16, format 1 (PCM), 1 channel, 8000 Hz, 16000 bytes per
    // second (8000 × 2), 2-byte blocks, 16 bits per sample.
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, 1, 2);
    put_le(out, 8000, 4);
    put_le(out, 16000, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out += "data";
    put_le(out, static_cast<std::uint32_t>(data.size()), 4);
    return out + data;
}

// The reply for a file that opens but holds no video; reply records keep declaration order and
// write each absent field as null.
constexpr const char* kAllNull =
    R"({"format":null,"formatProfile":null,"frameRate":null,"bitDepth":null,"chromaSubsampling":null,"codecId":null})";

}  // namespace

TEST(MediaInfoProbe, ReadsTheVideoFormatWithTheRealLibrary) {
    // process_api gives null when the library cannot be loaded, and every check below needs it.
    ASSERT_NE(platform::process_api(), nullptr) << "libmediainfo.so.0 is installed by scripts/setup.sh";
    test::TempDir tmp("quivane-mediainfo");
    const fs::path video = tmp / "clip.mp4";
    test::write_file(video, tiny_mp4());

    // The expected values are those of the clip tiny_mp4 builds.
    auto format = mediainfo_video_format(video.native());
    ASSERT_TRUE(format);
    EXPECT_EQ(format->format, "AVC");
    EXPECT_EQ(format->format_profile, "High 10@L4");
    EXPECT_EQ(format->frame_rate, 25.0);
    EXPECT_EQ(format->bit_depth, 10u);
    EXPECT_EQ(format->chroma_subsampling, "4:2:0");
    EXPECT_EQ(format->codec_id, "avc1");
    // A whole frame rate is written with ".0", so it reads back as a double.
    EXPECT_EQ(reply_json(format), R"({"format":"AVC","formatProfile":"High 10@L4","frameRate":25.0,"bitDepth":10,)"
                                  R"("chromaSubsampling":"4:2:0","codecId":"avc1"})");

    // A file the library opens but that has no video: a record whose six fields are null.
    const fs::path audio = tmp / "sound.wav";
    test::write_file(audio, tiny_wav());
    EXPECT_EQ(reply_json(mediainfo_video_format(audio.native())), kAllNull);

    // A missing file, and a path holding a NUL byte (which would otherwise name the video): null.
    EXPECT_EQ(reply_json(mediainfo_video_format((tmp / "missing.mov").native())), "null");
    // The NUL byte followed by ".txt" would leave the video's path if the string were cut at the
    // NUL; the null reply shows the probe refuses such a path instead.
    EXPECT_EQ(reply_json(mediainfo_video_format(video.native() + std::string("\0.txt", 5))), "null");
    // The argument-record form carries the same answer inside its value: a missing file gives an
    // empty optional.
    EXPECT_EQ(mediainfo::video_format(MediaInfoVideoFormatArgs{(tmp / "missing.mov").native()}).value(), std::nullopt);

    // No library: nothing to probe with.
    EXPECT_EQ(video_format_with(nullptr, video.native()), std::nullopt);

    // Each probe has its own instance: probes from several threads at once agree.
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and all are joined before reading, so no lock is
    // needed.
    std::vector<std::optional<MediaInfoVideoFormatDto>> seen(4);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = mediainfo_video_format(video.native()); });
    }
    for (auto& t : threads)
        t.join();
    for (const auto& s : seen)
        EXPECT_EQ(reply_json(s), reply_json(format));
}

TEST(MediaInfoProbe, TheLibraryMakesNoTextsForPeople) {
    // The texts meant for people ("64 pixels") cost half of each read and are never asked for: the loaded library
    // leaves them empty, and the fields the probe reads are there.
    const platform::MediaInfoApi* api = platform::process_api();
    ASSERT_NE(api, nullptr);
    test::TempDir tmp("quivane-mediainfo-texts");
    const fs::path video = tmp / "clip.mp4";
    test::write_file(video, tiny_mp4());
    // A raw handle lets the test ask for fields the probe itself never asks for.
    auto handle = platform::MediaInfoHandle::create(*api);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->open(video.c_str()));
    EXPECT_EQ(handle->get_text("Width"), "64");
    EXPECT_EQ(handle->get_text("BitDepth"), "10");
    // The "/String" forms are the texts meant for people; getting nullopt shows the library was
    // set not to make them.
    EXPECT_EQ(handle->get_text("Width/String"), std::nullopt);
    EXPECT_EQ(handle->get_text("BitDepth/String"), std::nullopt);
}

TEST(MediaInfoProbe, APathBeyondAsciiIsReadInACProcessLocale) {
    ASSERT_NE(platform::process_api(), nullptr);
    test::TempDir tmp("quivane-mediainfo-locale");
    const fs::path video = tmp / "Drehtag_Köln" / "clip.mp4";
    test::write_file(video, tiny_mp4());

    // The process runs as under LC_ALL=C: its character set is ASCII.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // Under the C locale a path holding non-ASCII bytes such as "ö" must still reach the library
    // intact.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const auto format = mediainfo_video_format(video.native());
    std::optional<MediaInfoVideoFormatDto> onAnotherThread;
    // A second thread checks that the probe also works there while the process locale is C.
    std::thread([&] { onAnotherThread = mediainfo_video_format(video.native()); }).join();
    // Read before the locale is restored, so it shows what the probe left behind.
    const std::string during = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, before.c_str());

    ASSERT_TRUE(format);
    EXPECT_EQ(format->format, "AVC");
    ASSERT_TRUE(onAnotherThread);
    EXPECT_EQ(onAnotherThread->codec_id, "avc1");
    EXPECT_EQ(during, "C") << "the probe leaves the process locale as it found it";
}

TEST(MediaInfoProbe, LoaderFindsTheSixEntryPointsOrNothing) {
    test::TempDir tmp("quivane-mediainfo-loader");
    // A file with the library's name that is not a shared object must fail to load.
    test::write_file(tmp / "libmediainfo.so.0", "not a shared object");
    EXPECT_FALSE(platform::MediaInfoApi::load((tmp / "libmediainfo.so.0").native()));
    EXPECT_FALSE(platform::MediaInfoApi::load((tmp / "absent.so").native()));
    EXPECT_FALSE(platform::MediaInfoApi::load(""));
    // 19 bytes: the library's name, a NUL and "x"; the loader refuses it rather than loading the
    // name up to the NUL.
    EXPECT_FALSE(platform::MediaInfoApi::load(std::string("libmediainfo.so.0\0x", 19)));
    EXPECT_FALSE(platform::MediaInfoApi::load("libc.so.6"));  // loads, but has none of the entry points

    auto api = platform::MediaInfoApi::load(platform::kLibrarySoname);
    ASSERT_TRUE(api);
    // A loaded API carries the library handle and all six function pointers; load gives nothing if
    // any is missing.
    EXPECT_TRUE(api->library && api->new_instance && api->open && api->get && api->close && api->delete_instance &&
                api->option);

    // Beside the running executable, found through /proc, whatever the working folder.
    std::error_code ec;
    // The expected path is built from the executable's own location, so the working folder plays
    // no part.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(platform::bundled_library_path(), exe.parent_path() / "libmediainfo.so.0");
}

TEST(MediaInfoProbe, ReadingOfAnswers) {
    // Null, empty and whitespace-only answers are nullopt; surrounding whitespace is trimmed, and
    // bytes that are not UTF-8 give nullopt.
    EXPECT_EQ(read_text(nullptr), std::nullopt);
    EXPECT_EQ(read_text(""), std::nullopt);
    EXPECT_EQ(read_text(" \t\n"), std::nullopt);
    EXPECT_EQ(read_text(" ProRes "), "ProRes");
    EXPECT_EQ(read_text("Main 4:2:2 10@L4.1"), "Main 4:2:2 10@L4.1");
    EXPECT_EQ(read_text("\xff\xfe"), std::nullopt);

    struct RateCase {
        std::optional<std::string> text;
        std::optional<double> rate;
    };
    // A frame rate must be a whole number text with at most one sign, and negative values pass;
    // trailing words, inf, nan, an overflowing 1e999, a lone sign and a doubled sign are rejected.
    const RateCase rates[] = {
        {"23.976", 23.976},       {"25", 25.0},
        {"+29.970", 29.97},       {"-1.5", -1.5},
        {"1e3", 1000.0},          {"fast", std::nullopt},
        {"25 fps", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt},    {"1e999", std::nullopt},
        {"+", std::nullopt},      {"+-1", std::nullopt},
        {"", std::nullopt},       {std::nullopt, std::nullopt},
    };
    for (const auto& c : rates)
        EXPECT_EQ(read_frame_rate(c.text), c.rate) << c.text.value_or("<none>");

    struct DepthCase {
        std::optional<std::string> text;
        std::optional<std::uint32_t> depth;
    };
    // A bit depth must fit an unsigned 32-bit value: 4294967295 is the largest, 4294967296
    // overflows, and minus signs, doubled signs, fractions and trailing words are rejected.
    const DepthCase depths[] = {
        {"10", 10u},
        {"+10", 10u},
        {"4294967295", std::numeric_limits<std::uint32_t>::max()},
        {"-10", std::nullopt},
        {"10 bits", std::nullopt},
        {"4294967296", std::nullopt},
        {"++10", std::nullopt},
        {"+", std::nullopt},
        {"1.5", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : depths)
        EXPECT_EQ(read_bit_depth(c.text), c.depth) << c.text.value_or("<none>");
}
