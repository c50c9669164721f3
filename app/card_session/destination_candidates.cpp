#include "app/card_session/destination_candidates.hpp"

namespace quivane::app {

BridgeResult<std::vector<VolumeCandidate>> nativeDestinationCandidates(const BridgeClientFactory& factory) {
    auto client = factory();
    if (!client) return std::unexpected(client.error());
    return (*client)->listDestinationCandidates();
}

}  // namespace quivane::app
