// Storing a newly published link in its project, as one step that never loses the link.
//
// A publish has made a public link by the time it returns. When the link cannot be stored in the project (the
// project was deleted meanwhile, or projects.json could not be saved), the link is handed back together with the
// reason, so the caller can still show it and revoke it (ProjectPublishController::revokeLink needs only the link).
#pragma once

#include "app/projects/project_selection_model.hpp"

#include <QUrl>

#include <optional>

namespace quivane::app {

struct PublishedLinkRecordError {
    enum class Kind { projectNotFound, saveFailed };
    Kind kind = Kind::projectNotFound;
    std::optional<ProjectSelectionError> saveError;  // saveFailed: why projects.json was not saved

    // The text shown to the user, in the interface language.
    QString description() const;
    bool operator==(const PublishedLinkRecordError&) const = default;
};

struct PublishedLinkRecording {
    QUrl link;  // always the published link, whether or not it was stored
    std::optional<PublishedLinkRecordError> error;

    bool recorded() const { return !error.has_value(); }
};

// Stores `link` as the project's published link (the store's mutator, then saveMutation, so a failed save puts the
// earlier list back). Main thread.
PublishedLinkRecording recordPublishedLink(ProjectSelectionModel& model, const QUuid& projectId, const QUrl& link);

}  // namespace quivane::app
