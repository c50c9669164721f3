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
                           const std::optional<BackupDestination>& backup = std::nullopt) {
        model.runSessions_.beginSession(rowId, sessionId);
        model.runSessions_.setStarting(rowId, true);
        if (safeToRemove) model.runSessions_.markSafeToRemove(rowId);
        if (backup) model.runSessions_.setBackup(rowId, *backup);
    }
    static void addRow(CardSessionModel& model, CardRow row) {
        std::vector<CardRow> rows = model.rows();
        rows.push_back(std::move(row));
        model.setRows(std::move(rows));
    }
    // The engine ended the row's session (its "finished" or closing failure event was applied).
    static void endSession(CardSessionModel& model, const std::string& rowId) { model.endSession(rowId); }
    static void markSafeToRemove(CardSessionModel& model, const std::string& rowId) {
        model.runSessions_.markSafeToRemove(rowId);
    }
    static bool isPolling(const CardSessionModel& model, const std::string& rowId) {
        return model.runSessions_.isPolling(rowId);
    }
    static bool followsBackup(const CardSessionModel& model, const std::string& rowId) {
        return model.runSessions_.followsBackup(rowId);
    }
    static bool hasSession(const CardSessionModel& model, const std::string& rowId) {
        return model.runSessions_.hasSession(rowId);
    }
    static void setBackup(CardSessionModel& model, const std::string& rowId, const BackupDestination& backup) {
        model.runSessions_.setBackup(rowId, backup);
    }
};

}  // namespace quivane::app
