// Small ISO base media (MP4/MOV) files for tests that copy clips: the engine's post-copy check walks their
// top-level boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quivane::test {

// One box: 32-bit big-endian length, four-letter type, payload.
inline std::string bmff_box(std::string_view type, std::string_view payload) {
    const auto size = static_cast<std::uint32_t>(8 + payload.size());
    std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                    static_cast<char>(size)};
    return out + std::string(type) + std::string(payload);
}

// A clip whose box structure passes the post-copy check: ftyp, `media_bytes` of media data filled with `fill`, moov.
inline std::string clip_bytes(std::size_t media_bytes, char fill = 'a') {
    return bmff_box("ftyp", std::string("isom\0\0\2\0", 8)) + bmff_box("mdat", std::string(media_bytes, fill)) +
           bmff_box("moov", std::string(8, '\0'));
}

}  // namespace quivane::test
