#include "app/settings/ui/settings_window.hpp"

#include "app/base/palette.hpp"
#include "app/base/ui/symbols.hpp"
#include "app/settings/settings_model.hpp"
#include "app/settings/ui/destinations_settings_page.hpp"
#include "app/settings/ui/folder_structure_settings_page.hpp"
#include "app/settings/ui/destinations_settings_page.hpp"
#include "app/settings/ui/folder_structure_settings_page.hpp"
#include "app/settings/ui/general_settings_page.hpp"

#include <QHBoxLayout>
#include <QListWidget>
#include <QSplitter>
#include <QStackedWidget>

namespace quivane::app::settings {

namespace {

constexpr int kSidebarMinimumWidth = 170;
constexpr int kSidebarIdealWidth = 190;

}  // namespace

SettingsWindow::SettingsWindow(SettingsModel& model, QWidget* parent) : QWidget(parent, Qt::Window), model_(model) {
    setObjectName(QStringLiteral("quivaneSettingsWindow"));
    setWindowTitle(QStringLiteral("Quivane Settings"));
    resize(740, 400);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    layout->addWidget(split);

    sidebar_ = new QListWidget(split);
    sidebar_->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar_->setMinimumWidth(kSidebarMinimumWidth);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->setIconSize(QSize(16, 16));
    for (SettingsSection section : allSettingsSections) {
        auto* item = new QListWidgetItem(symbolIcon(settingsSectionSymbol(section), palette::primaryTextColor()),
                                         settingsSectionTitle(section), sidebar_);
        item->setData(Qt::UserRole, static_cast<int>(section));
    }

    pages_ = new QStackedWidget(split);
    for (SettingsSection section : allSettingsSections) {
        QWidget* page = nullptr;
        switch (section) {
            case SettingsSection::general:
                page = new GeneralSettingsPage(model);
                break;
            case SettingsSection::destinations:
                page = new DestinationsSettingsPage(model);
                break;
            case SettingsSection::folderStructure:
                page = new FolderStructureSettingsPage(model);
                break;
            case SettingsSection::projects:
                page = new QWidget;  // until its page is set
                break;
        }
        sectionPages_[static_cast<std::size_t>(section)] = page;
        pages_->addWidget(page);
    }
    split->addWidget(sidebar_);
    split->addWidget(pages_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({kSidebarIdealWidth, width() - kSidebarIdealWidth});

    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        model_.setSelectedSection(row < 0 ? std::nullopt
                                          : std::optional(allSettingsSections[static_cast<std::size_t>(row)]));
    });
    connect(&model_, &SettingsModel::viewStateChanged, this, &SettingsWindow::showSelection);
    showSelection();
}

void SettingsWindow::setSectionPage(SettingsSection section, QWidget* page) {
    QWidget*& slot = sectionPages_[static_cast<std::size_t>(section)];
    const int index = pages_->indexOf(slot);
    pages_->insertWidget(index, page);
    pages_->removeWidget(slot);
    delete slot;
    slot = page;
    showSelection();
}

QWidget* SettingsWindow::sectionPage(SettingsSection section) const {
    return sectionPages_[static_cast<std::size_t>(section)];
}

QWidget* SettingsWindow::shownPage() const { return pages_->currentWidget(); }

void SettingsWindow::showSelection() {
    const std::optional<SettingsSection> selected = model_.selectedSection();
    const int row = selected ? static_cast<int>(*selected) : -1;
    if (sidebar_->currentRow() != row) {
        const QSignalBlocker blocker(sidebar_);
        sidebar_->setCurrentRow(row);
    }
    pages_->setCurrentWidget(sectionPage(model_.shownSection()));
}

void SettingsWindow::present() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    model_.viewAppeared();
}

}  // namespace quivane::app::settings
