// The Copy Destinations and Folder Structure sections of the settings model.
#include "app/settings/settings_model.hpp"

#include "app/base/localization.hpp"
#include "app/base/path_text.hpp"
#include "app/base/thread_handoff.hpp"
#include "app/bridge_client/date_folders.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/settings/backup_destination.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <algorithm>

namespace quivane::app::settings {

namespace {

const QString kDestinationPlaceholder = QStringLiteral("<destination>");

// `root` and then `component` as one more path component, joined as text: the root's trailing slashes go, and an
// empty root gives the component alone (never a path made absolute or resolved against the working folder).
QString appendComponent(const QString& root, const QString& component) {
    if (root.isEmpty()) return component;
    QString base = root;
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + u'/' + component;
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// ---- Copy Destinations ----

bool SettingsModel::backupEnabled() const { return readBoolSetting(defaults(), keys::BackupEnabled); }

void SettingsModel::setBackupEnabled(bool on) { defaults().setValue(keys::BackupEnabled, on); }

bool SettingsModel::backupIsConfigured() const {
    return backupDestinationForDisplay(backupEnabled(), stringSetting(keys::BackupRootPath),
                                       stringSetting(keys::BackupDisplayName), stringSetting(keys::BackupVolumeUuid))
        .has_value();
}

QString SettingsModel::backupSummary() const {
    if (!backupEnabled()) return localizedText("Off - no safety backup will be created");
    if (!backupIsConfigured()) return localizedText("Choose a backup drive");
    const QString root = stringSetting(keys::BackupRootPath);
    QString name = stringSetting(keys::BackupDisplayName).trimmed();
    if (name.isEmpty()) name = lastPathComponent(root);
    if (stringSetting(keys::BackupVolumeUuid).trimmed().isEmpty()) {
        return localizedFormat("%1$@ - %2$@ (no volume UUID: matched by its folder)", {name, root.trimmed()});
    }
    return name + QStringLiteral(" - ") + root;
}

std::vector<VolumeCandidate> SettingsModel::destinationLikeCandidates() const {
    // The drive holding the primary destination cannot back itself up: the engine lists each of its mounts (its own
    // folder, a second mount of it, a bind mount) as the assigned destination, and none is offered.
    std::vector<VolumeCandidate> offered;
    std::ranges::copy_if(destinationCandidates_, std::back_inserter(offered), [](const VolumeCandidate& candidate) {
        return candidate.role == VolumeRole::destinationCandidate;
    });
    return offered;
}

QString SettingsModel::selectedBackupCandidateRoot() const {
    const QString uuid = stringSetting(keys::BackupVolumeUuid);
    const QString root = stringSetting(keys::BackupRootPath);
    for (const VolumeCandidate& candidate : destinationLikeCandidates()) {
        if (backupCandidateMatches(candidate, uuid, root)) return QString::fromStdString(candidate.mountPath);
    }
    return {};
}

void SettingsModel::chooseBackupCandidateRoot(const QString& mountPath) {
    for (const VolumeCandidate& candidate : destinationLikeCandidates()) {
        if (candidate.mountPath == utf8(mountPath)) {
            // A copy: the write's change signals may reach code that lists again.
            const VolumeCandidate chosen = candidate;
            return useBackupCandidate(chosen);
        }
    }
}

void SettingsModel::useBackupCandidate(const VolumeCandidate& candidate) {
    defaults().setValue(keys::BackupRootPath, QString::fromStdString(candidate.mountPath));
    defaults().setValue(keys::BackupDisplayName, QString::fromStdString(candidate.volumeName));
    defaults().setValue(keys::BackupVolumeUuid, QString::fromStdString(candidate.volumeUuid.value_or(std::string())));
}

void SettingsModel::refreshDestinationCandidates() {
    const quint64 generation = ++listingGeneration_;
    loadingGeneration_ = generation;
    listingSucceeded_.reset();
    emit viewStateChanged();
    DestinationCandidateListing listing = services_.listDestinationCandidates;
    // A card or a folder source on screen is never offered as a backup drive: the engine leaves its drive out.
    std::vector<std::string> sources = sourcePaths_ ? sourcePaths_() : std::vector<std::string>{};
    // The primary destination's drive, wherever it is mounted, is told apart by the engine.
    const QString primaryText = stringSetting(keys::CurrentSessionDestination).trimmed();
    std::optional<std::string> primary;
    if (!primaryText.isEmpty()) primary = utf8(primaryText);
    // The stored drive is told among the listed ones by the engine, however this user reads its identity. A drive
    // stored by its folder is asked about by the start and the rows: here every drive at that folder stays offered.
    std::optional<BackupDriveQuestion> backup;
    if (const std::optional<ConfiguredBackupDrive> stored = storedBackupDrive(defaults());
        stored && !stored->volumeUuid.isEmpty()) {
        backup = BackupDriveQuestion{*stored, primary.value_or(std::string())};
    }
    QPointer<SettingsModel> self(this);
    handOverToPool(listingPool_, [listing = std::move(listing), sources = std::move(sources), primary, backup, self,
                                  generation] {
        BridgeResult<std::vector<VolumeCandidate>> result =
            listing
                ? listing(sources, primary, backup)
                : BridgeResult<std::vector<VolumeCandidate>>(std::unexpect, BridgeClientError::contextCreateFailed());
        handOverToThread(
            QCoreApplication::instance(),
            [self, generation, result = std::move(result)] {
                if (self) self->finishListing(generation, result);
            },
            Qt::QueuedConnection);
    });
}

void SettingsModel::finishListing(quint64 generation, const BridgeResult<std::vector<VolumeCandidate>>& result) {
    // A listing superseded by a newer one: its answer is dropped, whatever it holds.
    if (generation != listingGeneration_) return;
    loadingGeneration_ = 0;
    if (result) destinationCandidates_ = *result;
    listingSucceeded_ = result.has_value();
    emit viewStateChanged();
}

std::optional<QString> SettingsModel::destinationCandidateStatus() const {
    if (!listingSucceeded_) return std::nullopt;
    if (!*listingSucceeded_) return localizedText("Volume list failed");
    // The drives the picker offers, not every listed one (the primary's drive is not offered).
    return localizedCount("%1$lld backup drives found", static_cast<qint64>(destinationLikeCandidates().size()));
}

// ---- Folder Structure ----

bool SettingsModel::ascMhlDitModeEnabled() const { return readBoolSetting(defaults(), keys::AscMhlDitModeEnabled); }
void SettingsModel::setAscMhlDitModeEnabled(bool on) { defaults().setValue(keys::AscMhlDitModeEnabled, on); }
bool SettingsModel::copyCameraSidecarFiles() const { return readBoolSetting(defaults(), keys::CopyCameraSidecarFiles); }
void SettingsModel::setCopyCameraSidecarFiles(bool on) { defaults().setValue(keys::CopyCameraSidecarFiles, on); }
bool SettingsModel::dateFolderEnabled() const { return readBoolSetting(defaults(), keys::DateFolderEnabled); }

void SettingsModel::setDateFolderEnabled(bool on) {
    defaults().setValue(keys::DateFolderEnabled, on);
    if (on) persistDateFolderDraftIfValid();
}

void SettingsModel::setDateFolderDraftFormatPreset(const QString& preset) {
    if (preset != dateFolderDraftPreset_) {
        dateFolderDraftPreset_ = preset;
        emit viewStateChanged();
    }
    persistDateFolderDraftIfValid();
}

void SettingsModel::setDateFolderCustomFormatDraft(const QString& pattern) {
    if (pattern != dateFolderCustomDraft_) {
        dateFolderCustomDraft_ = pattern;
        emit viewStateChanged();
    }
    persistDateFolderDraftIfValid();
}

void SettingsModel::syncDateFolderDraftsFromStorage() {
    const QString stored = stringSetting(keys::DateFolderSelectedFormatPreset);
    const std::string storedText = utf8(stored);
    const bool known =
        storedText == dateFolderCustomSelector ||
        std::ranges::find(dateFolderFormatPresets, std::string_view(storedText)) != dateFolderFormatPresets.end();
    QString preset = stored;
    if (!known) {
        preset = QStringLiteral("YYYY-MM-DD");
        defaults().setValue(keys::DateFolderSelectedFormatPreset, preset);
    }
    const QString custom = stringSetting(keys::DateFolderCustomFormat);
    if (preset == dateFolderDraftPreset_ && custom == dateFolderCustomDraft_) return;
    dateFolderDraftPreset_ = preset;
    dateFolderCustomDraft_ = custom;
    emit viewStateChanged();
}

void SettingsModel::persistDateFolderDraftIfValid() {
    if (!dateFolderEnabled()) return;
    const std::optional<DateFolderOrganization> valid =
        validatedDateFolderOrganization(true, utf8(dateFolderDraftPreset_), utf8(dateFolderCustomDraft_));
    if (!valid) return;
    const QString preset = QString::fromStdString(valid->selectedFormatPreset);
    defaults().setValue(keys::DateFolderSelectedFormatPreset, preset);
    if (valid->selectedFormatPreset == dateFolderCustomSelector) {
        defaults().setValue(keys::DateFolderCustomFormat, QString::fromStdString(valid->customFormat));
    }
}

std::optional<QString> SettingsModel::dateFolderDraftValidationMessage() const {
    if (dateFolderDraftPreset_ != QLatin1String(dateFolderCustomSelector)) return std::nullopt;
    const std::optional<std::string> message =
        dateFolderValidationMessage(utf8(dateFolderDraftPreset_), utf8(dateFolderCustomDraft_));
    if (!message) return std::nullopt;
    return QString::fromStdString(*message);
}

std::optional<QString> SettingsModel::outputPathPreview(const QString& rootPath) const {
    const QString root = rootPath.trimmed();
    if (root.isEmpty()) return std::nullopt;
    const auto segments = dateFolderRenderedSegments(utf8(dateFolderDraftPreset_), utf8(dateFolderCustomDraft_));
    if (!segments) return std::nullopt;
    QString path = root;
    for (const std::string& segment : *segments)
        path = appendComponent(path, QString::fromStdString(segment));
    path = appendComponent(path, QStringLiteral("Cam A"));
    path = appendComponent(path, QStringLiteral("Card 1"));
    if (ascMhlDitModeEnabled()) {
        path = appendComponent(path, QStringLiteral("DCIM"));
        path = appendComponent(path, QStringLiteral("100MSDCF"));
    }
    return appendComponent(path, QStringLiteral("ZZ_0001.ARW"));
}

QString SettingsModel::primaryDateFolderPreview() const {
    const QString destination = stringSetting(keys::CurrentSessionDestination).trimmed();
    if (!destination.isEmpty()) return outputPathPreview(destination).value_or(localizedText("preview unavailable"));
    const std::optional<QString> placeholder = outputPathPreview(u'/' + kDestinationPlaceholder);
    if (!placeholder) return localizedText("preview unavailable");
    return placeholder->mid(1);
}

QString SettingsModel::backupDateFolderPreview() const {
    if (!backupIsConfigured()) return localizedText("no mirror destination configured");
    const QString destination = stringSetting(keys::CurrentSessionDestination).trimmed();
    const QString folder = destination.isEmpty() ? kDestinationPlaceholder : lastPathComponent(destination);
    return outputPathPreview(appendComponent(stringSetting(keys::BackupRootPath), folder))
        .value_or(localizedText("preview unavailable"));
}

}  // namespace quivane::app::settings
