#include "core/catalog/receipt.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <istream>
#include <map>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/catalog/columns.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/report.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/result.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// The warnings are only looked at here (typeof reads no more than the value's type, where IS NOT NULL would load
// all of it); a receipt that shows them reads them afterwards, a chunk at a time.
constexpr std::string_view kRunSql =
    "SELECT card_id, files_copied, files_skipped, files_filtered, files_failed, warnings, bytes_copied, status, "
    "integrity_issues_json, destination_volumes_json, rowid, typeof(warnings_json) <> 'null', kind "
    "FROM ingest_runs "
    "WHERE project_id = ?1 "
    "AND id = ?2";

constexpr std::string_view kDestinationsSql =
    "SELECT id, display_name, tier, root_path "
    "FROM destinations "
    "WHERE project_id = ?1 "
    "AND enabled = 1 "
    "AND root_path IS NOT NULL "
    "ORDER BY tier, priority, created_at";

// The run's own record of its files (core/catalog/run_records.hpp), read through its key: a copy a later
// verification found damaged or missing, and that nothing has proven or replaced since, is not counted verified.
const std::string& counts_sql() {
    static const std::string sql =
        "SELECT COUNT(*) AS total, "
        "COALESCE(SUM(CASE WHEN own.status = 'verified' AND NOT " +
        recorded_copy_damaged_sql("own") +
        " THEN 1 ELSE 0 END), 0) AS verified "
        "FROM run_file_states own "
        "WHERE own.run_id = ?3 "
        "AND own.project_id = ?1 "
        "AND own.destination_id = ?2";
    return sql;
}

// The files the card's runs brought onto their primary, each file once, up to and including the run (by the order
// runs were recorded): those they copied and those they found there whole and adopted (a copy an interrupted run
// left unrecorded), with a proven copy. A copy made again (a damaged one replaced, a missing one put back) is the
// same file of the card.
constexpr std::string_view kCardFilesCopiedSql =
    "SELECT COUNT(DISTINCT rfs.file_id) "
    "FROM ingest_runs r "
    "JOIN run_file_states rfs ON rfs.run_id = r.id "
    "WHERE r.project_id = ?1 "
    "AND r.card_id = ?2 "
    "AND r.rowid <= ?3 "
    "AND (rfs.action = 'copied' OR (rfs.action = 'skipped' AND rfs.status = 'verified' "
    "AND EXISTS (SELECT 1 FROM files f WHERE f.id = rfs.file_id AND f.run_id = r.id)))";

// The project's destination volume snapshots, newest run first.
constexpr std::string_view kProjectSnapshotsSql =
    "SELECT destination_volumes_json "
    "FROM ingest_runs "
    "WHERE project_id = ?1 "
    "AND destination_volumes_json IS NOT NULL "
    "ORDER BY started_at DESC, rowid DESC";

// The volume name a snapshot gives the root, when it gives one.
std::optional<std::string> snapshot_volume_name(const std::vector<ReportDestinationVolumeSnapshot>& snapshots,
                                                const std::string& root) {
    auto name = report_snapshot_match(snapshots, root).first;
    if (!name || trim_unicode_white_space(*name).empty()) return std::nullopt;
    return name;
}

// Destinations are named by their volumes: the name this run recorded for the root; else the newest name another run
// of the project recorded for it (a drive this run did not use, a run recorded before names were); else the stored
// name, except the placeholder of a primary destination, which gives way to the root's last folder name.
Status name_receipt_destinations(sqlite::Connection& connection, const fs::path& catalog_path,
                                 std::string_view project_id,
                                 const std::vector<ReportDestinationVolumeSnapshot>& own_snapshots,
                                 std::vector<RunReceiptDestination>& destinations) {
    std::vector<RunReceiptDestination*> unnamed;
    for (RunReceiptDestination& d : destinations) {
        if (auto name = snapshot_volume_name(own_snapshots, d.root_path)) {
            d.display_name = std::move(*name);
        } else {
            unnamed.push_back(&d);
        }
    }
    if (!unnamed.empty()) {
        auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
        auto stmt = connection.prepare(kProjectSnapshotsSql);
        if (!stmt) return fail(stmt.error());
        if (auto b = stmt->bind({project_id}); !b) return fail(b.error());
        while (!unnamed.empty()) {
            auto has_row = stmt->step();
            if (!has_row) return fail(has_row.error());
            if (!*has_row) break;
            const auto snapshots = report_destination_snapshots_of_text(stmt->column_text(0));
            std::erase_if(unnamed, [&](RunReceiptDestination* d) {
                auto name = snapshot_volume_name(snapshots, d->root_path);
                if (name) d->display_name = std::move(*name);
                return name.has_value();
            });
        }
    }
    for (RunReceiptDestination* d : unnamed) {
        if (d->display_name != kPrimaryDestinationPlaceholderName) continue;
        if (auto folder = report_root_folder_name(d->root_path)) d->display_name = std::move(*folder);
    }
    return {};
}

// Reads a list of warning details event by event: only the current element's three texts are held at a time.
class WarningDetailsReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    WarningDetailsReader(std::size_t kept, std::vector<RunReceiptWarningGroup>& groups)
        : kept_(kept), groups_(groups) {}
    bool is_list() const { return is_list_; }
    // The count of the run's stop warning, met on the way (the first one, as the list is read).
    std::uint64_t files_not_copied() const { return files_not_copied_.value_or(0); }
    // The reason of the run's stop warning (the first one); empty without one.
    const std::string& stop_reason() const { return stop_reason_; }
    // The room the run's stop warning says its drive lacked, when it says it.
    const std::optional<DriveRoom>& stop_room() const { return stop_room_; }

    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t) override { return value(nullptr); }
    bool number_unsigned(number_unsigned_t number) override {
        if (depth_ == 2 && number_ != nullptr) {
            *number_ = number;
            number_ = nullptr;
        }
        return value(nullptr);
    }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
    bool binary(binary_t&) override { return value(nullptr); }
    bool string(string_t& text) override { return value(&text); }
    bool key(string_t& name) override {
        if (depth_ == 2) {
            field_ = field_named(name);
            number_ = name == "neededBytes"       ? &detail_.needed_bytes
                      : name == "freeBytes"       ? &detail_.free_bytes
                      : name == "keptFreePercent" ? &detail_.kept_free_percent
                                                  : nullptr;
        }
        return true;
    }
    bool start_object(std::size_t) override {
        if (depth_ == 0) return false;  // not a list: nothing to read
        if (depth_ == 1) detail_ = Fields{};
        if (depth_ == 2) clear_field();  // a field holding an object is no text
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        if (depth_ == 1 && detail_.rel_path && detail_.reason && detail_.message) add();
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) is_list_ = true;
        if (depth_ == 2) clear_field();
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        is_list_ = false;
        return false;
    }

private:
    struct Fields {
        std::optional<std::string> rel_path;
        std::optional<std::string> reason;
        std::optional<std::string> message;
        std::optional<std::uint64_t> needed_bytes;
        std::optional<std::uint64_t> free_bytes;
        std::optional<std::uint64_t> kept_free_percent;
    };
    std::optional<std::string>* field_named(const std::string& name) {
        if (name == "relPath") return &detail_.rel_path;
        if (name == "reason") return &detail_.reason;
        if (name == "message") return &detail_.message;
        return nullptr;
    }
    void clear_field() {
        if (field_ != nullptr) field_->reset();
        field_ = nullptr;
    }
    // A scalar: a text fills the field it belongs to (a later field of the same name wins), anything else empties
    // it; at the top it means there is no list.
    bool value(std::string* text) {
        if (depth_ == 0) return false;
        if (depth_ == 2 && field_ != nullptr) {
            if (text != nullptr) {
                *field_ = std::move(*text);
            } else {
                field_->reset();
            }
        }
        field_ = nullptr;
        return true;
    }
    void add() {
        const std::optional<std::uint64_t> not_copied =
            detail_.rel_path->empty() ? files_not_copied_in_stop_message(*detail_.message) : std::nullopt;
        if (!files_not_copied_) files_not_copied_ = not_copied;
        if (stop_reason_.empty() && is_run_stop_warning(*detail_.rel_path, *detail_.reason, *detail_.message)) {
            stop_reason_ = *detail_.reason;
            if (detail_.needed_bytes) {
                stop_room_ = DriveRoom{*detail_.needed_bytes, detail_.free_bytes};
                if (detail_.kept_free_percent && *detail_.kept_free_percent <= 100) {
                    stop_room_->kept_free_percent = static_cast<std::uint32_t>(*detail_.kept_free_percent);
                }
            }
        }
        auto [at, fresh] = index_by_reason_.try_emplace(*detail_.reason, groups_.size());
        if (fresh) groups_.push_back(RunReceiptWarningGroup{*detail_.reason, 0, {}});
        RunReceiptWarningGroup& group = groups_[at->second];
        ++group.count;
        if (group.first.size() < kept_) {
            group.first.push_back(RunReceiptWarning{std::move(*detail_.rel_path), std::move(*detail_.reason),
                                                    std::move(*detail_.message), not_copied, detail_.needed_bytes,
                                                    detail_.free_bytes, detail_.kept_free_percent});
        }
    }

    std::size_t kept_;
    std::vector<RunReceiptWarningGroup>& groups_;
    std::map<std::string, std::size_t, std::less<>> index_by_reason_;
    int depth_ = 0;
    bool is_list_ = false;
    std::optional<std::uint64_t> files_not_copied_;
    std::string stop_reason_;
    std::optional<DriveRoom> stop_room_;
    Fields detail_;
    std::optional<std::string>* field_ = nullptr;
    std::optional<std::uint64_t>* number_ = nullptr;
};

template <class Input>
StoredWarningsSummary summarize_warnings(Input&& input, std::size_t kept) {
    std::vector<RunReceiptWarningGroup> groups;
    WarningDetailsReader reader(kept, groups);
    if (!nlohmann::json::sax_parse(std::forward<Input>(input), &reader) || !reader.is_list()) return {};
    return StoredWarningsSummary{std::move(groups), reader.files_not_copied(), reader.stop_reason(),
                                 reader.stop_room()};
}

// A stored text read from its row a chunk at a time (SQLite's incremental blob reading): a warning list of many
// megabytes is parsed without ever being copied whole into memory, by SQLite or by us.
class StoredTextStream final : public std::streambuf {
public:
    explicit StoredTextStream(sqlite3_blob* blob) : blob_(blob), size_(sqlite3_blob_bytes(blob)) {}
    StoredTextStream(const StoredTextStream&) = delete;
    StoredTextStream& operator=(const StoredTextStream&) = delete;
    ~StoredTextStream() override { sqlite3_blob_close(blob_); }
    int read_error() const { return read_error_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const int length = std::min(static_cast<int>(chunk_.size()), size_ - offset_);
        if (length <= 0 || read_error_ != SQLITE_OK) return traits_type::eof();
        if (const int rc = sqlite3_blob_read(blob_, chunk_.data(), length, offset_); rc != SQLITE_OK) {
            read_error_ = rc;
            return traits_type::eof();
        }
        offset_ += length;
        setg(chunk_.data(), chunk_.data(), chunk_.data() + length);
        return traits_type::to_int_type(*gptr());
    }

private:
    sqlite3_blob* blob_;
    int size_;
    int offset_ = 0;
    int read_error_ = SQLITE_OK;
    std::array<char, 64 * 1024> chunk_{};
};

}  // namespace

namespace {

bool given_as(const std::vector<ReportDestinationVolumeSnapshot>& snapshots, std::string_view role,
              const std::string& root) {
    return std::any_of(snapshots.begin(), snapshots.end(), [&](const ReportDestinationVolumeSnapshot& s) {
        return s.role && *s.role == role && report_paths_match(s.root_path, root);
    });
}

void measure_against_card(RunReceipt& receipt, const std::vector<ReportDestinationVolumeSnapshot>& snapshots) {
    const std::uint64_t card = receipt.card_files;
    // A drive of the project the run never had: its snapshot (when it kept one) does not name it, and nothing of the
    // run is on it.
    if (!snapshots.empty()) {
        std::erase_if(receipt.destinations, [&](const RunReceiptDestination& d) {
            return d.total == 0 && !std::any_of(snapshots.begin(), snapshots.end(), [&](const auto& s) {
                       return report_paths_match(s.root_path, d.root_path);
                   });
        });
    }
    // The run's primary was to hold every file of the card it saw; a backup the run worked on or was given, every one
    // of them too. Files the run failed or never copied count against each of them.
    bool primary_seen = false;
    for (RunReceiptDestination& d : receipt.destinations) {
        if (d.tier == 0) {
            if (d.total > 0 || !primary_seen) d.total = std::max(d.total, card);
            primary_seen = true;
        } else if (d.total > 0) {
            d.total = std::max(d.total, card);
        } else if (card > 0 && given_as(snapshots, "backup", d.root_path)) {
            d.total = card;
            d.not_started = true;
        }
    }
    // A backup the project had not yet recorded as one of its destinations (the first run given it ended before its
    // backup began) is the run's all the same: named by the run's own snapshot, it holds none of the card's files.
    for (const ReportDestinationVolumeSnapshot& s : snapshots) {
        if (card == 0 || !s.role || *s.role != "backup") continue;
        const bool listed =
            std::any_of(receipt.destinations.begin(), receipt.destinations.end(),
                        [&](const RunReceiptDestination& d) { return report_paths_match(s.root_path, d.root_path); });
        if (listed) continue;
        RunReceiptDestination d;
        d.display_name = s.volume_name.value_or(s.root_path);
        d.tier = 1;
        d.root_path = s.root_path;
        d.total = card;
        d.not_started = true;
        receipt.destinations.push_back(std::move(d));
    }
    const bool all_attempted_proven = receipt.failed == 0 && receipt.files_not_copied == 0;
    for (RunReceiptDestination& d : receipt.destinations) {
        d.complete = d.total > 0 && !d.not_started && d.verified >= d.total && all_attempted_proven;
    }
    receipt.complete =
        all_attempted_proven && std::all_of(receipt.destinations.begin(), receipt.destinations.end(),
                                            [](const RunReceiptDestination& d) { return d.total == 0 || d.complete; });
}

}  // namespace

std::optional<std::vector<RunReceiptWarningGroup>> summarize_warning_details(std::string_view json, std::size_t kept) {
    return summarize_warnings(json, kept).groups;
}

sqlite::SqlResult<StoredWarningsSummary> summarize_stored_warnings(sqlite::Connection& connection, std::int64_t rowid,
                                                                   std::size_t kept) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(connection.handle(), "main", "ingest_runs", "warnings_json", rowid, 0, &blob) != SQLITE_OK) {
        SqliteError error = connection.last_error();
        sqlite3_blob_close(blob);
        return std::unexpected(std::move(error));
    }
    StoredTextStream text(blob);
    std::istream in(&text);
    auto summary = summarize_warnings(in, kept);
    if (text.read_error() != SQLITE_OK) return std::unexpected(connection.last_error());
    return summary;
}

Result<std::vector<ReconcileDestinationCatalog>> reconcile_enabled_destinations(sqlite::Connection& connection,
                                                                                const fs::path& catalog_path,
                                                                                std::string_view project_id) {
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(kDestinationsSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id}); !b) return fail(b.error());
    std::vector<ReconcileDestinationCatalog> rows;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        ReconcileDestinationCatalog row;
        auto id = sqlite::column_required_text(*stmt, 0, "id");
        if (!id) return fail(id.error());
        auto name = sqlite::column_required_text(*stmt, 1, "display_name");
        if (!name) return fail(name.error());
        const std::int64_t tier = stmt->column_int64(2);
        auto root = sqlite::column_required_text(*stmt, 3, "root_path");
        if (!root) return fail(root.error());
        auto tier32 = sqlite::checked_unsigned32(tier, 2);
        if (!tier32) return fail(tier32.error());
        rows.push_back({std::move(*id), std::move(*name), *tier32, catalog_path_display(*root)});
    }
    return rows;
}

Result<std::pair<std::uint64_t, std::uint64_t>> run_receipt_destination_counts(sqlite::Connection& connection,
                                                                               const fs::path& catalog_path,
                                                                               std::string_view project_id,
                                                                               std::string_view run_id,
                                                                               std::string_view destination_id) {
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(counts_sql());
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id, destination_id, run_id}); !b) return fail(b.error());
    auto has_row = stmt->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return fail(sqlite::no_rows_error());
    auto verified = sqlite::checked_unsigned(stmt->column_int64(1), 1);
    if (!verified) return fail(verified.error());
    auto total = sqlite::checked_unsigned(stmt->column_int64(0), 0);
    if (!total) return fail(total.error());
    return std::pair{*verified, *total};
}

Result<RunReceipt> run_receipt(const fs::path& catalog_path, std::string_view project_id, std::string_view run_id,
                               std::optional<std::size_t> warnings_per_reason) {
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto conn = open_catalog_connection_read_only(catalog_path);
    if (!conn) return std::unexpected(conn.error());

    RunReceipt receipt;
    receipt.run_id = std::string(run_id);
    receipt.project_id = std::string(project_id);
    std::vector<ReportDestinationVolumeSnapshot> snapshots;
    std::int64_t run_rowid = 0;
    bool offload = true;  // an ingest; a verification counts the copies it read back, not the card
    {
        auto stmt = conn->prepare(kRunSql);
        if (!stmt) return fail(stmt.error());
        if (auto b = stmt->bind({project_id, run_id}); !b) return fail(b.error());
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return fail(sqlite::no_rows_error());

        auto card_id = sqlite::column_required_text(*stmt, 0, "card_id");
        if (!card_id) return fail(card_id.error());
        std::int64_t counters[6];
        for (int i = 0; i < 6; ++i)
            counters[i] = stmt->column_int64(1 + i);
        auto status = sqlite::column_required_text(*stmt, 7, "status");
        if (!status) return fail(status.error());
        auto issues = sqlite::column_required_text(*stmt, 8, "integrity_issues_json");
        if (!issues) return fail(issues.error());

        // Column order: copied, skipped, filtered, failed, warnings, bytes.
        std::uint64_t* const fields[6] = {&receipt.new_copied, &receipt.already_offloaded, &receipt.filtered,
                                          &receipt.failed,     &receipt.warnings,          &receipt.bytes_copied};
        for (int i = 0; i < 6; ++i) {
            auto v = sqlite::checked_unsigned(counters[i], 1 + i);
            if (!v) return fail(v.error());
            *fields[i] = *v;
        }
        receipt.card_id = std::move(*card_id);
        receipt.status = std::move(*status);
        receipt.integrity_issues_json = std::move(*issues);
        receipt.total_for_run = saturating_add(receipt.new_copied, receipt.already_offloaded);
        if (auto volumes = stmt->column_optional_text(9)) snapshots = report_destination_snapshots_of_text(*volumes);
        run_rowid = stmt->column_int64(10);
        offload = stmt->column_is_null(12);
        // Read while the statement still holds the row's snapshot. The count of files not copied comes from the
        // stop warning among them, so a run with warnings has them read even when they are not shown.
        if (stmt->column_int64(11) != 0) {
            auto summary = summarize_stored_warnings(*conn, stmt->column_int64(10), warnings_per_reason.value_or(0));
            if (!summary) return fail(summary.error());
            receipt.files_not_copied = summary->files_not_copied;
            receipt.stop_reason = std::move(summary->stop_reason);
            receipt.stop_room = summary->stop_room;
            if (warnings_per_reason) receipt.warning_groups = std::move(summary->groups);
        }
    }

    {
        auto stmt = conn->prepare(kCardFilesCopiedSql);
        if (!stmt) return fail(stmt.error());
        if (auto b = stmt->bind({project_id, receipt.card_id, run_rowid}); !b) return fail(b.error());
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (*has_row) {
            auto copied = sqlite::checked_unsigned(stmt->column_int64(0), 0);
            if (!copied) return fail(copied.error());
            receipt.card_files_copied = *copied;
        }
    }

    if (receipt.already_offloaded > 0) {
        auto backed_up = run_backed_up_only(*conn, catalog_path, run_id);
        if (!backed_up) return std::unexpected(backed_up.error());
        receipt.files_backed_up = backed_up->files;
        receipt.bytes_backed_up = backed_up->bytes;
    }

    auto notes = run_copy_notes(*conn, catalog_path, run_id);
    if (!notes) return std::unexpected(notes.error());
    receipt.copy_notes = std::move(*notes);

    auto destinations = reconcile_enabled_destinations(*conn, catalog_path, project_id);
    if (!destinations) return std::unexpected(destinations.error());
    for (auto& d : *destinations) {
        auto counts = run_receipt_destination_counts(*conn, catalog_path, project_id, run_id, d.id);
        if (!counts) return std::unexpected(counts.error());
        receipt.destinations.push_back(RunReceiptDestination{std::move(d.id), std::move(d.display_name), d.tier,
                                                             std::move(d.root_path), counts->first, counts->second});
    }
    // Each drive of an offload is measured against the card as the run saw it: files it never copied or backed up
    // (a pass that ended, or a process that died, before it reached them) count against it, so a drive the run did
    // not finish never reads as complete. A verification's drive is measured against the copies it read back.
    if (offload) {
        receipt.card_files =
            run_card_files(receipt.new_copied, receipt.already_offloaded, receipt.failed, receipt.files_not_copied);
        measure_against_card(receipt, snapshots);
    } else {
        for (RunReceiptDestination& d : receipt.destinations) {
            d.complete = d.total > 0 && d.verified >= d.total && receipt.failed == 0;
        }
        receipt.complete = std::any_of(receipt.destinations.begin(), receipt.destinations.end(),
                                       [](const RunReceiptDestination& d) { return d.total > 0; }) &&
                           std::all_of(receipt.destinations.begin(), receipt.destinations.end(),
                                       [](const RunReceiptDestination& d) { return d.total == 0 || d.complete; });
    }
    if (auto named = name_receipt_destinations(*conn, catalog_path, project_id, snapshots, receipt.destinations);
        !named) {
        return std::unexpected(named.error());
    }
    return receipt;
}

std::uint64_t run_card_files(std::uint64_t copied, std::uint64_t already_verified, std::uint64_t failed,
                             std::uint64_t not_copied) {
    return saturating_add(saturating_add(copied, already_verified), saturating_add(failed, not_copied));
}

}  // namespace quivane
