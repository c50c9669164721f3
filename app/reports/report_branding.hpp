// The user's report branding: the logo file kept in the application's folder and the company name and five
// project-information values from the settings, as a PDF report carries them.
//
// The store reads, writes and deletes only "report-logo.png" and "report-logo.jpg", named exactly; after a
// successful install at most one of them exists. A logo is installed by one atomic write (temporary file, sync,
// rename), so a reader sees the old or the new file and a failed install leaves the old one as it was. Every method
// works synchronously on the calling thread and keeps no state.
#pragma once

#include <QImage>
#include <QString>

#include <array>
#include <expected>
#include <optional>

#include "app/platform/defaults_store.hpp"

namespace quivane::app {

enum class ReportBrandingStoreError { unsupportedFileType, invalidImage, couldNotStore, invalidStoredFilename };

// Production, director, cinematographer, DIT and data manager, each normalised: none is empty or holds a line break.
struct ReportProjectInfo {
    std::optional<QString> production;
    std::optional<QString> director;
    std::optional<QString> cinematographer;
    std::optional<QString> dit;
    std::optional<QString> dataManager;

    // Every line break (LF, VT, FF, CR, NEL, LS, PS) becomes one space (so CR LF gives two), then white space is
    // trimmed from both ends; an empty result is none. Runs of spaces inside are kept.
    static std::optional<QString> normalizedValue(const std::optional<QString>& value);
    bool operator==(const ReportProjectInfo&) const = default;
};

struct ReportBranding {
    std::optional<QString> companyName;
    std::optional<QImage> logo;
    ReportProjectInfo projectInfo;

    static std::optional<QString> normalizedCompanyName(const std::optional<QString>& value) {
        return ReportProjectInfo::normalizedValue(value);
    }
};

class ReportBrandingStore {
public:
    // A logo file larger than this is refused as not a usable image before it is read.
    static constexpr qint64 kMaxLogoBytes = 50 * 1024 * 1024;

    explicit ReportBrandingStore(QString applicationSupportDirectory)
        : applicationSupportDirectory_(std::move(applicationSupportDirectory)) {}

    // The store over the application's folder (platform::applicationDataFolder()); creates nothing on disk.
    static ReportBrandingStore applicationSupport();

    // "report-logo.png" and "report-logo.jpg".
    static const std::array<QString, 2>& allowedFilenames();

    const QString& applicationSupportDirectory() const { return applicationSupportDirectory_; }

    // The logo stored under `name` when the name is exactly one of the allowed names and the file, a regular file of
    // at most kMaxLogoBytes read without blocking, decodes to an image of positive size; otherwise none (any other
    // name is never opened, and a FIFO, socket or device under an allowed name is not waited on).
    std::optional<QImage> loadLogo(const std::optional<QString>& name) const;

    // Installs the image file at `sourcePath` as the logo, its bytes unchanged, and returns the stored name. By the
    // source's extension, any letter case: "png" gives "report-logo.png", "jpg" or "jpeg" "report-logo.jpg"; another
    // or none is unsupportedFileType before anything is read. A source that cannot be read, is larger than
    // kMaxLogoBytes or does not decode to an image of positive size is invalidImage; nothing on disk changes. Failing
    // to create the folder or write the file is couldNotStore, the old logo untouched. After the write, the other
    // allowed file is deleted (a failure there is ignored).
    std::expected<QString, ReportBrandingStoreError> installLogo(const QString& sourcePath) const;

    // Deletes the logo `name`: invalidStoredFilename for a name outside the allowed two (nothing touched); no file is
    // no error; a failed deletion is couldNotStore.
    std::expected<void, ReportBrandingStoreError> removeLogo(const QString& name) const;

    // The branding of an export from the settings: company name and project information normalised, the logo named by
    // the logo setting. None when all seven are absent.
    std::optional<ReportBranding> brandingForExport(const platform::DefaultsStore& defaults) const;

private:
    QString applicationSupportDirectory_;
};

}  // namespace quivane::app
