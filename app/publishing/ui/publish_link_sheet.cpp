/*
 * Builds the "Manage Link…" sheet's widgets and wires them to its PublishLinkSheetModel. From top
 * to bottom the widgets are a title, the project name, a loading block, the editable form, an
 * error line with Retry, and a saving bar beside Cancel and Save. Each edit goes straight to a
 * model setter. The model's changed signal runs refresh, which copies the model's whole state back
 * into the widgets, and closeRequested accepts the dialog. The refreshing_ flag stops refresh's
 * own setChecked and setDate calls from coming back to the model as user edits, and the model's
 * first load waits for the first show.
 */
#include "app/publishing/ui/publish_link_sheet.hpp"

#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/two_line_label.hpp"
#include "app/base/ui/picker_wheel_guard.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quivane::app {

namespace {

// Escapes the text as HTML before wrapping it, so characters in a name or summary cannot act as
// markup inside the rich-text state label. The color is written with alpha as #AARRGGBB.
QString colored(const QString& text, const QColor& color) {
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(color.name(QColor::HexArgb), text.toHtmlEscaped());
}

}  // namespace

PublishLinkSheet::PublishLinkSheet(PublishLinkSheetModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle(localizedText("Manage Link…"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(480);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* title = new QLabel(localizedText("Manage Link…"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);

    // Two lines at most, shortened in the middle past that: a long name keeps its start and its end.
    auto* name = new TwoLineLabel(this);
    name->setObjectName(QStringLiteral("linkSheetProjectName"));
    name->setText(model_.project().name);
    QPalette secondary = name->palette();
    secondary.setColor(QPalette::WindowText, palette::secondaryTextColor());
    name->setPalette(secondary);
    column->addWidget(name);

    // Shown only while the model loads. Its minimum height gives the sheet some body while the
    // form is still hidden.
    loading_ = new QWidget(this);
    loading_->setMinimumHeight(160);
    auto* loadingColumn = new QVBoxLayout(loading_);
    loadingColumn->addStretch();
    auto* spinner = new QProgressBar(loading_);
    // A range of 0 to 0 turns the bar into a busy indicator with no value. The saving bar below
    // uses the same setting.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    loadingColumn->addWidget(spinner);
    auto* loadingText = new QLabel(localizedText("Loading link settings…"), loading_);
    loadingText->setAlignment(Qt::AlignHCenter);
    loadingColumn->addWidget(loadingText);
    loadingColumn->addStretch();
    column->addWidget(loading_);

    form_ = new QWidget(this);
    auto* formColumn = new QVBoxLayout(form_);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(12);
    auto* passphraseRow = new QFormLayout;
    passphrase_ = new QLineEdit(form_);
    passphrase_->setEchoMode(QLineEdit::Password);
    passphraseRow->addRow(localizedText("Passphrase"), passphrase_);
    formColumn->addLayout(passphraseRow);
    state_ = new QLabel(form_);
    state_->setTextFormat(Qt::RichText);
    state_->setWordWrap(true);
    state_->setFont(scaledFont(state_->font(), 0.85));
    formColumn->addWidget(state_);
    removePassphrase_ = new QCheckBox(localizedText("Remove passphrase"), form_);
    formColumn->addWidget(removePassphrase_);
    auto* expiryRow = new QHBoxLayout;
    expires_ = new QCheckBox(localizedText("Expires"), form_);
    expiryDate_ = new QDateEdit(form_);
    expiryDate_->setCalendarPopup(true);
    guardPickerFromWheel(expiryDate_);
    // The day is written and picked in the interface language, whatever the system's locale.
    expiryDate_->setLocale(interfaceLocale());
    // The display format comes from the same interface locale as the line above, so the field's
    // order of day, month and year matches its month names.
    expiryDate_->setDisplayFormat(interfaceLocale().dateFormat(QLocale::ShortFormat));
    expiryDate_->setAccessibleName(localizedText("Expiry date"));
    expiryRow->addWidget(expires_);
    expiryRow->addWidget(expiryDate_);
    expiryRow->addStretch();
    formColumn->addLayout(expiryRow);
    allowComments_ = new QCheckBox(localizedText("Allow comments"), form_);
    formColumn->addWidget(allowComments_);
    column->addWidget(form_);

    error_ = new QLabel(this);
    // Plain text, so whatever message the model holds is shown literally and is never read as
    // markup.
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, palette::runStatusFailedColor());
    error_->setPalette(red);
    column->addWidget(error_);
    retry_ = new QPushButton(localizedText("Retry"), this);
    // Retry and Cancel are not auto-default, so Return in the form goes to Save, the one default
    // button.
    retry_->setAutoDefault(false);
    column->addWidget(retry_, 0, Qt::AlignLeft);

    auto* buttons = new QHBoxLayout;
    saving_ = new QProgressBar(this);
    saving_->setRange(0, 0);
    saving_->setTextVisible(false);
    saving_->setFixedWidth(48);
    buttons->addWidget(saving_);
    buttons->addStretch();
    cancel_ = new QPushButton(localizedText("Cancel"), this);
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(localizedText("Save"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    // textEdited fires only on typing and not on setText, so refresh writing the draft's
    // passphrase back never reaches the model again and needs no refreshing_ guard.
    connect(passphrase_, &QLineEdit::textEdited, &model_, &PublishLinkSheetModel::setPassphrase);
    // toggled and dateChanged also fire when refresh sets the widgets, so each of these handlers
    // drops the change while refreshing_ is set.
    connect(removePassphrase_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) model_.setRemovePassphrase(on);
    });
    connect(expires_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) model_.setExpires(on);
    });
    connect(expiryDate_, &QDateEdit::dateChanged, this, [this](const QDate& day) {
        if (!refreshing_) model_.setExpiryDay(day);
    });
    connect(allowComments_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) model_.setAllowComments(on);
    });
    connect(retry_, &QPushButton::clicked, &model_, &PublishLinkSheetModel::retry);
    connect(cancel_, &QPushButton::clicked, this, &PublishLinkSheet::reject);
    connect(save_, &QPushButton::clicked, &model_, &PublishLinkSheetModel::save);
    connect(&model_, &PublishLinkSheetModel::changed, this, &PublishLinkSheet::refresh);
    connect(&model_, &PublishLinkSheetModel::closeRequested, this, &PublishLinkSheet::accept);
    // Fills the widgets once now, so the sheet is right before the model sends its first changed
    // signal.
    refresh();
}

// Called on every changed signal. The form shows only when the model is not loading and a draft
// exists, so a failed first load shows neither the loading block nor the form, just the error and
// Retry. While a save runs, the form and Cancel are disabled and the saving bar shows.
void PublishLinkSheet::refresh() {
    refreshing_ = true;
    const auto& draft = model_.draft();
    loading_->setVisible(model_.isLoading());
    form_->setVisible(!model_.isLoading() && draft.has_value());
    form_->setEnabled(!model_.isSaving());
    if (draft) {
        passphrase_->setPlaceholderText(localizedText(draft->original.hasPassphrase
                                                          ? "Passphrase set — type a new one to replace it"
                                                          : "No passphrase — type one to set it"));
        // Set only when the text differs, so a refresh caused by the user's own typing leaves the
        // cursor and selection alone.
        if (passphrase_->text() != draft->passphrase) passphrase_->setText(draft->passphrase);
        passphrase_->setEnabled(!draft->removePassphrase);
        // The summary describes the link as stored (draft->original), not the edits in progress.
        const PublishLinkStateSummary summary = publishLinkState(draft->original, model_.zone(), interfaceLocale());
        state_->setText(colored(summary.passphrase,
                                summary.passphraseSet ? palette::primaryTextColor() : palette::secondaryTextColor()) +
                        colored(QStringLiteral(" · ") + summary.expiry, palette::secondaryTextColor()));
        removePassphrase_->setChecked(draft->removePassphrase);
        // Removing a passphrase can only be chosen when the stored link has one.
        removePassphrase_->setEnabled(draft->original.hasPassphrase);
        expires_->setChecked(draft->expires);
        // The stored moment is moved into the model's zone before its day is taken, so the date
        // shown is the day in that zone.
        expiryDate_->setDate(draft->expiryDate.toTimeZone(model_.zone()).date());
        expiryDate_->setEnabled(draft->expires);
        allowComments_->setChecked(draft->allowComments);
    }
    error_->setVisible(model_.errorMessage().has_value());
    error_->setText(model_.errorMessage().value_or(QString()));
    retry_->setVisible(model_.canRetry());
    saving_->setVisible(model_.isSaving());
    cancel_->setEnabled(!model_.isSaving());
    save_->setEnabled(model_.canSave());
    refreshing_ = false;
}

// started_ lets only the first show start the model. Showing the sheet again after hiding it keeps
// the current state.
void PublishLinkSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!started_) {
        started_ = true;
        model_.start();
    }
}

void PublishLinkSheet::reject() {
    if (model_.isSaving()) return;  // Escape and Cancel do nothing while a save runs
    QDialog::reject();
}

// Accept and reject both end here. When the model's close returns false, the dialog stays open and
// the field keeps its text. Otherwise the typed passphrase is cleared before the dialog closes.
void PublishLinkSheet::done(int result) {
    if (!model_.close()) return;
    passphrase_->clear();
    QDialog::done(result);
}

// The window's close button is refused outright while a save runs, matching reject's rule for
// Escape and Cancel.
void PublishLinkSheet::closeEvent(QCloseEvent* event) {
    if (model_.isSaving()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace quivane::app
