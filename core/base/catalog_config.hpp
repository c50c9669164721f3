// The catalog part of the ingest options: which catalog file, project, camera and card a run records.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/card_identity.hpp"

namespace quivane {

struct CatalogConfig {
    std::filesystem::path catalog_path;  // always the bridge context's catalog, never a request's
    std::string project_id;              // stored as the project row's name
    std::string cam_id;
    std::string cam_name;  // also the camera folder name on the destination
    std::string card_id;
    std::string card_subfolder;  // also the card folder name on the destination
    CardIdentity card_identity;
    bool remember_cards_automatically = false;  // a clean ingest writes the card marker
};

}  // namespace quivane
