/*
 * Reads the project-information settings into the report sheet's values, and writes edited values
 * back into a listed project and, for the selected project, into those settings.
 */
#include "app/reports/report_sheet_project_info.hpp"

#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

QMap<QString, QString> reportProjectInfoFromDefaults(const platform::DefaultsStore& defaults) {
    QMap<QString, QString> info;
    for (const QLatin1String key : settings::projectInfoKeys) {
        if (const auto value = defaults.stringValue(QString(key))) info.insert(QString(key), *value);
    }
    return info;
}

std::optional<QString> persistReportProjectInfo(ProjectSelectionModel& projects, platform::DefaultsStore& defaults,
                                                const std::optional<QUuid>& projectID,
                                                const QMap<QString, QString>& info) {
    if (!projectID) return std::nullopt;
    const auto& listed = projects.projects();
    const auto project = std::find_if(listed.begin(), listed.end(),
                                      [&](const QuivaneProject& candidate) { return candidate.id == *projectID; });
    // An unlisted project, or values equal to those already stored, changes nothing.
    if (project == listed.end() || project->projectInfo == info) return std::nullopt;
    // The list is taken before the update so that saveMutation can put it back if writing fails.
    const QList<QuivaneProject> previous = projects.store().projects();
    if (projects.store().updateProjectInfo(*projectID, info)) {
        // On a failed save the description is returned before any setting is touched.
        if (auto saved = projects.saveMutation(previous); !saved) return saved.error().description();
    }
    if (projects.selectedProjectID() == projectID) {
        // Each key is written, with an absent one as empty text, so no earlier value stays behind.
        for (const QLatin1String key : settings::projectInfoKeys)
            defaults.setValue(QString(key), info.value(QString(key), QStringLiteral("")));
    }
    return std::nullopt;
}

}  // namespace quivane::app
