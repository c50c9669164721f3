// Blank texts: the bridge tests texts for blankness but passes a text that is not blank on exactly as given.
#pragma once

#include <string_view>

#include "core/base/text.hpp"

namespace quivane::bridge {

// Nothing but Unicode white space.
inline bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

}  // namespace quivane::bridge
