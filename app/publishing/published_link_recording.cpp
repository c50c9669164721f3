/*
 * Records a freshly published link in its project and keeps the link even when that fails.
 * recordPublishedLink copies the store's project list, sets the link through the store's mutator,
 * then saves through the model's saveMutation with that copy. The result reports which step
 * failed, and description turns that failure into user text.
 */
#include "app/publishing/published_link_recording.hpp"

#include "app/base/localization.hpp"

namespace quivane::app {

QString PublishedLinkRecordError::description() const {
    switch (kind) {
        case Kind::projectNotFound:
            return localizedText("The project no longer exists, so the published link was not stored in it.");
        case Kind::saveFailed:
            // A saveFailed error with no saveError fills the placeholder with an empty string.
            return formatText(localizedText("The published link could not be stored in the project: %1$@"),
                              {saveError ? saveError->description() : QString()});
    }
    return {};
}

PublishedLinkRecording recordPublishedLink(ProjectSelectionModel& model, const QUuid& projectId, const QUrl& link) {
    PublishedLinkRecording recording{link, std::nullopt};
    // Taken before the mutation, because saveMutation needs the list as it stood before the link
    // was set.
    const QList<QuivaneProject> previous = model.store().projects();
    // The link is stored as its fully encoded text; a false return here means the store found no
    // project with this id.
    if (!model.store().updatePublishedURL(projectId, link.toString(QUrl::FullyEncoded))) {
        recording.error = PublishedLinkRecordError{PublishedLinkRecordError::Kind::projectNotFound, std::nullopt};
        return recording;
    }
    if (auto saved = model.saveMutation(previous); !saved) {
        recording.error = PublishedLinkRecordError{PublishedLinkRecordError::Kind::saveFailed, saved.error()};
    }
    return recording;
}

}  // namespace quivane::app
