/*
 * Turns an engine reason word, or an error of the bridge client, into localized words for the
 * user: a title, optional advice, the engine's own message as details, and a remedy the caller may
 * offer. A constant table maps each known reason to the keys of its title and advice. findReason
 * searches it, and reasonWords falls back to the engine_error entry for a word the table lacks.
 * ReasonWords then joins its parts into one line or a tooltip. The catalog_full advice alone is a
 * format, filled with the name of the drive holding the run history.
 */
#include "app/bridge_client/reason_words.hpp"

#include "app/platform/application_folders.hpp"

#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>

namespace quivane::app {

namespace {

// Every reason and its words. The file issues and warnings of a run first (each stored with the runs that met it),
// then what a refusal or a failure of the engine ends with. Titles and advice are keys of the text tables.
constexpr WarningReasonTitle kReasons[] = {
    {"source_read_error", "Card read error"},
    {"source_disconnected", "Card removed during copy"},
    {"dest_write_error", "Destination write error"},
    {"dest_read_error", "Destination read error"},
    {"dest_disconnected", "Destination drive disconnected", "Connect the drive and try again"},
    {"missing_destination_file", "Copy missing at destination"},
    {"dest_full", "Destination full"},
    {"checksum_mismatch", "Checksum mismatch"},
    {"primary_copy_damaged", "Copy on the drive damaged \u2014 insert the card to copy it again"},
    {"permission_denied", "Permission denied"},
    {"path_too_long", "Path too long"},
    {"name_collision_resolved", "Name collision resolved"},
    {"dest_missing_recopied", "Copy missing or damaged \u2014 copied again"},
    {"integrity_suspect", "File integrity suspect"},
    {"marker_write_skipped", "Card marker write skipped"},
    {"mhl_write_skipped", "Hash list missing - the card's next start writes it"},
    {"mhl_zero_byte_omitted", "Zero-byte files omitted from classic MHL"},
    {"skipped_filtered", "Left out by the filter"},
    {"skipped_already_copied", "Already copied"},
    {"cancelled_by_user", "Cancelled"},
    {"name_escaped", "Name written in escaped form"},
    {"skipped_hidden", "Hidden files not copied"},
    {"run_interrupted", "Application ended during the run"},
    {"read_back_through_cache", "Copies read back through the drive's cache"},
    {"name_not_allowed", "Name the drive does not allow"},
    {"read_back_retried", "Read back differed, written again"},
    {"skipped_card_history", "The card's own ASC MHL history not copied"},
    {"backup_on_destination_drive", "Backup on the destination's drive"},
    {"dest_read_only", "Drive read-only"},
    {"folder_in_use", "Folder in use by another run", "Start this card again once that run has ended"},
    {"history_file_set_aside", "Unreadable file in the ASC MHL history set aside"},
    {"camera_facts_unread", "Camera not identified"},
    {"left_out_of_hash_lists", "Files left out of the hash lists"},
    // What a refusal or a failure of the engine ends with.
    {"engine_error", "Run stopped by an error", "Try again"},
    {"card_in_use", "Card already being offloaded to this destination",
     "Start this card again once that run has ended"},
    {"catalog_unreadable", "Run history file cannot be read", "Set it aside to begin a new history; it is kept",
     ReasonRemedy::setAsideHistory},
    {"catalog_full", "Run history drive full", "Free space on %1$@, then try again"},
    {"destination_not_found", "Destination not found — reconnect the drive and try again"},
    {"dest_other_drive", "Another drive is at the run's folder", "Connect the drive this run was copied to"},
    {"run_not_found", "Run not in the history", "Open the history again and choose the run"},
    {"duplicate_session", "Already running"},
    {"invalid_filter", "Filter cannot be used", "Check the filter in Settings"},
    {"invalid_date_preset", "Date folder format cannot be used", "Check the date folders in Settings"},
    {"invalid_date_format", "Date folder format cannot be used", "Check the date folders in Settings"},
    {"invalid_source_volume", "Source cannot be used", "Insert the card again"},
    {"invalid_destination_volumes", "Destination drives cannot be used", "Choose the destination again"},
    {"home_not_found", "No home folder for the run history", "Restart Quivane"},
    {"null_context", "Engine not started", "Restart Quivane"},
    {"invalid_json", "Request not understood by the engine", "Restart Quivane"},
    {"serialization_error", "Engine answer could not be written", "Restart Quivane"},
    {"lock_poisoned", "Engine stopped working", "Restart Quivane"},
    {"thread_spawn_failed", "Engine could not begin the work", "Try again"},
    {"thread_join_failed", "Engine stopped working", "Restart Quivane"},
};

// Converts with an explicit length, since a string_view need not end in a NUL.
QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Gives the whole table in its order: each reason with its title key and advice key.
std::span<const WarningReasonTitle> warningReasonLocalizationKeys() { return kReasons; }

const WarningReasonTitle* findReason(std::string_view reason) {
    // A linear search comparing the reason member. The first entry with the word wins, and a word
    // not in the table gives nullptr.
    const auto it = std::ranges::find(kReasons, reason, &WarningReasonTitle::reason);
    return it == std::end(kReasons) ? nullptr : &*it;
}

QString ReasonWords::line(Language language) const {
    // Without advice the line is the title alone. With advice, title and advice fill the localized
    // "%1$@: %2$@" format.
    if (advice.isEmpty()) return title;
    return localizedFormat("%1$@: %2$@", {title, advice}, language);
}

QString ReasonWords::tooltip(Language language) const {
    const QString said = line(language);
    // Details are added on a second line only when, trimmed, they are not empty and differ from
    // the line, so a message that repeats the title and advice is not shown twice.
    const QString more = details.trimmed();
    return more.isEmpty() || more == said ? said : said + u'\n' + more;
}

QString runHistoryDriveName() {
    // The run history's folder, or the nearest one above it that is there.
    QString folder = QFileInfo(platform::engineCatalogFile()).absolutePath();
    // Walks up from the history's folder until a folder exists, so a drive can be named even when
    // the history's folder is not there yet. At the root, absolutePath gives the same path back
    // and the loop stops.
    while (!QFileInfo::exists(folder)) {
        const QString above = QFileInfo(folder).absolutePath();
        if (above == folder) break;
        folder = above;
    }
    const QStorageInfo drive(folder);
    // Falls back to the folder path when no volume is found, and to the root path when the volume
    // has no name.
    if (!drive.isValid()) return folder;
    const QString name = drive.name().trimmed();
    return name.isEmpty() ? drive.rootPath() : name;
}

ReasonWords reasonWords(std::string_view reason, std::string_view message, Language language) {
    const WarningReasonTitle* found = findReason(reason);
    // An unknown reason takes engine_error's title and advice, while the details below keep the
    // engine's own message. For example, a word not listed gives "Run stopped by an error", "Try
    // again" and that message.
    if (found == nullptr) found = findReason("engine_error");
    ReasonWords words;
    words.title = localizedText(found->title, language);
    if (!found->advice.empty()) {
        // Only catalog_full's advice has a placeholder, filled with the history drive's name;
        // every other advice is a plain key.
        words.advice = found->reason == "catalog_full"
                           ? localizedFormat(found->advice, {runHistoryDriveName()}, language)
                           : localizedText(found->advice, language);
    }
    words.details = fromView(message);
    words.remedy = found->remedy;
    return words;
}

ReasonWords reasonWords(const BridgeClientError& error, Language language) {
    switch (error.kind()) {
        case BridgeClientError::Kind::bridgeFailure:
            // The bridge's error code is read as a reason word, so codes like card_in_use share
            // the table with run issues.
            return reasonWords(error.code(), error.message(), language);
        case BridgeClientError::Kind::invalidPayload:
            // The application's own words (a model's "Bridge is not ready"), or what the answer it could not read
            // was: said as they are.
            return ReasonWords{QString::fromStdString(error.message()), {}, {}, ReasonRemedy::none};
        // Breaks out to the words below: the not-started title and the restart advice, with the
        // error's description as details.
        case BridgeClientError::Kind::contextCreateFailed:
            break;
    }
    return ReasonWords{localizedText("Engine not started", language), localizedText("Restart Quivane", language),
                       QString::fromStdString(error.description()), ReasonRemedy::none};
}

// Title and advice in one line, without the details.
QString failureLine(const BridgeClientError& error, Language language) { return reasonWords(error, language).line(); }

}  // namespace quivane::app
