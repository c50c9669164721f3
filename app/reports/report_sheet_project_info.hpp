// The project information of the report sheet: where its starting values come from, and how the edited values go
// back into the run's saved project (and, when that project is the selected one, into the five settings).
#pragma once

#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

#include "app/platform/defaults_store.hpp"
#include "app/projects/project_selection_model.hpp"

namespace quivane::app {

// The five project-information settings as the sheet's values (a key without a text setting is left out).
QMap<QString, QString> reportProjectInfoFromDefaults(const platform::DefaultsStore& defaults);

// Saves `info` into the project `projectID` when it is listed and holds other values: through the store, then
// `saveMutation`, which puts the previous list back when projects.json cannot be written; that failure's description
// is returned and the settings are left alone. Otherwise, when the project is the selected one, its five settings
// take the values (an absent key as the empty text). No project, or one no longer listed: nothing happens.
std::optional<QString> persistReportProjectInfo(ProjectSelectionModel& projects, platform::DefaultsStore& defaults,
                                                const std::optional<QUuid>& projectID,
                                                const QMap<QString, QString>& info);

}  // namespace quivane::app
