// The identity material of a card volume, as requests and the catalog carry it, and a catalogued card it matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quivane {

struct CardIdentity {
    std::optional<std::string> volume_uuid;
    std::optional<std::string> volume_serial;
    std::string fingerprint;  // 16 lower-case hex digits when computed; empty when a request carried none
    std::string volume_name;  // empty when none
    std::optional<std::string> filesystem;
    bool operator==(const CardIdentity&) const = default;
};

// One catalogued card that matches a mounted card, and how it was matched.
struct CardResolution {
    std::string cam_id;
    std::string cam_name;
    std::string card_id;
    std::string card_subfolder;
    std::string identity_method;                 // "marker", "volume_uuid", "volume_serial" or "fingerprint"
    std::optional<std::int64_t> last_seen_at{};  // when the card was last offloaded (Unix seconds), if known
    bool operator==(const CardResolution&) const = default;
};

}  // namespace quivane
