/*
 * Adapts ProjectPublishController's callback results to the Done callbacks: failures become a
 * ProjectPublishError and successes a PublishedProjectLink. Revocation is passed straight through.
 */
#include "app/publishing/controller_publishing.hpp"

namespace quivane::app {

// Each alternative of the failure variant is mapped. Bridge client errors go through the
// publishErrorOf overload that takes them, and an encoding error with no publish error falls back
// to a failed error.
ProjectPublishError publishErrorOf(const PublishFailure& failure) {
    struct Visitor {
        ProjectPublishError operator()(const ProjectPublishError& error) const { return error; }
        ProjectPublishError operator()(const BridgeClientError& error) const { return publishErrorOf(error); }
        ProjectPublishError operator()(const PublishEncodingError& error) const {
            return error.publishError.value_or(ProjectPublishError::failed(QStringLiteral("0")));
        }
    };
    return std::visit(Visitor{}, failure.error);
}

ControllerPublishing::ControllerPublishing(ProjectPublishController& controller, PublishServiceAddress address)
    : controller_(controller), address_(std::move(address)) {}

void ControllerPublishing::publish(const QuivaneProject& project, Done<PublishedProjectLink> done) {
    // done is moved into the lambda. On success, only the URL and the omitted clip details are
    // passed on.
    controller_.publish(project, [done = std::move(done)](std::expected<PublishOutcome, PublishFailure> outcome) {
        if (!outcome) {
            done(std::unexpected(publishErrorOf(outcome.error())));
            return;
        }
        done(PublishedProjectLink{outcome->url, outcome->omittedClipDetails});
    });
}

// Passed through unchanged, the same as revokeLink below.
void ControllerPublishing::revoke(const QuivaneProject& project, bool purge, Done<void> done) {
    controller_.revoke(project, purge, std::move(done));
}

void ControllerPublishing::revokeLink(const QString& link, bool purge, Done<void> done) {
    controller_.revokeLink(link, purge, std::move(done));
}

}  // namespace quivane::app
