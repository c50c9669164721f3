/*
 * Derives a card's identity from its scanned files: a display name from the root's last path
 * component, and a fingerprint over its earliest files. card_fingerprint orders the candidates by
 * modification key, then by relative path bytes, and takes at most kFingerprintFileCount of them.
 * It hashes their paths, sizes and keys behind a fixed tag with XXH64 and returns 16 lowercase hex
 * digits. identify_card_source scans the mount first and passes any scan error on unchanged.
 */
#include "core/ingest/identity.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>
#include <xxhash.h>

namespace quivane {

namespace fs = std::filesystem;

namespace {

// Every hashed string starts with this tag, so changing it changes every fingerprint.
constexpr std::string_view kFingerprintTag = "quivane-fallback-card-identity-v1";

// Writes the value least significant byte first, so it gives the same bytes on any host: 0x0102
// appends 02, 01 and six zero bytes.
void append_le64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The last name of `root`, ignoring trailing separators and "." components; none for "/", "..", or a root made
// only of such components.
std::optional<std::string> last_component(const fs::path& root) {
    std::optional<std::string> last;
    for (const auto& part : root) {
        const std::string& name = part.native();
        if (name.empty() || name == ".") continue;
        last = name;
    }
    // "/Volumes/CARD/" yields "CARD", because its trailing empty element is skipped. A root of "/"
    // leaves "/" as the last name, which is rejected here.
    if (!last || *last == "/" || *last == "..") return std::nullopt;
    return last;
}

}  // namespace

std::string card_fingerprint(std::span<const CandidateFile> candidates) {
    struct Keyed {
        std::int64_t key;
        const CandidateFile* file;
    };
    std::vector<Keyed> order;
    order.reserve(candidates.size());
    // Each key is computed once, so the sort compares integers rather than recomputing keys from
    // times.
    for (const auto& c : candidates) order.push_back({mtime_key(c.modified), &c});
    // std::string's comparison is by unsigned bytes (char_traits<char>::compare is memcmp-like).
    std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.file->relative_path.native() < b.file->relative_path.native();
    });

    std::string bytes(kFingerprintTag);
    // With fewer candidates than the limit all of them are hashed; with none, only the tag is.
    const std::size_t count = std::min(order.size(), kFingerprintFileCount);
    for (std::size_t i = 0; i < count; ++i) {
        bytes += order[i].file->relative_path.native();
        append_le64(bytes, order[i].file->size);
        // The signed key is hashed as its two's-complement bits, so a negative key still hashes
        // the same way every time.
        append_le64(bytes, static_cast<std::uint64_t>(order[i].key));
    }
    const std::uint64_t digest = XXH64(bytes.data(), bytes.size(), 0);
    char text[17];
    // Zero-padding keeps the length fixed: digest 0x1f prints as "000000000000001f".
    std::snprintf(text, sizeof(text), "%016" PRIx64, digest);
    return text;
}

CardIdentity identify_card(const fs::path& root, std::span<const CandidateFile> candidates) {
    CardIdentity identity;
    auto name = last_component(root);
    // A name that is missing or not valid UTF-8 falls back to "source"; the fingerprint does not
    // depend on it.
    identity.volume_name = (name && is_valid_utf8(*name)) ? *name : "source";
    identity.fingerprint = card_fingerprint(candidates);
    return identity;
}

Result<CardIdentity> identify_card_source(const fs::path& mount_path, const FilterPreset& filter) {
    auto report = scan_source_report(mount_path, filter, false);
    if (!report) return std::unexpected(report.error());
    return identify_card(mount_path, report->candidates);
}

}  // namespace quivane
