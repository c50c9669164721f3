// The engine's errors. Every engine operation returns std::expected<T, QuivaneError>: a QuivaneError ends the whole
// operation and is shown to the user through its display text (a failure of one file is a CopyError instead, see
// file_issues.hpp, and the operation goes on).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace quivane {

// An I/O failure: either an operating-system error number (rendered as the system's text followed by
// " (os error N)") or a message the engine composed itself (rendered as the message).
struct IoError {
    int os_code = 0;      // 0 when the error carries its own message
    std::string message;  // used when os_code is 0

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
struct SourceNotDirectory {
    std::filesystem::path path;
};
struct DestinationInsideSource {
    std::filesystem::path source;
    std::filesystem::path destination;
};
struct DestinationRootNotFound {
    std::filesystem::path path;
};
struct Io {
    std::filesystem::path path;
    IoError error;
};
struct Catalog {
    std::filesystem::path path;
    SqliteError error;
};
// An operation refused before it did anything, for a cause the caller is told by its own reason code (a file issue
// reason's name, or a code of the refusal's own); the message says it in the engine's words, naming the path.
struct Refused {
    std::filesystem::path path;
    std::string reason;
    std::string message;
};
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
    using Variant =
        std::variant<error::SourceNotDirectory, error::DestinationInsideSource, error::DestinationRootNotFound,
                     error::Io, error::Catalog, error::CatalogDetailed, error::Refused>;

    // Implicit from any variant, so `return std::unexpected(QuivaneError(error::Io{...}))` reads plainly.
    template <class T>
    requires std::is_constructible_v<Variant, T&&> &&(!std::is_same_v<std::decay_t<T>, QuivaneError>)QuivaneError(T&& v)
        : value_(std::forward<T>(v)) {}  // NOLINT(google-explicit-constructor)

    static QuivaneError io(const std::filesystem::path& path, IoError err) {
        return QuivaneError(error::Io{path, std::move(err)});
    }
    static QuivaneError io_errno(const std::filesystem::path& path, int code) {
        return io(path, IoError::from_errno(code));
    }
    static QuivaneError io_message(const std::filesystem::path& path, std::string message) {
        return io(path, IoError::custom(std::move(message)));
    }
    static QuivaneError refused(const std::filesystem::path& path, std::string_view reason, std::string message) {
        return QuivaneError(error::Refused{path, std::string(reason), std::move(message)});
    }

    // The only rendering of the error; the bridge sends it as the message of "engine_error".
    std::string display() const;

    const Variant& value() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

private:
    Variant value_;
};

template <class T>
using Result = std::expected<T, QuivaneError>;
using Status = std::expected<void, QuivaneError>;

}  // namespace quivane
