/*
 * Runs a destination-candidate listing on one client made by the factory. It filters the result to
 * drives, and when asked it marks the stored backup drive among them with the same client. A
 * failure to create the client or a failed listing is passed back unchanged.
 */
#include "app/card_session/destination_candidates.hpp"

#include "app/settings/backup_destination.hpp"

namespace quivane::app {

BridgeResult<std::vector<VolumeCandidate>> listDestinationCandidatesOnce(
    const BridgeClientFactory& factory, const std::vector<std::string>& sourcePaths,
    const std::optional<std::string>& destinationRoot, const std::optional<BackupDriveQuestion>& backup) {
    auto client = factory();
    if (!client) return std::unexpected(client.error());
    BridgeResult<std::vector<VolumeCandidate>> listed =
        (*client)->listDestinationCandidates(sourcePaths, destinationRoot);
    if (!listed) return listed;
    std::vector<VolumeCandidate> drives = backupDrivesAmong(**client, std::move(*listed));
    // Without a backup question the drives are returned as the filter left them.
    if (backup) tellStoredBackupDrive(**client, drives, *backup);
    return drives;
}

}  // namespace quivane::app
