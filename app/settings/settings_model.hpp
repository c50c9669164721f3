// What the settings window shows and changes, without widgets: every stored setting it edits (read and written
// through the keys table, so a write made anywhere shows at once), the window's view state, and the actions of its
// sections. The widgets under app/settings/ui only bind to it.
//
// Signals: settingChanged(key) after any write of a setting (this model's or anyone's, through the same store);
// viewStateChanged() after any change of the view state; appeared() each time the window comes into view, after the
// model's own show hooks, for the sections other models own; quitRequested() once a relaunch has started, for the
// application to end.
//
// Services come from above: the logo files (the report branding store) and the candidate listing (a short-lived
// bridge client) are handed in as functions by the shell, which composes the window. The listing runs on a worker
// of the model's own pool; its answer comes back to the main thread by a queued call, and the model waits for a
// running listing when it is destroyed.
#pragma once

#include "app/bridge_client/bridge_client.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/platform/open_file_chooser.hpp"
#include "app/platform/relauncher.hpp"
#include "app/platform/sound_player.hpp"
#include "app/settings/backup_destination.hpp"
#include "app/settings/language_option.hpp"
#include "app/settings/settings_sections.hpp"

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

namespace quivane::app::settings {

// Why a logo could not be stored: the chosen file is no PNG or JPEG image, or the application's folder could not
// take it.
enum class LogoFailure { notAnImage, couldNotStore };

// The stored report logo, by file name in the application's folder. Only the two names the branding store knows
// ("report-logo.png", "report-logo.jpg") are ever loaded or removed; any other name loads nothing and its removal
// fails without touching a file.
struct ReportLogoFiles {
    std::function<std::optional<QImage>(const QString& name)> load;
    // Copies the image at the source path in and returns the stored name.
    std::function<std::expected<QString, LogoFailure>(const QString& sourcePath)> install;
    // True when the named logo is gone afterwards.
    std::function<bool(const QString& name)> remove;
};

// Lists the mounted drives that could take copies, through a short-lived bridge client of its own that it releases
// on every path: a folder of the volumes folder no drive is mounted on is none (backupDrivesAmong); the engine leaves
// out every volume holding one of `sourcePaths` (the folders the rows read from) and lists every mount of the drive
// holding `destinationRoot` (the primary destination) as the assigned destination; with `backup`, the stored
// safety-backup drive is told among them by the engine (tellStoredBackupDrive). Blocks; the model runs it on a worker
// thread.
using DestinationCandidateListing = std::function<BridgeResult<std::vector<VolumeCandidate>>(
    const std::vector<std::string>& sourcePaths, const std::optional<std::string>& destinationRoot,
    const std::optional<BackupDriveQuestion>& backup)>;

// The folders the card rows read from now (each card's volume, each folder source); main thread.
using SourcePathsProvider = std::function<std::vector<std::string>()>;

struct SettingsServices {
    platform::DefaultsStore* defaults = nullptr;
    platform::SoundPlayer* soundPlayer = nullptr;
    platform::OpenFileChooser* logoChooser = nullptr;
    platform::Relauncher* relauncher = nullptr;
    ReportLogoFiles logoFiles;
    DestinationCandidateListing listDestinationCandidates;
    // The arguments the application was started with, the program left out (argumentsFromArgv before the toolkit
    // took its own); a relaunch passes them on.
    QStringList launchArguments;
};

// The language change over three flags: idle (after every appearance), prompted, deferred ("Later") and failed.
struct LanguageChangeState {
    bool requiresRelaunch = false;
    bool promptPresented = false;
    std::optional<QString> relaunchError;
    bool operator==(const LanguageChangeState&) const = default;
};

class SettingsModel : public QObject {
    Q_OBJECT

public:
    // Every service must outlive the model.
    explicit SettingsModel(SettingsServices services, QObject* parent = nullptr);
    ~SettingsModel() override;

    platform::DefaultsStore& defaults() const { return *services_.defaults; }

    // ---- Window ----
    std::optional<SettingsSection> selectedSection() const { return selectedSection_; }
    void setSelectedSection(std::optional<SettingsSection> section);
    // The section the detail column shows: the selected one, General when none is.
    SettingsSection shownSection() const { return selectedSection_.value_or(SettingsSection::general); }
    // The window came into view (opened, or opened again while open): the show hooks, then appeared().
    void viewAppeared();

    // ---- General: language ----
    LanguageOption selectedLanguageOption() const { return selectedLanguage_; }
    // Choosing the option shown already does nothing; another is applied to the settings and prompts a relaunch.
    void setSelectedLanguageOption(LanguageOption option);
    const LanguageChangeState& languageChange() const { return languageChange_; }
    // "Later" (and any way of closing the prompt): the prompt goes, the change stays pending.
    void dismissRelaunchPrompt();
    // "Relaunch Now": writes the settings to disk and starts the application again after this process has ended,
    // with the arguments it was started with and the chosen language (relaunchArguments); on success
    // quitRequested(), else the relaunch error under the picker.
    void relaunchForLanguageChange();
    // Reset to idle with the stored option; run on every appearance.
    void syncLanguageSelectionFromStorage();

    // ---- General: notifications and sounds ----
    bool completionNotifications() const;
    void setCompletionNotifications(bool on);
    bool completionSounds() const;
    void setCompletionSounds(bool on);
    QString completionSoundName() const;
    void setCompletionSoundName(const QString& name);
    QString failureSoundName() const;
    void setFailureSoundName(const QString& name);
    // Plays `name` unless sounds are off or it is "None" or empty.
    void previewSound(const QString& name);

    // ---- General: remembered cards ----
    bool rememberCardsAutomatically() const;
    // Off also stores false for auto-start; on leaves auto-start as it is.
    void setRememberCardsAutomatically(bool on);
    // True only while both remember and auto-start are stored true.
    bool autoImportRecognizedCards() const;
    // Stores true only when `on` and remember are both true, else false.
    void setAutoImportRecognizedCards(bool on);

    // ---- General: report branding ----
    QString reportBrandingCompanyName() const;
    // Stores the text with every line break character (LF, VT, FF, CR, NEL, LS, PS) replaced by one space.
    void setReportBrandingCompanyName(const QString& text);
    QString reportBrandingLogoFilename() const;
    // The stored logo's image, when its name is one of the two logo names and the file is an image.
    std::optional<QImage> reportLogo() const;
    const std::optional<QString>& reportBrandingError() const { return reportBrandingError_; }
    // Asks for an image and stores it as the logo; a cancel changes nothing (an earlier error stays).
    void chooseReportLogo();
    // Deletes the stored logo and clears its name; a failure (or a name that is not a logo name) keeps both.
    void removeReportLogo();

    static QString companyNameWithoutLineBreaks(const QString& text);

    // ---- Copy Destinations ----
    bool backupEnabled() const;
    // Writes only the switch: the chosen drive stays, so switching back on restores it.
    void setBackupEnabled(bool on);
    // "Off - no safety backup will be created"; "Choose a backup drive" while neither a volume UUID nor a root is
    // stored; else the drive's name (its root's last component when the name is blank), " - " and the stored root,
    // followed, for a drive without a volume UUID, by the note that it is matched by its folder.
    QString backupSummary() const;
    // Switched on with a volume UUID, or without one a root path, that is not blank.
    bool backupIsConfigured() const;
    // The last listing's candidates whose role is "destination_candidate", in order: the engine lists every mount of
    // the drive holding the current session destination as "assigned_destination" (a drive is no backup of itself,
    // whatever folder it is reached through), and those are not offered. The listing gives only drives an offload
    // writes to (DestinationCandidateListing): a volume with a UUID, or a folder in the volumes folder the engine names
    // as a drive's mount folder; a plain folder there (one an unmounted drive left behind) is no drive.
    std::vector<VolumeCandidate> destinationLikeCandidates() const;
    // The mount path of the first offered candidate that is the stored drive (backupCandidateMatches: by volume
    // UUID, or by folder for a drive without one); "" when none is.
    QString selectedBackupCandidateRoot() const;
    // Uses the first offered candidate mounted at `mountPath`; any other path (the placeholder's "") writes
    // nothing.
    void chooseBackupCandidateRoot(const QString& mountPath);
    // Stores the candidate's mount path, volume name and volume UUID ("" without one); the switch is left alone.
    void useBackupCandidate(const VolumeCandidate& candidate);
    // Lists the candidates again on a worker thread, without the drives holding a source the rows read from now and
    // with the current session destination named, so the engine tells its drive apart. Once a list has been asked
    // for, a change of the current session destination lists again. A listing started while another runs supersedes
    // it: only the newest answer is taken, and loading ends with it.
    void refreshDestinationCandidates();
    // Where the rows' sources come from; until it is set (the main window sets it once its rows exist), none.
    void setSourcePathsProvider(SourcePathsProvider provider) { sourcePaths_ = std::move(provider); }
    const std::vector<VolumeCandidate>& destinationCandidates() const { return destinationCandidates_; }
    // After a listing: "N backup drives found", N the drives the picker offers now; "Volume list failed"; none
    // before the first listing and while one runs.
    std::optional<QString> destinationCandidateStatus() const;
    bool isLoadingDestinationCandidates() const { return loadingGeneration_ != 0; }

    // ---- Folder Structure ----
    bool ascMhlDitModeEnabled() const;
    void setAscMhlDitModeEnabled(bool on);
    bool copyCameraSidecarFiles() const;
    void setCopyCameraSidecarFiles(bool on);
    bool dateFolderEnabled() const;
    // Switching on stores the drafts at once when they are valid; switching off stores nothing more.
    void setDateFolderEnabled(bool on);
    // One of the six presets or "custom".
    const QString& dateFolderDraftFormatPreset() const { return dateFolderDraftPreset_; }
    const QString& dateFolderCustomFormatDraft() const { return dateFolderCustomDraft_; }
    // Each edit of a draft tries to store it.
    void setDateFolderDraftFormatPreset(const QString& preset);
    void setDateFolderCustomFormatDraft(const QString& pattern);
    // Fills the drafts from the stored values; a stored preset that is neither a preset exactly nor "custom" is
    // reset to "YYYY-MM-DD" in draft and setting. Runs on every appearance.
    void syncDateFolderDraftsFromStorage();
    // Stores the drafts when date folders are on and the drafts valid: the preset, and the pattern for "custom".
    void persistDateFolderDraftIfValid();
    // The message for an invalid custom pattern while "custom" is the draft; none otherwise.
    std::optional<QString> dateFolderDraftValidationMessage() const;
    // The path a sample file (Cam A, Card 1, ZZ_0001.ARW of 20 June 2026) gets under `rootPath` with the drafts:
    // the trimmed root without trailing slashes, then "/" and each folder; none for a blank root or drafts that
    // cannot be rendered. A root that is not absolute stays as it is.
    std::optional<QString> outputPathPreview(const QString& rootPath) const;
    // Under the current session destination, or "<destination>/…" without one; "preview unavailable" when none.
    QString primaryDateFolderPreview() const;
    // Under the safety backup's root, in a folder named after the primary destination's last component.
    QString backupDateFolderPreview() const;

signals:
    void settingChanged(const QString& key);
    void viewStateChanged();
    void appeared();
    void quitRequested();

private:
    QString stringSetting(QLatin1String key) const;
    void finishListing(quint64 generation, const BridgeResult<std::vector<VolumeCandidate>>& result);

    SettingsServices services_;
    SourcePathsProvider sourcePaths_;
    std::optional<SettingsSection> selectedSection_ = SettingsSection::general;
    LanguageOption selectedLanguage_ = LanguageOption::system;
    LanguageChangeState languageChange_;
    std::optional<QString> reportBrandingError_;
    std::vector<VolumeCandidate> destinationCandidates_;
    std::optional<bool> listingSucceeded_;  // the last listing's outcome; none before it and while one runs
    quint64 listingGeneration_ = 0;
    quint64 loadingGeneration_ = 0;  // the listing whose answer ends loading; 0 while none runs
    QString dateFolderDraftPreset_ = QStringLiteral("YYYY-MM-DD");
    QString dateFolderCustomDraft_;
    QThreadPool listingPool_;  // last: waited for before the rest goes
};

}  // namespace quivane::app::settings
