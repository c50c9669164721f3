// Card rows for the row widgets' tests: rows and flags set by the test, every action recorded.
#pragma once

#include "app/card_session/card_rows_port.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quivane::app {

// Reads come from the public fields below, which a test sets directly. Each action appends a
// readable line to `calls` instead of acting, except the two removals, which also drop the row.
class FakeCardRows final : public CardRowsPort {
public:
    const std::vector<CardRow>& rows() const override { return rowList; }
    bool isRefreshing() const override { return refreshing; }
    const std::set<std::string>& startingRowIds() const override { return starting; }
    const std::set<std::string>& ejectingRowIds() const override { return ejecting; }
    std::optional<BackupDestination> backupDestination() const override { return backup; }
    bool backupDriveGone() const override { return backupGone; }
    // A row missing from `ejectable` can be ejected; only an entry mapped to false forbids it.
    bool canEject(const std::string& rowId) const override {
        const auto it = ejectable.find(rowId);
        return it == ejectable.end() ? true : it->second;
    }

    void chooseDestination(const std::string& rowId) override { calls.push_back("choose " + rowId); }
    void updateAssignment(const std::string& rowId, const QString& camera, const QString& card) override {
        // Names are quoted, so an empty name is still visible, e.g. "assign r1 'A' ''".
        calls.push_back("assign " + rowId + " '" + camera.toStdString() + "' '" + card.toStdString() + "'");
    }
    void startIngest(const std::string& rowId, bool allowPrimaryOnly) override {
        // With allowPrimaryOnly the line reads "start r1 primary-only", without it just "start
        // r1".
        calls.push_back("start " + rowId + (allowPrimaryOnly ? " primary-only" : ""));
    }
    void eject(const std::string& rowId) override { calls.push_back("eject " + rowId); }
    void removeFolderSource(const std::string& rowId) override {
        calls.push_back("remove folder " + rowId);
        // Removes the row as well, so a widget sees it vanish through rowsRearranged.
        erase(rowId);
    }
    void removeVerificationRow(const std::string& rowId) override {
        calls.push_back("remove verification " + rowId);
        erase(rowId);
    }
    void addFolderSource() override { calls.push_back("add folder"); }
    void setAsideDamagedHistory() override { calls.push_back("set aside history"); }

    void setRows(std::vector<CardRow> rows) {
        rowList = std::move(rows);
        // Replaces the whole list and announces it as a rearrangement, not as per-row changes.
        emit rowsRearranged();
    }
    // Puts `row` in place of the row with its id and announces that row alone, as the card model does.
    void changeRow(const CardRow& row) {
        // Every row with that id is replaced. When none has it, the list stays as it was, yet
        // rowChanged is still emitted.
        std::ranges::replace_if(
            rowList, [&](const CardRow& r) { return r.id == row.id; }, row);
        emit rowChanged(row.id);
    }
    void erase(const std::string& rowId) {
        // Removes every row with that id; an unknown id changes nothing but still emits
        // rowsRearranged.
        std::erase_if(rowList, [&](const CardRow& row) { return row.id == rowId; });
        emit rowsRearranged();
    }

    std::vector<CardRow> rowList;
    bool refreshing = false;
    std::set<std::string> starting;
    std::set<std::string> ejecting;
    std::map<std::string, bool> ejectable;
    std::optional<BackupDestination> backup;
    bool backupGone = false;
    std::vector<std::string> calls;
};

}  // namespace quivane::app
