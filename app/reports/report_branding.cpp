/*
 * Reads, installs and deletes the logo file and builds an export's branding from the settings
 * store. Every logo read goes through readWholeFile, which opens without blocking and checks type
 * and size with fstat on the same descriptor. The image is then decoded from an in-memory buffer,
 * so the image reader never opens the path itself. installLogo proves the source decodes before it
 * writes anything, then deletes the other allowed name. The exact-name check guards loadLogo and
 * removeLogo alike.
 */
#include "app/reports/report_branding.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <cerrno>

#include "app/platform/application_folders.hpp"
#include "app/platform/atomic_file.hpp"
#include "app/reports/report_paths.hpp"
#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

namespace {

bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    // Tab (0x09) is not among these, so a tab inside a value survives and is only removed by the
    // trim at either end.
    return u == 0x0a || u == 0x0b || u == 0x0c || u == 0x0d || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isAllowed(const QString& name) {
    const auto& allowed = ReportBrandingStore::allowedFilenames();
    // An exact, case-sensitive comparison: "Report-Logo.PNG" or a name with a folder part is
    // refused.
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

// An image of positive size that the decoder reads from the device; none otherwise.
std::optional<QImage> decodedImage(QImageReader& reader) {
    const QImage image = reader.read();
    // read() returns a null image when decoding fails, which lands here as none.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    return image;
}

// The whole regular file at `path`, at most `limit` bytes; none when it cannot be read, is not a regular file or is
// larger. Opened without blocking, so a FIFO given a picture's name cannot hang the caller.
std::optional<QByteArray> readWholeFile(const QString& path, qint64 limit) {
    const QByteArray encoded = QFile::encodeName(path);
    // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY keeps a terminal device
    // from becoming the controlling terminal.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<QByteArray> out;
    // fstat on the opened descriptor judges the very file that will be read, even if the path is
    // replaced after the open.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit) {
        QByteArray bytes;
        // An empty file skips the loop, passes the end probe and comes back as an empty array,
        // which then fails to decode.
        bytes.resize(static_cast<qsizetype>(info.st_size));
        qsizetype done = 0;
        bool failed = false;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done));
            // An interrupted read is retried rather than taken as a failure.
            if (n < 0 && errno == EINTR) continue;
            // Zero means end of file (the file shrank), which keeps what was read; a negative
            // result is an error, and the file is then refused.
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            done += n;
        }
        // A file that shrank while read gives what it held; one that grew past the limit is refused below.
        bytes.truncate(done);
        char extra = 0;
        // The one-byte probe must return 0: a byte there means the file now holds more than fstat
        // reported, and it is refused. For example, 100 bytes at fstat and 150 now gives none.
        if (!failed && ::read(fd, &extra, 1) == 0) out = std::move(bytes);
    }
    ::close(fd);
    return out;
}

}  // namespace

std::optional<QString> ReportProjectInfo::normalizedValue(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    QString text = *value;
    for (QChar& c : text) {
        if (isLineBreak(c)) c = u' ';
    }
    // "\n" alone becomes " ", trims to empty and so gives none; "  Acme\tFilms  " becomes
    // "Acme\tFilms".
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

ReportBrandingStore ReportBrandingStore::applicationSupport() {
    return ReportBrandingStore(platform::applicationDataFolder());
}

const std::array<QString, 2>& ReportBrandingStore::allowedFilenames() {
    // Initialised once, thread-safely, on first use; index 0 is the PNG name and index 1 the JPEG
    // name, an order installLogo relies on.
    static const std::array<QString, 2> names{QStringLiteral("report-logo.png"), QStringLiteral("report-logo.jpg")};
    return names;
}

std::optional<QImage> ReportBrandingStore::loadLogo(const std::optional<QString>& name) const {
    if (!name || !isAllowed(*name)) return std::nullopt;
    // Read as a regular file without blocking first: the image reader would open a FIFO under the name and wait.
    auto bytes = readWholeFile(applicationSupportDirectory_ + u'/' + *name, kMaxLogoBytes);
    if (!bytes) return std::nullopt;
    // The buffer reads the array held by `bytes`, which outlives the buffer and the reader in this
    // scope.
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The stored name follows the source's extension, not its contents: a JPEG may be kept under the PNG name.
    reader.setDecideFormatFromContent(true);
    return decodedImage(reader);
}

std::expected<QString, ReportBrandingStoreError> ReportBrandingStore::installLogo(const QString& sourcePath) const {
    const auto extension = lowercasedExtension(sourcePath.toStdString());
    QString target;
    if (extension == "png") {
        target = QStringLiteral("report-logo.png");
    } else if (extension == "jpg" || extension == "jpeg") {
        target = QStringLiteral("report-logo.jpg");
    } else {
        return std::unexpected(ReportBrandingStoreError::unsupportedFileType);
    }

    auto bytes = readWholeFile(sourcePath, kMaxLogoBytes);
    if (!bytes) return std::unexpected(ReportBrandingStoreError::invalidImage);
    {
        QBuffer buffer(&*bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // The decoded image is discarded; only whether decoding works matters, and the stored
        // bytes stay as read.
        if (!decodedImage(reader)) return std::unexpected(ReportBrandingStoreError::invalidImage);
    }

    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(applicationSupportDirectory_)) return std::unexpected(ReportBrandingStoreError::couldNotStore);
    const QString targetPath = applicationSupportDirectory_ + u'/' + target;
    // The same bytes that were checked are written, not the source path re-read, so a source
    // changed since then cannot slip in.
    if (!platform::writeFileAtomically(targetPath, *bytes)) {
        return std::unexpected(ReportBrandingStoreError::couldNotStore);
    }

    // The other allowed name, chosen by index so only one logo file remains.
    const QString other = target == allowedFilenames()[0] ? allowedFilenames()[1] : allowedFilenames()[0];
    ::unlink(QFile::encodeName(applicationSupportDirectory_ + u'/' + other).constData());  // a failure is ignored
    return target;
}

std::expected<void, ReportBrandingStoreError> ReportBrandingStore::removeLogo(const QString& name) const {
    if (!isAllowed(name)) return std::unexpected(ReportBrandingStoreError::invalidStoredFilename);
    const QByteArray path = QFile::encodeName(applicationSupportDirectory_ + u'/' + name);
    struct stat info {};
    // lstat does not follow links, so a dangling link under the name is still unlinked; a missing
    // entry returns success without unlinking.
    if (::lstat(path.constData(), &info) != 0 && errno == ENOENT) return {};
    // ENOENT is tolerated here too, for an entry deleted between the lstat and the unlink.
    if (::unlink(path.constData()) != 0 && errno != ENOENT) {
        return std::unexpected(ReportBrandingStoreError::couldNotStore);
    }
    return {};
}

std::optional<ReportBranding> ReportBrandingStore::brandingForExport(const platform::DefaultsStore& defaults) const {
    namespace keys = settings::keys;
    // A missing setting gives none, and each field below is then none too.
    auto read = [&](QLatin1String key) { return defaults.stringValue(QString(key)); };
    ReportBranding branding;
    // No logo setting, or a name outside the allowed two, gives no logo.
    branding.logo = loadLogo(read(keys::ReportBrandingLogoFilename));
    branding.companyName = ReportBranding::normalizedCompanyName(read(keys::ReportBrandingCompanyName));
    branding.projectInfo = ReportProjectInfo{
        ReportProjectInfo::normalizedValue(read(keys::ReportProjectInfoProduction)),
        ReportProjectInfo::normalizedValue(read(keys::ReportProjectInfoDirector)),
        ReportProjectInfo::normalizedValue(read(keys::ReportProjectInfoCinematographer)),
        ReportProjectInfo::normalizedValue(read(keys::ReportProjectInfoDIT)),
        ReportProjectInfo::normalizedValue(read(keys::ReportProjectInfoDataManager)),
    };
    // An all-none ReportProjectInfo{} matches the defaulted comparison, so the settings hold no
    // branding at all.
    if (!branding.companyName && !branding.logo && branding.projectInfo == ReportProjectInfo{}) return std::nullopt;
    return branding;
}

}  // namespace quivane::app
