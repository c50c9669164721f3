// The card session model as applying a project sees it: records each call in order, keeps the destination it was
// given and holds the primary destination's completion until the test releases it.
#pragma once

#include "app/shell/project_application.hpp"

#include <string>
#include <vector>

namespace quivane::app::test {

class FakeProjectTarget final : public ProjectApplicationTarget {
public:
    void applyProjectSettings(const QuivaneProject& project, platform::DefaultsStore&) override {
        calls.push_back("settings " + project.name.toStdString());
    }
    void setFooterStatus(const QString& status) override {
        footerStatus = status;
        calls.push_back("footer " + status.toStdString());
    }
    void applyProjectPrimaryDestination(const std::string& root, std::function<void()> finished) override {
        calls.push_back("primary " + root);
        pendingPrimary = [this, root, finished = std::move(finished)] {
            destination = root;
            if (finished) finished();
        };
    }
    std::optional<std::string> selectedDestinationRoot() const override { return destination; }

    void finishPrimary() {
        auto finish = std::move(pendingPrimary);
        pendingPrimary = nullptr;
        if (finish) finish();
    }

    std::vector<std::string> calls;
    QString footerStatus;
    std::optional<std::string> destination;
    std::function<void()> pendingPrimary;
};

}  // namespace quivane::app::test
