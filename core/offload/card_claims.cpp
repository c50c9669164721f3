#include "core/offload/card_claims.hpp"

#include <algorithm>
#include <list>
#include <mutex>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

struct Claim {
    fs::path source;
    fs::path destination_root;
};

// Every claim held in this process, under one mutex: a claim is taken and dropped once per run.
struct Claims {
    std::mutex mutex;
    std::list<Claim> held;
};

Claims& claims() {
    static Claims* const all = new Claims;
    return *all;
}

// Whether one of the two canonical folders is the other or lies within it.
bool overlap(const fs::path& a, const fs::path& b) {
    auto [at_a, at_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return at_a == a.end() || at_b == b.end();
}

}  // namespace

struct CardRunClaim::Held {
    std::list<Claim>::iterator at;
};

Result<CardRunClaim> CardRunClaim::take(const fs::path& source, const fs::path& destination_root) {
    auto canonical_source = canonicalize_with_missing(source);
    if (!canonical_source) return std::unexpected(canonical_source.error());
    auto canonical_root = canonicalize_with_missing(destination_root);
    if (!canonical_root) return std::unexpected(canonical_root.error());
    Claims& all = claims();
    const std::lock_guard lock(all.mutex);
    const bool busy = std::ranges::any_of(all.held, [&](const Claim& claim) {
        return claim.destination_root == *canonical_root && overlap(claim.source, *canonical_source);
    });
    if (busy) {
        return std::unexpected(QuivaneError::io_message(
            source, "this card is already being offloaded to " + path_display(destination_root)));
    }
    all.held.push_back(Claim{std::move(*canonical_source), std::move(*canonical_root)});
    return CardRunClaim(std::make_unique<Held>(Held{std::prev(all.held.end())}));
}

CardRunClaim::CardRunClaim(std::unique_ptr<Held> held) : held_(std::move(held)) {}
CardRunClaim::CardRunClaim(CardRunClaim&&) noexcept = default;
CardRunClaim& CardRunClaim::operator=(CardRunClaim&&) noexcept = default;

CardRunClaim::~CardRunClaim() {
    if (!held_) return;
    Claims& all = claims();
    const std::lock_guard lock(all.mutex);
    all.held.erase(held_->at);
}

}  // namespace quivane
