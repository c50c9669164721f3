/*
 * Implements the Projects section's prompts as blocking QMessageBox dialogs and the system
 * clipboard, and builds the factory that pairs each link sheet with its own sheet model.
 * confirmPublish and showPublishedLink each run a local box through exec and map the clicked
 * button to an answer. The sheet factory creates model and sheet on the heap and ties the model's
 * deletion to the sheet's destruction.
 */
#include "app/publishing/ui/projects_section_prompts.hpp"

#include "app/base/localization.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/publishing/publish_link_sheet_model.hpp"
#include "app/publishing/ui/publish_link_sheet.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace quivane::app {

namespace {

// Shared setup for both questions: plain text, no icon, the title repeated as the main text, and
// the message passed through plainToolTip as the informative text.
void prepare(QMessageBox& box, const QString& title, const QString& message) {
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(plainToolTip(message));
}

}  // namespace

bool QtProjectsSectionPrompts::confirmPublish(const QString& message) {
    QMessageBox box;
    prepare(box, localizedText("Publish to Web?"), message);
    QPushButton* publish = box.addButton(localizedText("Publish"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(localizedText("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(publish);
    box.setEscapeButton(cancel);
    box.exec();
    // Cancel is the escape button, so Escape or the window's close reads as Cancel; only a click
    // on Publish confirms.
    return box.clickedButton() == publish;
}

ProjectsSectionPrompts::LinkChoice QtProjectsSectionPrompts::showPublishedLink(const QString& message) {
    QMessageBox box;
    prepare(box, localizedText("Published"), message);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* copy = box.addButton(localizedText("Copy Link"), QMessageBox::ActionRole);
    QPushButton* open = box.addButton(localizedText("Open"), QMessageBox::ActionRole);
    QPushButton* done = box.addButton(localizedText("Done"), QMessageBox::AcceptRole);
    box.setDefaultButton(done);
    box.setEscapeButton(done);
    box.exec();
    // Escape and the window's close report Done, the escape button, and fall through to
    // LinkChoice::done.
    if (box.clickedButton() == copy) return LinkChoice::copyLink;
    if (box.clickedButton() == open) return LinkChoice::open;
    return LinkChoice::done;
}

void QtProjectsSectionPrompts::copyText(const QString& text) {
    // Only the clipboard is written, not the selection buffer that some platforms keep separately.
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

ProjectsSettingsPage::LinkSheetFactory publishLinkSheetFactory(ProjectPublishController& controller) {
    return [&controller](const QuivaneProject& project, QWidget* parent) -> QDialog* {
        // The model is made first because the sheet binds to it in its constructor; neither has a
        // Qt parent of its own beyond the sheet's `parent`.
        auto* model = new PublishLinkSheetModel(project, controller);
        auto* sheet = new PublishLinkSheet(*model, parent);
        // The model goes after the sheet that binds to it.
        QObject::connect(sheet, &QObject::destroyed, model, &QObject::deleteLater);
        return sheet;
    };
}

}  // namespace quivane::app
