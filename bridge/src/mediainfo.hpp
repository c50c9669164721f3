// The video format of a media file, read through the MediaInfo library. The library is not linked: it is loaded at
// run time on first use, and without it every probe finds nothing. Nothing here fails a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/src/dto/replies.hpp"
#include "bridge/src/dto/requests.hpp"
#include "bridge/src/errors.hpp"

namespace quivane::bridge::mediainfo {

namespace platform {

// The soname of Debian's libmediainfo0v5.
inline constexpr const char* kLibrarySoname = "libmediainfo.so.0";

// A loaded MediaInfo library and the six entry points of its 8-bit C interface.
struct MediaInfoApi {
    using NewFn = void* (*)();
    using OpenFn = std::size_t (*)(void* handle, const char* path);
    using GetFn = const char* (*)(void* handle, int stream_kind, std::size_t stream_number, const char* parameter,
                                  int kind_of_info, int kind_of_search);
    using CloseFn = void (*)(void* handle);
    using DeleteFn = void (*)(void* handle);
    // A null handle sets the option for the whole library.
    using OptionFn = const char* (*)(void* handle, const char* option, const char* value);

    void* library = nullptr;
    NewFn new_instance = nullptr;
    OpenFn open = nullptr;
    GetFn get = nullptr;
    CloseFn close = nullptr;
    DeleteFn delete_instance = nullptr;
    OptionFn option = nullptr;

    // Opens the library (a path, or a bare soname for the loader's own search) with RTLD_NOW | RTLD_LOCAL and looks
    // up MediaInfoA_New, _Open, _Get, _Close, _Delete and _Option. None when the name holds a NUL byte, the library
    // does not load, or an entry point is missing (the library is closed again). A loaded library is never closed.
    //
    // The library is then told not to make the texts meant for people ("ReadByHuman": "1 h 2 min", "64 pixels",
    // each field's "/String" forms), which no probe asks for: making them was half of each file's read, and it takes
    // the library's one global lock again and again, so reads on several threads mostly waited for each other. The
    // fields read here are the same either way.
    static std::optional<MediaInfoApi> load(std::string_view library);
};

// One MediaInfo instance for one file: closed and destroyed when the handle goes.
class MediaInfoHandle {
public:
    // None when the library cannot make an instance.
    static std::optional<MediaInfoHandle> create(const MediaInfoApi& api);
    MediaInfoHandle(MediaInfoHandle&& other) noexcept : api_(other.api_), instance_(other.instance_) {
        other.instance_ = nullptr;
    }
    MediaInfoHandle& operator=(MediaInfoHandle&&) = delete;
    ~MediaInfoHandle();

    // False when the library cannot open the file.
    bool open(const char* path);
    // The text of `parameter` of the first video stream, read by the rules of `read_text`.
    std::optional<std::string> get_text(const char* parameter) const;

private:
    MediaInfoHandle(const MediaInfoApi& api, void* instance) : api_(&api), instance_(instance) {}
    const MediaInfoApi* api_;
    void* instance_;
};

// While it lives, the calling thread's character set is UTF-8 (uselocale, so no other thread is touched); the
// thread's own locale comes back when it goes. Does nothing where no UTF-8 locale can be made.
class ScopedUtf8Locale {
public:
    ScopedUtf8Locale();
    ~ScopedUtf8Locale();
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

private:
    void* previous_ = nullptr;  // the thread's locale before, a locale_t
};

// "libmediainfo.so.0" in the folder of the running executable (from /proc/self/exe, never the working folder or
// the environment); none when the executable's path cannot be read.
std::optional<std::filesystem::path> bundled_library_path();

// The process-wide library: on first use it is loaded from beside the executable, else by its soname. Concurrent
// first callers wait for one load; a failed load is not retried while the process runs.
const MediaInfoApi* process_api();

}  // namespace platform

// An answer of the library as text: none for NULL, for bytes that are not UTF-8, and for nothing but white space;
// otherwise trimmed of white space at both ends.
std::optional<std::string> read_text(const char* answer);
// A decimal floating-point number ("23.976"; a leading "+" allowed); none when it does not read as one or is not
// finite.
std::optional<double> read_frame_rate(const std::optional<std::string>& text);
// A decimal unsigned 32-bit integer, a leading "+" allowed; none for a "-", any other character, or a value above
// 4294967295.
std::optional<std::uint32_t> read_bit_depth(const std::optional<std::string>& text);

// The format of the first video stream of the file at `path` through `api`: none without a library, for a path
// holding a NUL byte, or for a file the library cannot open; a file without video gives a record of absent fields.
std::optional<MediaInfoVideoFormatDto> video_format_with(const platform::MediaInfoApi* api, std::string_view path);
// The same through the process-wide library.
std::optional<MediaInfoVideoFormatDto> mediainfo_video_format(std::string_view path);

// The command behind qv_mediainfo_video_format_json; it never fails.
std::expected<std::optional<MediaInfoVideoFormatDto>, BridgeError> video_format(const MediaInfoVideoFormatArgs& args);

}  // namespace quivane::bridge::mediainfo
