// A structural look at a media file right after it was copied: JPEG start and end markers, a TIFF header for raw
// photos, and the top-level boxes of Canon CR3 and QuickTime/MP4 files. A file that looks broken gets one
// integrity_suspect warning; the copy itself always stands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"

namespace quivane {

enum class InspectionKind : std::uint8_t { Jpeg = 0, RawTiff = 1, Cr3 = 2, QuickTime = 3, None = 4 };

// The check a file gets, by the extension of its (relative) path.
InspectionKind inspection_kind_for_path(const std::filesystem::path& path);

// What one copy attempt keeps of the bytes it read: the first and the last 512 bytes and the total.
class IntegrityInspector {
public:
    static constexpr std::size_t kKeep = 512;

    explicit IntegrityInspector(InspectionKind kind) : kind_(kind) {}

    InspectionKind kind() const { return kind_; }
    // Called with every block read, in order. Does nothing for kind None.
    void feed(std::span<const std::byte> block);

    // The warning for a file that fails its kind's check; nullopt when it passes or has no check. `source_fd` is
    // the open source file (the box walk reads it by position, through the file seam); `size` the candidate's size.
    // Never fails: a read error counts as the kind says.
    std::optional<FileWarning> warning(const std::filesystem::path& relative_path, int source_fd,
                                       std::uint64_t size) const;

    std::span<const std::byte> head() const { return {head_.data(), head_len_}; }
    std::span<const std::byte> tail() const { return {tail_.data(), tail_len_}; }
    std::uint64_t size() const { return size_; }

private:
    InspectionKind kind_;
    std::array<std::byte, kKeep> head_{};
    std::array<std::byte, kKeep> tail_{};
    std::size_t head_len_ = 0;
    std::size_t tail_len_ = 0;
    std::uint64_t size_ = 0;
};

// Walks the top-level boxes of an ISO base media file by position (8 bytes per box, 16 with a 64-bit length, 4
// more for the brand): true when ftyp and moov are there (and a non-empty mdat and the Canon "crx " major brand
// when `require_canon_brand`) and the boxes fill the file exactly. An I/O error when a header cannot be read.
std::expected<bool, IoError> bmff_has_required_top_level_atoms(int fd, std::uint64_t size, bool require_canon_brand);

}  // namespace quivane
