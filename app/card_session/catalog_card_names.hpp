// The card names and card ids each destination's catalog holds, as its run history lists them, learnt with each
// preview: one card, one name, one id. A generated name or a proposed card id another row or the catalog holds
// moves on before anything is sent. Main thread only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/bridge_client/replies.hpp"
#include "app/card_session/card_row.hpp"

namespace quivane::app {

class CatalogCardNames {
public:
    // Whether the names of `root`'s catalog were learnt (and not forgotten since).
    bool knows(const std::string& root) const { return namesByRoot_.contains(root); }
    // Keeps the card names and ids of `root`'s catalog from its run history, in place of what was known of it.
    void learn(const std::string& root, const std::vector<IngestRunRow>& runs);
    // A run to `root` adds its card to that catalog: what is known of it is read again at the next preview.
    void forget(const std::string& root);
    // Moves generated names and proposed card ids that another row or a row's catalog holds; returns the ids of the
    // rows changed.
    std::vector<std::string> settle(std::vector<CardRow>& rows) const;

private:
    // Camera name -> card names, by destination root; card ids by destination root.
    std::map<std::string, std::map<std::string, std::set<std::string>>> namesByRoot_;
    std::map<std::string, std::set<std::string>> idsByRoot_;
};

}  // namespace quivane::app
