/*
 * Keeps, for each destination root, the card names per camera and the card ids that the root's run
 * history lists. The settle step has the shared row-identity helpers move generated names and
 * proposed ids that collide. It does this first for names and then for ids, and reports each
 * changed row once. A root that is not known gives empty sets, so only the other rows count
 * against it.
 */
#include "app/card_session/catalog_card_names.hpp"

#include <algorithm>

#include "app/card_session/row_identity.hpp"

namespace quivane::app {

// Replaces what was known of the root. With no runs, the root still counts as known, with empty
// sets.
void CatalogCardNames::learn(const std::string& root, const std::vector<IngestRunRow>& runs) {
    std::map<std::string, std::set<std::string>> names;
    std::set<std::string> ids;
    for (const IngestRunRow& run : runs) {
        names[run.camName].insert(run.cardSubfolder);
        ids.insert(run.cardId);
    }
    namesByRoot_.insert_or_assign(root, std::move(names));
    idsByRoot_.insert_or_assign(root, std::move(ids));
}

void CatalogCardNames::forget(const std::string& root) {
    namesByRoot_.erase(root);
    idsByRoot_.erase(root);
}

// A row with no destination root, or one whose root or camera is not known, gets an empty
// catalogued set.
std::vector<std::string> CatalogCardNames::settle(std::vector<CardRow>& rows) const {
    const CataloguedCardNames cataloguedNames = [this](const CardRow& row) {
        const auto root = row.destinationRoot ? namesByRoot_.find(*row.destinationRoot) : namesByRoot_.end();
        if (root == namesByRoot_.end()) return std::set<std::string>{};
        const auto camera = root->second.find(row.camName);
        return camera == root->second.end() ? std::set<std::string>{} : camera->second;
    };
    std::vector<std::string> changed = settleGeneratedCardNames(rows, cataloguedNames);
    const CataloguedCardIds cataloguedIds = [this](const CardRow& row) {
        const auto root = row.destinationRoot ? idsByRoot_.find(*row.destinationRoot) : idsByRoot_.end();
        return root == idsByRoot_.end() ? std::set<std::string>{} : root->second;
    };
    for (std::string& id : settleProposedCardIds(rows, cataloguedIds)) {
        // A row changed by both passes is listed once, in the order it was first changed.
        if (std::ranges::find(changed, id) == changed.end()) changed.push_back(std::move(id));
    }
    return changed;
}

}  // namespace quivane::app
