// The status bar's project menu: a button 145 wide showing the selected project's name between a folder symbol
// and a chevron, and a pop-up of "No Project", one item per saved project (a check mark before the selected one
// only), a divider and
// "Save Current Setup as Project…". It only shows and reports choices; selecting and saving happen elsewhere.
#pragma once

#include "app/projects/project.hpp"

#include <QToolButton>

#include <optional>

class QLabel;
class QMenu;

namespace quivane::app {

class ElidedLabel;

// The project menu's label: the name of the first project with the selected id; "No Project" (localised) without
// a selection or when no project has that id.
QString selectedProjectName(const QList<QuivaneProject>& projects, const std::optional<QUuid>& selectedProjectID);

class ProjectMenu final : public QToolButton {
    Q_OBJECT

public:
    explicit ProjectMenu(QWidget* parent = nullptr);

    // Rebuilds the items and the label.
    void setProjects(const QList<QuivaneProject>& projects, const std::optional<QUuid>& selectedProjectID);
    // The name as the label holds it (before shortening).
    QString labelText() const;
    QMenu* projectMenu() const { return menu_; }
    ElidedLabel* nameLabel() const { return name_; }
    QLabel* chevron() const { return chevron_; }
    // Whether `action` is the item marked as selected.
    static bool isMarkedSelected(const QAction* action);

signals:
    void selectNoProject();
    void selectProject(const QUuid& id);
    void saveCurrentSetup();

private:
    QMenu* menu_ = nullptr;
    ElidedLabel* name_ = nullptr;
    QLabel* chevron_ = nullptr;
    QString fullName_;
};

}  // namespace quivane::app
