/*
 * Builds the General settings page with two sections. General holds the language picker and its
 * relaunch error, notification and sound switches with per-sound rows, and the remember and
 * auto-import cards options. Report Branding holds the company name, logo preview, choose and
 * remove buttons, and an error caption. Widgets call model setters. Model signals rerun refresh,
 * which rewrites widgets under signal blockers. The logo image is read only in refreshLogo, on
 * construction, on a logo filename change and on view state changes. followPrompt opens or closes
 * the language relaunch message box to match the model's promptPresented flag.
 */
#include "app/settings/ui/general_settings_page.hpp"

#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/symbols.hpp"
#include "app/base/ui/picker_wheel_guard.hpp"
#include "app/platform/sound_player.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/settings/settings_model.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quivane::app::settings {

namespace {

// Selects the entry whose data is `value`, or none, without reporting it as the user's choice.
void showComboValue(QComboBox* combo, const QVariant& value) {
    const QSignalBlocker blocker(combo);
    combo->setCurrentIndex(combo->findData(value));
}

// The checkbox counterpart of showComboValue: it sets the state without emitting toggled.
void showChecked(QCheckBox* box, bool checked) {
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

}  // namespace

GeneralSettingsPage::GeneralSettingsPage(SettingsModel& model, QWidget* parent)
    : SettingsFormPage(parent), model_(model) {
    setObjectName(QStringLiteral("generalSettingsPage"));

    QFormLayout* general = addFormSection(localizedText("General"), QStringLiteral("generalSection"));
    language_ = new QComboBox(this);
    language_->setObjectName(QStringLiteral("languagePicker"));
    guardPickerFromWheel(language_);
    for (LanguageOption option : allLanguageOptions) {
        // The enum is stored as an int in the item data. Refresh looks the entry up with the same
        // cast, and the activated handler casts it back.
        language_->addItem(languageOptionLabel(option), static_cast<int>(option));
    }
    general->addRow(plainLabel(localizedText("Language"), this), language_);
    // The caption is shown by refresh only when the language change requires a relaunch and
    // carries an error.
    relaunchError_ = captionLabel(CaptionStyle::error, this, QStringLiteral("languageRelaunchError"));
    general->addRow(relaunchError_);

    notifications_ = new QCheckBox(localizedText("Notify when a run finishes"), this);
    notifications_->setObjectName(QStringLiteral("completionNotifications"));
    general->addRow(notifications_);
    sounds_ = new QCheckBox(localizedText("Copy status sounds"), this);
    sounds_->setObjectName(QStringLiteral("completionSounds"));
    general->addRow(sounds_);
    // soundRow stores its picker in successSound_ or failureSound_ through the reference
    // parameter. The bool decides which stored name Preview plays.
    successRow_ = soundRow(localizedText("Success sound"), QStringLiteral("successSound"), successSound_, true);
    general->addRow(successRow_);
    failureRow_ = soundRow(localizedText("Failure alert sound"), QStringLiteral("failureSound"), failureSound_, false);
    general->addRow(failureRow_);

    remember_ = new QCheckBox(localizedText("Remember copied cards"), this);
    remember_->setObjectName(QStringLiteral("rememberCards"));
    general->addRow(remember_);
    auto* autoImportBlock = new QWidget(this);
    auto* autoImportColumn = new QVBoxLayout(autoImportBlock);
    autoImportColumn->setContentsMargins(0, 0, 0, 0);
    autoImportColumn->setSpacing(3);
    autoImport_ = new QCheckBox(localizedText("Auto-start known cards"), autoImportBlock);
    autoImport_->setObjectName(QStringLiteral("autoImportCards"));
    // The caption is kept as a member so refresh can disable it together with the auto-import box.
    autoImportCaption_ = captionLabel(CaptionStyle::secondary, autoImportBlock, QStringLiteral("autoImportCaption"));
    autoImportCaption_->setText(localizedText("Marker-recognized cards start copying automatically after scan."));
    autoImportColumn->addWidget(autoImport_);
    autoImportColumn->addWidget(autoImportCaption_);
    general->addRow(autoImportBlock);

    QFormLayout* branding = addFormSection(localizedText("Report Branding"), QStringLiteral("reportBrandingSection"));
    companyName_ = new QLineEdit(this);
    companyName_->setObjectName(QStringLiteral("companyName"));
    branding->addRow(plainLabel(localizedText("Company / production name"), this), companyName_);

    auto* logoRow = new QWidget(this);
    auto* logoLayout = new QHBoxLayout(logoRow);
    logoLayout->setContentsMargins(0, 0, 0, 0);
    logoLayout->setSpacing(10);
    logoPreview_ = new QLabel(logoRow);
    logoPreview_->setObjectName(QStringLiteral("logoPreview"));
    // The logo box is fixed at 72×36. refreshLogo scales the image to this size in device pixels.
    logoPreview_->setFixedSize(72, 36);
    logoPreview_->setAlignment(Qt::AlignCenter);
    logoPreview_->setAccessibleName(localizedText("Report logo"));
    logoLayout->addWidget(logoPreview_, 0, Qt::AlignVCenter);
    auto* logoText = new QWidget(logoRow);
    auto* logoTextColumn = new QVBoxLayout(logoText);
    logoTextColumn->setContentsMargins(0, 0, 0, 0);
    logoTextColumn->setSpacing(5);
    QLabel* logoTitle = plainLabel(localizedText("Logo"), logoText);
    QFont headline = logoTitle->font();
    headline.setBold(true);
    logoTitle->setFont(headline);
    logoTextColumn->addWidget(logoTitle);
    QLabel* logoCaption = captionLabel(CaptionStyle::secondary, logoText, QStringLiteral("logoCaption"));
    logoCaption->setText(localizedText("PNG or JPEG."));
    logoTextColumn->addWidget(logoCaption);
    logoLayout->addWidget(logoText, 0, Qt::AlignVCenter);
    logoLayout->addStretch(1);
    // The button has no text here. Refresh labels it "Choose logo…" or "Replace logo…" depending
    // on whether a logo filename is stored.
    chooseLogo_ = new QPushButton(logoRow);
    chooseLogo_->setObjectName(QStringLiteral("chooseLogo"));
    logoLayout->addWidget(chooseLogo_, 0, Qt::AlignVCenter);
    removeLogo_ = new QPushButton(localizedText("Remove logo"), logoRow);
    removeLogo_->setObjectName(QStringLiteral("removeLogo"));
    logoLayout->addWidget(removeLogo_, 0, Qt::AlignVCenter);
    branding->addRow(logoRow);
    brandingError_ = captionLabel(CaptionStyle::error, this, QStringLiteral("reportBrandingError"));
    branding->addRow(brandingError_);

    connect(language_, &QComboBox::activated, this, [this](int index) {
        model_.setSelectedLanguageOption(static_cast<LanguageOption>(language_->itemData(index).toInt()));
    });
    connect(notifications_, &QCheckBox::toggled, &model_, &SettingsModel::setCompletionNotifications);
    connect(sounds_, &QCheckBox::toggled, &model_, &SettingsModel::setCompletionSounds);
    // Sounds are sent by item text. The item data holds the same name, which is what refresh
    // matches with findData.
    connect(successSound_, &QComboBox::activated, this,
            [this](int index) { model_.setCompletionSoundName(successSound_->itemText(index)); });
    connect(failureSound_, &QComboBox::activated, this,
            [this](int index) { model_.setFailureSoundName(failureSound_->itemText(index)); });
    connect(remember_, &QCheckBox::toggled, &model_, &SettingsModel::setRememberCardsAutomatically);
    connect(autoImport_, &QCheckBox::toggled, &model_, &SettingsModel::setAutoImportRecognizedCards);
    connect(companyName_, &QLineEdit::textEdited, &model_, &SettingsModel::setReportBrandingCompanyName);
    connect(chooseLogo_, &QPushButton::clicked, &model_, &SettingsModel::chooseReportLogo);
    connect(removeLogo_, &QPushButton::clicked, &model_, &SettingsModel::removeReportLogo);
    // The logo file is re-read only when its filename key changes, not on other setting changes.
    connect(&model_, &SettingsModel::settingChanged, this, [this](const QString& key) {
        if (key == keys::ReportBrandingLogoFilename) refreshLogo();
        refresh();
    });
    // Choosing a logo may replace the file under the same name: read it again after each logo action.
    connect(&model_, &SettingsModel::viewStateChanged, this, [this] {
        refreshLogo();
        refresh();
    });
    // A second slot on the same signal runs after the one above, in connection order, so widgets
    // are refreshed before the prompt is opened or closed.
    connect(&model_, &SettingsModel::viewStateChanged, this, &GeneralSettingsPage::followPrompt);
    refreshLogo();
    refresh();
}

void GeneralSettingsPage::refreshLogo() {
    // Only here is the logo file read: not on every change of another setting.
    const std::optional<QImage> logo = model_.reportLogo();
    if (logo) {
        // The image is scaled, keeping its aspect ratio, into the box's size times the device
        // pixel ratio; at ratio 2 that box is 144×72.
        logoPreview_->setPixmap(QPixmap::fromImage(
            logo->scaled(logoPreview_->size() * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        logoPreview_->clear();
    }
    // With no readable logo the preview box is hidden entirely.
    logoPreview_->setVisible(logo.has_value());
}

// Builds a row with a title, a combo filled from platform::soundNames (each name is both text and
// data) and a Preview button.
QWidget* GeneralSettingsPage::soundRow(const QString& title, const QString& objectName, QComboBox*& picker,
                                       bool success) {
    auto* row = new QWidget(this);
    row->setObjectName(objectName + QStringLiteral("Row"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plainLabel(title, row));
    picker = new QComboBox(row);
    picker->setObjectName(objectName);
    guardPickerFromWheel(picker);
    for (const QString& name : platform::soundNames())
        picker->addItem(name, name);
    layout->addWidget(picker, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    auto* preview = new QPushButton(symbolIcon(QStringLiteral("play.fill"), palette::primaryTextColor()),
                                    localizedText("Preview"), row);
    preview->setObjectName(objectName + QStringLiteral("Preview"));
    layout->addWidget(preview, 0, Qt::AlignVCenter);
    connect(preview, &QPushButton::clicked, this, [this, success] {
        // Preview plays the name stored in the model, not the combo's text. The stored name
        // matches the combo once refresh has run.
        model_.previewSound(success ? model_.completionSoundName() : model_.failureSoundName());
    });
    return row;
}

void GeneralSettingsPage::refresh() {
    showComboValue(language_, static_cast<int>(model_.selectedLanguageOption()));
    const LanguageChangeState& change = model_.languageChange();
    relaunchError_->setText(change.relaunchError.value_or(QString()));
    // Requires both conditions: an error left over from a change that needs no relaunch stays
    // hidden.
    relaunchError_->setVisible(change.requiresRelaunch && change.relaunchError.has_value());

    showChecked(notifications_, model_.completionNotifications());
    const bool sounds = model_.completionSounds();
    showChecked(sounds_, sounds);
    showComboValue(successSound_, model_.completionSoundName());
    showComboValue(failureSound_, model_.failureSoundName());
    // Both sound rows are hidden while status sounds are off.
    successRow_->setVisible(sounds);
    failureRow_->setVisible(sounds);

    const bool remember = model_.rememberCardsAutomatically();
    showChecked(remember_, remember);
    showChecked(autoImport_, model_.autoImportRecognizedCards());
    // Without remembered cards the auto-import box is disabled, but it still shows the model's
    // stored value.
    autoImport_->setEnabled(remember);
    autoImportCaption_->setEnabled(remember);

    const QString company = model_.reportBrandingCompanyName();
    // Text is rewritten only when it differs, keeping the user's edit in place. The cursor
    // position is restored because setText moves it to the end.
    if (companyName_->text() != company) {
        const QSignalBlocker blocker(companyName_);
        const int cursor = companyName_->cursorPosition();
        companyName_->setText(company);
        companyName_->setCursorPosition(cursor);
    }
    // This test uses the stored filename, not a loaded image. Remove stays visible even when the
    // logo file cannot be read.
    const bool hasLogo = !model_.reportBrandingLogoFilename().isEmpty();
    chooseLogo_->setText(hasLogo ? localizedText("Replace logo…") : localizedText("Choose logo…"));
    removeLogo_->setVisible(hasLogo);
    const std::optional<QString>& error = model_.reportBrandingError();
    brandingError_->setText(error.value_or(QString()));
    brandingError_->setVisible(error.has_value());
}

// Called on each viewStateChanged, it keeps at most one prompt in prompt_. When the model no
// longer presents the prompt, an open box is closed. A second call while one is shown does
// nothing.
void GeneralSettingsPage::followPrompt() {
    const bool presented = model_.languageChange().promptPresented;
    if (!presented) {
        if (prompt_ != nullptr) {
            // Disconnecting first keeps the close from reaching the finished handler, which would
            // otherwise report a dismissal to the model.
            prompt_->disconnect(this);
            prompt_->close();
            prompt_->deleteLater();
        }
        return;
    }
    if (prompt_ != nullptr) return;
    // The box is parented to the window and modal only to it. It is shown with open, so this call
    // does not block.
    prompt_ = new QMessageBox(window());
    prompt_->setObjectName(QStringLiteral("languageRelaunchPrompt"));
    prompt_->setWindowModality(Qt::WindowModal);
    prompt_->setTextFormat(Qt::PlainText);
    prompt_->setIcon(QMessageBox::Information);
    prompt_->setText(localizedText("Relaunch required to change language"));
    prompt_->setInformativeText(localizedText("Quivane will relaunch to apply the new language."));
    // Later takes the reject role and is also the escape button. Relaunch Now is the default, so
    // Enter accepts.
    QPushButton* later = prompt_->addButton(localizedText("Later"), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("relaunchLater"));
    QPushButton* now = prompt_->addButton(localizedText("Relaunch Now"), QMessageBox::AcceptRole);
    now->setObjectName(QStringLiteral("relaunchNow"));
    prompt_->setDefaultButton(now);
    prompt_->setEscapeButton(later);
    // The box is taken from prompt_ and prompt_ is cleared before the model is called, so a
    // followPrompt that runs afterwards sees no open prompt. Only a click on Relaunch Now
    // relaunches. Later, Escape or closing the box all dismiss.
    connect(prompt_, &QMessageBox::finished, this, [this, now] {
        QMessageBox* box = prompt_;
        const bool relaunch = box != nullptr && box->clickedButton() == now;
        prompt_ = nullptr;
        if (box != nullptr) box->deleteLater();
        if (relaunch) {
            model_.relaunchForLanguageChange();
        } else {
            model_.dismissRelaunchPrompt();
        }
    });
    // open returns at once. The result arrives later through the finished handler above.
    prompt_->open();
}

}  // namespace quivane::app::settings
