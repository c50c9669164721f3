#include "bridge/src/mediainfo.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::bridge;
using namespace quivane::bridge::mediainfo;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

using Bytes = std::string;

void put_u16(Bytes& out, std::uint32_t v) {
    out += static_cast<char>(v >> 8 & 0xff);
    out += static_cast<char>(v & 0xff);
}
void put_u32(Bytes& out, std::uint32_t v) {
    put_u16(out, v >> 16);
    put_u16(out, v & 0xffff);
}
void put_le(Bytes& out, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) out += static_cast<char>(v >> (8 * i) & 0xff);
}
Bytes zeros(std::size_t n) { return Bytes(n, '\0'); }

Bytes box(std::string_view type, const Bytes& payload) {
    Bytes out;
    put_u32(out, static_cast<std::uint32_t>(8 + payload.size()));
    out += type;
    return out + payload;
}
Bytes full_box(std::string_view type, std::uint32_t flags, const Bytes& payload) {
    Bytes head;
    put_u32(head, flags);  // version 0
    return box(type, head + payload);
}

// An H.264 bit stream writer: fixed-width fields and unsigned Exp-Golomb codes, closed by the stop bit.
class BitWriter {
public:
    void bits(int count, std::uint32_t value) {
        for (int i = count - 1; i >= 0; --i) bits_.push_back((value >> i & 1) != 0);
    }
    void ue(std::uint32_t value) {
        const std::uint32_t coded = value + 1;
        const int width = std::bit_width(coded);
        bits(width - 1, 0);
        bits(width, coded);
    }
    Bytes finish() {
        bits_.push_back(true);
        while (bits_.size() % 8 != 0) bits_.push_back(false);
        Bytes out;
        for (std::size_t i = 0; i < bits_.size(); i += 8) {
            int byte = 0;
            for (std::size_t j = 0; j < 8; ++j) byte = byte << 1 | (bits_[i + j] ? 1 : 0);
            out += static_cast<char>(byte);
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

// A High 10 profile, level 4.0, 4:2:0, 10-bit sequence parameter set of 64x48 pixels.
Bytes sequence_parameter_set() {
    BitWriter b;
    b.bits(8, 110);  // profile_idc: High 10
    b.bits(8, 0);
    b.bits(8, 40);  // level_idc
    b.ue(0);        // seq_parameter_set_id
    b.ue(1);        // chroma_format_idc: 4:2:0
    b.ue(2);        // bit_depth_luma_minus8
    b.ue(2);        // bit_depth_chroma_minus8
    b.bits(2, 0);   // transform bypass, no scaling matrices
    b.ue(0);        // log2_max_frame_num_minus4
    b.ue(0);        // pic_order_cnt_type
    b.ue(0);        // log2_max_pic_order_cnt_lsb_minus4
    b.ue(1);        // max_num_ref_frames
    b.bits(1, 0);
    b.ue(3);  // width in macroblocks - 1
    b.ue(2);  // height in macroblocks - 1
    b.bits(4, 0b1100);  // frame_mbs_only, direct_8x8_inference, no cropping, no VUI
    return "\x67" + b.finish();
}

Bytes picture_parameter_set() {
    BitWriter b;
    b.ue(0);
    b.ue(0);
    b.bits(2, 0);
    b.ue(0);  // slice groups
    b.ue(0);
    b.ue(0);
    b.bits(3, 0);
    b.ue(0);  // pic_init_qp_minus26
    b.ue(0);
    b.ue(0);
    b.bits(3, 0);
    return "\x68" + b.finish();
}

// A 64x48 H.264 MP4 of three frames at 25 frames per second; each sample is an access unit delimiter.
Bytes tiny_mp4() {
    const Bytes sps = sequence_parameter_set();
    const Bytes pps = picture_parameter_set();
    Bytes avcc = "\x01\x6e\x00\x28\xff\xe1"s;
    put_u16(avcc, static_cast<std::uint32_t>(sps.size()));
    avcc += sps + '\x01';
    put_u16(avcc, static_cast<std::uint32_t>(pps.size()));
    avcc += pps + "\xfd\xfa\xfa" + '\0';  // 4:2:0, 10-bit luma and chroma, no extensions

    Bytes sample;
    put_u32(sample, 2);
    sample += "\x09\xf0";
    constexpr std::uint32_t kFrames = 3;
    constexpr std::uint32_t kRate = 25;

    Bytes entry = zeros(6);
    put_u16(entry, 1);  // data reference index
    entry += zeros(16);
    put_u16(entry, 64);
    put_u16(entry, 48);
    put_u32(entry, 0x480000);
    put_u32(entry, 0x480000);
    put_u32(entry, 0);
    put_u16(entry, 1);
    entry += zeros(32);
    put_u16(entry, 0x18);
    put_u16(entry, 0xffff);
    entry += box("avcC", avcc);

    Bytes matrix;
    for (std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u}) put_u32(matrix, v);
    auto u32s = [](std::initializer_list<std::uint32_t> values) {
        Bytes out;
        for (std::uint32_t v : values) put_u32(out, v);
        return out;
    };

    const Bytes ftyp = box("ftyp", "isom" + u32s({0x200}) + "isomiso2avc1mp41");
    auto moov = [&](std::uint32_t data_offset) {
        const Bytes stbl = box(
            "stbl", full_box("stsd", 0, u32s({1}) + box("avc1", entry)) + full_box("stts", 0, u32s({1, kFrames, 1})) +
                        full_box("stsc", 0, u32s({1, 1, kFrames, 1})) +
                        full_box("stsz", 0, u32s({0, kFrames, 6, 6, 6})) + full_box("stco", 0, u32s({1, data_offset})));
        const Bytes dinf = box("dinf", full_box("dref", 0, u32s({1}) + full_box("url ", 1, "")));
        const Bytes minf = box("minf", full_box("vmhd", 1, zeros(8)) + dinf + stbl);
        const Bytes mdhd = full_box("mdhd", 0, u32s({0, 0, kRate, kFrames, 0x55c40000}));
        const Bytes hdlr = full_box("hdlr", 0, u32s({0}) + "vide" + zeros(12) + "VideoHandler" + '\0');
        const std::uint32_t duration_ms = kFrames * 1000 / kRate;
        const Bytes tkhd =
            full_box("tkhd", 3, u32s({0, 0, 1, 0, duration_ms}) + zeros(16) + matrix + u32s({64u << 16, 48u << 16}));
        const Bytes mvhd = full_box("mvhd", 0,
                                    u32s({0, 0, 1000, duration_ms, 0x10000}) + "\x01\x00"s + zeros(10) + matrix +
                                        zeros(24) + u32s({2}));
        return box("moov", mvhd + box("trak", tkhd + box("mdia", mdhd + hdlr + minf)));
    };
    const std::size_t moov_size = moov(0).size();
    return ftyp + moov(static_cast<std::uint32_t>(ftyp.size() + moov_size + 8)) +
           box("mdat", sample + sample + sample);
}

// A tenth of a second of silent 8 kHz 16-bit mono PCM.
Bytes tiny_wav() {
    const Bytes data = zeros(1600);
    Bytes out = "RIFF";
    put_le(out, static_cast<std::uint32_t>(36 + data.size()), 4);
    out += "WAVEfmt ";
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

constexpr const char* kAllNull =
    R"({"format":null,"formatProfile":null,"frameRate":null,"bitDepth":null,"chromaSubsampling":null,"codecId":null})";

}  // namespace

TEST(MediaInfoProbe, ReadsTheVideoFormatWithTheRealLibrary) {
    ASSERT_NE(platform::process_api(), nullptr) << "libmediainfo.so.0 is installed by scripts/setup.sh";
    test::TempDir tmp("quivane-mediainfo");
    const fs::path video = tmp / "clip.mp4";
    test::write_file(video, tiny_mp4());

    auto format = mediainfo_video_format(video.native());
    ASSERT_TRUE(format);
    EXPECT_EQ(format->format, "AVC");
    EXPECT_EQ(format->format_profile, "High 10@L4");
    EXPECT_EQ(format->frame_rate, 25.0);
    EXPECT_EQ(format->bit_depth, 10u);
    EXPECT_EQ(format->chroma_subsampling, "4:2:0");
    EXPECT_EQ(format->codec_id, "avc1");
    EXPECT_EQ(reply_json(format), R"({"format":"AVC","formatProfile":"High 10@L4","frameRate":25.0,"bitDepth":10,)"
                                  R"("chromaSubsampling":"4:2:0","codecId":"avc1"})");

    // A file the library opens but that has no video: a record whose six fields are null.
    const fs::path audio = tmp / "sound.wav";
    test::write_file(audio, tiny_wav());
    EXPECT_EQ(reply_json(mediainfo_video_format(audio.native())), kAllNull);

    // A missing file, and a path holding a NUL byte (which would otherwise name the video): null.
    EXPECT_EQ(reply_json(mediainfo_video_format((tmp / "missing.mov").native())), "null");
    EXPECT_EQ(reply_json(mediainfo_video_format(video.native() + std::string("\0.txt", 5))), "null");
    EXPECT_EQ(mediainfo::video_format(MediaInfoVideoFormatArgs{(tmp / "missing.mov").native()}).value(),
              std::nullopt);

    // No library: nothing to probe with.
    EXPECT_EQ(video_format_with(nullptr, video.native()), std::nullopt);

    // Each probe has its own instance: probes from several threads at once agree.
    std::vector<std::thread> threads;
    std::vector<std::optional<MediaInfoVideoFormatDto>> seen(4);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = mediainfo_video_format(video.native()); });
    }
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(reply_json(s), reply_json(format));
}

TEST(MediaInfoProbe, LoaderFindsTheFiveEntryPointsOrNothing) {
    test::TempDir tmp("quivane-mediainfo-loader");
    test::write_file(tmp / "libmediainfo.so.0", "not a shared object");
    EXPECT_FALSE(platform::MediaInfoApi::load((tmp / "libmediainfo.so.0").native()));
    EXPECT_FALSE(platform::MediaInfoApi::load((tmp / "absent.so").native()));
    EXPECT_FALSE(platform::MediaInfoApi::load(""));
    EXPECT_FALSE(platform::MediaInfoApi::load(std::string("libmediainfo.so.0\0x", 19)));
    EXPECT_FALSE(platform::MediaInfoApi::load("libc.so.6"));  // loads, but has none of the entry points

    auto api = platform::MediaInfoApi::load(platform::kLibrarySoname);
    ASSERT_TRUE(api);
    EXPECT_TRUE(api->library && api->new_instance && api->open && api->get && api->close && api->delete_instance);

    // Beside the running executable, found through /proc, whatever the working folder.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec);
    EXPECT_EQ(platform::bundled_library_path(), exe.parent_path() / "libmediainfo.so.0");
}

TEST(MediaInfoProbe, ReadingOfAnswers) {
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
    const RateCase rates[] = {
        {"23.976", 23.976}, {"25", 25.0},         {"+29.970", 29.97},     {"-1.5", -1.5},
        {"1e3", 1000.0},    {"fast", std::nullopt}, {"25 fps", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e999", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt},
        {"", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : rates) EXPECT_EQ(read_frame_rate(c.text), c.rate) << c.text.value_or("<none>");

    struct DepthCase {
        std::optional<std::string> text;
        std::optional<std::uint32_t> depth;
    };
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
    for (const auto& c : depths) EXPECT_EQ(read_bit_depth(c.text), c.depth) << c.text.value_or("<none>");
}
