// The settings window: one non-modal window, "Quivane Settings" in the interface language, 740 × 400 at first, with
// the sections listed in a sidebar (170 wide at least, 190 at first) beside the selected section's page. It first
// opens beside the main window, and Escape or Ctrl+W closes it. Pages bind to the SettingsModel; the window collects
// them. Sections whose page lives in a higher folder (Projects) get theirs through setSectionPage; until then they
// show an empty page.
#pragma once

#include "app/settings/settings_sections.hpp"

#include <QWidget>

#include <array>

class QListWidget;
class QStackedWidget;

namespace quivane::app::settings {

class SettingsModel;

// Where a window of `size` goes beside `anchor` (a frame) on the screen area `available`: to its right with a small
// gap when that fits, else to its left, its top level with the anchor's (moved down or up as far as needed to stay
// on the screen); when neither side has room, wherever it covers the least of the anchor: to the right or the left
// pushed onto the screen, or centred below or above it.
QPoint positionBeside(const QRect& anchor, const QSize& size, const QRect& available);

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

    // Shows the window, or raises it when it is open, and runs the model's show hooks. The first time, the window
    // is placed beside `beside` (the main window) when one is given.
    void present(const QWidget* beside = nullptr);

private:
    void showSelection();

    bool placed_ = false;

    SettingsModel& model_;
    QListWidget* sidebar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    std::array<QWidget*, allSettingsSections.size()> sectionPages_{};
};

}  // namespace quivane::app::settings
