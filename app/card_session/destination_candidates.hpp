// The drives that can take copies, in one call of a short-lived bridge client.
#pragma once

#include "app/bridge_client/bridge_client.hpp"
#include "app/settings/backup_destination.hpp"

#include <string>
#include <vector>

namespace quivane::app {

// Opens a client from `factory` (the application's factory: no application-support folder, a 500 ms device-watch
// poll, the configured volumes root), lists the destination candidates that are drives (backupDrivesAmong: a folder
// no drive is mounted on is none), and releases the client, which shuts its context down, on every path. A drive
// holding one of `sourcePaths` (a card, a folder source) is no candidate. With `backup`, the stored safety-backup
// drive is told among them by the same client (tellStoredBackupDrive). The client's creation error, the call's error
// or an undecodable reply is returned. Blocks its thread while the bridge works: call it off the main thread.
BridgeResult<std::vector<VolumeCandidate>> listDestinationCandidatesOnce(
    const BridgeClientFactory& factory, const std::vector<std::string>& sourcePaths = {},
    const std::optional<std::string>& destinationRoot = std::nullopt,
    const std::optional<BackupDriveQuestion>& backup = std::nullopt);

}  // namespace quivane::app
