// What the settings window needs from folders above its own, handed to its model as plain functions: the report
// logo files of the branding store and the destination-candidate listing.
#pragma once

#include "app/reports/report_branding.hpp"
#include "app/settings/settings_model.hpp"

namespace quivane::app {

// The logo files of `store`: only its two logo names are loaded or removed (another name loads nothing and its
// removal fails untouched); a chosen file that is no PNG or JPEG image is notAnImage, a file that could not be
// stored couldNotStore.
settings::ReportLogoFiles reportLogoFiles(ReportBrandingStore store);

// One listing per call through a client of its own from `factory` (the application's: no application-support
// folder, 500 ms, the configured volumes folder), released on every path.
settings::DestinationCandidateListing destinationCandidateListing(BridgeClientFactory factory);

}  // namespace quivane::app
