#include "app/projects/ui/project_menu.hpp"

#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/base/ui/symbols.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

#include <algorithm>

namespace quivane::app {

QString selectedProjectName(const QList<QuivaneProject>& projects, const std::optional<QUuid>& selectedProjectID) {
    if (selectedProjectID) {
        for (const QuivaneProject& project : projects) {
            if (project.id == *selectedProjectID) return project.name;
        }
    }
    return localizedText("No Project");
}

namespace {

constexpr int kLabelWidth = 145;

QLabel* symbolLabel(const QString& name, int size, const QColor& tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolPixmap(name, size, tint));
    label->setFixedSize(size, size);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

ProjectMenu::ProjectMenu(QWidget* parent) : QToolButton(parent) {
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    // The chevron of the label takes the place of the platform's own indicator.
    setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"
                       "QToolButton::menu-indicator { image: none; width: 0; }"));
    setFixedSize(kLabelWidth, 22);
    setToolTip(localizedText("Project"));
    menu_ = new QMenu(this);
    setMenu(menu_);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const QColor labelTint = palette::whiteAt(0.86f);
    layout->addWidget(symbolLabel(QStringLiteral("folder.badge.gearshape"), 11, labelTint, this));
    // Drawn by the label itself in its own colour: a QLabel here is drawn by the style-sheet style, which ignored its
    // palette, and the name came out dark on the dark bar with lit edges, as if struck through.
    name_ = new ElidedLabel(Qt::ElideRight, this);
    name_->setFont(interfaceFont(12, QFont::DemiBold));
    name_->setAttribute(Qt::WA_TransparentForMouseEvents);
    name_->setColor(labelTint);
    layout->addWidget(name_);
    // The chevron follows the name at its own width; what is left of the 145 stays empty at the end.
    chevron_ = symbolLabel(QStringLiteral("chevron.up.chevron.down"), 8, palette::whiteAt(0.48f), this);
    layout->addWidget(chevron_);
    layout->addStretch(1);
    setProjects({}, std::nullopt);
}

void ProjectMenu::setProjects(const QList<QuivaneProject>& projects, const std::optional<QUuid>& selectedProjectID) {
    fullName_ = selectedProjectName(projects, selectedProjectID);
    // The label's room is what the two symbols and the spacing leave of 145.
    const int room = kLabelWidth - 11 - 8 - 2 * 4;
    const QFontMetrics metrics(name_->font());
    const QString shown = metrics.elidedText(fullName_, Qt::ElideRight, room);
    name_->setText(shown);
    name_->setFixedWidth(std::min(room, metrics.horizontalAdvance(shown) + 1));
    setAccessibleName(localizedFormat("Project: %1$@", {fullName_}));

    // Items are plain actions, not check boxes: the selected one carries a check mark before its title and the
    // others nothing, and choosing the selected project again leaves its mark where it is (Qt would toggle a
    // checkable action off).
    bool marked = false;
    // Drawn in the menu's own text colour, so it shows on whatever background the style gives the menu.
    const QIcon check = symbolIcon(QStringLiteral("checkmark"), menu_->palette().color(QPalette::WindowText));
    const auto mark = [&](QAction* item, bool selected) {
        item->setIcon(selected ? check : QIcon());
        item->setIconVisibleInMenu(selected);
        item->setProperty("selectedItem", selected);
    };
    menu_->clear();
    QAction* none = menu_->addAction(localizedText("No Project"));
    mark(none, !selectedProjectID.has_value());
    connect(none, &QAction::triggered, this, &ProjectMenu::selectNoProject);
    for (const QuivaneProject& project : projects) {
        // Names go into the menu as they are: an "&" is no mnemonic.
        QAction* item = menu_->addAction(QString(project.name).replace(u'&', QStringLiteral("&&")));
        // Two projects of one id: the first is the selected one, as the label says.
        const bool selected = !marked && selectedProjectID == project.id;
        marked = marked || selected;
        mark(item, selected);
        item->setData(project.id);
        const QUuid id = project.id;
        connect(item, &QAction::triggered, this, [this, id] { emit selectProject(id); });
    }
    menu_->addSeparator();
    QAction* save = menu_->addAction(localizedText("Save Current Setup as Project…"));
    connect(save, &QAction::triggered, this, &ProjectMenu::saveCurrentSetup);
}

QString ProjectMenu::labelText() const { return fullName_; }

bool ProjectMenu::isMarkedSelected(const QAction* action) { return action->property("selectedItem").toBool(); }

}  // namespace quivane::app
