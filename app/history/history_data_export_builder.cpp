/*
 * Builds the two export formats of a run's report and the proposed file name. The CSV has one line
 * per report file: its path, size, hash, a derived state and destination labels, followed by the
 * run's columns, encoded once and repeated on every line. The JSON wraps the report under a
 * quivaneExport header and writes it with every object's keys sorted. The report is the engine's
 * original payload when present; otherwise it is re-encoded from its records, with the files
 * streamed one at a time. The file name uses the first usable label from an ordered list of
 * candidates, sanitised grapheme by grapheme. Trimming works directly on UTF-8 bytes with its own
 * decoder, so invalid bytes never count as white space.
 */
#include "app/history/history_data_export_builder.hpp"

#include "app/history/run_display.hpp"

#include <QChar>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <cstdio>
#include <set>
#include <unordered_map>

namespace quivane::app {

QString historyDataExportExtension(HistoryDataExportFormat format) {
    // Any format other than json gives "csv".
    return format == HistoryDataExportFormat::json ? QStringLiteral("json") : QStringLiteral("csv");
}

namespace history_export {

namespace {

// The column order must match csv(): four file fields, the destinations, then the six run columns
// in the order runColumns builds them.
constexpr std::string_view kCsvHeader =
    "relPath,size,xxh64,state,destinations,camModel,camSerial,runId,runDate,camName,cardName";

// White space and line breaks: the space separators, tab, line feed, vertical tab, form feed, carriage return,
// next line, and the line and paragraph separators.
bool isSpaceOrNewline(char32_t c) { return QChar::isSpace(c); }

// The code point starting at `at` and its length in bytes; a byte that starts no valid sequence counts as one
// code point of its own (it is never white space).
std::pair<char32_t, std::size_t> decodeForward(std::string_view text, std::size_t at) {
    // The lead byte alone decides the length: 0xF0 and above is 4, 0xE0 and above is 3, 0xC0 and
    // above is 2. For "é" (C3 A9), c starts as 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return {byte, 1};
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // A lone continuation byte, or a sequence cut off by the end of the text, becomes U+FFFD of
    // length 1, which is not white space.
    if (length == 1 || at + length > text.size()) return {0xFFFD, 1};
    char32_t c = byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

// The start of the code point that ends just before `end`.
std::size_t previousStart(std::string_view text, std::size_t end) {
    // This walks back over at most three continuation bytes, so no candidate start is more than
    // four bytes before `end`.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    // A stray continuation byte or a sequence that does not reach `end` stands alone.
    if (decodeForward(text, start).second != end - start) return end - 1;
    return start;
}

std::string_view trimmedView(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto [c, length] = decodeForward(text, begin);
        if (!isSpaceOrNewline(c)) break;
        begin += length;
    }
    std::size_t end = text.size();
    // The loop stops at `begin`, so text that is all white space gives an empty view.
    while (end > begin) {
        const std::size_t start = previousStart(text, end);
        if (!isSpaceOrNewline(decodeForward(text, start).first)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Path separators, wildcard and quoting characters, the line separators, and every control (Cc) or
// format (Cf) character make a grapheme forbidden.
bool isForbiddenInFilename(char32_t c) {
    switch (c) {
        case U'/':
        case U':':
        case U'\\':
        case U'?':
        case U'%':
        case U'*':
        case U'|':
        case U'"':
        case U'<':
        case U'>':
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            break;
    }
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Dots and underscores are also trimmed, so an underscore that replaced a forbidden character at
// either edge disappears too.
bool trimsFromFilename(char32_t c) { return c == U'.' || c == U'_' || isSpaceOrNewline(c); }

QString dateText(const QDate& date) {
    // The year is zero-padded to four digits and the month and day to two, independent of locale.
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

// Used to compare hashes, so "ABCD" equals "abcd". The fast path folds only A–Z; any non-ASCII
// byte in either text sends both to Qt's case-insensitive comparison.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    const auto ascii = [](const std::string& s) {
        return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(a) && ascii(b)) {
        return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
                   return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
               });
    }
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

void appendField(std::string& out, std::string_view value) {
    // A field containing a comma, quote, LF or CR is quoted with inner quotes doubled: a"b,c
    // becomes "a""b,c". Any other field is copied as it is.
    if (value.find_first_of(",\"\n\r") == std::string_view::npos) {
        out += value;
        return;
    }
    out += '"';
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string nameColumn(const std::optional<std::string>& display, const std::string& rowName,
                       const std::string& rowId) {
    // The order is the non-blank display name, then the non-blank row name, both trimmed, then the
    // row id exactly as stored.
    if (display && !isBlank(*display)) return trimmed(*display);
    if (!isBlank(rowName)) return trimmed(rowName);
    return rowId;
}

// A pretty-printed JSON writer that sorts the keys of every object as it goes (no sorted copy of a large report is
// made): two spaces of indent, `"key": value`, "/" and non-ASCII written as they are, control characters escaped as
// the JSON library does. A text that is no valid UTF-8 throws, as the library's strict serialiser does.
class SortedJsonWriter {
public:
    explicit SortedJsonWriter(QByteArray& out) : out_(out) {}

    // Writes `files` in place of the value at `placeholder`, one file encoded at a time, so a report of many files
    // is never held as one document.
    void streamFilesAt(const Json* placeholder, const std::vector<ReportFile>* files) {
        placeholder_ = placeholder;
        files_ = files;
    }

    void value(const Json& v, int depth) {
        if (&v == placeholder_ && files_ != nullptr) {
            // Each file is converted with toJson only when it is reached, and the result is
            // written like any other value.
            if (files_->empty()) {
                out_ += "[]";
                return;
            }
            out_ += "[\n";
            for (std::size_t i = 0; i < files_->size(); ++i) {
                indent(depth + 1);
                value((*files_)[i].toJson(), depth + 1);
                out_ += i + 1 < files_->size() ? ",\n" : "\n";
            }
            indent(depth);
            out_ += ']';
            return;
        }
        switch (v.type()) {
            case Json::value_t::object: {
                if (v.empty()) {
                    out_ += "{}";
                    return;
                }
                // Key pointers, not copies, are sorted. std::string comparison is bytewise, which
                // for UTF-8 gives code-point order.
                std::vector<std::pair<const std::string*, const Json*>> members;
                members.reserve(v.size());
                for (auto it = v.begin(); it != v.end(); ++it)
                    members.emplace_back(&it.key(), &it.value());
                std::ranges::sort(members, [](const auto& a, const auto& b) { return *a.first < *b.first; });
                out_ += "{\n";
                for (std::size_t i = 0; i < members.size(); ++i) {
                    indent(depth + 1);
                    text(*members[i].first);
                    out_ += ": ";
                    value(*members[i].second, depth + 1);
                    // Only the last member has no comma; closing braces sit at the parent's
                    // indent.
                    out_ += i + 1 < members.size() ? ",\n" : "\n";
                }
                indent(depth);
                out_ += '}';
                return;
            }
            case Json::value_t::array: {
                if (v.empty()) {
                    out_ += "[]";
                    return;
                }
                out_ += "[\n";
                for (std::size_t i = 0; i < v.size(); ++i) {
                    indent(depth + 1);
                    value(v[i], depth + 1);
                    out_ += i + 1 < v.size() ? ",\n" : "\n";
                }
                indent(depth);
                out_ += ']';
                return;
            }
            case Json::value_t::string:
                text(v.get_ref<const std::string&>());
                return;
            case Json::value_t::boolean:
                out_ += v.get<bool>() ? "true" : "false";
                return;
            case Json::value_t::number_integer:
                number(v.get<std::int64_t>());
                return;
            case Json::value_t::number_unsigned:
                number(v.get<std::uint64_t>());
                return;
            case Json::value_t::number_float: {
                // Floats use the library's own formatting rather than to_chars, so they match what
                // the library would print.
                const std::string shortest = v.dump();  // the library's shortest form
                out_.append(shortest.data(), qsizetype(shortest.size()));
            }
                return;
            case Json::value_t::null:
            // Binary and discarded values have no JSON text of their own and are written as null.
            case Json::value_t::binary:
            case Json::value_t::discarded:
                out_ += "null";
                return;
        }
    }

private:
    void indent(int depth) { out_.append(qsizetype(depth) * 2, ' '); }

    template <class T>
    void number(T n) {
        // Twenty characters are enough for any int64 (with its sign) or uint64, so 24 bytes never
        // truncates.
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
        out_.append(buffer, qsizetype(end - buffer));
    }

    void text(const std::string& s) {
        // Validation comes first, so a throw leaves this string unwritten, not half-quoted.
        if (!validUtf8(s)) {
            throw std::invalid_argument("A text of the report is not valid UTF-8.");
        }
        out_ += '"';
        std::size_t plain = 0;  // the start of the run of bytes copied as they are
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto byte = static_cast<unsigned char>(s[i]);
            // Bytes at or above 0x20 other than quote and backslash are not copied one by one;
            // each run is copied in a single append when an escape or the end is reached.
            if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
            out_.append(s.data() + plain, qsizetype(i - plain));
            plain = i + 1;
            switch (byte) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default: {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out_ += escaped;
                }
            }
        }
        out_.append(s.data() + plain, qsizetype(s.size() - plain));
        out_ += '"';
    }

    static bool validUtf8(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            const auto b = static_cast<unsigned char>(s[i]);
            if (b < 0x80) {
                ++i;
                continue;
            }
            std::size_t length = 0;
            char32_t c = 0;
            // Leads C0 and C1 could only start overlong two-byte forms, and leads from F5 up
            // exceed U+10FFFF, so both are rejected here.
            if (b >= 0xC2 && b <= 0xDF)
                length = 2, c = b & 0x1F;
            else if (b >= 0xE0 && b <= 0xEF)
                length = 3, c = b & 0x0F;
            else if (b >= 0xF0 && b <= 0xF4)
                length = 4, c = b & 0x07;
            else
                return false;
            if (i + length > s.size()) return false;
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(s[i + k]);
                if ((next & 0xC0) != 0x80) return false;
                c = (c << 6) | (next & 0x3F);
            }
            // This rejects overlong three- and four-byte forms, UTF-16 surrogates, and values
            // above U+10FFFF.
            if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
                return false;
            }
            i += length;
        }
        return true;
    }

    QByteArray& out_;
    const Json* placeholder_ = nullptr;
    const std::vector<ReportFile>* files_ = nullptr;
};

// The words a file's issue is named by in an export. The export's header, states and reason codes are the same
// whatever language the window speaks, so that a file exported anywhere reads alike to a person and to a tool: its
// words are English too.
std::string exportIssueWords(const FileIntegrityIssue& issue) {
    // English is always used here, whatever the window's language.
    return fileIssueWords(issue, Language::English).toStdString();
}

// Each issue's object in the report gains "reasonText", its reason in words; a member the report already has is kept.
void addIssueWords(Json& report) {
    // If any step of run.integrityIssues is missing or of the wrong type, the report is left
    // unchanged.
    if (!report.is_object()) return;
    const auto run = report.find("run");
    if (run == report.end() || !run->is_object()) return;
    const auto issues = run->find("integrityIssues");
    if (issues == run->end() || !issues->is_array()) return;
    for (Json& element : *issues) {
        if (!element.is_object() || element.contains("reasonText")) continue;
        FileIntegrityIssue issue;
        // A missing or non-string reason leaves the field default-constructed, and words are still
        // produced from that.
        if (const auto reason = element.find("reason"); reason != element.end() && reason->is_string())
            issue.reason = reason->get<std::string>();
        if (const auto refused = element.find("refusedCharacter"); refused != element.end() && refused->is_string())
            issue.refusedCharacter = refused->get<std::string>();
        element["reasonText"] = exportIssueWords(issue);
    }
}

QString utcTimestamp(const QDateTime& instant) {
    // The result is UTC with millisecond precision in the form yyyy-MM-ddTHH:mm:ss.zzzZ, whatever
    // the input's zone.
    const QDateTime utc = instant.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    return dateText(date) +
           QString::asprintf("T%02d:%02d:%02d.%03dZ", time.hour(), time.minute(), time.second(), time.msec());
}

}  // namespace

// Both helpers use the same UTF-8 trim, so "blank" means exactly "trims to nothing".
bool isBlank(std::string_view text) { return trimmedView(text).empty(); }

std::string trimmed(std::string_view text) { return std::string(trimmedView(text)); }

// The text is judged one grapheme cluster at a time, so a combining mark is kept or replaced
// together with its base. A run of forbidden clusters becomes a single underscore: "a/:b" gives
// "a_b".
QString sanitizedFilenameComponent(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool inForbiddenRun = false;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = graphemes.toNextBoundary();
        // If the finder returns -1 or makes no progress, the rest of the text is taken as one
        // cluster, so the loop always ends.
        if (end <= start) end = text.size();
        const QStringView character = QStringView(text).mid(start, end - start);
        bool forbidden = false;
        for (const char32_t scalar : character.toUcs4())
            forbidden = forbidden || isForbiddenInFilename(scalar);
        if (forbidden) {
            if (!inForbiddenRun) out += u'_';
        } else {
            out += character;
        }
        inForbiddenRun = forbidden;
        start = end;
    }

    // Trimming is done on code points so a surrogate pair is never split. For example, "_.Cam._"
    // becomes "Cam".
    const QList<uint> scalars = out.toUcs4();
    qsizetype begin = 0;
    qsizetype finish = scalars.size();
    while (begin < finish && trimsFromFilename(scalars[begin]))
        ++begin;
    while (finish > begin && trimsFromFilename(scalars[finish - 1]))
        --finish;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()) + begin, finish - begin);
}

// A candidate is skipped when it is absent, blank, or empty after sanitising. For example, "///"
// becomes "_", which trims to nothing, so the next candidate is tried.
QString filenameLabel(const std::vector<std::optional<std::string>>& candidates, const QString& fallback) {
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        const std::string_view text = trimmedView(*candidate);
        if (text.empty()) continue;
        QString label = sanitizedFilenameComponent(QString::fromUtf8(text.data(), qsizetype(text.size())));
        if (!label.isEmpty()) return label;
    }
    return fallback;
}

QString localISO8601DateTime(std::int64_t unixSeconds, const QTimeZone& timeZone) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(unixSeconds, timeZone);
    const QTime time = local.time();
    QString text =
        dateText(local.date()) + QString::asprintf("T%02d:%02d:%02d", time.hour(), time.minute(), time.second());
    const int offset = local.offsetFromUtc();
    if (offset == 0) return text + u'Z';
    const int magnitude = offset < 0 ? -offset : offset;
    // The offset is written as ±hh:mm, with :ss added only when seconds remain. 19800 gives
    // "+05:30" and -12600 gives "-03:30"; an offset of zero gave "Z" instead.
    text += QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    if (magnitude % 60 != 0) text += QString::asprintf(":%02d", magnitude % 60);
    return text;
}

QString defaultFilename(const IngestRunRow& row, const ReportData& report, HistoryDataExportFormat format,
                        const QTimeZone& timeZone) {
    const ReportRun& run = report.run;
    // For the camera label, each candidate is tried in turn: the run's display name, the row's
    // name, the row's id, then the run id, and finally "Run". The card label works the same way
    // with its own fields and "Data".
    const QString camera = filenameLabel({run.camDisplay, row.camName, row.camId, run.id}, QStringLiteral("Run"));
    const QString card =
        filenameLabel({run.cardDisplay, row.cardSubfolder, row.cardId, run.id}, QStringLiteral("Data"));
    // The day is the run's start date in the given zone, so a run started near midnight can get a
    // different day in another zone.
    const QString day = dateText(QDateTime::fromSecsSinceEpoch(run.startedAt, timeZone).date());
    return QStringLiteral("Quivane_%1_%2_%3.%4").arg(camera, card, day, historyDataExportExtension(format));
}

std::string fileState(const ReportFile& file, const std::optional<std::string>& issueReason) {
    std::string state;
    // The state is "verified" only when every destination is verified with a matching hash. If any
    // verified destination has a different hash, it is "mismatch". Otherwise the distinct statuses
    // are sorted and joined with "/": one verified and one pending destination give
    // "pending/verified".
    if (file.destinations.empty()) {
        state = "no_destinations";
    } else if (std::ranges::all_of(file.destinations, [&](const ReportFileDestination& d) {
                   return d.status == "verified" && equalIgnoringCase(d.xxh64, file.xxh64);
               })) {
        state = "verified";
    } else if (std::ranges::any_of(file.destinations, [&](const ReportFileDestination& d) {
                   return d.status == "verified" && !equalIgnoringCase(d.xxh64, file.xxh64);
               })) {
        state = "mismatch";
    } else {
        // Byte order of UTF-8 is code point order.
        std::set<std::string> statuses;
        for (const ReportFileDestination& d : file.destinations)
            statuses.insert(d.status);
        for (const std::string& status : statuses) {
            if (!state.empty()) state += '/';
            state += status;
        }
    }
    // An integrity issue's reason is appended in brackets, for example "verified [reason]".
    if (issueReason) state += " [" + *issueReason + "]";
    return state;
}

std::string csv(const ReportData& report, const IngestRunRow& row, const QTimeZone& timeZone) {
    const ReportRun& run = report.run;
    std::unordered_map<std::string, const FileIntegrityIssue*> issues;
    for (const FileIntegrityIssue& issue : run.integrityIssues)
        issues[issue.path] = &issue;

    std::unordered_map<std::string, std::string> labels;
    for (const ReportDestinationSummary& summary : report.destinations) {
        if (!summary.rootPath || isBlank(*summary.rootPath)) continue;
        std::string root = trimmed(*summary.rootPath);
        // Labels are keyed by trimmed root. A non-blank volume name is used, else the root itself;
        // a later summary for the same root overwrites an earlier one.
        labels[root] = summary.volumeName && !isBlank(*summary.volumeName) ? trimmed(*summary.volumeName) : root;
    }

    // The run's columns, the same on every line, quoted once.
    std::string runColumns;
    for (const std::string& value : {run.cameraModel.value_or(std::string()), run.cameraSerial.value_or(std::string()),
                                     run.id, localISO8601DateTime(run.startedAt, timeZone).toStdString(),
                                     nameColumn(run.camDisplay, row.camName, row.camId),
                                     nameColumn(run.cardDisplay, row.cardSubfolder, row.cardId)}) {
        runColumns += ',';
        appendField(runColumns, value);
    }

    std::string out;
    // This is only a size estimate of 128 bytes per file beyond the run columns; a longer line
    // just grows the string.
    out.reserve(kCsvHeader.size() + 1 + report.files.size() * (runColumns.size() + 128));
    out += kCsvHeader;
    out += '\n';
    std::string destinations;
    for (const ReportFile& file : report.files) {
        appendField(out, file.relPath);
        out += ',';
        out += std::to_string(file.size);
        out += ',';
        appendField(out, file.xxh64);
        out += ',';
        const auto issue = issues.find(file.relPath);
        appendField(out, fileState(file, issue == issues.end() ? std::nullopt
                                                               : std::optional<std::string>(issue->second->reason)));
        out += ',';
        destinations.clear();
        // Destinations with a missing or blank root are skipped. The rest are joined with ';' in
        // the file's destination order, and a root without a summary shows as its trimmed path.
        for (const ReportFileDestination& destination : file.destinations) {
            if (!destination.rootPath) continue;
            const std::string_view root = trimmedView(*destination.rootPath);
            if (root.empty()) continue;
            if (!destinations.empty()) destinations += ';';
            const auto label = labels.find(std::string(root));
            destinations += label == labels.end() ? std::string(root) : label->second;
        }
        appendField(out, destinations);
        out += runColumns;
        out += '\n';
    }
    return out;
}

QString applicationVersion(const QString& version) {
    // A blank or whitespace-only version becomes "Unknown".
    const QString text = version.trimmed();
    return text.isEmpty() ? QStringLiteral("Unknown") : text;
}

std::expected<QByteArray, QString> json(const ReportData& report, const QDateTime& exportedAt,
                                        const QString& appVersion) {
    try {
        // Without the engine's bytes the report is encoded from its own records: all but the files at once, the files
        // one by one while writing.
        ReportData withoutFiles;
        // When the engine's bytes exist, the whole report, files included, comes from them and
        // nothing is streamed.
        if (!report.originalPayload) {
            withoutFiles.run = report.run;
            withoutFiles.destinations = report.destinations;
            withoutFiles.sidecarCodec = report.sidecarCodec;
            // What later checks found of the run's copies: a copy the files list counts failed says why here.
            withoutFiles.copyNotes = report.copyNotes;
        }
        Json parsed = report.originalPayload ? parseJsonDocument(*report.originalPayload) : withoutFiles.toJson();
        // A payload that parses to anything other than an object, such as an array, is refused
        // with the fixed invalid-payload text.
        if (!parsed.is_object()) return std::unexpected(QString::fromUtf8(kInvalidReportPayloadText));
        Json document = Json::object();
        document["quivaneExport"] = {
            {"formatVersion", 1},
            {"exportedAt", utcTimestamp(exportedAt).toStdString()},
            {"app", (QStringLiteral("Quivane ") + applicationVersion(appVersion)).toStdString()},
        };
        addIssueWords(parsed);
        document["report"] = std::move(parsed);
        QByteArray text;
        // This is only a capacity estimate of about 700 bytes per file plus room for the rest of
        // the document.
        text.reserve(qsizetype(report.files.size()) * 700 + 4096);
        SortedJsonWriter writer(text);
        // For a non-const object, operator[] inserts a null "files" member when toJson produced
        // none, so the streamed list always has a node to take the place of. No later change to
        // the document moves that node before writing.
        if (!report.originalPayload) writer.streamFilesAt(&document["report"]["files"], &report.files);
        writer.value(document, 0);
        text += '\n';
        return text;
    } catch (const JsonDecodeError& error) {
        return std::unexpected(QString::fromUtf8(error.what()));
    } catch (const std::invalid_argument& error) {
        return std::unexpected(QString::fromUtf8(error.what()));
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(QString::fromUtf8(error.what()));
    }
}

}  // namespace history_export

}  // namespace quivane::app
