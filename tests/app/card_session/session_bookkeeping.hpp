// Sets up the bookkeeping a started session leaves in the card session model, so removal, polling and the end of a
// run are tested apart from starting one.
#pragma once

#include <optional>
#include <string>

#include "app/card_session/card_session_model.hpp"

namespace quivane::app {

struct CardSessionModelTestPeer {
    static void runSession(CardSessionModel& model, const std::string& rowId,
                           const std::string& sessionId = "session-1", bool safeToRemove = false,
                           const std::optional<MirrorDestination>& mirror = std::nullopt) {
        model.activeSessionByRowId_[rowId] = sessionId;
        std::set<std::string> starting = model.startingRowIds_;
        starting.insert(rowId);
        model.setStartingRowIds(std::move(starting));
        if (safeToRemove) model.tier0SafeByRowId_[rowId] = true;
        if (mirror) model.activeMirrorDestinationByRowId_[rowId] = *mirror;
    }
    static void addRow(CardSessionModel& model, CardRow row) {
        std::vector<CardRow> rows = model.rows();
        rows.push_back(std::move(row));
        model.setRows(std::move(rows));
    }
    // The engine ended the row's session (its "finished" or closing failure event was applied).
    static void endSession(CardSessionModel& model, const std::string& rowId) { model.endSession(rowId); }
    static void markSafeToRemove(CardSessionModel& model, const std::string& rowId) {
        model.tier0SafeByRowId_[rowId] = true;
    }
    static bool isPolling(const CardSessionModel& model, const std::string& rowId) {
        return model.mirrorPollTasksByRowId_.contains(rowId);
    }
    static bool followsMirror(const CardSessionModel& model, const std::string& rowId) {
        return model.activeMirrorDestinationByRowId_.contains(rowId);
    }
    static bool hasSession(const CardSessionModel& model, const std::string& rowId) {
        return model.activeSessionByRowId_.contains(rowId);
    }
    static void setMirror(CardSessionModel& model, const std::string& rowId, const MirrorDestination& mirror) {
        model.activeMirrorDestinationByRowId_[rowId] = mirror;
    }
};

}  // namespace quivane::app
