// What a card row shows, worked out from the row alone: titles, details and their colours, the progress texts, the
// rail's fill, the animation curves of the flow arrows and the drive icon, the destination column's names, the
// badge colour, the info popover's rows and the decisions a row makes by state. The row widgets draw these values
// and decide nothing of their own, so everything a user reads is tested here without a window.
//
// Texts come from the application's text lookup in the interface language unless a language is given. Names,
// paths and issue texts from the row are returned as they are: the widgets show them as plain text.
#pragma once

#include "app/card_session/card_row.hpp"
#include "app/base/localization.hpp"

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quivane::app {

// ---- identity lines and the safe-to-remove line -------------------------------------------------------------------

// The one-letter badge of the row's camera: the letter or digit after "cam" and blanks ("Cam b" gives B), else the
// first character of the trimmed name, upper-cased; "A" for a blank name.
std::string badgeText(const CardRow& row);

// "Safe to remove - N files verified" when verifiedFiles is not 0, else "... files already verified" with
// alreadyVerifiedFiles; a negative count shows as 0.
QString safeToRemoveDetailText(std::int64_t verifiedFiles, std::int64_t alreadyVerifiedFiles, Language language);
QString safeToRemoveDetailText(std::int64_t verifiedFiles, std::int64_t alreadyVerifiedFiles);

// Whether the safety backup is still working: never once it failed files or was confirmed complete; otherwise while
// its state is "mirroring" or "queued", or files are in progress.
bool backupIsActivelyInProgress(const CardRow& row);

// ---- status column ------------------------------------------------------------------------------------------------

// "No card", "Idle", "Scanning", "Ready", "Copying", "Verifying", "Done", "Needs attention".
QString centerTitle(CardRowState state, Language language = interfaceLanguage());
QColor titleColor(CardRowState state, std::optional<IssueTone> tone);

// A done row whose safety backup failed (files failed, or the backup as a whole) and was not confirmed complete:
// the primary copy is safe, the backup is not, and the row must not read as a plain green "Done".
bool safetyBackupFailed(const CardRow& row);
// A done row whose safety backup did not fail but was left incomplete (its offload ended with files it never backed
// up, which wait for the card's next offload): it must not read as complete either.
bool safetyBackupIncomplete(const CardRow& row);
// The title and the colours of a row: those of its state and tone, except that a failed safety backup titles a done
// row "Backup failed", with title and rail in the failure colour and the detail in the warning colour, an incomplete
// one "Backup incomplete", with title, rail and detail in the warning colour, and that a done row with a note draws
// its detail (the safe-to-remove line) in the done colour.
QString centerTitle(const CardRow& row, Language language = interfaceLanguage());
QColor titleColor(const CardRow& row);
QColor detailColor(const CardRow& row);
QColor progressColor(const CardRow& row);
// A done row's note (its issue in tone info: warnings that leave every copy's proof intact, a second camera),
// shown beside the title so the detail line still says the card is safe to remove; a ready row's note counts the
// hidden files its plan leaves on the card; none otherwise.
std::optional<QString> centerNote(const CardRow& row, Language language = interfaceLanguage());
// The note in fewer words, drawn where the note does not fit beside the title whole (its tooltip says it whole):
// a card known only by its files waits for Start; none otherwise.
std::optional<QString> shorterCenterNote(const CardRow& row, Language language = interfaceLanguage());
QColor noteColor();

// The detail line under the rail; `destinationRoot` decides the detected row's wording. A done row's detail is
// its warning (tone warning) or else the safe-to-remove line (a verification's: the files it verified), followed by
// the safety backup's state.
QString centerDetail(const CardRow& row, const std::optional<std::string>& destinationRoot,
                     Language language = interfaceLanguage());
// The detail line in fewer words, for a row too narrow to show it whole: a ready row's plan; none otherwise.
std::optional<QString> shorterCenterDetail(const CardRow& row, Language language = interfaceLanguage());
QColor detailColor(CardRowState state, std::optional<IssueTone> tone);
// The detail line's tooltip: the issue's full message, else its summary, else empty.
QString detailTooltip(const CardRow& row);

// The safety backup's state appended to a done row's detail (" · mirrored", ...); empty without a state.
QString backupSuffix(const CardRow& row, Language language = interfaceLanguage());
// How much of the card a safety backup the offload left short holds ("Backup incomplete · 5988 of 20000"), in the
// words the receipt and the project report say it in; none while it lacks no file.
std::optional<QString> backupIncompleteWords(const CardRow& row, Language language = interfaceLanguage());

// "12 / 340 files · 144 MB/s"; "-- MB/s" without a throughput.
QString progressStats(const RowProgress& progress, Language language = interfaceLanguage());
// The percentage rounded half away from zero, with a percent sign ("100%" for 99.5).
QString percentText(double percent);

// The time text is shown while copying or verifying with an estimate; the percentage while copying, verifying
// or done.
bool showsTimeRemaining(const CardRow& row);
bool showsPercent(CardRowState state);

// The rail's fill colour and the fraction it is drawn at (clamped to 0…1).
QColor progressColor(CardRowState state, std::optional<IssueTone> tone);
double railFraction(double percent);
QColor railTrackColor();

// ---- animation ----------------------------------------------------------------------------------------------------

// A flow arrow's sweep. The row's arrows use kRowFlowArrow.
struct FlowArrowCurve {
    double period = 4.5;
    double maximumOpacity = 0.72;
    double fadePortion = 0.18;
    double leadingOffset = -3;
    double trailingOffset = 7;
};
inline constexpr FlowArrowCurve kRowFlowArrow{};
inline constexpr double kInactiveArrowOpacity = 0.62;
inline constexpr double kBackupPulsePeriod = 0.8;

// The phase (0…1) of `seconds` (wall clock, Unix seconds: the reference date of 2001 is a whole number of every
// period used, so both clocks give the same phase) in a period.
double animationPhase(double seconds, double period);
// Smoothstep fade in over the first `fadePortion` of a sweep and out over the last; the maximum between.
double arrowActiveOpacity(double phase, const FlowArrowCurve& curve);
// From the leading to the trailing offset on an eased half cosine.
double arrowOffset(double phase, const FlowArrowCurve& curve);
// 0.52 to 1 on a sine of the period.
double driveIconOpacity(double seconds, double period);
QColor flowArrowColor();

// ---- destination column -------------------------------------------------------------------------------------------

// The last non-empty "/"-separated piece; the path unchanged when it has none ("/" stays "/", "" stays "").
QString destinationFolderName(const QString& path);

struct BackupLinePresentation {
    bool volumeLocked = false;  // a non-blank volume UUID: the line names only the drive
    QString folderName;         // last component of the root path, shown only when not locked
    QString driveName;          // trimmed display name, else the root path's last component
    QString driveText;          // what the line says of the drive: its name, and that it is a source when it is one
    // How many characters at the end of driveText say what the drive is (" · not connected"): drawn whole, the name
    // gives way before them; 0 when the line names the drive only.
    qsizetype driveStateLength = 0;
    QString helpText;            // tooltip and accessibility text
    bool driveIsSource = false;  // a row reads from the drive: it takes no backup
    bool driveGone = false;      // the drive is not mounted: nothing is backed up to it until it is back
};
// `driveIsSource`: a row reads from the backup's drive, so no backup is made to it; `driveGone`: the drive is not
// mounted. The line says so at once, rather than the start alone finding it out.
BackupLinePresentation backupLinePresentation(const BackupDestination& backup, bool driveIsSource = false,
                                              bool driveGone = false, Language language = interfaceLanguage());

// ---- badge and info popover ---------------------------------------------------------------------------------------

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a64(const QByteArray& bytes);
// FNV-1a 64 of the key's UTF-8 bytes (untrimmed, case kept) modulo 6.
int stablePaletteIndex(const QString& key);
// A single letter A-Z or digit 0-9 (after trimming and upper-casing) picks its colour; anything else takes the
// identity key's stable index.
int identityPaletteIndex(const QString& text, const QString& identityKey);
QColor identityBadgeColor(int index);
// "checkmark.shield.fill" for a verification row, "folder.fill" for a folder source, else none (the letter shows).
std::optional<QString> badgeSymbol(const CardRow& row);

// The popover's label and value pairs with their fallbacks. Labels and the engine's words (role, identity method,
// classification reason) are in the user's words; names, paths and identifiers are shown as they are.
std::vector<std::pair<QString, QString>> slotInfoRows(const CardRow& row, Language language = interfaceLanguage());

// The number of lines `text` takes in `font` at `width`, wrapped at word boundaries and, for a word longer than a
// line (a path), anywhere. Counting stops one past `limit`.
int wrappedLineCount(const QString& text, const QFont& font, double width, int limit);
// `text` unchanged when it fits in `maxLines` lines at `width`; else as much of its start and end as fits around
// "…" (a character pair of a surrogate is never split).
QString middleTruncated(const QString& text, const QFont& font, double width, int maxLines);

// ---- row decisions ------------------------------------------------------------------------------------------------

// The Start slot is shown except on verification rows and while scanning, copying or verifying.
bool startSlotVisible(const CardRow& row);
// The button responds when the slot is shown, the row can start, and neither a start nor a refresh is running.
bool startButtonEnabled(const CardRow& row, bool isStarting, bool isRefreshing);
// The way forward the row offers in place of Start while it needs attention for a reason that has one (the run
// history set aside, its file kept); none otherwise.
std::optional<ReasonRemedy> rowRemedy(const CardRow& row);
// The remedy's button title, short enough for the Start slot ("New History"), and what it does, whole (its tooltip).
QString remedyButtonTitle(ReasonRemedy remedy, Language language = interfaceLanguage());
QString remedyButtonHelp(ReasonRemedy remedy, Language language = interfaceLanguage());
// Names may be edited while a row is detected or ready.
bool namesEditable(CardRowState state);
bool flowArrowsActive(CardRowState state);
// A folder source has two source lines, and a configured safety backup a second destination line.
bool isTallRow(const CardRow& row, bool backupConfigured);
double cardRowHeight(const CardRow& row, bool backupConfigured);
// The folder's last path component, the whole path when that is empty, "Folder source" without a path.
QString folderSourceDisplayName(const CardRow& row, Language language = interfaceLanguage());

// The rightmost button. A card ejects; a folder source is removed; a verification row is invisible while it
// verifies and, once ended (done or warning), removes its row, so finished verifications do not pile up.
enum class SourceAction { eject, removeFolderSource, removeVerification, none };
struct SourceActionPresentation {
    SourceAction action = SourceAction::none;
    bool visible = false;  // invisible keeps its place and is hidden from accessibility
    bool enabled = false;
    QString title;
    QString symbol;
};
SourceActionPresentation sourceAction(const CardRow& row, bool canEject, bool isEjecting,
                                      Language language = interfaceLanguage());

// Which row a window-wide shortcut acts on: the one row that can take it; with several, the one under the pointer
// when it can; else none.
struct ShortcutCandidate {
    std::string rowId;
    bool actionable = false;
};
std::optional<std::string> shortcutTarget(const std::vector<ShortcutCandidate>& candidates,
                                          const std::optional<std::string>& hoveredRowId);

// ---- inline name editor -------------------------------------------------------------------------------------------

// The editor's width for a text in the 14 px semibold interface font: its advance plus 6, at least 22, at most
// `maxWidth` (which wins over the minimum).
double inlineAssignmentWidth(const QString& text, double maxWidth, const QFont& font);
QFont inlineAssignmentFont();

}  // namespace quivane::app
