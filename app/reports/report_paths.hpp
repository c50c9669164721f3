// Paths of a report's files: their extension, where their copy lies on the primary destination, and the one checked
// join that turns a catalog's relative path into a path below a destination root. Every path handed to a probe or to
// ExifTool is made here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/bridge_client/report_data.hpp"

namespace quivane::app {

// The extension of a path's last component, ASCII-lowercased: "A/clip.MOV" gives "mov". Nothing when the last
// component has no dot, starts with its only dot (".hidden"), or ends with one ("clip."), so "a.b/clip" has none.
// Trailing slashes are ignored.
std::optional<std::string> lowercasedExtension(std::string_view path);

// `relative` below `root`, or nothing when it would not stay there: the root must be absolute; the relative path must
// not be absolute, hold a ".." component or a NUL byte, or name nothing ("", ".", "/"). Empty and "." components are
// dropped. The relative path is a report's text of the file's name: each name's escapes ("\x" and two lower-case hex
// digits, the form the engine writes names in that text cannot carry) are undone, so the result names the file by
// its real bytes; a name that then holds "/" or NUL, or is "." or "..", refuses the join. The result always starts
// with "/", so no program takes it for an option.
std::optional<std::string> checkedJoin(std::string_view root, std::string_view relative);

// The root of the first destination summary whose role is exactly "primary", when it has one; when there is no such
// summary, or the first one has no root, the root of the first summary that has one; else nothing. The folder's real
// bytes: the report names a root as the engine lists paths, and its escapes are undone (a drive mounted at a folder
// named with a byte that is not UTF-8 is probed there).
std::optional<std::string> primaryDestinationRoot(const ReportData& report);

// Where a file's copy lies below the primary root (primaryDestinationRoot's bytes), as the catalog recorded it: the
// trimmed destRelPath of the first destination whose root (its escapes undone) equals the primary root (both made
// absolute and cleaned of ".", ".." and trailing slashes, without resolving links), when not empty. Otherwise nothing
// when any destination records a non-blank relative path (the copy's place below the primary root is unknown), else the
// file's own relPath (also for a file without destinations). The result is still relative: join it with checkedJoin.
std::optional<std::string> destinationRelativePath(const ReportFile& file, std::string_view primaryRoot);

}  // namespace quivane::app
