// The settings window: one non-modal window, "Quivane Settings", 740 × 400 at first, with the sections listed in a
// sidebar (170 wide at least, 190 at first) beside the selected section's page. Pages bind to the SettingsModel;
// the window collects them. Sections whose page lives in a higher folder (Projects) get theirs through
// setSectionPage; until then they show an empty page.
#pragma once

#include "app/settings/settings_sections.hpp"

#include <QWidget>

#include <array>

class QListWidget;
class QStackedWidget;

namespace quivane::app::settings {

class SettingsModel;

class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(SettingsModel& model, QWidget* parent = nullptr);

    // Puts `page` in the section's place (the window takes it over; the page it replaces is deleted).
    void setSectionPage(SettingsSection section, QWidget* page);
    QWidget* sectionPage(SettingsSection section) const;
    QListWidget* sidebar() const { return sidebar_; }
    // The page in view.
    QWidget* shownPage() const;

    // Shows the window, or raises it when it is open, and runs the model's show hooks.
    void present();

private:
    void showSelection();

    SettingsModel& model_;
    QListWidget* sidebar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::array<QWidget*, allSettingsSections.size()> sectionPages_{};
};

}  // namespace quivane::app::settings
