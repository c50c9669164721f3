// Rows leaving the window: ejecting a card, removing a folder source or a finished verification, removal by id or
// mount path, the footer after it, and the per-row bookkeeping dropped with a row. Holds the rows being ejected.
//
// Owned by the card session model, which hands it what it needs (its Hooks) and the records of the running rows it
// reads and interrupts. Main thread only; the eject runs on a background thread and its reply is dropped once
// `context` is gone.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bridge_client/bridge_operations.hpp"
#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/card_session_services.hpp"
#include "app/card_session/run_sessions.hpp"

namespace quivane::app {

class RowRemoval {
public:
    struct Hooks {
        // The long-lived bridge client; none before start-up.
        std::function<std::shared_ptr<BridgeOperations>()> bridge;
        // Replaces the rows as one change; changes one row in place as one change.
        std::function<void(std::vector<CardRow>)> setRows;
        std::function<void(const std::string& rowId, const std::function<void(CardRow&)>&)> updateRow;
        std::function<void(const QString&)> setFooterStatus;
        // A card-count text as the footer status.
        std::function<void(const QString&)> setCardCountFooterStatus;
        std::function<void(const QString&)> setBridgeMessage;
        // The row goes or stops being a card: a card inserted again under it may start by itself again.
        std::function<void(const std::string& rowId)> forgetAutoStarts;
        // The row went away: a safety-backup question about it goes too.
        std::function<void(const std::string& rowId)> forgetStartPrompt;
        // The set of rows being ejected changed.
        std::function<void()> ejectingChanged;
    };

    RowRemoval(QObject* context, const CardRows& rows, RunSessions& sessions, Hooks hooks);

    const std::set<std::string>& ejectingRowIds() const { return ejectingRowIds_; }

    // Rows without a running session go; rows with one stay, marked finished or interrupted.
    RowRemovalOutcome removeRows(const std::optional<std::string>& rowId, const std::optional<std::string>& mountPath,
                                 const QString& activeRemovalMessage);
    void updateFooterAfterRemoval(const RowRemovalOutcome& outcome);
    // See CardSessionModel::canEject and keptRowIsRemovable.
    bool canEject(const std::string& rowId) const;
    bool keptRowIsRemovable(const CardRow& row) const;
    // See CardSessionModel::eject, removeFolderSource and removeVerifyOnlyRow.
    void eject(const std::string& rowId);
    void removeFolderSource(const std::string& rowId);
    bool removeVerifyOnlyRow(const std::string& rowId);
    // Drops every piece of per-row bookkeeping of `rowId` (not its buffered progress).
    void clearLifecycleState(const std::string& rowId);

private:
    void setEjecting(const std::string& rowId, bool ejecting);

    QObject* context_;
    const CardRows& rows_;
    RunSessions& sessions_;
    Hooks hooks_;
    std::set<std::string> ejectingRowIds_;
};

}  // namespace quivane::app
