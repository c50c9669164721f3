#include "bridge/src/mediainfo.hpp"

#include <dlfcn.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/base/text.hpp"

namespace fs = std::filesystem;

namespace quivane::bridge::mediainfo {

namespace platform {

namespace {

// The library's enumerations as the C interface passes them.
constexpr int kStreamVideo = 1;
constexpr int kInfoText = 1;
constexpr int kInfoName = 0;

template <class Fn>
bool find_symbol(void* library, const char* name, Fn& out) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) return false;
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

std::optional<MediaInfoApi> load_process_api() {
    if (auto bundled = bundled_library_path()) {
        if (auto api = MediaInfoApi::load(bundled->native())) return api;
    }
    return MediaInfoApi::load(kLibrarySoname);
}

}  // namespace

ScopedUtf8Locale::ScopedUtf8Locale() {
    // Made once and never freed: every probe of the process shares it.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) previous_ = ::uselocale(utf8);
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
    if (previous_ != nullptr) ::uselocale(static_cast<locale_t>(previous_));
}

std::optional<MediaInfoApi> MediaInfoApi::load(std::string_view library) {
    if (library.empty() || library.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string name(library);
    // Named flags: the loader's mode numbers differ between systems.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    MediaInfoApi api;
    api.library = handle;
    const bool complete =
        find_symbol(handle, "MediaInfoA_New", api.new_instance) && find_symbol(handle, "MediaInfoA_Open", api.open) &&
        find_symbol(handle, "MediaInfoA_Get", api.get) && find_symbol(handle, "MediaInfoA_Close", api.close) &&
        find_symbol(handle, "MediaInfoA_Delete", api.delete_instance) &&
        find_symbol(handle, "MediaInfoA_Option", api.option);
    if (!complete) {
        ::dlclose(handle);
        return std::nullopt;
    }
    // A library that does not know the option reads as before, only slower.
    api.option(nullptr, "ReadByHuman", "0");
    return api;
}

std::optional<MediaInfoHandle> MediaInfoHandle::create(const MediaInfoApi& api) {
    void* instance = api.new_instance();
    if (instance == nullptr) return std::nullopt;
    return MediaInfoHandle(api, instance);
}

MediaInfoHandle::~MediaInfoHandle() {
    if (instance_ == nullptr) return;
    api_->close(instance_);
    api_->delete_instance(instance_);
}

bool MediaInfoHandle::open(const char* path) { return api_->open(instance_, path) != 0; }

std::optional<std::string> MediaInfoHandle::get_text(const char* parameter) const {
    // The answer lives in the instance's own buffer until its next call: it is copied at once.
    return read_text(api_->get(instance_, kStreamVideo, 0, parameter, kInfoText, kInfoName));
}

std::optional<fs::path> bundled_library_path() {
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !executable.has_parent_path()) return std::nullopt;
    return executable.parent_path() / kLibrarySoname;
}

const MediaInfoApi* process_api() {
    // Initialised once (concurrent first callers wait) and never destroyed, so the library stays loaded.
    static const std::optional<MediaInfoApi>* const api = new std::optional<MediaInfoApi>(load_process_api());
    return *api ? &**api : nullptr;
}

}  // namespace platform

std::optional<std::string> read_text(const char* answer) {
    if (answer == nullptr) return std::nullopt;
    const std::string_view bytes(answer);
    if (!is_valid_utf8(bytes)) return std::nullopt;
    const std::string_view trimmed = trim_unicode_white_space(bytes);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

namespace {

// The text after one leading "+", which the number readers accept but std::from_chars does not; none for a sign
// after it.
std::optional<std::string_view> without_plus(std::string_view text) {
    if (!text.starts_with('+')) return text;
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    return text;
}

template <class T>
std::optional<T> read_whole(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::optional<std::string_view> digits = without_plus(*text);
    if (!digits || digits->empty()) return std::nullopt;
    T value{};
    const char* last = digits->data() + digits->size();
    const auto [end, ec] = std::from_chars(digits->data(), last, value);
    if (ec != std::errc() || end != last) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> read_frame_rate(const std::optional<std::string>& text) {
    auto value = read_whole<double>(text);
    if (value && !std::isfinite(*value)) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> read_bit_depth(const std::optional<std::string>& text) {
    return read_whole<std::uint32_t>(text);
}

std::optional<MediaInfoVideoFormatDto> video_format_with(const platform::MediaInfoApi* api, std::string_view path) {
    if (api == nullptr) return std::nullopt;
    // The library takes a NUL-terminated path: an embedded NUL would name another file.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string c_path(path);
    // The library turns the path into wide characters and back with the thread's character set; in a "C" process
    // locale a path with a character beyond ASCII ("Drehtag_Köln") would open nothing.
    const platform::ScopedUtf8Locale utf8;
    auto handle = platform::MediaInfoHandle::create(*api);
    if (!handle) return std::nullopt;
    if (!handle->open(c_path.c_str())) return std::nullopt;
    MediaInfoVideoFormatDto format;
    format.format = handle->get_text("Format");
    format.format_profile = handle->get_text("Format_Profile");
    format.frame_rate = read_frame_rate(handle->get_text("FrameRate"));
    format.bit_depth = read_bit_depth(handle->get_text("BitDepth"));
    format.chroma_subsampling = handle->get_text("ChromaSubsampling");
    format.codec_id = handle->get_text("CodecID");
    return format;
}

std::optional<MediaInfoVideoFormatDto> mediainfo_video_format(std::string_view path) {
    return video_format_with(platform::process_api(), path);
}

std::expected<std::optional<MediaInfoVideoFormatDto>, BridgeError> video_format(const MediaInfoVideoFormatArgs& args) {
    return mediainfo_video_format(args.path);
}

}  // namespace quivane::bridge::mediainfo
