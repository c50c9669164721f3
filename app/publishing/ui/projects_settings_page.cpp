/*
 * Builds the Projects settings page as a view of ProjectsSectionModel: a project list, a row of
 * management buttons, and a wrapping row of report and link actions, whose states all come from
 * the model. Button clicks and list selection go to the model's slots; projectsChanged rebuilds
 * the list, and viewStateChanged runs refresh, which opens, updates or closes each prompt,
 * confirmation, alert and link sheet to match the model. Each open box sits in a QPointer member.
 * Its finished handler clears that pointer before telling the model, and closeQuietly disconnects
 * a box before closing it when the model stops presenting it.
 */
#include "app/publishing/ui/projects_settings_page.hpp"

#include "app/base/localization.hpp"
#include "app/base/ui/elided_label.hpp"

#include <QBoxLayout>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>
#include <vector>

namespace quivane::app {

namespace {

constexpr int kListMinimumHeight = 180;
// The gap between buttons on one line and between lines of the report row.
constexpr int kRowSpacing = 6;

// The report row: its buttons at their natural width, in as many lines as the width they are given needs (a line
// holds at least one button). Its height follows its width, so the page around it makes room for every line.
class ReportActionsRow final : public QWidget {
public:
    // Height-for-width is set on the policy, so the enclosing layout asks heightForWidth for the
    // row's height at the width it hands out.
    explicit ReportActionsRow(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void addButton(QPushButton* button) {
        // The order buttons are added here is the order they are laid out, left to right and then
        // down.
        buttons_.push_back(button);
        // A button shown or hidden changes the lines (a retitled one asks for a new layout itself).
        button->installEventFilter(this);
    }

    // Measures only; buttons are moved in resizeEvent and relayout.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(width, false).height(); }
    // All in one line.
    QSize sizeHint() const override { return arrange(QWIDGETSIZE_MAX, false); }
    // The widest button alone is the least width: one button a line.
    QSize minimumSizeHint() const override {
        // Hidden buttons do not count; with every button hidden the minimum is 0 by 0.
        int widest = 0;
        for (const QPushButton* b : buttons_) {
            if (!b->isHidden()) widest = std::max(widest, b->sizeHint().width());
        }
        return {widest, heightForWidth(widest)};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The new width is the one to wrap at, so buttons are placed here after the base class has
        // handled the resize.
        arrange(event->size().width(), true);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A child's explicit show or hide, as refresh does to the link buttons when publishing is
        // switched, changes how many lines there are.
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) relayout();
        return QWidget::eventFilter(watched, event);
    }
    bool event(QEvent* event) override {
        // A button's size hint changed (its text): the lines are laid again.
        if (event->type() == QEvent::LayoutRequest) relayout();
        return QWidget::event(event);
    }

private:
    void relayout() {
        // updateGeometry makes the parent layout ask the size hints again because the line count
        // may have changed; arrange then places the buttons at the current width.
        updateGeometry();
        arrange(width(), true);
    }

    // The lines' extent at `available` width; with `place`, the buttons are moved there.
    QSize arrange(int available, bool place) const {
        int x = 0;
        int top = 0;
        int lineHeight = 0;
        int widest = 0;
        for (QPushButton* b : buttons_) {
            if (b->isHidden()) continue;
            const QSize size = b->sizeHint();
            // The x > 0 test keeps at least one button on every line, even a button wider than
            // `available`. Example at width 250 with buttons 100, 120 and 80 wide: 100 goes at 0,
            // 120 at 106 (ending at 226), and 80 would end at 312, so it opens a second line at 0,
            // and the extent is 226 wide.
            if (x > 0 && x + size.width() > available) {
                top += lineHeight + kRowSpacing;
                x = 0;
                lineHeight = 0;
            }
            // A button wider than the available width is narrowed to it rather than overflowing
            // the row.
            if (place) b->setGeometry(x, top, std::min(size.width(), available), size.height());
            x += size.width();
            // Taken before the trailing spacing is added, so the extent never includes a gap after
            // a line's last button.
            widest = std::max(widest, x);
            x += kRowSpacing;
            lineHeight = std::max(lineHeight, size.height());
        }
        // Height is the top of the last line plus that line's tallest button, or 0 when no button
        // is visible.
        return {widest, top + lineHeight};
    }

    std::vector<QPushButton*> buttons_;
};

QPushButton* button(const QString& text, const QString& objectName, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    // With auto-default off, a focused button does not become the default for Return when the page
    // sits in a dialog.
    b->setAutoDefault(false);
    return b;
}

// Closes a box without reporting the close as the user's answer. Every box's own finished handler forgets the box
// before it tells the model, so the refresh that follows never disconnects the handler that is running.
void closeQuietly(QWidget* box, QObject* receiver) {
    if (box == nullptr) return;
    // Every connection from the box to `receiver` is removed, finished handlers included. The
    // boxes made on this page delete themselves on close, so their QPointer members then read
    // null.
    QObject::disconnect(box, nullptr, receiver, nullptr);
    box->close();
}

}  // namespace

// Every widget is built once here; refresh decides which are visible and enabled, and the follow
// methods make the boxes.
ProjectsSettingsPage::ProjectsSettingsPage(ProjectsSectionModel& model, LinkSheetFactory linkSheet, QWidget* parent)
    : SettingsFormPage(parent), model_(model), linkSheetFactory_(std::move(linkSheet)) {
    setObjectName(QStringLiteral("projectsSettingsPage"));
    QFormLayout* form = addFormSection(localizedText("Projects"), QStringLiteral("projectsSection"));

    // Shown instead of the list, the management row and the report row when the model has no
    // projects.
    empty_ = settings::captionLabel(settings::CaptionStyle::secondary, this, QStringLiteral("projectsEmptyText"));
    empty_->setText(
        localizedText("No projects yet. Use the Project menu in the main window to save your current setup."));
    form->addRow(empty_);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("projectsList"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setMinimumHeight(kListMinimumHeight);
    form->addRow(list_);

    management_ = new QWidget(this);
    management_->setObjectName(QStringLiteral("projectsManagementRow"));
    auto* managementLayout = new QHBoxLayout(management_);
    managementLayout->setContentsMargins(0, 0, 0, 0);
    rename_ = button(localizedText("Rename…"), QStringLiteral("renameProject"), management_);
    replace_ = button(localizedText("Replace with Current Setup…"), QStringLiteral("replaceProject"), management_);
    delete_ = button(localizedText("Delete…"), QStringLiteral("deleteProject"), management_);
    managementLayout->addWidget(rename_);
    managementLayout->addWidget(replace_);
    managementLayout->addStretch(1);
    managementLayout->addWidget(delete_);
    form->addRow(management_);

    auto* row = new ReportActionsRow(this);
    reportRow_ = row;
    reportRow_->setObjectName(QStringLiteral("projectsReportRow"));
    export_ = button(localizedText("Export Project Report…"), QStringLiteral("exportProjectReport"), row);
    publish_ = button(localizedText("Publish to Web…"), QStringLiteral("publishProjectReport"), row);
    copyLink_ = button(localizedText("Copy Link"), QStringLiteral("copyPublishedLink"), row);
    manageLink_ = button(localizedText("Manage Link…"), QStringLiteral("managePublishedLink"), row);
    unpublish_ = button(localizedText("Unpublish…"), QStringLiteral("unpublishProject"), row);
    // The four publishing buttons share the row with Export; refresh hides them when cloud
    // publishing is off.
    for (QPushButton* b : {export_, publish_, copyLink_, manageLink_, unpublish_})
        row->addButton(b);
    form->addRow(reportRow_);

    // In the model's context: a list torn down after the model is gone reports to nobody.
    connect(list_, &QListWidget::currentRowChanged, &model_, [this](int index) {
        // A row of -1 (no selection) or one past the end changes nothing in the model.
        if (index < 0 || index >= list_->count()) return;
        // Each row's UserRole holds its project's id, put there by rebuildList.
        model_.setManagedProjectID(list_->item(index)->data(Qt::UserRole).toUuid());
    });
    connect(rename_, &QPushButton::clicked, &model_, &ProjectsSectionModel::beginRename);
    connect(replace_, &QPushButton::clicked, &model_, &ProjectsSectionModel::requestReplace);
    connect(delete_, &QPushButton::clicked, &model_, &ProjectsSectionModel::requestDelete);
    connect(export_, &QPushButton::clicked, &model_, &ProjectsSectionModel::exportManagedProjectReport);
    connect(publish_, &QPushButton::clicked, &model_, &ProjectsSectionModel::publishManagedProjectReport);
    connect(copyLink_, &QPushButton::clicked, &model_, &ProjectsSectionModel::copyManagedLink);
    connect(manageLink_, &QPushButton::clicked, &model_, &ProjectsSectionModel::manageLink);
    connect(unpublish_, &QPushButton::clicked, &model_, &ProjectsSectionModel::requestUnpublish);
    connect(&model_, &ProjectsSectionModel::projectsChanged, this, &ProjectsSettingsPage::rebuildList);
    connect(&model_, &ProjectsSectionModel::viewStateChanged, this, &ProjectsSettingsPage::refresh);
    // Fills the list and then runs refresh, so the page starts in the model's current state.
    rebuildList();
}

void ProjectsSettingsPage::rebuildList() {
    {
        // Signals are blocked while the list is emptied and refilled, so those row changes never
        // reach setManagedProjectID; refresh then selects the model's project.
        const QSignalBlocker blocker(list_);
        list_->clear();
        for (const QuivaneProject& project : model_.projects()) {
            auto* item = new QListWidgetItem(list_);
            item->setData(Qt::UserRole, project.id);
            // Each row is a widget holding the name, the summary and, when showsPublished says so,
            // a Published caption. The item takes that widget's size hint so the row is tall
            // enough for it.
            auto* cell = new QWidget(list_);
            auto* stack = new QVBoxLayout(cell);
            stack->setContentsMargins(6, 4, 6, 4);
            stack->setSpacing(3);
            stack->addWidget(settings::plainLabel(project.name, cell, QStringLiteral("projectName")));
            QLabel* summary =
                settings::captionLabel(settings::CaptionStyle::secondary, cell, QStringLiteral("projectSummary"));
            summary->setWordWrap(false);
            summary->setText(ProjectsSectionModel::projectSummary(project));
            stack->addWidget(summary);
            if (model_.showsPublished(project)) {
                QLabel* published =
                    settings::captionLabel(settings::CaptionStyle::secondary, cell, QStringLiteral("projectPublished"));
                published->setText(localizedText("Published"));
                stack->addWidget(published);
            }
            item->setSizeHint(cell->sizeHint());
            list_->setItemWidget(item, cell);
        }
    }
    refresh();
}

void ProjectsSettingsPage::refresh() {
    // With no projects, only the empty text shows and the list, management row and report row are
    // hidden.
    const bool hasProjects = !model_.projects().isEmpty();
    empty_->setVisible(!hasProjects);
    list_->setVisible(hasProjects);
    management_->setVisible(hasProjects);
    reportRow_->setVisible(hasProjects);

    {
        const QSignalBlocker blocker(list_);
        // The last row whose id matches the managed project is selected. With no managed project,
        // or no match, -1 clears the selection; the blocker keeps this from echoing back into the
        // model.
        int selected = -1;
        for (int i = 0; i < list_->count(); ++i) {
            if (model_.managedProjectID() &&
                list_->item(i)->data(Qt::UserRole).toUuid() == *model_.managedProjectID()) {
                selected = i;
            }
        }
        list_->setCurrentRow(selected);
    }

    // With publishing off, only Export stays visible in the report row; the hide events of the
    // other buttons make that row lay itself out again.
    const bool publishing = model_.cloudPublishEnabled();
    management_->setEnabled(model_.managementEnabled());
    export_->setText(model_.exportButtonTitle());
    export_->setEnabled(model_.reportActionsEnabled());
    publish_->setText(model_.publishButtonTitle());
    publish_->setEnabled(model_.reportActionsEnabled());
    publish_->setVisible(publishing);
    copyLink_->setVisible(publishing);
    manageLink_->setVisible(publishing);
    unpublish_->setVisible(publishing);
    copyLink_->setEnabled(model_.linkActionsEnabled());
    manageLink_->setEnabled(model_.manageAndUnpublishEnabled());
    unpublish_->setEnabled(model_.manageAndUnpublishEnabled());

    // Each follower opens, updates or closes its own box to match the model; every refresh runs
    // them all in this order.
    followRenamePrompt();
    followConfirmations();
    followAlerts();
    followUnpublishQuestion();
    followLinkSheet();
}

// Boxes and sheets use the page's top-level window as their parent, so window-modal ones block
// that whole window.
QWidget* ProjectsSettingsPage::alertParent() { return window(); }

// Window-modal and deleted on close; callers add buttons and connect finished before calling open.
QMessageBox* ProjectsSettingsPage::alert(const QString& title, const QString& message) {
    auto* box = new QMessageBox(alertParent());
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(plainToolTip(message));
    return box;
}

void ProjectsSettingsPage::followRenamePrompt() {
    if (!model_.renamePromptPresented()) {
        // When the model drops the prompt, an open dialog closes without its finished handler, so
        // dismissRenamePrompt is not called for a close the model caused.
        closeQuietly(renamePrompt_, this);
        return;
    }
    if (renamePrompt_) {
        // The draft is written back only when it differs, so typing in the field, which sets the
        // draft, does not rewrite the text under the cursor.
        if (renameField_->text() != model_.renameDraft()) renameField_->setText(model_.renameDraft());
        renameConfirm_->setEnabled(model_.canRename());
        return;
    }
    auto* dialog = new QDialog(alertParent());
    dialog->setObjectName(QStringLiteral("renameProjectPrompt"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(localizedText("Rename Project"));
    auto* layout = new QVBoxLayout(dialog);
    QLabel* title = settings::plainLabel(localizedText("Rename Project"), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    renameField_ = new QLineEdit(dialog);
    renameField_->setPlaceholderText(localizedText("Project name"));
    renameField_->setText(model_.renameDraft());
    layout->addWidget(renameField_);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(localizedText("Cancel"), QDialogButtonBox::RejectRole);
    renameConfirm_ = buttons->addButton(localizedText("Rename…"), QDialogButtonBox::AcceptRole);
    renameConfirm_->setDefault(true);
    renameConfirm_->setEnabled(model_.canRename());
    layout->addWidget(buttons);
    // Every edit goes to the model's draft, the same draft canRename judges.
    connect(renameField_, &QLineEdit::textChanged, &model_, &ProjectsSectionModel::setRenameDraft);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(renameConfirm_, &QPushButton::clicked, dialog, [this, dialog] {
        // Checked again at click time, because the button's enabled state is only as fresh as the
        // last refresh.
        if (!model_.canRename()) return;
        // The finished handler is removed and the pointer cleared before accept, so accepting is
        // not also read as a dismissal and a refresh during the rename finds no dialog to close.
        disconnect(dialog, &QDialog::finished, this, nullptr);
        renamePrompt_.clear();
        dialog->accept();
        model_.renameManagedProject();
    });
    // Cancel, Escape or the window's close: the dialog is forgotten, then the prompt is dismissed
    // in the model.
    connect(dialog, &QDialog::finished, this, [this] {
        renamePrompt_.clear();
        model_.dismissRenamePrompt();
    });
    renamePrompt_ = dialog;
    dialog->open();
}

void ProjectsSettingsPage::followConfirmations() {
    // One helper serves both confirmations. When the model no longer presents the question, an
    // open box closes quietly; an open box only has its message refreshed; otherwise a new box is
    // made with Cancel first and the confirming button after.
    const auto follow = [this](bool presented, QPointer<QMessageBox>& box, const QString& title, const QString& message,
                               const QString& confirmText, bool destructive, std::function<void()> confirm,
                               std::function<void()> dismiss) {
        if (!presented) {
            closeQuietly(box, this);
            return;
        }
        if (box) {
            box->setInformativeText(plainToolTip(message));
            return;
        }
        box = alert(title, message);
        QPushButton* cancel = box->addButton(localizedText("Cancel"), QMessageBox::RejectRole);
        // Return and Escape both answer "Cancel": replacing or deleting a project takes a click on its own button.
        box->setDefaultButton(cancel);
        box->setEscapeButton(cancel);
        QPushButton* yes =
            box->addButton(confirmText, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
        // A plain pointer to this box for the handler, since by the time it runs the member may be
        // cleared or may hold a later box.
        QMessageBox* shown = box;
        // `slot` points at the page's own QPointer member, replaceConfirmation_ or
        // deleteConfirmation_, which lives as long as the page and its connections.
        connect(shown, &QDialog::finished, this, [this, slot = &box, shown, yes, confirm, dismiss] {
            const bool confirmed = shown->clickedButton() == yes;
            // Forgotten before the model hears of it, so the refresh it causes does not close this box again.
            slot->clear();
            // dismiss runs on every close and always before confirm, so the model leaves the
            // question before it acts on a yes.
            dismiss();
            if (confirmed) confirm();
        });
        box->open();
    };
    // The questions' own buttons act at once: no ellipsis, which promises more to choose.
    follow(
        model_.replaceConfirmationPresented(), replaceConfirmation_, localizedText("Replace Project"),
        model_.replaceConfirmationMessage(), localizedText("Replace"), false,
        [this] { model_.replaceManagedProject(); }, [this] { model_.dismissReplaceConfirmation(); });
    // Only Delete takes the destructive role.
    follow(
        model_.deleteConfirmationPresented(), deleteConfirmation_, localizedText("Delete Project"),
        model_.deleteConfirmationMessage(), localizedText("Delete"), true, [this] { model_.deleteManagedProject(); },
        [this] { model_.dismissDeleteConfirmation(); });
}

// Three alerts follow the model: the operation error and the bookmark warning by a presented flag,
// and the report alert by the id of its value.
void ProjectsSettingsPage::followAlerts() {
    const auto followOne = [this](bool presented, QPointer<QMessageBox>& box, const QString& title,
                                  const QString& message, std::function<void()> dismiss) {
        if (!presented) {
            closeQuietly(box, this);
            return;
        }
        if (box) {
            box->setInformativeText(plainToolTip(message));
            return;
        }
        box = alert(title, message);
        // OK is both the reject button and the escape button, so OK, Escape and the window's close
        // all end in dismiss.
        QPushButton* ok = box->addButton(localizedText("OK"), QMessageBox::RejectRole);
        box->setEscapeButton(ok);
        connect(box, &QDialog::finished, this, [this, slot = &box, dismiss] {
            slot->clear();
            dismiss();
        });
        box->open();
    };
    // The error's presence is the flag: any value shows the alert, and its text is the message.
    const std::optional<QString>& error = model_.projectOperationError();
    followOne(error.has_value(), operationError_, localizedText("Project could not be saved"),
              error.value_or(QString()), [this] { model_.dismissProjectOperationError(); });
    followOne(model_.bookmarkWarningPresented(), bookmarkWarning_,
              localizedText("Project saved without unavailable destinations"), model_.bookmarkWarningMessage(),
              [this] { model_.dismissBookmarkWarning(); });

    // The failure alert: a new value (a new id) replaces the one shown.
    const std::optional<ProjectsSectionAlert>& value = model_.reportAlert();
    // A different id means a new alert: the old box closes quietly and the id is reset, so the
    // steps below make a box for the new value.
    if (!value || value->id != reportAlertID_) {
        closeQuietly(reportAlert_, this);
        reportAlertID_ = QUuid();
    }
    // An unchanged id with its box open leaves that box as it is; unlike the other alerts, its
    // message is not updated.
    if (!value || reportAlert_) return;
    reportAlertID_ = value->id;
    reportAlert_ = alert(value->title, value->message);
    QMessageBox* box = reportAlert_;
    QPushButton* copy = nullptr;
    QPushButton* revoke = nullptr;
    // Copy Link and Revoke Link appear only when the alert carries a link that could not be stored
    // in its project.
    if (value->unrecordedLink) {
        copy = box->addButton(localizedText("Copy Link"), QMessageBox::ActionRole);
        revoke = box->addButton(localizedText("Revoke Link"), QMessageBox::DestructiveRole);
    }
    QPushButton* ok = box->addButton(localizedText("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    // copy and revoke are captured as null when they were not added.
    connect(box, &QDialog::finished, this, [this, box, copy, revoke] {
        reportAlertID_ = QUuid();
        reportAlert_.clear();
        QAbstractButton* clicked = box->clickedButton();
        // The non-null checks keep a close with no clicked button from matching an absent copy or
        // revoke button. Copy and Revoke go to the model in place of dismissReportAlert;
        // everything else dismisses.
        if (clicked != nullptr && clicked == copy) {
            model_.copyAlertLink();
        } else if (clicked != nullptr && clicked == revoke) {
            model_.revokeAlertLink();
        } else {
            model_.dismissReportAlert();
        }
    });
    box->open();
}

void ProjectsSettingsPage::followUnpublishQuestion() {
    // The question is shown only while publishing is on and the model names a project to
    // unpublish.
    const bool presented = model_.cloudPublishEnabled() && model_.unpublishProject().has_value();
    if (!presented) {
        closeQuietly(unpublishQuestion_, this);
        return;
    }
    // An open question is left untouched; its text never changes.
    if (unpublishQuestion_) return;
    unpublishQuestion_ = alert(localizedText("Unpublish…"),
                               localizedText("Unpublish disables this link and keeps notes for a later republish. "
                                             "Delete from cloud permanently deletes everything from the cloud, "
                                             "including notes."));
    QMessageBox* box = unpublishQuestion_;
    box->setObjectName(QStringLiteral("unpublishQuestion"));
    QPushButton* keep = box->addButton(localizedText("Unpublish"), QMessageBox::AcceptRole);
    QPushButton* purge = box->addButton(localizedText("Delete from cloud"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(localizedText("Cancel"), QMessageBox::RejectRole);
    // Cancel is both default and escape button, so neither Return nor Escape unpublishes or
    // deletes.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QDialog::finished, this, [this, box, keep, purge] {
        unpublishQuestion_.clear();
        QAbstractButton* clicked = box->clickedButton();
        // Any close other than the two answer buttons, Escape included, answers cancel.
        model_.answerUnpublish(clicked == keep    ? UnpublishChoice::unpublish
                               : clicked == purge ? UnpublishChoice::deleteFromCloud
                                                  : UnpublishChoice::cancel);
    });
    box->open();
}

void ProjectsSettingsPage::followLinkSheet() {
    const std::optional<QuivaneProject>& project = model_.managedLinkProject();
    // The sheet is wanted only while the model names a project for it, publishing is on and a
    // factory was given.
    const bool wanted = project.has_value() && model_.cloudPublishEnabled() && linkSheetFactory_;
    // `project` is dereferenced only when wanted holds, which implies it has a value; a sheet for
    // a different project is replaced.
    if (linkSheet_ && (!wanted || project->id != linkSheetProjectID_)) {
        QDialog* sheet = linkSheet_;
        // Disconnected first, so its finished handler does not call closeLinkSheet for a close the
        // model caused.
        disconnect(sheet, nullptr, this, nullptr);
        linkSheet_.clear();
        // The sheet may refuse a close while it saves; going is going.
        sheet->hide();
        sheet->deleteLater();
    }
    // After a replacement, the same pass goes on to make the new project's sheet.
    if (!wanted || linkSheet_) return;
    QDialog* sheet = linkSheetFactory_(*project, alertParent());
    // The factory may give no sheet; then nothing is shown and the model is not told.
    if (sheet == nullptr) return;
    linkSheet_ = sheet;
    // Remembered so that a change of the model's link project is noticed on a later refresh.
    linkSheetProjectID_ = project->id;
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The pointer is cleared before closeLinkSheet, so the refresh this may cause does not close
    // the sheet a second time.
    connect(sheet, &QDialog::finished, this, [this] {
        linkSheet_.clear();
        model_.closeLinkSheet();
    });
    sheet->open();
}

}  // namespace quivane::app
