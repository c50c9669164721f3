/*
 * Keeps the ordered list of rows and turns each change into Qt signals. assign, update, adjust and
 * touch note inserted, removed, changed and moved rows in pending_, then call announce. announce
 * sends them unless held_ is set; while held, notes gather until release. Each announcement emits
 * removals, then insertions, then a move, then each change, and finally rowsChanged.
 */
#include "app/card_session/card_rows.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace quivane::app {

namespace {

// Keeps a list free of repeats, so a row noted twice within one batch is announced once.
void addOnce(std::vector<std::string>& ids, const std::string& id) {
    if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
}

}  // namespace

const CardRow* CardRows::find(const std::string& rowId) const {
    // Rows are searched in order, so when ids repeat the first one wins.
    const auto found = std::ranges::find(rows_, rowId, &CardRow::id);
    return found == rows_.end() ? nullptr : &*found;
}

void CardRows::assign(std::vector<CardRow> rows) {
    std::map<std::string, const CardRow*> before;
    for (const CardRow& row : rows_)
        before.emplace(row.id, &row);
    std::set<std::string> after;
    std::vector<std::string> staying;  // ids present before and after, in their new order
    for (const CardRow& row : rows) {
        // A repeated id is noted only once, yet the duplicate row is still stored.
        if (!after.insert(row.id).second) continue;
        const auto old = before.find(row.id);
        if (old == before.end()) {
            addOnce(pending_.inserted, row.id);
            continue;
        }
        staying.push_back(row.id);
        if (!(*old->second == row)) noteChanged(row.id);
    }
    std::vector<std::string> stayingBefore;
    for (const CardRow& row : rows_) {
        if (after.contains(row.id))
            stayingBefore.push_back(row.id);
        else
            addOnce(pending_.removed, row.id);
    }
    // Moved is set only when the rows that stay change order. Before [a,b,c] and after [c,a]:
    // stayingBefore is [a,c] and staying is [c,a], so moved is set and b is removed.
    if (stayingBefore != staying) pending_.moved = true;
    rows_ = std::move(rows);
    announce();
}

bool CardRows::update(const std::string& rowId, const std::function<void(CardRow&)>& mutate) {
    const auto found = std::ranges::find(rows_, rowId, &CardRow::id);
    if (found == rows_.end()) return false;
    // The mutation runs on a copy, so the result can be compared with the stored row. An unchanged
    // row is noted as nothing.
    CardRow next = *found;
    mutate(next);
    if (next.id != rowId) {
        // A row given another id is another row: the old one went, the new one came in its place.
        addOnce(pending_.removed, rowId);
        addOnce(pending_.inserted, next.id);
        *found = std::move(next);
    } else if (!(next == *found)) {
        *found = std::move(next);
        noteChanged(rowId);
    }
    // announce returns at once when nothing is pending, so a mutation that changes nothing emits
    // no signal.
    announce();
    return true;
}

std::vector<std::string> CardRows::adjust(
    const std::function<std::vector<std::string>(std::vector<CardRow>&)>& adjust) {
    // The callback edits rows in place and returns the ids it changed. Only those ids are noted;
    // rows it adds, drops or reorders are not.
    const std::vector<std::string> changed = adjust(rows_);
    for (const std::string& id : changed)
        noteChanged(id);
    announce();
    return changed;
}

void CardRows::touch(const std::string& rowId) {
    if (find(rowId) == nullptr) return;
    noteChanged(rowId);
    announce();
}

void CardRows::release() {
    held_ = false;
    announce();
}

void CardRows::noteChanged(const std::string& rowId) { addOnce(pending_.changed, rowId); }

void CardRows::announce() {
    if (held_ || !pending_.any()) return;
    // pending_ is emptied before any signal goes out, so a slot that changes rows starts a fresh
    // batch.
    Pending change = std::exchange(pending_, {});
    // A row that came or went in the same change is announced as that, not as changed.
    std::erase_if(change.changed, [&](const std::string& id) {
        // A changed id is dropped when it was also inserted or removed in this batch, or when its
        // row no longer exists.
        return std::ranges::find(change.inserted, id) != change.inserted.end() ||
               std::ranges::find(change.removed, id) != change.removed.end() || find(id) == nullptr;
    });
    if (!change.removed.empty()) emit rowsRemoved(change.removed);
    if (!change.inserted.empty()) emit rowsInserted(change.inserted);
    if (change.moved) emit rowsMoved();
    for (const std::string& id : change.changed)
        emit rowChanged(id);
    emit rowsChanged();
}

}  // namespace quivane::app
