// The state of the "Manage Link…" sheet of one project, apart from its widgets.
//
//   loading  a load runs; "Save" disabled            entered when shown (start) and by retry
//   failed   the message, "Retry", no form           a load failed; leaves by retry or closing
//   loaded   the form; "Save" and "Cancel" enabled  a load succeeded, or a save failed (the draft stays as edited)
//   saving   nothing can be edited or dismissed     save; ends closed (closeRequested) or loaded with a message
//
// Closing cancels the load started when the sheet was shown: its result then changes nothing but isLoading. A load
// started by retry is not cancelled by closing. The typed passphrase is never stored or logged and is cleared when
// the sheet closes. Main thread only.
#pragma once

#include "app/projects/project.hpp"
#include "app/publishing/publish_controller.hpp"
#include "app/publishing/publish_link_settings_draft.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace quivane::app {

class PublishLinkSheetModel : public QObject {
    Q_OBJECT

public:
    using Now = std::function<QDateTime()>;

    // `controller` must outlive the model. `zone` is the one the date picker shows (the system's).
    PublishLinkSheetModel(QuivaneProject project, ProjectPublishController& controller,
                          QTimeZone zone = QTimeZone::systemTimeZone(), Now now = {}, QObject* parent = nullptr);

    const QuivaneProject& project() const { return project_; }
    const std::optional<PublishLinkSettingsDraft>& draft() const { return draft_; }
    bool isLoading() const { return isLoading_; }
    bool isSaving() const { return isSaving_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const QTimeZone& zone() const { return zone_; }

    bool canRetry() const { return !draft_ && !isLoading_ && errorMessage_.has_value(); }
    bool canSave() const { return draft_ && !isLoading_ && !isSaving_; }

    // The first load, tied to the sheet's life.
    void start();
    void retry();
    void save();
    // The sheet is closing: refused (false) while saving; otherwise the first load is cancelled and the typed
    // passphrase cleared.
    bool close();

    // Edits of the draft (ignored without one).
    void setPassphrase(const QString& text);
    void setRemovePassphrase(bool on);
    void setExpires(bool on);
    void setExpiryDay(const QDate& day);  // a day as the picker shows it, in zone()
    void setAllowComments(bool on);

signals:
    void changed();
    // A save was accepted: the sheet closes.
    void closeRequested();

private:
    void load(std::shared_ptr<bool> cancelled);
    void editDraft(const std::function<void(PublishLinkSettingsDraft&)>& edit);

    QuivaneProject project_;
    ProjectPublishController& controller_;
    QTimeZone zone_;
    Now now_;
    std::optional<PublishLinkSettingsDraft> draft_;
    bool isLoading_ = true;
    bool isSaving_ = false;
    std::optional<QString> errorMessage_;
    std::shared_ptr<bool> firstLoadCancelled_ = std::make_shared<bool>(false);
};

}  // namespace quivane::app
