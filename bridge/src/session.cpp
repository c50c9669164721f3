#include "bridge/src/commands.hpp"

namespace quivane::bridge {

namespace commands {

std::expected<PlanPreviewDto, BridgeError> preview_source(const BridgeContext&, const PreviewRequestDto&) {
    return std::unexpected(BridgeError::not_available("preview plan"));
}

}  // namespace commands

namespace session {

std::expected<void, BridgeError> start_ingest(const BridgeContext&, const StartIngestRequestDto&) {
    return std::unexpected(BridgeError::not_available("ingest session"));
}

std::expected<void, BridgeError> verify_run_destination(const BridgeContext&, const VerifyRunDestinationRequestDto&) {
    return std::unexpected(BridgeError::not_available("verify session"));
}

}  // namespace session

}  // namespace quivane::bridge
