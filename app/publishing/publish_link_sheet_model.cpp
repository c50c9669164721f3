/*
 * Drives the link-settings sheet: start() and retry() call load(), which asks the controller for
 * the settings and, on success, builds a fresh draft; the set… methods edit that draft through
 * editDraft(), and save() turns it into an update and sends it. isLoading_, isSaving_ and draft_
 * decide which calls take effect, and load, save and each edit emit changed(). Callbacks hold a
 * QPointer, so a model destroyed before a reply arrives is left untouched.
 */
#include "app/publishing/publish_link_sheet_model.hpp"

#include <QPointer>

namespace quivane::app {

PublishLinkSheetModel::PublishLinkSheetModel(QuivaneProject project, ProjectPublishController& controller,
                                             QTimeZone zone, Now now, QObject* parent)
    : QObject(parent),
      project_(std::move(project)),
      controller_(controller),
      zone_(std::move(zone)),
      now_(now ? std::move(now) : Now([] { return QDateTime::currentDateTimeUtc(); })) {}

void PublishLinkSheetModel::start() { load(firstLoadCancelled_); }

void PublishLinkSheetModel::retry() {
    if (!canRetry()) return;
    // A fresh flag that nothing sets, so close() does not cancel this load.
    load(std::make_shared<bool>(false));
}

void PublishLinkSheetModel::load(std::shared_ptr<bool> cancelled) {
    isLoading_ = true;
    errorMessage_.reset();
    emit changed();
    QPointer<PublishLinkSheetModel> self(this);
    controller_.fetchSettings(project_, [self, cancelled](std::expected<PublishLinkSettings, ProjectPublishError> r) {
        if (!self) return;
        // A cancelled result leaves the draft and the message as they were; only the loading flag
        // below still drops.
        if (!*cancelled) {
            if (r) {
                self->draft_ = PublishLinkSettingsDraft::fromSettings(*r, self->now_());
            } else {
                self->draft_.reset();
                self->errorMessage_ = r.error().errorDescription();
            }
        }
        self->isLoading_ = false;
        emit self->changed();
    });
}

void PublishLinkSheetModel::save() {
    if (!draft_ || isSaving_ || isLoading_) return;
    isSaving_ = true;
    errorMessage_.reset();
    // The update is built before any request: when it fails, the draft stays as edited and the
    // controller is never called.
    auto update = draft_->update(zone_);
    if (!update) {
        errorMessage_ = update.error().errorDescription();
        isSaving_ = false;
        emit changed();
        return;
    }
    emit changed();
    QPointer<PublishLinkSheetModel> self(this);
    controller_.updateSettings(project_, *update, [self](std::expected<PublishLinkSettings, ProjectPublishError> r) {
        if (!self) return;
        self->isSaving_ = false;
        if (r) {
            emit self->closeRequested();
        } else {
            self->errorMessage_ = r.error().errorDescription();
        }
        if (self) emit self->changed();
    });
}

bool PublishLinkSheetModel::close() {
    if (isSaving_) return false;
    *firstLoadCancelled_ = true;
    // Only the typed text is cleared; the rest of the draft stays, and no changed() is sent.
    if (draft_) draft_->passphrase.clear();
    return true;
}

void PublishLinkSheetModel::editDraft(const std::function<void(PublishLinkSettingsDraft&)>& edit) {
    if (!draft_ || isSaving_) return;
    edit(*draft_);
    emit changed();
}

void PublishLinkSheetModel::setPassphrase(const QString& text) {
    editDraft([&](PublishLinkSettingsDraft& d) { d.passphrase = text; });
}
void PublishLinkSheetModel::setRemovePassphrase(bool on) {
    // Removal can only be on when the loaded link has a passphrase, so update() never asks to
    // remove a missing one.
    editDraft([&](PublishLinkSettingsDraft& d) { d.removePassphrase = on && d.original.hasPassphrase; });
}
void PublishLinkSheetModel::setExpires(bool on) {
    editDraft([&](PublishLinkSettingsDraft& d) { d.expires = on; });
}
void PublishLinkSheetModel::setExpiryDay(const QDate& day) {
    editDraft([&](PublishLinkSettingsDraft& d) {
        // Noon stays inside the day even where midnight is skipped.
        const QDateTime noon(day, QTime(12, 0), zone_);
        // An invalid time leaves the previously chosen day in place.
        if (noon.isValid()) d.expiryDate = noon;
    });
}
void PublishLinkSheetModel::setAllowComments(bool on) {
    editDraft([&](PublishLinkSettingsDraft& d) { d.allowComments = on; });
}

}  // namespace quivane::app
