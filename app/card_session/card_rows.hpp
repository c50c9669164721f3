// The main window's rows as values, in display order, and what changed in them. Only the card session model changes
// them; the row list, the status bar and the window height listen.
//
// A change is announced by what it touched: rowChanged for each row whose values changed (by id), rowsInserted and
// rowsRemoved with the ids that came and went, rowsMoved when rows that stayed changed places, then rowsChanged once
// for the whole change, for listeners that read across the rows (counts, the selected destination). A change that
// leaves every row as it was announces nothing. While held (hold), changes are gathered and announced together at
// release, each changed row once. Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/card_session/card_row.hpp"

namespace quivane::app {

class CardRows final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::vector<CardRow>& rows() const { return rows_; }
    // The first row with `rowId`, or null; valid until the next change.
    const CardRow* find(const std::string& rowId) const;

    // Puts `rows` in place of the list (ids unique).
    void assign(std::vector<CardRow> rows);
    // Changes the first row with `rowId` in place; false when there is none. A new id counts as the row removed and
    // the new one inserted.
    bool update(const std::string& rowId, const std::function<void(CardRow&)>& mutate);
    // Lets `adjust` change rows in place (not their ids or order); it returns the ids of the rows it changed.
    std::vector<std::string> adjust(const std::function<std::vector<std::string>(std::vector<CardRow>&)>& adjust);
    // Announces the row as changed although its values are the same: something its controls depend on, kept
    // elsewhere, changed (its session ended).
    void touch(const std::string& rowId);

    // From hold to release, changes are announced once, at release.
    void hold() { held_ = true; }
    void release();

signals:
    void rowChanged(const std::string& rowId);
    void rowsInserted(const std::vector<std::string>& rowIds);
    void rowsRemoved(const std::vector<std::string>& rowIds);
    void rowsMoved();
    void rowsChanged();

private:
    // What a change touched, gathered until announced.
    struct Pending {
        std::vector<std::string> changed;  // in order of first change, each once
        std::vector<std::string> inserted;
        std::vector<std::string> removed;
        bool moved = false;
        bool any() const { return !changed.empty() || !inserted.empty() || !removed.empty() || moved; }
    };

    void noteChanged(const std::string& rowId);
    void announce();

    std::vector<CardRow> rows_;
    Pending pending_;
    bool held_ = false;
};

}  // namespace quivane::app
