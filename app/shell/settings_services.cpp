/*
 * Adapts the branding store and the bridge client factory into the function objects the settings
 * model takes. Each lambda holds its own copy of the store or the factory, so the returned
 * functions do not depend on the caller's variables.
 */
#include "app/shell/settings_services.hpp"

#include "app/card_session/destination_candidates.hpp"

namespace quivane::app {

settings::ReportLogoFiles reportLogoFiles(ReportBrandingStore store) {
    settings::ReportLogoFiles files;
    files.load = [store](const QString& name) { return store.loadLogo(name); };
    // Maps the store's four errors onto two settings failures: the two image errors become
    // notAnImage, and the two storage errors fall through to couldNotStore.
    files.install = [store](const QString& source) -> std::expected<QString, settings::LogoFailure> {
        std::expected<QString, ReportBrandingStoreError> stored = store.installLogo(source);
        if (stored) return *stored;
        switch (stored.error()) {
            case ReportBrandingStoreError::unsupportedFileType:
            case ReportBrandingStoreError::invalidImage:
                return std::unexpected(settings::LogoFailure::notAnImage);
            case ReportBrandingStoreError::couldNotStore:
            case ReportBrandingStoreError::invalidStoredFilename:
                break;
        }
        return std::unexpected(settings::LogoFailure::couldNotStore);
    };
    // Only success or failure reaches the settings side; any value the removal returns is
    // discarded.
    files.remove = [store](const QString& name) { return store.removeLogo(name).has_value(); };
    return files;
}

settings::DestinationCandidateListing destinationCandidateListing(BridgeClientFactory factory) {
    return [factory = std::move(factory)](const std::vector<std::string>& sourcePaths,
                                          const std::optional<std::string>& destinationRoot,
                                          const std::optional<BackupDriveQuestion>& backup) {
        // Each call builds and uses its own listing, so no client is kept between calls.
        return listDestinationCandidatesOnce(factory, sourcePaths, destinationRoot, backup);
    };
}

}  // namespace quivane::app
