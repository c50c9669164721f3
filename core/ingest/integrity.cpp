/*
 * Picks a structural check for each copied file by its extension and runs it.
 * IntegrityInspector::feed takes every copied block in order and keeps the first and last kKeep
 * bytes and a saturating byte total. warning then judges JPEG and TIFF files on those kept bytes
 * alone. CR3 and QuickTime files are also judged by walking their top-level boxes, reading the
 * source descriptor by position. A failed check becomes one FileWarning with reason
 * IntegritySuspect, and warning itself never returns an error.
 */
#include "core/ingest/integrity.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/ingest/scan.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace {

bool begins_with(std::span<const std::byte> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

bool contains(std::span<const std::byte> bytes, std::string_view needle) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    return std::string_view(data, bytes.size()).find(needle) != std::string_view::npos;
}

// Big-endian: the bytes 00 00 00 18 give 24.
std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// Reads exactly `size` bytes at `offset`; a file that ends first is an error.
std::expected<void, IoError> read_exact_at(int fd, unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    auto& io = platform::file_io();
    std::size_t done = 0;
    while (done < size) {
        auto n = io.pread(fd, buffer + done, size - done, offset + done);
        if (!n) return std::unexpected(IoError::from_errno(n.error()));
        // A zero-byte read means the file ended before `size` bytes. That is reported as an error,
        // which also keeps the loop from spinning forever.
        if (*n == 0) return std::unexpected(IoError::custom("failed to fill whole buffer"));
        done += *n;
    }
    return {};
}

constexpr std::string_view kJpegDetail = "JPEG missing SOI/EOI marker";
constexpr std::uint64_t kTiffMinimumSize = 16;
constexpr std::string_view kCr3Detail =
    "CR3 missing Canon crx brand, moov or media data, or has an invalid box structure";
constexpr std::string_view kQuickTimeDetail =
    "MOV/MP4 missing required top-level ftyp or moov atom, or has an invalid box structure";

}  // namespace

InspectionKind inspection_kind_for_path(const std::filesystem::path& path) {
    const auto raw = path_extension(path);
    // A missing extension, or one that is not valid UTF-8, gets no check.
    if (!raw || !is_valid_utf8(*raw)) return InspectionKind::None;
    const std::string ext = normalize_extension(*raw);
    if (ext == "jpg" || ext == "jpeg" || ext == "insp") return InspectionKind::Jpeg;
    static constexpr std::string_view kRaw[] = {"arw", "cr2", "nef", "raf", "orf", "rw2", "dng", "srw", "pef"};
    if (std::find(std::begin(kRaw), std::end(kRaw), ext) != std::end(kRaw)) return InspectionKind::RawTiff;
    if (ext == "cr3") return InspectionKind::Cr3;
    if (ext == "mov" || ext == "mp4" || ext == "m4v") return InspectionKind::QuickTime;
    return InspectionKind::None;
}

void IntegrityInspector::feed(std::span<const std::byte> block) {
    if (kind_ == InspectionKind::None || block.empty()) return;
    // The head fills only until it holds kKeep bytes; after that, later blocks skip this step.
    if (head_len_ < kKeep) {
        const std::size_t n = std::min(kKeep - head_len_, block.size());
        std::memcpy(head_.data() + head_len_, block.data(), n);
        head_len_ += n;
    }
    // A block at least kKeep long replaces the whole tail with its own last kKeep bytes.
    if (block.size() >= kKeep) {
        std::memcpy(tail_.data(), block.data() + block.size() - kKeep, kKeep);
        tail_len_ = kKeep;
    } else {
        // Otherwise the oldest tail bytes are shifted out just far enough for the block to fit.
        // With 500 tail bytes and a 100-byte block, 88 are dropped, 412 stay, and 100 are
        // appended, giving 512.
        const std::size_t drop = tail_len_ + block.size() > kKeep ? tail_len_ + block.size() - kKeep : 0;
        std::memmove(tail_.data(), tail_.data() + drop, tail_len_ - drop);
        tail_len_ -= drop;
        std::memcpy(tail_.data() + tail_len_, block.data(), block.size());
        tail_len_ += block.size();
    }
    size_ = saturating_add(size_, block.size());
}

std::expected<bool, IoError> bmff_has_required_top_level_atoms(int fd, std::uint64_t size, bool require_canon_brand) {
    // An empty file has no boxes, so it fails rather than erroring.
    if (size == 0) return false;
    bool has_ftyp = false, has_moov = false, has_mdat = false;
    std::uint64_t offset = 0;
    unsigned char header[16];
    // The walk goes on while at least 8 bytes remain, enough for a box's size and type.
    while (size - offset > 7) {
        if (auto r = read_exact_at(fd, header, 8, offset); !r) return std::unexpected(r.error());
        const std::uint32_t box32 = be32(header);
        const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
        const std::uint64_t remaining = size - offset;
        std::uint64_t length = 0, payload = 0, header_size = 8;
        // A size field of 0 means the box runs to the end of the file.
        if (box32 == 0) {
            length = remaining;
            payload = length - 8;
        } else if (box32 == 1) {
            if (remaining < 16) return false;
            if (auto r = read_exact_at(fd, header + 8, 8, offset + 8); !r) return std::unexpected(r.error());
            length = be64(header + 8);
            if (length < 16 || length > remaining) return false;
            payload = length - 16;
            header_size = 16;
        } else {
            // A length shorter than the 8-byte header, or past the end of the file, means the
            // structure is invalid. That gives false, not an I/O error.
            if (box32 < 8 || box32 > remaining) return false;
            length = box32;
            payload = length - 8;
        }
        if (type == "ftyp") {
            has_ftyp = true;
            if (require_canon_brand) {
                // At least 8 payload bytes are needed, and the major brand is the first 4 of them,
                // read right after the header.
                if (length % 4 != 0 || payload < 8) return false;
                unsigned char brand[4];
                if (auto r = read_exact_at(fd, brand, 4, offset + header_size); !r) return std::unexpected(r.error());
                if (std::memcmp(brand, "crx ", 4) != 0) return false;
            }
        } else if (type == "mdat") {
            // An empty mdat is seen but does not count as media data.
            if (payload > 0) has_mdat = true;
        } else if (type == "moov") {
            // For CR3, a moov with fewer than 8 payload bytes does not count.
            if (!require_canon_brand || payload >= 8) has_moov = true;
        }
        // Every length was checked against the remaining bytes, so the offset reaches `size`
        // exactly when the boxes fill the file. For example, ftyp of 24 and moov of 100 in a
        // 124-byte file end here.
        offset = saturating_add(offset, length);
        if (offset >= size) return has_moov && has_ftyp && (!require_canon_brand || has_mdat);
    }
    // Trailing bytes too few to form a box.
    return false;
}

std::optional<FileWarning> IntegrityInspector::warning(const std::filesystem::path& relative_path, int source_fd,
                                                       std::uint64_t size) const {
    std::string detail;
    switch (kind_) {
        case InspectionKind::None:
            return std::nullopt;
        case InspectionKind::Jpeg: {
            static constexpr std::byte kEoi[] = {std::byte{0xFF}, std::byte{0xD9}};
            // The file must start with FF D8 FF and its very last two bytes must be FF D9, so any
            // bytes after the end marker fail the check.
            const bool ok = begins_with(head(), "\xFF\xD8\xFF") && tail_len_ >= 2 &&
                            std::equal(std::begin(kEoi), std::end(kEoi), tail().end() - 2);
            if (ok) return std::nullopt;
            detail = kJpegDetail;
            break;
        }
        case InspectionKind::RawTiff: {
            // This uses the byte count seen by feed, not the `size` argument.
            const bool ok = size_ >= kTiffMinimumSize && (begins_with(head(), std::string_view("II*\0", 4)) ||
                                                          begins_with(head(), std::string_view("MM\0*", 4)));
            if (ok) return std::nullopt;
            detail = "RAW/TIFF header invalid or size below " + std::to_string(kTiffMinimumSize) + " bytes";
            break;
        }
        case InspectionKind::Cr3: {
            auto walk = bmff_has_required_top_level_atoms(source_fd, size, true);
            if (walk && *walk) return std::nullopt;
            detail = kCr3Detail;
            break;
        }
        case InspectionKind::QuickTime: {
            bool ok = false;
            // "ftyp" must begin within the first 32 kept bytes before any box walk is tried.
            if (head_len_ >= 4) {
                const auto* data = reinterpret_cast<const char*>(head_.data());
                const std::size_t at = std::string_view(data, head_len_).find("ftyp");
                if (at != std::string_view::npos && at <= 31) {
                    auto walk = bmff_has_required_top_level_atoms(source_fd, size, false);
                    // Only a read error falls back to finding "moov" anywhere in the kept head or
                    // tail; a walk that answers false is final.
                    ok = walk ? *walk : (contains(head(), "moov") || contains(tail(), "moov"));
                }
            }
            if (ok) return std::nullopt;
            detail = kQuickTimeDetail;
            break;
        }
    }
    // The message repeats the displayed path, so it reads on its own outside the warning's path
    // field.
    return FileWarning{relative_path, "integrity_suspect: " + path_display(relative_path) + ": " + detail,
                       FileIssueReason::IntegritySuspect};
}

}  // namespace quivane
