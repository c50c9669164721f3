/*
 * Implements the shared display helpers: the tones and failure counts of past runs, the
 * safe-to-remove text, trimming of paths, camera models and serials, and the issue-reason label
 * table. Counts are clamped at zero and summed without overflow. Text goes through localizedText
 * or localizedCount, and the one-argument overloads use interfaceLanguage. Path containment first
 * passes both paths through resolvedPath, so the prefix test compares absolute, cleaned paths with
 * their links resolved.
 */
#include "app/shell/display_helpers.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <array>
#include <limits>

namespace quivane::app {

namespace {

// Clamps a count at 0, so a negative count shows and sums as 0.
std::int64_t notNegative(std::int64_t value) { return value < 0 ? 0 : value; }

// __builtin_add_overflow reports whether the true sum fits; when it does not, the result is the
// largest int64. The callers here pass only values already clamped at 0, so overflow can only go
// upward.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::int64_t>::max() : sum;
}

// Absolute and clean, with symbolic links resolved in the longest part of the path that exists; the missing rest
// is appended again as it was.
QString resolvedPath(const QString& path) {
  // A relative path is taken against the root, not the working directory: "a/../b" becomes "/b".
  QString clean = QDir::cleanPath(QDir(QDir::rootPath()).absoluteFilePath(path));
  QStringList missing;
  QString existing = clean;
  // Walks up one component at a time until it reaches a part that exists, or the root. Example:
  // "/Volumes/X/new/f" with only "/Volumes/X" present stops there with missing = [new, f].
  while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) {
    const qsizetype slash = existing.lastIndexOf(u'/');
    missing.prepend(existing.mid(slash + 1));
    // A slash at index 0, as in "/Volumes", means the parent is the root.
    existing = slash <= 0 ? QDir::rootPath() : existing.left(slash);
  }
  QString resolved = QFileInfo(existing).canonicalFilePath();
  // If canonicalisation yields nothing, the unresolved existing part is used instead.
  if (resolved.isEmpty()) resolved = existing;
  // The missing pieces are appended as written. cleanPath removes the doubled slash that appears
  // when resolved is "/".
  for (const QString& piece : missing) resolved = QDir::cleanPath(resolved + u'/' + piece);
  return resolved;
}

// Looked up linearly by exact code. Its order is the order that issueReasonLocalizationKeys
// exposes.
constexpr std::array kIssueReasons{
    IssueReasonLabel{"source_read_error", "Source Read Error"},
    IssueReasonLabel{"source_disconnected", "Source Disconnected"},
    IssueReasonLabel{"dest_write_error", "Dest Write Error"},
    IssueReasonLabel{"dest_disconnected", "Dest Disconnected"},
    IssueReasonLabel{"missing_destination_file", "File Missing"},
    IssueReasonLabel{"dest_full", "Dest Full"},
    IssueReasonLabel{"checksum_mismatch", "Checksum Mismatch"},
    IssueReasonLabel{"permission_denied", "Permission Denied"},
    IssueReasonLabel{"path_too_long", "Path Too Long"},
    IssueReasonLabel{"name_collision_resolved", "Name Collision Resolved"},
    IssueReasonLabel{"dest_missing_recopied", "Dest Missing Recopied"},
    IssueReasonLabel{"marker_write_skipped", "Marker Write Skipped"},
    IssueReasonLabel{"mhl_write_skipped", "Mhl Write Skipped"},
    IssueReasonLabel{"mhl_zero_byte_omitted", "Zero-byte files omitted from MHL"},
    IssueReasonLabel{"integrity_suspect", "Integrity check failed"},
    IssueReasonLabel{"skipped_filtered", "Skipped Filtered"},
    IssueReasonLabel{"skipped_already_copied", "Skipped Already Copied"},
    IssueReasonLabel{"cancelled_by_user", "Cancelled By User"},
    IssueReasonLabel{"failed", "Failed"},
    IssueReasonLabel{"completed_with_warnings", "Completed With Warnings"},
    IssueReasonLabel{"cancelled", "Cancelled"},
};

}  // namespace

HistoryRunTone historyRunTone(const QString& status) {
  if (status == u"completed") return HistoryRunTone::completed;
  if (status == u"completed_with_warnings") return HistoryRunTone::completedWithWarnings;
  if (status == u"failed") return HistoryRunTone::failed;
  return HistoryRunTone::neutral;
}

std::optional<HistoryFailureCount> historyFailureCount(const QString& status, std::int64_t filesCopied,
                                                       std::int64_t filesSkipped, std::int64_t filesFailed) {
  // Any status other than "failed" gives nothing. Example: copied 10, skipped -3, failed 2 gives
  // {2, 12}.
  if (status != u"failed") return std::nullopt;
  const std::int64_t failed = notNegative(filesFailed);
  return HistoryFailureCount{failed,
                             saturatingAdd(saturatingAdd(notNegative(filesCopied), notNegative(filesSkipped)), failed)};
}

QString safeToRemoveDetailText(std::int64_t verifiedFiles, std::int64_t alreadyVerifiedFiles, Language language) {
  // The choice depends on verifiedFiles alone. A negative verifiedFiles is not 0, so it picks the
  // "files verified" text and shows 0.
  if (verifiedFiles != 0) {
    return localizedCount("Safe to remove - %1$lld files verified", notNegative(verifiedFiles), language);
  }
  return localizedCount("Safe to remove - %1$lld files already verified", notNegative(alreadyVerifiedFiles),
                        language);
}

QString safeToRemoveDetailText(std::int64_t verifiedFiles, std::int64_t alreadyVerifiedFiles) {
  return safeToRemoveDetailText(verifiedFiles, alreadyVerifiedFiles, interfaceLanguage());
}

QString verifyFailureIssueSummary(const QString& reason, Language language) {
  // This is a substring match. "Destination root not found: /Volumes/A" becomes the generic line,
  // and its path is dropped.
  if (reason.contains(u"destination root not found", Qt::CaseInsensitive)) {
    return localizedText("Destination not found — reconnect the drive and try again", language);
  }
  return reason;
}

QString lastPathComponent(const QString& path) {
  QString trimmed = path.trimmed();
  while (trimmed.startsWith(u'/')) trimmed.remove(0, 1);
  while (trimmed.endsWith(u'/')) trimmed.chop(1);
  // Returns the original, untrimmed input. Otherwise, " /a//b/ " trims to "a//b", and
  // SkipEmptyParts makes the last piece "b".
  if (trimmed.isEmpty()) return path;
  return trimmed.split(u'/', Qt::SkipEmptyParts).last();
}

std::optional<MirrorDestination> nativeMirrorDestinationForDisplay(bool enabled, const QString& rootPath,
                                                                  const QString& displayName,
                                                                  const QString& volumeUuid) {
  const QString root = rootPath.trimmed();
  const QString uuid = volumeUuid.trimmed();
  // A safety backup is shown only when it is identified by its volume.
  if (!enabled || uuid.isEmpty()) return std::nullopt;
  QString name = displayName.trimmed();
  // Example: a blank name with root "/Volumes/Backup/" gives "Backup"; if the root is blank too,
  // the UUID itself becomes the name.
  if (name.isEmpty()) name = root.isEmpty() ? uuid : lastPathComponent(root);
  return MirrorDestination{name.toStdString(), root.toStdString(), uuid.toStdString(), std::nullopt};
}

QString titleizeCode(const QString& code) {
  // Example: "__dest__full" splits into "dest" and "full" and gives "Dest Full"; an empty code
  // gives an empty string.
  QStringList pieces = code.split(u'_', Qt::SkipEmptyParts);
  for (QString& piece : pieces) {
    // Upper-casing may turn one character into several (ß -> SS); keep the rest exactly as it was.
    piece = piece.left(1).toUpper() + piece.mid(1);
  }
  return pieces.join(u' ');
}

bool pathContainsOrEquals(const QString& container, const QString& child) {
  const QString outer = resolvedPath(container);
  const QString inner = resolvedPath(child);
  // Equal resolved paths count as containment. Otherwise a slash is appended to the outer path, so
  // a sibling sharing its prefix does not match. Because "/" already ends in a slash, every path
  // lies inside the root.
  if (outer == inner) return true;
  return inner.startsWith(outer.endsWith(u'/') ? outer : outer + u'/');
}

std::optional<QString> displayCameraAttributionModel(const std::optional<QString>& model) {
  if (!model) return std::nullopt;
  const QString trimmed = model->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // Makers are tried in this order, and only the first match is removed, and only when a space
  // follows it. "OM System X" gives "System X", while "Nikon" on its own stays as it is.
  for (const char* maker : {"Canon", "Nikon", "Panasonic", "FUJIFILM", "OLYMPUS", "OM", "Leica"}) {
    const QString prefix = QString::fromLatin1(maker) + u' ';
    if (trimmed.startsWith(prefix)) return trimmed.mid(prefix.size()).trimmed();
  }
  return trimmed;
}

std::optional<QString> displayCameraAttributionSerial(const std::optional<QString>& model,
                                                      const std::optional<QString>& serial) {
  if (!serial) return std::nullopt;
  const QString trimmedSerial = serial->trimmed();
  if (trimmedSerial.isEmpty()) return std::nullopt;
  const QString trimmedModel = model ? model->trimmed() : QString();
  if (trimmedModel.isEmpty()) return trimmedSerial;
  const QString prefix = trimmedModel + u' ';
  // Example: model " EOS R5 " and serial "EOS R5 12345" give "12345". The model is compared as
  // given, not with its maker removed, so a model of "Canon EOS R5" would not strip that serial.
  if (trimmedSerial.startsWith(prefix)) return trimmedSerial.mid(prefix.size()).trimmed();
  return trimmedSerial;
}

// A span over the namespace-scope table, which has static storage, so the span stays valid for the
// program's life.
std::span<const IssueReasonLabel> issueReasonLocalizationKeys() { return kIssueReasons; }

QString localizedIssueReason(const QString& code, Language language) {
  for (const IssueReasonLabel& entry : kIssueReasons) {
    // A known code uses its English label as the localisation key.
    if (code == QLatin1String(entry.code)) return localizedText(entry.label, language);
  }
  // An unknown code is titleised and then looked up as a key too, e.g. "dest_blocked" looks up
  // "Dest Blocked". The explicit length keeps the view to the bytes of the UTF-8 array.
  const QByteArray titled = titleizeCode(code).toUtf8();
  return localizedText(std::string_view(titled.constData(), static_cast<std::size_t>(titled.size())), language);
}

QString localizedIssueReason(const QString& code) { return localizedIssueReason(code, interfaceLanguage()); }

}  // namespace quivane::app
