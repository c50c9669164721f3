// The Projects section's publishing operations over the publish controller: every failure of a publish becomes one
// publishing error (publishErrorOf), and the host named in the confirmation is that of the controller's service.
#pragma once

#include "app/publishing/projects_section_model.hpp"
#include "app/publishing/publish_controller.hpp"

namespace quivane::app {

// A failed publish as a publishing error: one already is used unchanged, a bridge error by its case, a document
// that could not be encoded by the publishing error it carries, else failed("0").
ProjectPublishError publishErrorOf(const PublishFailure& failure);

class ControllerPublishing final : public ProjectPublishing {
public:
    // `controller` must outlive this.
    ControllerPublishing(ProjectPublishController& controller, PublishServiceAddress address);

    QString serviceHost() const override { return address_.host; }
    void publish(const QuivaneProject& project, Done<PublishedProjectLink> done) override;
    void revoke(const QuivaneProject& project, bool purge, Done<void> done) override;
    void revokeLink(const QString& link, bool purge, Done<void> done) override;

private:
    ProjectPublishController& controller_;
    PublishServiceAddress address_;
};

}  // namespace quivane::app
