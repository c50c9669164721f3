// The card session model as the main window's project operations use it.
#pragma once

#include "app/card_session/card_session_model.hpp"
#include "app/shell/project_application.hpp"

namespace quivane::app {

class CardSessionProjectTarget final : public ProjectApplicationTarget {
public:
    // `model` must outlive the target.
    explicit CardSessionProjectTarget(CardSessionModel& model) : model_(model) {}

    void applyProjectSettings(const QuivaneProject& project, platform::DefaultsStore& defaults) override {
        model_.applyProjectSettings(project, defaults);
    }
    void setFooterStatus(const QString& status) override { model_.setFooterStatus(status); }
    void applyProjectPrimaryDestination(const std::string& root, std::function<void()> finished) override {
        model_.applyProjectPrimaryDestination(root, std::move(finished));
    }
    std::optional<std::string> selectedDestinationRoot() const override { return model_.selectedDestinationRoot(); }

private:
    CardSessionModel& model_;
};

}  // namespace quivane::app
