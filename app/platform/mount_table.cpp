/*
 * Reads the kernel's mountinfo table and gives each mounted file system its UUID where one is
 * found. parseMountInfo turns the text into MountedVolume records, decoding octal escapes and
 * skipping lines it cannot parse. LinuxMountTable::volumes reads its file and lists the by-uuid
 * links once. It then matches each volume whose source is a path to a link by path, resolved path
 * or device number. volumeContaining picks, from such a list, the deepest mount point that holds a
 * given path.
 */
#include "app/platform/mount_table.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace quivane::app::platform {

namespace {

// The kernel writes space, tab, newline and backslash in paths as a backslash and three octal digits.
QString decodeOctalEscapes(QByteArrayView field) {
    QByteArray out;
    out.reserve(field.size());
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (qsizetype i = 0; i < field.size(); ++i) {
        // All three digits must be present and octal; otherwise the backslash is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits can reach 511, so only \000 to \377 are decoded: "\040" becomes a
            // space, while "\400" stays as four characters.
            if (value <= 0xff) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

bool parseDeviceNumber(QByteArrayView text, unsigned& major, unsigned& minor) {
    const qsizetype colon = text.indexOf(':');
    // A result of -1 means there is no colon and 0 means an empty major part; both reject the
    // line. "8:17" gives major 8 and minor 17.
    if (colon <= 0) return false;
    bool okMajor = false;
    bool okMinor = false;
    major = text.first(colon).toUInt(&okMajor);
    minor = text.sliced(colon + 1).toUInt(&okMinor);
    return okMajor && okMinor;
}

struct UuidLink {
    QString uuid;
    QString target;  // the device path the link names, cleaned
    std::optional<dev_t> rdev;
};

QList<UuidLink> readUuidLinks(const QString& folder) {
    QList<UuidLink> links;
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (!entry.isSymLink()) continue;
        UuidLink link{entry.fileName(), QDir::cleanPath(dir.absoluteFilePath(entry.symLinkTarget())), std::nullopt};
        struct stat st {};
        // stat follows the link, so st_rdev is the number of the device node it names; only block
        // devices keep a number.
        if (::stat(QFile::encodeName(entry.absoluteFilePath()).constData(), &st) == 0 && S_ISBLK(st.st_mode)) {
            link.rdev = st.st_rdev;
        }
        links.append(link);
    }
    return links;
}

}  // namespace

QList<MountedVolume> parseMountInfo(QByteArrayView text) {
    QList<MountedVolume> table;
    for (const QByteArray& line : text.toByteArray().split('\n')) {
        // Fields are separated by single spaces; spaces inside paths are escaped, so splitting is safe.
        const QList<QByteArray> f = line.simplified().split(' ');
        // Six fixed fields, the "-" and three fields after it make at least ten.
        if (f.size() < 10) continue;
        MountedVolume volume;
        if (!parseDeviceNumber(f[2], volume.major, volume.minor)) continue;
        volume.mountPoint = decodeOctalEscapes(f[4]);
        // Optional fields (shared:N, master:N, ...) run up to a lone "-".
        qsizetype dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        // A line without a lone "-" ends with dash at f.size() and is skipped, as is one that
        // lacks the type or the source after the dash.
        if (dash + 2 >= f.size()) continue;
        volume.filesystem = decodeOctalEscapes(f[dash + 1]);
        volume.source = decodeOctalEscapes(f[dash + 2]);
        table.append(volume);
    }
    return table;
}

std::optional<MountedVolume> volumeContaining(const QList<MountedVolume>& volumes, const QString& canonicalPath) {
    std::optional<MountedVolume> best;
    for (const MountedVolume& volume : volumes) {
        const QString& mount = volume.mountPoint;
        // The '/' check keeps "/mnt/a" from holding "/mnt/ab" while it still holds "/mnt/a/b".
        const bool holds = canonicalPath == mount || mount == u"/" ||
                           (canonicalPath.startsWith(mount) && canonicalPath.at(mount.size()) == u'/');
        if (holds && (!best || mount.size() >= best->mountPoint.size())) best = volume;
    }
    return best;
}

LinuxMountTable::LinuxMountTable(QString mountinfoPath, QString diskByUuidPath)
    : mountinfoPath_(std::move(mountinfoPath)), diskByUuidPath_(std::move(diskByUuidPath)) {}

QList<MountedVolume> LinuxMountTable::volumes() const {
    QFile file(mountinfoPath_);
    // /proc files report a size of 0, so read until the end rather than by size.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<MountedVolume> table = parseMountInfo(file.readAll());
    const QList<UuidLink> links = readUuidLinks(diskByUuidPath_);
    for (MountedVolume& volume : table) {
        // Names like "tmpfs" are not paths and keep an empty uuid.
        if (!volume.source.startsWith(u'/')) continue;
        const QString source = QDir::cleanPath(volume.source);
        const QString canonicalSource = QFileInfo(source).canonicalFilePath();
        for (const UuidLink& link : links) {
            // Major 0 is used for file systems without a backing device, such as tmpfs, so those
            // never match by number; the first link that matches wins.
            const bool sameDevice = link.rdev && volume.major != 0 && *link.rdev == makedev(volume.major, volume.minor);
            if (link.target == source || (!canonicalSource.isEmpty() && link.target == canonicalSource) || sameDevice) {
                volume.uuid = link.uuid;
                break;
            }
        }
    }
    return table;
}

const MountTable& systemMountTable() {
    static const LinuxMountTable table;
    return table;
}

}  // namespace quivane::app::platform
