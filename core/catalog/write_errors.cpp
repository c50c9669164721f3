/*
 * Builds the catalog's error values and the foreign-key text that explains a failed write.
 * catalog_fk_probes_context runs each probe through catalog_fk_probe on the caller's connection
 * and collects the labelled results. A lone result comes back as it is; a longer list goes to
 * catalog_fk_context, which keeps only the missing parents when there are any. The writer then
 * passes that text, with the SqliteError it kept, to catalog_write_error_with_context.
 */
#include "core/catalog/write_errors.hpp"

#include <algorithm>

namespace quivane {

QuivaneError catalog_error(const std::filesystem::path& path, SqliteError error) {
    return QuivaneError(error::Catalog{path, std::move(error)});
}

QuivaneError catalog_write_error_with_context(const std::filesystem::path& path, const CatalogWriteContext& context,
                                              std::string context_text, SqliteError error) {
    return QuivaneError(error::CatalogDetailed{
        .path = path,
        .operation = std::string(context.operation),
        .connection = context.connection_number ? "pooled-" + std::to_string(*context.connection_number) : "unknown",
        .transaction = context.transaction_number ? "tx-" + std::to_string(*context.transaction_number) : "none",
        .statement = std::string(context.statement),
        .context = std::move(context_text),
        .error = std::move(error),
    });
}

std::string catalog_fk_probe(sqlite::Connection& connection, std::string_view label, std::string_view statement,
                             std::span<const sqlite::Param> params) {
    std::string text(label);
    // A failed probe is folded into the text and not returned, so the probe never replaces the
    // statement's own error.
    auto found = connection.query_exists(statement, params);
    if (!found) {
        text += " (parent probe failed at failure: " + found.error().text() + ")";
    } else if (*found) {
        text += " (parent present at failure)";
    } else {
        text += " (missing parent at failure)";
    }
    return text;
}

namespace {

// The marker searched for must stay identical to the text catalog_fk_probe appends, or no text is
// kept as missing.
std::string join(const std::vector<std::string>& texts, bool only_missing) {
    std::string out;
    for (const auto& t : texts) {
        if (only_missing && t.find("(missing parent at failure)") == std::string::npos) continue;
        if (!out.empty()) out += "; ";
        out += t;
    }
    return out;
}

}  // namespace

std::string catalog_fk_context(const std::vector<std::string>& probe_texts) {
    // Example: "A (parent present…)" and "B (missing parent…)" give just the B text; with none
    // missing, both are joined with "; ".
    const bool any_missing = std::ranges::any_of(
        probe_texts, [](const std::string& t) { return t.find("(missing parent at failure)") != std::string::npos; });
    return join(probe_texts, any_missing);
}

std::string catalog_fk_probes_context(sqlite::Connection& connection, std::initializer_list<CatalogFkProbeCall> calls) {
    // The span views the list's own storage, which lives only until this call returns.
    return catalog_fk_probes_context(connection, std::span(calls.begin(), calls.size()));
}

std::string catalog_fk_probes_context(sqlite::Connection& connection, std::span<const CatalogFkProbeCall> calls) {
    std::vector<std::string> texts;
    texts.reserve(calls.size());
    for (const auto& call : calls) {
        texts.push_back(catalog_fk_probe(connection, call.probe.label, call.probe.statement, call.params));
    }
    // catalog_fk_context would give this same text for one entry; returning it directly skips the
    // scan.
    if (texts.size() == 1) return std::move(texts.front());
    return catalog_fk_context(texts);
}

}  // namespace quivane
