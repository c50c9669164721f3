// Engine errors, per-file issues, run status and the small path/time helpers every engine module shares.
//
// Every engine operation returns std::expected<T, QuivaneError>. A QuivaneError ends the whole operation and is
// shown to the user through its display text; a CopyError marks one file and the operation goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quivane {

// An I/O failure: either an operating-system error number (rendered as the system's text followed by
// " (os error N)") or a message the engine composed itself (rendered as the message).
struct IoError {
    int os_code = 0;          // 0 when the error carries its own message
    std::string message;      // used when os_code is 0

    static IoError from_errno(int code) { return IoError{code, {}}; }
    static IoError custom(std::string msg) { return IoError{0, std::move(msg)}; }
    std::string text() const;
};

// An SQLite failure as the SQL layer describes it.
struct SqliteError {
    int code = 0;
    std::string message;
    std::string text() const { return message; }
};

namespace error {
struct SourceNotDirectory { std::filesystem::path path; };
struct DestinationInsideSource { std::filesystem::path source; std::filesystem::path destination; };
struct DestinationRootNotFound { std::filesystem::path path; };
struct Io { std::filesystem::path path; IoError error; };
struct Catalog { std::filesystem::path path; SqliteError error; };
struct CatalogDetailed {
    std::filesystem::path path;
    std::string operation;
    std::string connection;
    std::string transaction;
    std::string statement;
    std::string context;
    SqliteError error;
};
}  // namespace error

class QuivaneError {
public:
    using Variant = std::variant<error::SourceNotDirectory, error::DestinationInsideSource,
                                 error::DestinationRootNotFound, error::Io, error::Catalog,
                                 error::CatalogDetailed>;

    // Implicit from any variant, so `return std::unexpected(QuivaneError(error::Io{...}))` reads plainly.
    template <class T>
        requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::decay_t<T>, QuivaneError>)
    QuivaneError(T&& v) : value_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

    static QuivaneError io(const std::filesystem::path& path, IoError err) {
        return QuivaneError(error::Io{path, std::move(err)});
    }
    static QuivaneError io_errno(const std::filesystem::path& path, int code) {
        return io(path, IoError::from_errno(code));
    }
    static QuivaneError io_message(const std::filesystem::path& path, std::string message) {
        return io(path, IoError::custom(std::move(message)));
    }

    // The only rendering of the error; the bridge sends it as the message of "engine_error".
    std::string display() const;

    const Variant& value() const { return value_; }
    template <class T> const T* as() const { return std::get_if<T>(&value_); }

private:
    Variant value_;
};

template <class T> using Result = std::expected<T, QuivaneError>;
using Status = std::expected<void, QuivaneError>;

// Renders a path as UTF-8 text, replacing every byte sequence that is not valid UTF-8 with U+FFFD.
std::string path_display(const std::filesystem::path& path);
// The same for raw bytes.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Length of the valid UTF-8 sequence starting at bytes[i] (i < size), or 0 when the bytes there are not valid UTF-8.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);
// `text` without leading and trailing characters of the Unicode White_Space property; `text` should be UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);
// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);
// Equality with ASCII letters folded; other bytes compare exactly.
bool ascii_iequals(std::string_view a, std::string_view b);
// An XXH64 value as the engine writes checksums: 16 lower-case hexadecimal digits, zero-padded.
std::string xxh64_hex(std::uint64_t value);

enum class FileIssueReason : std::uint8_t {
    SourceReadError = 0,
    SourceDisconnected = 1,
    DestWriteError = 2,
    DestDisconnected = 3,
    MissingDestinationFile = 4,
    DestFull = 5,
    ChecksumMismatch = 6,
    PermissionDenied = 7,
    PathTooLong = 8,
    NameCollisionResolved = 9,
    DestMissingRecopied = 10,
    IntegritySuspect = 11,
    MarkerWriteSkipped = 12,
    MhlWriteSkipped = 13,
    MhlZeroByteOmitted = 14,
    SkippedFiltered = 15,
    SkippedAlreadyCopied = 16,
    CancelledByUser = 17,
};

std::string_view reason_name(FileIssueReason reason);
// Parses a reason name; false when the text names no reason.
bool parse_reason(std::string_view name, FileIssueReason& out);

// The failure of one step on one file.
struct CopyError {
    std::string message;
    FileIssueReason reason;
};

struct FileWarning {
    std::filesystem::path path;
    std::string message;
    FileIssueReason reason;
    bool operator==(const FileWarning&) const = default;
};
struct FileFailure {
    std::filesystem::path path;
    std::string message;
    FileIssueReason reason;
    bool operator==(const FileFailure&) const = default;
};
struct FileIntegrityIssue {
    std::filesystem::path path;
    std::string message;
    FileIssueReason reason;
    bool operator==(const FileIntegrityIssue&) const = default;
};

enum class RunStatus : std::uint8_t { Completed = 0, CompletedWithWarnings = 1, Failed = 2, Cancelled = 3 };
std::string_view run_status_name(RunStatus status);
bool parse_run_status(std::string_view name, RunStatus& out);

// True for the reasons that stop an ingest's file loop: the card or the destination went away, or it is full.
bool is_fatal_reason(FileIssueReason reason);

// The canonical absolute form of a path that may not exist yet: the deepest existing ancestor is canonicalised
// and the missing names are appended unchanged.
Result<std::filesystem::path> canonicalize_with_missing(const std::filesystem::path& path);

// The path's bytes as catalog text; a path that is not UTF-8 cannot be stored.
std::expected<std::string, CopyError> path_to_catalog_text(const std::filesystem::path& path);
Result<std::string> path_to_catalog_text_result(const std::filesystem::path& path);

std::int64_t now_unix_seconds();
std::int64_t system_time_to_unix_seconds(std::chrono::system_clock::time_point time);
std::int64_t system_time_to_unix_seconds(std::filesystem::file_time_type time);
// Unix seconds with the lowest bit cleared: modification times are compared with a two-second tolerance.
std::int64_t mtime_key(std::chrono::system_clock::time_point time);
std::int64_t mtime_key(std::filesystem::file_time_type time);
std::int64_t mtime_key_from_seconds(std::int64_t seconds);

// Integrity issues as stored in ingest_runs.integrity_issues_json and in verification runs.
FileIntegrityIssue integrity_issue_from_warning(const FileWarning& warning);
std::string integrity_issues_json(const std::vector<FileIntegrityIssue>& issues);
// Warnings as stored in ingest_runs.warnings_json: the same compact array, with the path under "relPath".
std::string file_warnings_json(const std::vector<FileWarning>& warnings);
// Appends `text` as the inside of a JSON string (control characters as \t \n \r or \u00XX, C1 controls too).
void push_json_string_content(std::string& out, std::string_view text);

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace quivane
