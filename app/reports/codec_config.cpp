/*
 * Reads the codec setup of an MP4 or QuickTime style file without decoding any frames. parse opens
 * the file, finds the top-level "moov" box and walks each "trak" down through "mdia", "minf",
 * "stbl" and "stsd". It then reads that sample description into memory, where the first recognised
 * sample entry gives the result: AVC from its "avcC" box (falling back to its first SPS), HEVC
 * from "hvcC", ProRes from a table keyed by entry type. Box walking is bounded by the enclosing
 * box and the file size at every step. A separate lookup maps universal labels, compared without
 * hyphens or letter case, to codec names.
 */
#include "app/reports/codec_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>

namespace quivane::app {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The whole "stsd" payload is read into memory at once; a larger one makes
// parseSampleDescriptionBox give nothing rather than read it.
constexpr std::uint64_t kMaxSampleDescriptionBytes = 1024 * 1024;
// The fixed fields of a visual sample entry before its child boxes.
constexpr std::size_t kVisualSampleEntryFields = 78;

// Profiles in this set are taken as 8-bit 4:2:0 straight away, with no further reading of avcC or
// the SPS.
const std::set<int>& avcEightBit420ProfileIDs() {
    static const std::set<int> ids{66, 77, 88};
    return ids;
}

// Profiles in this set carry chroma format and bit depth, either in the avcC extension after the
// PPS list or in the SPS itself.
const std::set<int>& avcHighProfileIDs() {
    static const std::set<int> ids{100, 110, 122, 244, 44, 83, 86, 118, 128, 134, 135, 138, 139};
    return ids;
}

// Any other depth is dropped, which leaves bitDepthLuma unset (sample entry) or makes parseAVCSPS
// give nothing.
bool allowedBitDepth(std::uint64_t depth) { return depth == 8 || depth == 10 || depth == 12; }

// Only the low two bits count, so reserved high bits set in the byte do not matter: 0xFD & 3 = 1
// gives "4:2:0".
std::string chromaName(unsigned format) {
    static constexpr std::string_view names[] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
    return std::string(names[format & 3]);
}

std::optional<std::uint32_t> uint32BE(std::span<const std::uint8_t> bytes, std::size_t index) {
    // Checking index against size first keeps size - index from wrapping when index is past the
    // end.
    if (index > bytes.size() || bytes.size() - index < 4) return std::nullopt;
    return std::uint32_t{bytes[index]} << 24 | std::uint32_t{bytes[index + 1]} << 16 |
           std::uint32_t{bytes[index + 2]} << 8 | std::uint32_t{bytes[index + 3]};
}

std::optional<std::uint64_t> uint64BE(std::span<const std::uint8_t> bytes, std::size_t index) {
    const auto high = uint32BE(bytes, index);
    // index + 4 would wrap at the top of size_t, so that case counts as out of range instead of
    // being read.
    const auto low = index > std::numeric_limits<std::size_t>::max() - 4 ? std::nullopt : uint32BE(bytes, index + 4);
    if (!high || !low) return std::nullopt;
    return std::uint64_t{*high} << 32 | *low;
}

// Box types compare as the four header bytes taken one character per byte (ISO Latin-1): letter case matters.
std::string boxType(std::span<const std::uint8_t> bytes, std::size_t index) {
    // No bounds check here: every caller has already made sure that 8 header bytes exist at the
    // box offset.
    return std::string(reinterpret_cast<const char*>(bytes.data() + index), 4);
}

// --- The file -------------------------------------------------------------------------------------------------

class FileDescriptor {
public:
    // Owns the descriptor; copies are deleted so that only one object ever closes it.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);  // a close error changes nothing for a reader
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// `length` bytes at `offset`; nothing on an error or a short read.
std::optional<Bytes> readBytes(int fd, std::uint64_t offset, std::uint64_t length) {
    // Offsets and lengths that off_t cannot hold, or whose sum would pass its maximum, are refused
    // before any read.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - offset) {
        return std::nullopt;
    }
    Bytes out(static_cast<std::size_t>(length));
    std::size_t done = 0;
    while (done < out.size()) {
        // pread can return fewer bytes than asked, so the loop keeps reading from the advanced
        // offset until the buffer is full.
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file before length bytes were read; together with real errors this
        // gives the short-read nothing.
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return out;
}

// A box found in the file: payloadStart is just past its header, end is one past its last byte.
struct MP4Box {
    std::string type;
    std::uint64_t payloadStart = 0;
    std::uint64_t end = 0;
};

struct BoxRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The box whose header starts at `cursor` within a range ending at `end`; nothing when fewer than 8 bytes remain,
// on a read failure, or when the header breaks a size rule. Every size is compared with what remains of the range
// before the cursor moves by it, so a box never reaches past its range and no offset can wrap.
std::optional<MP4Box> boxAt(int fd, std::uint64_t cursor, std::uint64_t end) {
    // Example: a header at cursor 100 with size32 = 24 and end 200 gives payloadStart 108 and end
    // 124.
    if (cursor > end || end - cursor < 8) return std::nullopt;
    const std::uint64_t remaining = end - cursor;
    const auto header = readBytes(fd, cursor, 8);
    if (!header) return std::nullopt;
    const std::uint32_t size32 = *uint32BE(*header, 0);
    std::uint64_t size = size32;
    std::uint64_t headerSize = 8;
    if (size32 == 0) {
        // Size 0 means the box runs to the end of the enclosing range.
        size = remaining;
    } else if (size32 == 1) {
        // Size 1 means a 64-bit size follows the type, making a 16-byte header that must itself
        // fit within the range.
        if (remaining < 16) return std::nullopt;
        const auto large = readBytes(fd, cursor + 8, 8);
        if (!large) return std::nullopt;
        size = *uint64BE(*large, 0);
        if (size < 16 || size > remaining) return std::nullopt;
        headerSize = 16;
    } else if (size < 8 || size > remaining) {
        return std::nullopt;
    }
    return MP4Box{boxType(*header, 4), cursor + headerSize, cursor + size};
}

// Scans siblings in order and returns the first one of that type; a malformed header stops the
// scan, and siblings after it are never seen.
std::optional<MP4Box> findChildBox(int fd, std::string_view name, BoxRange range, std::uint64_t fileSize) {
    if (range.start >= range.end || range.end > fileSize) return std::nullopt;
    std::uint64_t cursor = range.start;
    while (const auto box = boxAt(fd, cursor, range.end)) {
        if (box->type == name) return box;
        cursor = box->end;
    }
    return std::nullopt;
}

// --- Boxes in memory ------------------------------------------------------------------------------------------

struct LocalBoxHeader {
    std::string type;
    std::size_t offset = 0;
    std::uint64_t size = 0;  // the whole box, header included
    std::size_t headerSize = 8;
    // Cannot wrap, because localBoxHeader only accepts sizes no larger than the room left up to
    // its limit.
    std::size_t end() const { return offset + static_cast<std::size_t>(size); }
};

// The box header at `offset` of `bytes`, for a box that must end by `limit`.
std::optional<LocalBoxHeader> localBoxHeader(std::span<const std::uint8_t> bytes, std::size_t offset,
                                             std::size_t limit) {
    // Same size rules as boxAt, applied to bytes already in memory, with limit standing in for the
    // end of the range.
    if (limit > bytes.size() || offset > limit || limit - offset < 8) return std::nullopt;
    const std::uint64_t room = limit - offset;
    const std::uint32_t size32 = *uint32BE(bytes, offset);
    LocalBoxHeader header{boxType(bytes, offset + 4), offset, size32, 8};
    if (size32 == 0) {
        header.size = room;
    } else if (size32 == 1) {
        const auto large = uint64BE(bytes, offset + 8);
        if (!large || *large < 16 || *large > room) return std::nullopt;
        header.size = *large;
        header.headerSize = 16;
    } else if (size32 < 8 || size32 > room) {
        return std::nullopt;
    }
    return header;
}

// The first child box of `type` among the children of a visual sample entry; nothing when the children run out or
// a child header breaks the rules.
std::optional<LocalBoxHeader> sampleEntryChild(std::span<const std::uint8_t> bytes, const LocalBoxHeader& entry,
                                               std::string_view type) {
    const std::size_t entryEnd = entry.end();
    // Example: an entry at offset 8 with an 8-byte header has its first child at 8 + 8 + 78 = 94.
    std::size_t cursor = entry.offset + entry.headerSize + kVisualSampleEntryFields;
    while (const auto child = localBoxHeader(bytes, cursor, entryEnd)) {
        if (child->type == type) return child;
        cursor = child->end();
    }
    return std::nullopt;
}

std::span<const std::uint8_t> boxBody(std::span<const std::uint8_t> bytes, const LocalBoxHeader& box) {
    // size is never below headerSize, since accepted sizes are at least 8, or at least 16 for the
    // large form.
    return bytes.subspan(box.offset + box.headerSize, static_cast<std::size_t>(box.size) - box.headerSize);
}

// Steps over `count` units, each a 16-bit big-endian length and that many bytes, from `offset`; returns the first
// unit and moves `offset` past the last. Nothing when a unit does not fit.
std::optional<std::optional<std::span<const std::uint8_t>>> skipNALUnitsReturningFirst(
    std::span<const std::uint8_t> body, std::size_t& offset, unsigned count) {
    // The outer optional reports whether every unit fitted; the inner one is empty when count is
    // 0.
    std::optional<std::span<const std::uint8_t>> first;
    for (unsigned i = 0; i < count; ++i) {
        if (offset > body.size() || body.size() - offset < 2) return std::nullopt;
        const std::size_t length = std::size_t{body[offset]} << 8 | body[offset + 1];
        offset += 2;
        if (body.size() - offset < length) return std::nullopt;
        if (i == 0) first = body.subspan(offset, length);
        offset += length;
    }
    return first;
}

ReportCodecConfig parseAVCSampleEntry(std::span<const std::uint8_t> bytes, const LocalBoxHeader& entry) {
    ReportCodecConfig config;
    config.sampleEntryType = entry.type;
    const auto avcC = sampleEntryChild(bytes, entry, "avcC");
    if (!avcC) return config;
    const auto body = boxBody(bytes, *avcC);
    if (body.size() < 7) return config;

    // Byte 0 of the avcC body is its version, byte 1 the profile.
    const int profile = body[1];
    config.profileIDC = profile;
    if (avcEightBit420ProfileIDs().contains(profile)) {
        config.bitDepthLuma = 8;
        config.chromaSubsampling = "4:2:0";
        return config;
    }

    std::size_t offset = 6;
    // The low five bits of byte 5 give the SPS count; the SPS units start at byte 6.
    const auto firstSPS = skipNALUnitsReturningFirst(body, offset, body[5] & 0x1f);
    if (!firstSPS || offset >= body.size()) return config;
    const unsigned ppsCount = body[offset++];
    if (!skipNALUnitsReturningFirst(body, offset, ppsCount)) return config;

    // Four bytes must follow the PPS list for the extension to be read; if fewer remain, a high
    // profile falls through to the SPS.
    if (avcHighProfileIDs().contains(profile) && body.size() - offset >= 4) {
        config.chromaSubsampling = chromaName(body[offset]);
        // The low three bits hold depth minus 8: a byte of 0xFA gives 2 + 8 = 10.
        const unsigned depth = (body[offset + 1] & 7u) + 8;
        if (allowedBitDepth(depth)) config.bitDepthLuma = static_cast<int>(depth);
        return config;
    }
    // Without the extension, the first SPS decides, and its profile replaces the one taken from
    // avcC.
    if (const auto sps = ReportCodecConfigParser::parseAVCSPS(*firstSPS)) {
        config.profileIDC = sps->profileIDC;
        config.bitDepthLuma = sps->bitDepthLuma;
        config.chromaSubsampling = sps->chromaSubsampling;
    }
    return config;
}

ReportCodecConfig parseHEVCSampleEntry(std::span<const std::uint8_t> bytes, const LocalBoxHeader& entry) {
    ReportCodecConfig config;
    config.sampleEntryType = entry.type;
    const auto hvcC = sampleEntryChild(bytes, entry, "hvcC");
    if (!hvcC) return config;
    const auto body = boxBody(bytes, *hvcC);
    if (body.size() < 18) return config;
    // The profile is the low five bits of byte 1; bytes 16 and 17 carry the chroma format and luma
    // depth minus 8 in their low bits.
    config.profileIDC = body[1] & 0x1f;
    config.chromaSubsampling = chromaName(body[16]);
    const unsigned depth = (body[17] & 7u) + 8;
    if (allowedBitDepth(depth)) config.bitDepthLuma = static_cast<int>(depth);
    return config;
}

std::optional<ReportCodecConfig> parseSampleDescriptionBox(int fd, const MP4Box& stsd) {
    const std::uint64_t length = stsd.end - stsd.payloadStart;
    if (length > kMaxSampleDescriptionBytes) return std::nullopt;
    const auto payload = readBytes(fd, stsd.payloadStart, length);
    if (!payload || payload->size() < 8) return std::nullopt;
    const std::span<const std::uint8_t> bytes(*payload);
    // "stsd" is a full box: 4 bytes of version and flags come first, then the entry count, then
    // the entries from byte 8.
    const std::uint32_t entries = *uint32BE(bytes, 4);
    std::size_t cursor = 8;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const auto entry = localBoxHeader(bytes, cursor, bytes.size());
        if (!entry) return std::nullopt;
        // The first entry of a known type decides the result even when its config box is missing,
        // which leaves only the entry type set.
        if (entry->type == "avc1" || entry->type == "avc3") return parseAVCSampleEntry(bytes, *entry);
        if (entry->type == "hvc1" || entry->type == "hev1") return parseHEVCSampleEntry(bytes, *entry);
        const auto& proRes = ReportCodecConfigParser::proResSampleEntryConfigs();
        if (const auto found = proRes.find(entry->type); found != proRes.end()) {
            return ReportCodecConfig{std::string(found->second.label), entry->type, std::nullopt,
                                     found->second.bitDepthLuma, std::string(found->second.chromaSubsampling)};
        }
        // Entries of other types are skipped; a count larger than the entries actually present
        // ends on a failed header and gives nothing.
        cursor = entry->end();
    }
    return std::nullopt;
}

std::optional<ReportCodecConfig> parseMovieBox(int fd, const MP4Box& moov, std::uint64_t fileSize) {
    std::uint64_t cursor = moov.payloadStart;
    // cursor moves before the type test, so every continue goes on to the next child; the first
    // track that yields a config wins.
    while (const auto child = boxAt(fd, cursor, moov.end)) {
        cursor = child->end;
        if (child->type != "trak") continue;
        const auto mdia = findChildBox(fd, "mdia", {child->payloadStart, child->end}, fileSize);
        if (!mdia) continue;
        const auto minf = findChildBox(fd, "minf", {mdia->payloadStart, mdia->end}, fileSize);
        if (!minf) continue;
        const auto stbl = findChildBox(fd, "stbl", {minf->payloadStart, minf->end}, fileSize);
        if (!stbl) continue;
        const auto stsd = findChildBox(fd, "stsd", {stbl->payloadStart, stbl->end}, fileSize);
        if (!stsd) continue;
        if (auto config = parseSampleDescriptionBox(fd, *stsd)) return config;
    }
    return std::nullopt;
}

// --- Bits -----------------------------------------------------------------------------------------------------

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes, std::size_t bitCursor = 0)
        : bytes_(bytes), cursor_(bitCursor) {}

    std::optional<std::uint32_t> readBits(unsigned count) {
        if (count > 32 || remaining() < count) return std::nullopt;
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++cursor_) {
            value = value << 1 | (bytes_[cursor_ / 8] >> (7 - cursor_ % 8) & 1u);
        }
        return value;
    }

    // Counts leading zeros up to 31, then reads that many bits: 00111 gives zeros 2 and rest 3, so
    // (4 - 1) + 3 = 6.
    std::optional<std::uint64_t> readUnsignedExpGolomb() {
        unsigned zeros = 0;
        while (true) {
            const auto bit = readBits(1);
            if (!bit) return std::nullopt;
            if (*bit == 1) break;
            if (++zeros >= 32) return std::nullopt;
        }
        if (zeros == 0) return 0;
        const auto rest = readBits(zeros);
        if (!rest) return std::nullopt;
        return ((std::uint64_t{1} << zeros) - 1) + *rest;
    }

private:
    // The min keeps this at zero rather than wrapping when the cursor starts past the end of the
    // bytes.
    std::size_t remaining() const { return bytes_.size() * 8 - std::min(cursor_, bytes_.size() * 8); }

    std::span<const std::uint8_t> bytes_;
    std::size_t cursor_;
};

}  // namespace

namespace ReportCodecConfigParser {

const std::map<std::string, ProResSampleEntryConfig, std::less<>>& proResSampleEntryConfigs() {
    static const std::map<std::string, ProResSampleEntryConfig, std::less<>> table{
        {"apco", {"ProRes 422 Proxy", 10, "4:2:2"}}, {"apcs", {"ProRes 422 LT", 10, "4:2:2"}},
        {"apcn", {"ProRes 422", 10, "4:2:2"}},       {"apch", {"ProRes 422 HQ", 10, "4:2:2"}},
        {"ap4h", {"ProRes 4444", 12, "4:4:4"}},      {"ap4x", {"ProRes 4444 XQ", 12, "4:4:4"}},
    };
    return table;
}

// After two zero bytes a 0x03 is dropped and the zero count resets: 00 00 03 01 becomes 00 00 01.
std::vector<std::uint8_t> stripEmulationPreventionBytes(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    int zeros = 0;
    for (const std::uint8_t byte : bytes) {
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::optional<AVCSPSConfig> parseAVCSPS(std::optional<std::span<const std::uint8_t>> nalUnit) {
    if (!nalUnit) return std::nullopt;
    const std::vector<std::uint8_t> bytes = stripEmulationPreventionBytes(*nalUnit);
    // Byte 0 is the NAL header and byte 1 the profile; bit 32 is past the profile, the constraint
    // flags and the level.
    if (bytes.size() < 4) return std::nullopt;
    const int profile = bytes[1];
    BitReader reader(bytes, 32);
    // The id is read only to reach the next field, and a failure here rejects the SPS even for the
    // 8-bit profile set.
    if (!reader.readUnsignedExpGolomb()) return std::nullopt;  // seq_parameter_set_id
    // Profiles outside both sets give nothing, so parseAVCSampleEntry keeps the profile it took
    // from avcC.
    if (avcEightBit420ProfileIDs().contains(profile)) return AVCSPSConfig{profile, 8, "4:2:0"};
    if (!avcHighProfileIDs().contains(profile)) return std::nullopt;
    const auto chromaFormat = reader.readUnsignedExpGolomb();
    if (!chromaFormat || *chromaFormat > 3) return std::nullopt;
    if (*chromaFormat == 3 && !reader.readBits(1)) return std::nullopt;  // separate_colour_plane_flag
    const auto depthMinus8 = reader.readUnsignedExpGolomb();
    if (!depthMinus8) return std::nullopt;
    const std::uint64_t depth = *depthMinus8 + 8;
    if (!allowedBitDepth(depth)) return std::nullopt;
    return AVCSPSConfig{profile, static_cast<int>(depth), chromaName(static_cast<unsigned>(*chromaFormat))};
}

std::optional<ReportCodecConfig> parse(const std::filesystem::path& path) {
    // The item itself: a symbolic link is refused, not followed. A FIFO or device must not block the open either.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    const FileDescriptor file(fd);
    struct stat info {};
    // Only regular files are parsed, and the size from fstat bounds every box range that follows.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    const auto moov = findChildBox(fd, "moov", {0, fileSize}, fileSize);
    if (!moov) return std::nullopt;
    return parseMovieBox(fd, *moov, fileSize);
}

}  // namespace ReportCodecConfigParser

namespace ReportCodecULFallback {

const std::map<std::string, std::string, std::less<>>& codecNamesByNormalizedUL() {
    // Built once on first use; keys are normalised so that lookups in any hyphenation or letter
    // case match.
    static const std::map<std::string, std::string, std::less<>> table = [] {
        std::map<std::string, std::string, std::less<>> out;
        for (const auto& [label, name] : {std::pair{"060e2b34-0401-010d-0401-020201314001", "XAVC"},
                                          std::pair{"0D01030102106001-0401020201314001", "XAVC"},
                                          std::pair{"060e2b34-0401-0106-0e06-040102060501", "X-OCN"},
                                          std::pair{"0E060D0302020100-0E06040102060501", "X-OCN"},
                                          std::pair{"0E060D0302020100-0E06040102060601", "X-OCN"}}) {
            // emplace keeps the first name if two labels normalise to the same key.
            out.emplace(normalizedUL(label), name);
        }
        return out;
    }();
    return table;
}

std::string normalizedUL(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (const char c : label) {
        if (c == '-') continue;
        // Only ASCII A to Z are lowered; every other character apart from '-' is kept as it is, so
        // "AB-cd" becomes "abcd".
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

std::optional<std::string> codecName(std::string_view label) {
    const auto& table = codecNamesByNormalizedUL();
    const auto found = table.find(normalizedUL(label));
    if (found == table.end()) return std::nullopt;
    return found->second;
}

}  // namespace ReportCodecULFallback

}  // namespace quivane::app
