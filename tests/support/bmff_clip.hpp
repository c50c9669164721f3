// Small ISO base media (MP4/MOV) files for tests: clips whose top-level boxes the engine's post-copy check walks, and
// a tiny playable H.264 movie (with the bit stream writer its parameter sets are made with) that MediaInfo reads and
// whose sample description the codec configuration reader reads. One box writer for every test that needs such files.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quivane::test {

inline void put_u16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 8 & 0xff);
    out += static_cast<char>(v & 0xff);
}
inline void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, v >> 16);
    put_u16(out, v & 0xffff);
}
inline void put_u64(std::string& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
    put_u32(out, static_cast<std::uint32_t>(v));
}
inline std::string u32s(std::initializer_list<std::uint32_t> values) {
    std::string out;
    for (std::uint32_t v : values)
        put_u32(out, v);
    return out;
}

// One box: 32-bit big-endian length, four-letter type, payload.
inline std::string bmff_box(std::string_view type, std::string_view payload) {
    const auto size = static_cast<std::uint32_t>(8 + payload.size());
    std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                    static_cast<char>(size)};
    return out + std::string(type) + std::string(payload);
}

// A box with the 64-bit length form: length field 1, type, the whole box's length in 64 bits, payload.
inline std::string bmff_large_box(std::string_view type, std::string_view payload) {
    std::string out;
    put_u32(out, 1);
    out += type;
    put_u64(out, 16 + payload.size());
    return out + std::string(payload);
}

// A full box: version 0 and 24-bit flags before the payload.
inline std::string bmff_full_box(std::string_view type, std::uint32_t flags, std::string_view payload) {
    std::string head;
    put_u32(head, flags);
    return bmff_box(type, head + std::string(payload));
}

// A clip whose box structure passes the post-copy check: ftyp, `media_bytes` of media data filled with `fill`, moov.
inline std::string clip_bytes(std::size_t media_bytes, char fill = 'a') {
    return bmff_box("ftyp", std::string("isom\0\0\2\0", 8)) + bmff_box("mdat", std::string(media_bytes, fill)) +
           bmff_box("moov", std::string(8, '\0'));
}

// The i-th clip of a card of many, by the name a camera gives it ("DCIM/100CANON/C0001.MP4").
inline std::string numbered_clip_name(std::size_t i) {
    char name[48];
    std::snprintf(name, sizeof name, "DCIM/100CANON/C%04zu.MP4", i);
    return name;
}

// The i-th clip of a card of many: well-formed (the post-copy check passes it), its bytes told apart by its index in
// the first bytes of its media.
inline std::string numbered_clip_bytes(std::size_t i, std::size_t media_bytes) {
    std::string bytes = clip_bytes(media_bytes, static_cast<char>('a' + i % 26));
    bytes[24] = static_cast<char>(i % 251);
    bytes[25] = static_cast<char>(i / 251);
    return bytes;
}

// An H.264 bit stream writer: fixed-width fields and unsigned Exp-Golomb codes, closed by the stop bit.
class BitWriter {
public:
    void bits(int count, std::uint32_t value) {
        for (int i = count - 1; i >= 0; --i)
            bits_.push_back((value >> i & 1) != 0);
    }
    void ue(std::uint32_t value) {
        const std::uint32_t coded = value + 1;
        const int width = std::bit_width(coded);
        bits(width - 1, 0);
        bits(width, coded);
    }
    std::string finish() {
        bits_.push_back(true);
        while (bits_.size() % 8 != 0)
            bits_.push_back(false);
        std::string out;
        for (std::size_t i = 0; i < bits_.size(); i += 8) {
            int byte = 0;
            for (std::size_t j = 0; j < 8; ++j)
                byte = byte << 1 | (bits_[i + j] ? 1 : 0);
            out += static_cast<char>(byte);
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

// A level 4.0 sequence parameter set of 64x48 pixels, NAL header byte included. The chroma format and luma bit depth
// are written only for the profiles that carry them (High and above); the default is High 10, 4:2:0, 10-bit.
inline std::string h264_sps(std::uint32_t profile_idc = 110, std::uint32_t chroma_format_idc = 1,
                            std::uint32_t bit_depth_luma_minus8 = 2) {
    BitWriter b;
    b.bits(8, profile_idc);
    b.bits(8, 0);
    b.bits(8, 40);  // level_idc
    b.ue(0);        // seq_parameter_set_id
    const bool high = profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 244;
    if (high) {
        b.ue(chroma_format_idc);
        if (chroma_format_idc == 3) b.bits(1, 0);  // separate_colour_plane_flag
        b.ue(bit_depth_luma_minus8);
        b.ue(bit_depth_luma_minus8);  // bit_depth_chroma_minus8
        b.bits(2, 0);                 // transform bypass, no scaling matrices
    }
    b.ue(0);  // log2_max_frame_num_minus4
    b.ue(0);  // pic_order_cnt_type
    b.ue(0);  // log2_max_pic_order_cnt_lsb_minus4
    b.ue(1);  // max_num_ref_frames
    b.bits(1, 0);
    b.ue(3);            // width in macroblocks - 1
    b.ue(2);            // height in macroblocks - 1
    b.bits(4, 0b1100);  // frame_mbs_only, direct_8x8_inference, no cropping, no VUI
    return "\x67" + b.finish();
}

inline std::string h264_pps() {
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

// An avcC payload: version 1, the profile, level 4.0, 4-byte lengths, the parameter sets, then `extension` (the four
// bytes High profiles append: chroma format, luma and chroma depths, no extended sets; empty for none).
inline std::string avcc_payload(std::uint8_t profile, const std::vector<std::string>& sps_units,
                                const std::vector<std::string>& pps_units, std::string_view extension) {
    std::string out{'\x01', static_cast<char>(profile), '\x00', '\x28', '\xff'};
    out += static_cast<char>(0xe0 | sps_units.size());
    for (const auto& sps : sps_units) {
        put_u16(out, static_cast<std::uint32_t>(sps.size()));
        out += sps;
    }
    out += static_cast<char>(pps_units.size());
    for (const auto& pps : pps_units) {
        put_u16(out, static_cast<std::uint32_t>(pps.size()));
        out += pps;
    }
    return out + std::string(extension);
}

// The avcC of the default parameter sets: High 10, 4:2:0, 10-bit luma and chroma.
inline std::string h264_avcc() {
    return avcc_payload(110, {h264_sps()}, {h264_pps()}, std::string_view("\xfd\xfa\xfa\0", 4));
}

// A visual sample entry of 64x48 pixels (the 78 bytes of fixed fields), followed by its child boxes.
inline std::string visual_sample_entry(std::string_view type, std::string_view children) {
    std::string entry(6, '\0');
    put_u16(entry, 1);  // data reference index
    entry += std::string(16, '\0');
    put_u16(entry, 64);
    put_u16(entry, 48);
    put_u32(entry, 0x480000);
    put_u32(entry, 0x480000);
    put_u32(entry, 0);
    put_u16(entry, 1);
    entry += std::string(32, '\0');
    put_u16(entry, 0x18);
    put_u16(entry, 0xffff);
    return bmff_box(type, entry + std::string(children));
}

// An uncompressed 48 kHz 16-bit stereo sound sample entry.
inline std::string sound_sample_entry(std::string_view type = "sowt") {
    std::string entry(6, '\0');
    put_u16(entry, 1);
    entry += std::string(8, '\0');
    put_u16(entry, 2);
    put_u16(entry, 16);
    put_u32(entry, 0);
    put_u32(entry, 48000u << 16);
    return bmff_box(type, entry);
}

inline std::string stsd_box(const std::vector<std::string>& entries) {
    std::string payload;
    put_u32(payload, static_cast<std::uint32_t>(entries.size()));
    for (const auto& entry : entries)
        payload += entry;
    return bmff_full_box("stsd", 0, payload);
}

// The shape of a tiny_mp4 movie.
struct TinyMp4 {
    // The entries of the video track's sample description.
    std::vector<std::string> sample_entries{visual_sample_entry("avc1", bmff_box("avcC", h264_avcc()))};
    bool sound_track_first = false;       // a sound track (no samples) comes before the video track
    bool large_media_data_first = false;  // the media data box, in its 64-bit length form, comes before moov
};

// A 64x48 movie of three frames at 25 frames per second; each sample is an access unit delimiter. With the default
// shape it is a playable H.264 MP4 (High 10, 4:2:0, 10-bit).
inline std::string tiny_mp4(const TinyMp4& shape = {}) {
    std::string sample;
    put_u32(sample, 2);
    sample += "\x09\xf0";
    constexpr std::uint32_t kFrames = 3;
    constexpr std::uint32_t kRate = 25;
    const std::string media = sample + sample + sample;

    std::string matrix;
    for (std::uint32_t v : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        put_u32(matrix, v);
    const std::uint32_t duration_ms = kFrames * 1000 / kRate;
    const std::string dinf = bmff_box("dinf", bmff_full_box("dref", 0, u32s({1}) + bmff_full_box("url ", 1, "")));
    auto track = [&](std::uint32_t id, std::string_view handler, const std::string& stbl,
                     const std::string& media_head) {
        const std::string minf = bmff_box("minf", media_head + dinf + stbl);
        const std::string mdhd = bmff_full_box("mdhd", 0, u32s({0, 0, kRate, kFrames, 0x55c40000}));
        const std::string hdlr =
            bmff_full_box("hdlr", 0, u32s({0}) + std::string(handler) + std::string(12, '\0') + "Handler" + '\0');
        const std::string tkhd = bmff_full_box(
            "tkhd", 3,
            u32s({0, 0, id, 0, duration_ms}) + std::string(16, '\0') + matrix + u32s({64u << 16, 48u << 16}));
        return bmff_box("trak", tkhd + bmff_box("mdia", mdhd + hdlr + minf));
    };

    const std::string ftyp = bmff_box("ftyp", "isom" + u32s({0x200}) + "isomiso2avc1mp41");
    auto moov = [&](std::uint32_t data_offset) {
        const std::string video_stbl =
            bmff_box("stbl", stsd_box(shape.sample_entries) + bmff_full_box("stts", 0, u32s({1, kFrames, 1})) +
                                 bmff_full_box("stsc", 0, u32s({1, 1, kFrames, 1})) +
                                 bmff_full_box("stsz", 0, u32s({0, kFrames, 6, 6, 6})) +
                                 bmff_full_box("stco", 0, u32s({1, data_offset})));
        const std::string sound_stbl =
            bmff_box("stbl", stsd_box({sound_sample_entry()}) + bmff_full_box("stts", 0, u32s({0})) +
                                 bmff_full_box("stsc", 0, u32s({0})) + bmff_full_box("stsz", 0, u32s({0, 0})) +
                                 bmff_full_box("stco", 0, u32s({0})));
        const std::string mvhd = bmff_full_box("mvhd", 0,
                                               u32s({0, 0, 1000, duration_ms, 0x10000}) + std::string("\x01\x00", 2) +
                                                   std::string(10, '\0') + matrix + std::string(24, '\0') + u32s({3}));
        const std::string video =
            track(shape.sound_track_first ? 2 : 1, "vide", video_stbl, bmff_full_box("vmhd", 1, std::string(8, '\0')));
        const std::string sound = shape.sound_track_first
                                      ? track(1, "soun", sound_stbl, bmff_full_box("smhd", 0, std::string(4, '\0')))
                                      : std::string();
        return bmff_box("moov", mvhd + sound + video);
    };
    if (shape.large_media_data_first) {
        return ftyp + bmff_large_box("mdat", media) + moov(static_cast<std::uint32_t>(ftyp.size() + 16));
    }
    const std::size_t moov_size = moov(0).size();
    return ftyp + moov(static_cast<std::uint32_t>(ftyp.size() + moov_size + 8)) + bmff_box("mdat", media);
}

}  // namespace quivane::test
