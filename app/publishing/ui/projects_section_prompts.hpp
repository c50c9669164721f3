// The Projects section's blocking questions as application-modal message boxes, the clipboard as QClipboard, and the
// link settings sheet made for a project over the publish controller.
#pragma once

#include "app/publishing/projects_section_model.hpp"
#include "app/publishing/ui/projects_settings_page.hpp"

namespace quivane::app {

class ProjectPublishController;

class QtProjectsSectionPrompts final : public ProjectsSectionPrompts {
public:
    // "Publish to Web?": "Publish", then "Cancel".
    bool confirmPublish(const QString& message) override;
    // "Published": "Copy Link", "Open", "Done".
    LinkChoice showPublishedLink(const QString& message) override;
    void copyText(const QString& text) override;
};

// The "Manage Link…" sheet of a project, with a sheet model of its own that lives as long as the sheet. `controller`
// must outlive every sheet.
ProjectsSettingsPage::LinkSheetFactory publishLinkSheetFactory(ProjectPublishController& controller);

}  // namespace quivane::app
