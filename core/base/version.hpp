// The product name and engine version that the engine writes into the files it makes (hash lists, manifests).
#pragma once

#include <string_view>

namespace quivane {

inline constexpr std::string_view kProductName = "Quivane";
inline constexpr std::string_view kEngineVersion = "1.3.2";

}  // namespace quivane
