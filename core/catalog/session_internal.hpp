// Shared by the catalog session's own files (core/catalog/session*.cpp) and nothing else: the small helpers the
// card choice, the run's opening and its end all use. Each is defined here, once.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quivane::session_detail {

inline std::int64_t clamp_to_i64(std::uint64_t value) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

inline bool has_value_text(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace quivane::session_detail
