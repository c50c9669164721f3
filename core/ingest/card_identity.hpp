// The identity material of a card volume, as requests and the catalog carry it.
#pragma once

#include <optional>
#include <string>

namespace quivane {

struct CardIdentity {
    std::optional<std::string> volume_uuid;
    std::optional<std::string> volume_serial;
    std::string fingerprint;   // 16 lower-case hex digits when computed; empty when a request carried none
    std::string volume_name;   // empty when none
    std::optional<std::string> filesystem;
    bool operator==(const CardIdentity&) const = default;
};

}  // namespace quivane
