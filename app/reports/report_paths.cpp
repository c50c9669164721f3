/*
 * Turns a report's recorded paths into paths on disk. nameBytes undoes the engine's escapes,
 * primaryDestinationRoot picks the root, and destinationRelativePath finds a file's place below
 * that root. checkedJoin then joins the two one component at a time and refuses anything that
 * would leave the root. Roots are compared in Qt's absolute, cleaned form; joins work on raw
 * bytes.
 */
#include "app/reports/report_paths.hpp"

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace quivane::app {

namespace {

// Made absolute and cleaned without touching the disk, so "/Vol/A/" and "/Vol/B/../A" compare
// equal.
QString standardizedPath(const std::string& path) {
    return QDir::cleanPath(QFileInfo(QString::fromStdString(path)).absoluteFilePath());
}

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// Only lower-case hex digits count, so "\x4A" stays as four characters.
int lowerHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A name's bytes from the engine's text of it: "\x" and two lower-case hex digits stand for one byte (a backslash
// the name holds before such digits is written "\x5c" itself, so the text gives the bytes back exactly).
std::string nameBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 3 < size makes sure both digits exist. "a\x2fb" decodes to the bytes a, '/', b, a
        // name that checkedJoin refuses.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int hi = lowerHexValue(text[i + 2]);
            const int lo = lowerHexValue(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> lowercasedExtension(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A dot at index 0 is a hidden name and a dot at the end leaves nothing, so ".hidden" and
    // "clip." give nothing.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

std::optional<std::string> checkedJoin(std::string_view root, std::string_view relative) {
    if (root.empty() || root.front() != '/' || root.find('\0') != std::string_view::npos) return std::nullopt;
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    std::string joined(root);
    bool named = false;
    std::size_t start = 0;
    // Using <= visits the part after the last slash too: "a//b/" yields "a", "", "b" and "" in
    // turn.
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view component = relative.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        // ".." is refused here and again after decoding, because "\x2e\x2e" also decodes to "..".
        if (component == "..") return std::nullopt;
        const std::string name = nameBytes(component);
        if (name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
            return std::nullopt;
        }
        joined += '/';
        joined += name;
        named = true;
    }
    // A path made only of "." and empty components names the root itself, which is refused.
    if (!named) return std::nullopt;
    return joined;
}

std::optional<std::string> primaryDestinationRoot(const ReportData& report) {
    for (const auto& destination : report.destinations) {
        if (destination.role != "primary") continue;
        if (destination.rootPath) return nameBytes(*destination.rootPath);
        // Only the first "primary" summary is tried. If it has no root, the loop below takes the
        // first root of any role.
        break;
    }
    for (const auto& destination : report.destinations) {
        if (destination.rootPath) return nameBytes(*destination.rootPath);
    }
    return std::nullopt;
}

std::optional<std::string> destinationRelativePath(const ReportFile& file, std::string_view primaryRoot) {
    // A file without destinations lies at its own relPath below the root.
    if (file.destinations.empty()) return file.relPath;
    const QString primary = standardizedPath(std::string(primaryRoot));
    for (const auto& destination : file.destinations) {
        if (!destination.rootPath || standardizedPath(nameBytes(*destination.rootPath)) != primary) continue;
        if (destination.destRelPath) {
            std::string relative = trimmed(*destination.destRelPath);
            if (!relative.empty()) return relative;
        }
        // The first destination matching the primary root decides. A blank destRelPath falls
        // through to the check below.
        break;
    }
    // A non-blank path recorded under some other root means the file's place below the primary
    // root is unknown.
    for (const auto& destination : file.destinations) {
        if (destination.destRelPath && !trimmed(*destination.destRelPath).empty()) return std::nullopt;
    }
    return file.relPath;
}

}  // namespace quivane::app
