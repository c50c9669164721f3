// The warnings of a run as the history panel and the PDF report show them: grouped by reason code, each group under
// a readable title, with a "+N more" line counting the details a view leaves out.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge_client/report_data.hpp"
#include "app/base/localization.hpp"
#include "app/bridge_client/reason_words.hpp"

namespace quivane::app {

// The details of a reason a receipt shows; the others are counted ("+N more").
inline constexpr std::size_t kReceiptWarningDetailsShown = 5;

// The details of one reason code, in the order they came.
struct ReportWarningGroup {
    std::string reason;
    std::vector<ReportWarningDetail> details;  // all of them, or a receipt's first few
    std::int64_t count = 0;                    // how many details the reason has in all
    const std::string& id() const { return reason; }
    bool operator==(const ReportWarningGroup&) const = default;
};

// One group per reason code (compared exactly: case-sensitive, untrimmed), in the order each reason first appears;
// no details give no groups.
std::vector<ReportWarningGroup> groupedReportWarnings(const std::vector<ReportWarningDetail>& details);

// The title of a reason code in the language (the interface language when none is given). Every reason the engine
// writes has one; a code this application does not know (an empty one, one of a newer engine) is shown as it is,
// untranslated.
QString localizedWarningReason(std::string_view reason);
QString localizedWarningReason(std::string_view reason, Language language);

// The drive a warning concerns, when it concerns one: a run's own drive trouble fails its files (they are its
// integrity issues), so a drive's warning that names a file or a drive is the safety backup's; one that names
// nothing is the warning that stopped the run on its destination.
enum class WarningDrive { none, destination, backup };
WarningDrive warningDrive(const ReportWarningDetail& detail);

// The title of a drive's reason (full, gone, failing writes, a name it refuses) naming the drive's role ("Backup drive
// full", "Destination drive disconnected"); nothing for a reason that concerns no drive, or for no drive.
std::optional<QString> driveReasonTitle(std::string_view reason, WarningDrive drive, Language language);
std::optional<QString> driveReasonTitle(std::string_view reason, WarningDrive drive);

// The title of a group of warnings, naming the drive's role when every warning of the group is one drive's
// ("Backup drive full", "Destination drive disconnected"); else the reason's title.
QString warningGroupTitle(const ReportWarningGroup& group, Language language);
QString warningGroupTitle(const ReportWarningGroup& group);

// A warning's detail line in `language`, in this application's words in every language, the engine's message
// never (it goes behind, as a tooltip): a full drive's figures ("50.7 MB needed, 13.1 MB free"), the file a warning
// names (its group's title says what happened to it and on which drive), the drive folder a drive warning names, or
// for the warning that stopped a run the files it left not copied; empty when the title says all there is.
QString localizedWarningDetail(const ReportWarningDetail& detail, Language language);
QString localizedWarningDetail(const ReportWarningDetail& detail);

// A full drive's figures in words: "52.4 MB needed with the 2 % kept free, 53.4 MB free" for a run refused before it
// copied, "50.7 MB needed, 13.1 MB free", or "50.7 MB needed" when the free bytes are not known.
QString driveRoomText(const DriveRoom& room, Language language);
QString driveRoomText(const DriveRoom& room);

// "+N more" in the language (the interface language when none is given); a negative count shows as 0.

QString localizedWarningMoreCount(std::int64_t count);
QString localizedWarningMoreCount(std::int64_t count, Language language);

}  // namespace quivane::app
