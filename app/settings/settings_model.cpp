/*
 * Implements the settings model's lifecycle and its General section. The constructor forwards
 * every store change as settingChanged and lists the backup candidates again when the primary
 * destination changes. viewAppeared resyncs the drafts and the language before announcing the
 * window. The setters write through the defaults store. View-only state (selected section,
 * language change, branding error) lives on the model, and each change to it emits
 * viewStateChanged. The sound player, logo chooser, relauncher and logo functions are each checked
 * before use.
 */
#include "app/settings/settings_model.hpp"

#include "app/base/localization.hpp"
#include "app/settings/defaults_arguments.hpp"
#include "app/settings/defaults_keys.hpp"

#include <QCoreApplication>

namespace quivane::app::settings {

namespace {

const char* const kRelaunchFailed = "Relaunch failed. Quit and reopen Quivane to apply the language change.";

}  // namespace

SettingsModel::SettingsModel(SettingsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // The selection is read from storage once here. After that it follows storage only through
    // syncLanguageSelectionFromStorage or this model's own setter.
    selectedLanguage_ = currentLanguageOption(defaults());
    connect(services_.defaults, &platform::DefaultsStore::changed, this, &SettingsModel::settingChanged);
    // The engine leaves out the primary destination's drive when it lists the backup drives: once a list has been
    // asked for, a new primary asks for it again, so the drive just chosen as the primary is not offered.
    connect(services_.defaults, &platform::DefaultsStore::changed, this, [this](const QString& key) {
        // listingGeneration_ stays 0 until refreshDestinationCandidates first runs, so a
        // destination change before any listing starts none.
        if (key == keys::CurrentSessionDestination && listingGeneration_ != 0) refreshDestinationCandidates();
    });
    // Two listings may overlap for a moment when one supersedes the other.
    listingPool_.setMaxThreadCount(4);
}

SettingsModel::~SettingsModel() {
    // Listings that have not started are dropped, then a running one is waited for. A queued
    // answer that arrives later finds its QPointer cleared and is ignored.
    listingPool_.clear();
    listingPool_.waitForDone();
}

QString SettingsModel::stringSetting(QLatin1String key) const { return readSetting(defaults(), key).toString(); }

void SettingsModel::setSelectedSection(std::optional<SettingsSection> section) {
    // Setting the same section again, none included, emits nothing.
    if (section == selectedSection_) return;
    selectedSection_ = section;
    emit viewStateChanged();
}

void SettingsModel::viewAppeared() {
    // The drafts and the language are reset before appeared() is emitted. The listing starts last
    // and announces loading through its own viewStateChanged.
    syncDateFolderDraftsFromStorage();
    syncLanguageSelectionFromStorage();
    emit appeared();
    refreshDestinationCandidates();
}

// ---- Language ----

void SettingsModel::setSelectedLanguageOption(LanguageOption option) {
    if (option == selectedLanguage_) return;
    selectedLanguage_ = option;
    // The option is written at once but takes effect only after a relaunch.
    applyLanguageOption(defaults(), option);
    // A new choice also clears any earlier relaunch error.
    languageChange_ = {.requiresRelaunch = true, .promptPresented = true, .relaunchError = std::nullopt};
    emit viewStateChanged();
}

void SettingsModel::dismissRelaunchPrompt() {
    // Dismissing twice emits only once; requiresRelaunch stays true, so the change remains
    // pending.
    if (!languageChange_.promptPresented) return;
    languageChange_.promptPresented = false;
    emit viewStateChanged();
}

void SettingsModel::relaunchForLanguageChange() {
    const auto fail = [this] {
        // On failure the prompt closes and the error shows instead; requiresRelaunch is left true.
        languageChange_.promptPresented = false;
        languageChange_.relaunchError = localizedText(kRelaunchFailed);
        emit viewStateChanged();
    };
    // The new process reads the settings file at start: it must be on disk before this one goes.
    if (!defaults().sync()) return fail();
    // This process's id is passed in, along with the language argument: "(en)", "(zh-Hant)", or ""
    // for system.
    const QStringList arguments = relaunchArguments(services_.launchArguments, QCoreApplication::applicationPid(),
                                                    languageRelaunchArgument(selectedLanguage_));
    // A missing relauncher counts as a failed start.
    if (services_.relauncher == nullptr || !services_.relauncher->startDetached(arguments)) return fail();
    languageChange_.promptPresented = false;
    emit viewStateChanged();
    // quitRequested is emitted only after a detached start has succeeded.
    emit quitRequested();
}

void SettingsModel::syncLanguageSelectionFromStorage() {
    const LanguageOption stored = currentLanguageOption(defaults());
    // Nothing is emitted when the stored option matches and the state is already idle. Otherwise
    // any pending prompt, deferral or error is discarded.
    if (stored == selectedLanguage_ && languageChange_ == LanguageChangeState{}) return;
    selectedLanguage_ = stored;
    languageChange_ = {};
    emit viewStateChanged();
}

// ---- Notifications and sounds ----

bool SettingsModel::completionNotifications() const {
    return readBoolSetting(defaults(), keys::CompletionNotifications);
}
void SettingsModel::setCompletionNotifications(bool on) { defaults().setValue(keys::CompletionNotifications, on); }
bool SettingsModel::completionSounds() const { return readBoolSetting(defaults(), keys::CompletionSounds); }
void SettingsModel::setCompletionSounds(bool on) { defaults().setValue(keys::CompletionSounds, on); }
QString SettingsModel::completionSoundName() const { return stringSetting(keys::CompletionSoundName); }
void SettingsModel::setCompletionSoundName(const QString& name) {
    defaults().setValue(keys::CompletionSoundName, name);
}
QString SettingsModel::failureSoundName() const { return stringSetting(keys::FailureSoundName); }
void SettingsModel::setFailureSoundName(const QString& name) { defaults().setValue(keys::FailureSoundName, name); }

void SettingsModel::previewSound(const QString& name) {
    if (services_.soundPlayer == nullptr) return;
    // The completion-sounds switch is passed along, so previews obey it as well.
    platform::playNamedSound(*services_.soundPlayer, name, completionSounds());
}

// ---- Remembered cards ----

bool SettingsModel::rememberCardsAutomatically() const {
    return readBoolSetting(defaults(), keys::RememberCardsAutomatically);
}

void SettingsModel::setRememberCardsAutomatically(bool on) {
    defaults().setValue(keys::RememberCardsAutomatically, on);
    // Turning remembering off forces auto-import off; turning it back on does not restore the
    // earlier auto-import value.
    if (!on) defaults().setValue(keys::AutoImportRecognizedCards, false);
}

bool SettingsModel::autoImportRecognizedCards() const {
    // The read is gated as well, so a stored true reads false while remembering is off.
    return rememberCardsAutomatically() && readBoolSetting(defaults(), keys::AutoImportRecognizedCards);
}

void SettingsModel::setAutoImportRecognizedCards(bool on) {
    // Example: on = true with remembering off stores false.
    defaults().setValue(keys::AutoImportRecognizedCards, on && rememberCardsAutomatically());
}

// ---- Report branding ----

QString SettingsModel::companyNameWithoutLineBreaks(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        switch (c.unicode()) {
            // Each line-break code point becomes exactly one space, so the length is unchanged and
            // CR LF becomes two spaces.
            case 0x000A:
            case 0x000B:
            case 0x000C:
            case 0x000D:
            case 0x0085:
            case 0x2028:
            case 0x2029:
                c = u' ';
                break;
            default:
                break;
        }
    }
    return result;
}

QString SettingsModel::reportBrandingCompanyName() const { return stringSetting(keys::ReportBrandingCompanyName); }

void SettingsModel::setReportBrandingCompanyName(const QString& text) {
    defaults().setValue(keys::ReportBrandingCompanyName, companyNameWithoutLineBreaks(text));
}

QString SettingsModel::reportBrandingLogoFilename() const { return stringSetting(keys::ReportBrandingLogoFilename); }

std::optional<QImage> SettingsModel::reportLogo() const {
    const QString name = reportBrandingLogoFilename();
    // An empty name or a missing load function gives no image and touches no file.
    if (name.isEmpty() || !services_.logoFiles.load) return std::nullopt;
    return services_.logoFiles.load(name);
}

void SettingsModel::chooseReportLogo() {
    if (services_.logoChooser == nullptr) return;
    const std::optional<QString> chosen = services_.logoChooser->chooseFile(
        {localizedText("Choose Report Logo"),
         localizedText("Choose logo"),
         localizedText("Choose a PNG or JPEG image for PDF reports."),
         {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.PNG"),
          QStringLiteral("*.JPG"), QStringLiteral("*.JPEG")}});
    // A cancel returns before the error is touched or any signal is emitted.
    if (!chosen) return;
    std::expected<QString, LogoFailure> stored = services_.logoFiles.install
                                                     ? services_.logoFiles.install(*chosen)
                                                     : std::unexpected(LogoFailure::couldNotStore);
    if (stored) {
        reportBrandingError_.reset();
        // The error is cleared before the name is written, so listeners to the write's change
        // signal see no stale error.
        defaults().setValue(keys::ReportBrandingLogoFilename, *stored);
    } else {
        // Only notAnImage gets its own message; every other failure reads as a failed save.
        reportBrandingError_ = stored.error() == LogoFailure::notAnImage
                                   ? localizedText("The selected file is not a valid PNG or JPEG image.")
                                   : localizedText("Quivane couldn't save the report logo.");
    }
    emit viewStateChanged();
}

void SettingsModel::removeReportLogo() {
    const QString name = reportBrandingLogoFilename();
    // With no stored name, nothing is removed and no signal is emitted.
    if (name.isEmpty()) return;
    // A missing remove function counts as a failure, so both the name and the file stay.
    if (services_.logoFiles.remove && services_.logoFiles.remove(name)) {
        reportBrandingError_.reset();
        defaults().setValue(keys::ReportBrandingLogoFilename, QString());
    } else {
        reportBrandingError_ = localizedText("Quivane couldn't remove the report logo.");
    }
    // Emitted on success and failure alike.
    emit viewStateChanged();
}

}  // namespace quivane::app::settings
