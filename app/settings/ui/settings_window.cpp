/*
 * Builds the settings window as a splitter holding a section list and a stack with one page per
 * section, both in the order of allSettingsSections. Selection runs one way round: a sidebar click
 * only tells the model, and the model's viewStateChanged brings control back through
 * showSelection, which sets the sidebar row and the page in view. A section's integer value serves
 * as its sidebar row and as its index into sectionPages_, so allSettingsSections must list the
 * sections in value order. present places the window beside another once, then shows it and runs
 * the model's show hooks.
 */
#include "app/settings/ui/settings_window.hpp"

#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/symbols.hpp"
#include "app/settings/settings_model.hpp"
#include "app/settings/ui/destinations_settings_page.hpp"
#include "app/settings/ui/folder_structure_settings_page.hpp"
#include "app/settings/ui/general_settings_page.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QListWidget>
#include <QSplitter>
#include <QStackedWidget>

#include <algorithm>
#include <array>

namespace quivane::app::settings {

namespace {

constexpr int kSidebarMinimumWidth = 170;
constexpr int kSidebarIdealWidth = 190;
// Between the main window and the settings window beside it.
constexpr int kBesideGap = 12;

}  // namespace

// With an anchor frame at (0,0) sized 800×600, a 740×400 window and a 1920-wide screen: 800 + 12 +
// 740 = 1552 fits, so the window goes to (812, 0).
QPoint positionBeside(const QRect& anchor, const QSize& size, const QRect& available) {
    // A place moved as little as needed to lie on the screen (its top-left corner, when it is larger than the
    // screen).
    const auto onScreen = [&](QPoint place) {
        // The largest x that keeps the right edge on the screen. std::max keeps it no lower than
        // the left edge, so the clamp's bounds stay ordered and a window wider than the screen is
        // pinned to its left.
        const int rightmost = std::max(available.left(), available.right() + 1 - size.width());
        const int lowest = std::max(available.top(), available.bottom() + 1 - size.height());
        return QPoint(std::clamp(place.x(), available.left(), rightmost),
                      std::clamp(place.y(), available.top(), lowest));
    };
    // An anchor whose top lies above the screen gives the screen's top here.
    const int top = onScreen(anchor.topLeft()).y();
    // QRect::right() is left + width - 1, hence the + 1 on each right and bottom edge.
    if (anchor.right() + 1 + kBesideGap + size.width() <= available.right() + 1) {
        return {anchor.right() + 1 + kBesideGap, top};
    }
    if (anchor.left() - kBesideGap - size.width() >= available.left()) {
        return {anchor.left() - kBesideGap - size.width(), top};
    }
    // No side has room: of the places to the right, to the left, below and above, each kept on the screen, the one
    // covering the least of the anchor (the first of equals).
    const int centredX = anchor.center().x() - size.width() / 2;
    // With an anchor filling a 1920×1080 screen, all four places are pushed fully inside it and
    // each covers 740 × 400; min_element keeps the first, the right-hand place at (1180, 0).
    const std::array places{
        onScreen({anchor.right() + 1 + kBesideGap, top}),
        onScreen({anchor.left() - kBesideGap - size.width(), top}),
        onScreen({centredX, anchor.bottom() + 1 + kBesideGap}),
        onScreen({centredX, anchor.top() - kBesideGap - size.height()}),
    };
    const auto covered = [&](QPoint place) {
        const QRect overlap = QRect(place, size).intersected(anchor);
        // The product is taken in 64 bits so that large areas cannot overflow int; a place that
        // misses the anchor covers 0.
        return static_cast<qint64>(overlap.width()) * overlap.height();
    };
    return *std::ranges::min_element(places, {}, covered);
}

SettingsWindow::SettingsWindow(SettingsModel& model, QWidget* parent) : QWidget(parent, Qt::Window), model_(model) {
    setObjectName(QStringLiteral("quivaneSettingsWindow"));
    setWindowTitle(localizedText("Quivane Settings"));
    resize(740, 400);
    // Escape and Ctrl+W close the window, as they close the window in front elsewhere on the desktop.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        // Fires while this window is active, whichever of its children has focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }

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
        // The row order matches the section values, which the sidebar handler and showSelection
        // rely on.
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
                // Replaced through setSectionPage.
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
    // width() is 740 from the resize above, so the pages start at 550; the stretch factors then
    // give any later growth to the pages only.
    split->setSizes({kSidebarIdealWidth, width() - kSidebarIdealWidth});

    // Row -1 (no current row) clears the selection. The page is not switched here; that waits for
    // the model's viewStateChanged.
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        model_.setSelectedSection(row < 0 ? std::nullopt
                                          : std::optional(allSettingsSections[static_cast<std::size_t>(row)]));
    });
    connect(&model_, &SettingsModel::viewStateChanged, this, &SettingsWindow::showSelection);
    // Gives the sidebar and the stack the model's state before any signal has arrived.
    showSelection();
}

void SettingsWindow::setSectionPage(SettingsSection section, QWidget* page) {
    QWidget*& slot = sectionPages_[static_cast<std::size_t>(section)];
    const int index = pages_->indexOf(slot);
    // Inserted at the old page's index before that page is removed, so the stack keeps the section
    // order.
    pages_->insertWidget(index, page);
    pages_->removeWidget(slot);
    delete slot;
    slot = page;
    // The replaced page may have been the one in view; this shows the section's page again.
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
        // Stops setCurrentRow from emitting currentRowChanged, which would otherwise call the
        // model back while it is still notifying.
        const QSignalBlocker blocker(sidebar_);
        sidebar_->setCurrentRow(row);
    }
    // The page follows shownSection, not the sidebar selection, so a page stays in view even while
    // no row is selected.
    pages_->setCurrentWidget(sectionPage(model_.shownSection()));
}

void SettingsWindow::present(const QWidget* beside) {
    // Clears only the minimized flag, keeping any other state such as maximized.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    // Placement happens once, while the window is hidden and the anchor is on screen; later calls
    // leave the window wherever it has been moved.
    if (!placed_ && !isVisible() && beside != nullptr && beside->isVisible()) {
        placed_ = true;
        const QScreen* screen = beside->screen();
        // Without a screen, the anchor's own frame is the area the window is kept within.
        const QRect available = screen != nullptr ? screen->availableGeometry() : beside->frameGeometry();
        move(positionBeside(beside->frameGeometry(), frameGeometry().size(), available));
    }
    show();
    raise();
    activateWindow();
    model_.viewAppeared();
}

}  // namespace quivane::app::settings
