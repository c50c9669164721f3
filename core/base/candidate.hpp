// A source file considered for copying, and the media type of a file by its extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <chrono>

namespace quivane {

enum class MediaType : std::uint8_t { RAW = 0, JPEG = 1, Video = 2, Audio = 3, Other = 4 };

// A file's path relative to the card's root, kept as its text alone (bytes, not always UTF-8). A
// std::filesystem::path also keeps each of its components as a path of its own, which for a card's hundred thousand
// files is more memory than their names; this one makes a path only where one is asked for.
class CardPath {
public:
    CardPath() = default;
    // Made from a path or its text wherever a candidate's path was one.
    CardPath(std::string text) : text_(std::move(text)) {}                 // NOLINT(google-explicit-constructor)
    CardPath(const char* text) : text_(text) {}                            // NOLINT(google-explicit-constructor)
    CardPath(const std::filesystem::path& path) : text_(path.native()) {}  // NOLINT(google-explicit-constructor)

    // The path, made now.
    std::filesystem::path path() const { return std::filesystem::path(text_); }
    operator std::filesystem::path() const { return path(); }  // NOLINT(google-explicit-constructor)

    const std::string& native() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    std::string string() const { return text_; }
    bool empty() const { return text_.empty(); }
    // The last name, read off the text after its last "/" (empty after a trailing "/"), as path().filename() gives
    // it, without making a path of the whole.
    std::filesystem::path filename() const { return std::filesystem::path(text_.substr(text_.rfind('/') + 1)); }
    std::filesystem::path extension() const { return path().extension(); }
    std::filesystem::path parent_path() const { return path().parent_path(); }

    // A card's paths are spelled as the scan joined them, one "/" apart: equal texts, equal paths. Against any other
    // path, as paths compare ("a//b" is "a/b").
    friend bool operator==(const CardPath&, const CardPath&) = default;
    friend bool operator==(const CardPath& a, const std::filesystem::path& b) { return a.path() == b; }
    friend bool operator==(const CardPath& a, const char* b) { return a.path() == std::filesystem::path(b); }
    friend std::ostream& operator<<(std::ostream& out, const CardPath& path) { return out << path.path(); }

private:
    std::string text_;
};

// The clip a camera sidecar belongs to, or none, used as an optional card path is. One pointer wide: a card's list
// holds one for every file, and nearly all of them have none.
class SidecarClip {
public:
    SidecarClip() = default;
    SidecarClip(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
    SidecarClip(CardPath clip) : clip_(std::make_unique<CardPath>(std::move(clip))) {}  // NOLINT
    SidecarClip(const std::filesystem::path& clip) : SidecarClip(CardPath(clip)) {}     // NOLINT
    SidecarClip(const SidecarClip& other) : clip_(other.clip_ ? std::make_unique<CardPath>(*other.clip_) : nullptr) {}
    SidecarClip(SidecarClip&&) noexcept = default;
    SidecarClip& operator=(const SidecarClip& other) {
        if (this != &other) clip_ = other.clip_ ? std::make_unique<CardPath>(*other.clip_) : nullptr;
        return *this;
    }
    SidecarClip& operator=(SidecarClip&&) noexcept = default;

    bool has_value() const { return clip_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const CardPath& operator*() const { return *clip_; }
    const CardPath* operator->() const { return clip_.get(); }

    friend bool operator==(const SidecarClip& a, const SidecarClip& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const SidecarClip& a, const std::filesystem::path& b) { return a && *a == b; }
    friend std::ostream& operator<<(std::ostream& out, const SidecarClip& clip) {
        return clip ? out << *clip : out << "(none)";
    }

private:
    std::unique_ptr<CardPath> clip_;
};

struct CandidateFile {
    // Relative to the source root, components joined with "/", no leading separator.
    CardPath relative_path;
    // For a camera sidecar: the relative path of the clip it belongs to. Absent for every scanned file.
    SidecarClip sidecar_of;
    // The entry's own modification time; the Unix epoch when the file system gives none.
    std::chrono::system_clock::time_point modified{};
    std::uint64_t size = 0;
    // The same time in whole Unix seconds (rounded down), whatever year it names: `modified` is held within the
    // clock's range (1677 to 2262). Unset where the candidate was not read from the file's own metadata.
    std::optional<std::int64_t> modified_seconds{};
};

// The candidate's modification time in whole Unix seconds (rounded down), whatever year it names.
inline std::int64_t modified_unix_seconds(const CandidateFile& candidate) {
    if (candidate.modified_seconds) return *candidate.modified_seconds;
    return std::chrono::floor<std::chrono::seconds>(candidate.modified.time_since_epoch()).count();
}

}  // namespace quivane
