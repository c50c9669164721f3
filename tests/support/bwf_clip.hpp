// Small Broadcast Wave files for tests and benchmarks: PCM format, a bext chunk carrying the time reference (samples
// since midnight), an optional iXML chunk with the timecode rate and flag, and silent samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quivane::test {

struct BwfClip {
    std::uint32_t sample_rate = 48000;
    std::uint16_t bits_per_sample = 24;
    std::uint16_t channels = 2;
    std::uint32_t frames = 4800;  // sample frames of silence: a tenth of a second at 48 kHz
    std::optional<std::uint64_t> time_reference;
    std::optional<std::string> timecode_rate;  // iXML SPEED/TIMECODE_RATE, such as "25/1"
    std::optional<std::string> timecode_flag;  // iXML SPEED/TIMECODE_FLAG, "DF" or "NDF"
};

inline void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(v >> (8 * i) & 0xff);
}

inline std::string riff_chunk(std::string_view id, std::string_view body) {
    std::string out(id);
    put_le(out, body.size(), 4);
    out += body;
    if (body.size() % 2 != 0) out += '\0';
    return out;
}

inline std::string bwf_bytes(const BwfClip& clip = {}) {
    const std::uint16_t block = static_cast<std::uint16_t>(clip.channels * (clip.bits_per_sample / 8));
    std::string fmt;
    put_le(fmt, 1, 2);  // PCM
    put_le(fmt, clip.channels, 2);
    put_le(fmt, clip.sample_rate, 4);
    put_le(fmt, static_cast<std::uint64_t>(clip.sample_rate) * block, 4);
    put_le(fmt, block, 2);
    put_le(fmt, clip.bits_per_sample, 2);

    std::string chunks;
    if (clip.time_reference) {
        std::string bext(256 + 32 + 32, '\0');
        bext += "2026-12-1312:00:00";  // origination date and time
        put_le(bext, *clip.time_reference, 8);
        put_le(bext, 1, 2);  // version
        bext += std::string(602 - bext.size(), '\0');
        chunks += riff_chunk("bext", bext);
    }
    chunks += riff_chunk("fmt ", fmt);
    if (clip.timecode_rate || clip.timecode_flag) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.61</IXML_VERSION><SPEED>";
        if (clip.timecode_rate) xml += "<TIMECODE_RATE>" + *clip.timecode_rate + "</TIMECODE_RATE>";
        if (clip.timecode_flag) xml += "<TIMECODE_FLAG>" + *clip.timecode_flag + "</TIMECODE_FLAG>";
        xml += "</SPEED></BWFXML>";
        chunks += riff_chunk("iXML", xml);
    }
    // The samples are written once, into the file's own buffer: a clip's bytes copied from chunk to chunk make a
    // card of long takes slow to build under the thread sanitizer.
    const std::size_t samples = static_cast<std::size_t>(clip.frames) * block;
    std::string out = "RIFF";
    out.reserve(4 + 4 + 4 + chunks.size() + 8 + samples + 1);
    put_le(out, 4 + chunks.size() + 8 + samples + samples % 2, 4);
    out += "WAVE";
    out += chunks;
    out += "data";
    put_le(out, samples, 4);
    out.append(samples + samples % 2, '\0');
    return out;
}

}  // namespace quivane::test
