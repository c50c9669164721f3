#include "app/card_session/destination_candidates.hpp"

namespace quivane::app {

BridgeResult<std::vector<VolumeCandidate>> listDestinationCandidatesOnce(
    const BridgeClientFactory& factory, const std::vector<std::string>& sourcePaths,
    const std::optional<std::string>& destinationRoot) {
    auto client = factory();
    if (!client) return std::unexpected(client.error());
    return (*client)->listDestinationCandidates(sourcePaths, destinationRoot);
}

}  // namespace quivane::app
