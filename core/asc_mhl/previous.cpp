/*
 * Reads the file hashes back out of an earlier generation's manifest text with plain substring
 * searches, not a full XML parser. parse_previous_hashes checks the root start tag, then walks
 * each <hash> element: xml_element_text and decode_xml_entities give its path, and
 * xml_element_start_tag, xml_element_text and normalize_xxh64 give its hash. Each path is split on
 * "/", cleared of empty and "." parts, refused if rooted or holding "..", rejoined and passed
 * through listed_path_text to form the key. A std::map collapses repeated paths and yields the
 * sorted output. No state is kept between calls.
 */
#include "core/asc_mhl/previous.hpp"

#include <map>

#include "core/base/text.hpp"

namespace quivane::asc_mhl::manifest {

namespace fs = std::filesystem;

// `pos` is the index just past the candidate name; a name that reaches the end of the text counts
// as incomplete, so a cut-off tag never matches.
bool xml_name_complete_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return false;
    const char c = text[pos];
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '>';
}

std::string ManifestParseError::display() const {
    return "ASC MHL prior-manifest parse failure at " + path_display(path) + ": " + message;
}

std::expected<std::uint64_t, std::string> parse_unsigned_integer(std::string_view text, unsigned base,
                                                                 std::uint64_t max) {
    // The empty check comes before the "+" is stripped, so "" and "+" give different messages.
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected("invalid digit found in string");
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // 36 is at least every allowed base, so any character that is not a letter or digit fails
        // the next check.
        unsigned digit = 36;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            digit = c - 'A' + 10;
        if (digit >= base) return std::unexpected("invalid digit found in string");
        // Every digit is checked even after an overflow, so a bad digit anywhere is reported as such.
        if (!overflow && (value > (max - digit) / base)) overflow = true;
        if (!overflow) value = value * base + digit;
    }
    if (overflow) return std::unexpected("number too large to fit in target type");
    return value;
}

std::expected<std::string, std::string> decode_xml_entities(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t pos = 0;
    while (pos < raw.size()) {
        // Text up to the next "&" is copied unchanged.
        const std::size_t amp = raw.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(pos));
            break;
        }
        out.append(raw.substr(pos, amp - pos));
        // An entity runs to the first ";" after its "&", so a stray "&" with a later ";" is
        // reported as an unsupported entity rather than an unterminated one.
        const std::size_t semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos) return std::unexpected("unterminated XML entity");
        const std::string_view entity = raw.substr(amp + 1, semi - amp - 1);
        pos = semi + 1;
        if (entity == "lt")
            out += '<';
        else if (entity == "gt")
            out += '>';
        else if (entity == "amp")
            out += '&';
        else if (entity == "quot")
            out += '"';
        else if (entity == "apos")
            out += '\'';
        else if (entity.starts_with('#')) {
            // Only a lowercase "x" selects hexadecimal; "&#X41;" takes the decimal path and fails
            // on the "X".
            const bool hex = entity.starts_with("#x");
            auto code = parse_unsigned_integer(entity.substr(hex ? 2 : 1), hex ? 16 : 10, UINT32_MAX);
            if (!code) {
                return std::unexpected(std::string("invalid XML ") + (hex ? "hex" : "decimal") + " entity &" +
                                       std::string(entity) + ";: " + code.error());
            }
            // Code points past U+10FFFF and the surrogate range D800–DFFF have no UTF-8 form, so
            // "&#xD800;" is refused.
            if (*code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) {
                return std::unexpected("invalid XML codepoint");
            }
            append_utf8(out, static_cast<char32_t>(*code));
        } else {
            return std::unexpected("unsupported XML entity &" + std::string(entity) + ";");
        }
    }
    return out;
}

std::expected<std::string_view, ManifestParseError> xml_element_start_tag(std::string_view body, std::string_view name,
                                                                          const fs::path& manifest_path) {
    const std::string open = "<" + std::string(name);
    std::size_t from = 0;
    for (;;) {
        const std::size_t match = body.find(open, from);
        if (match == std::string_view::npos) {
            return std::unexpected(
                ManifestParseError(manifest_path, "missing ASC MHL element <" + std::string(name) + ">"));
        }
        const std::size_t after = match + open.size();
        const auto unterminated = [&] {
            return std::unexpected(
                ManifestParseError(manifest_path, "unterminated ASC MHL element <" + std::string(name) + ">"));
        };
        if (after >= body.size()) return unterminated();
        // A longer name with the same prefix, such as "<pathname" when "path" is sought, is
        // skipped and the search resumes after it.
        if (!xml_name_complete_at(body, after)) {
            from = after;
            continue;
        }
        // The tag ends at the first ">" after the match; the returned view points into `body`.
        const std::size_t end = body.find('>', match);
        if (end == std::string_view::npos) return unterminated();
        return body.substr(match, end - match + 1);
    }
}

std::expected<std::string_view, ManifestParseError> xml_element_text(std::string_view body, std::string_view name,
                                                                     const fs::path& manifest_path) {
    auto tag = xml_element_start_tag(body, name, manifest_path);
    if (!tag) return std::unexpected(tag.error());
    // find returns the position xml_element_start_tag chose, because any earlier copy of those
    // bytes would itself have been the first complete match.
    const std::size_t start = body.find(*tag) + tag->size();
    const std::string close = "</" + std::string(name) + ">";
    // The value ends at the first closing tag after the start tag, so a nested element of the same
    // name is not matched up.
    const std::size_t end = body.find(close, start);
    if (end == std::string_view::npos) {
        return std::unexpected(ManifestParseError(manifest_path, "missing ASC MHL element " + close));
    }
    return body.substr(start, end - start);
}

std::expected<std::vector<PreviousHash>, ManifestParseError> parse_previous_hashes(std::string_view text,
                                                                                   const fs::path& manifest_path) {
    auto fail = [&](std::string message) {
        return std::unexpected(ManifestParseError(manifest_path, std::move(message)));
    };

    const std::size_t root = text.find("<hashlist");
    if (root == std::string_view::npos) return fail("missing <hashlist> root");
    const std::size_t root_end = text.find('>', root);
    if (root_end == std::string_view::npos) return fail("unterminated <hashlist> start tag");
    const std::string_view root_tag = text.substr(root, root_end - root + 1);
    // The attributes are matched as exact substrings of the root tag, so their order and any other
    // attributes do not matter, but single quotes or extra spaces around "=" fail.
    if (root_tag.find(R"(xmlns="urn:ASC:MHL:v2.0")") == std::string_view::npos ||
        root_tag.find(R"(version="2.0")") == std::string_view::npos) {
        return fail("hashlist root is not Quivane ASC MHL v2.0");
    }

    constexpr std::string_view kOpen = "<hash";
    constexpr std::string_view kClose = "</hash>";
    std::map<std::string, std::string> hashes;
    std::size_t scan = root_end + 1;
    for (;;) {
        const std::size_t match = text.find(kOpen, scan);
        if (match == std::string_view::npos) break;
        scan = match + kOpen.size();
        // A "<hash" at the very end of the text ends the scan instead of failing.
        if (scan >= text.size()) break;
        // "<hashes>", "<hashlist" and the like are other elements.
        if (!xml_name_complete_at(text, scan)) continue;

        const std::size_t tag_end = text.find('>', match);
        if (tag_end == std::string_view::npos) return fail("unterminated <hash> start tag");
        const std::size_t close = text.find(kClose, tag_end + 1);
        if (close == std::string_view::npos) return fail("unterminated <hash> element");
        // The element's body is everything between its start tag and the first "</hash>" after it.
        const std::string_view body = text.substr(tag_end + 1, close - tag_end - 1);

        auto raw_path = xml_element_text(body, "path", manifest_path);
        if (!raw_path) return std::unexpected(raw_path.error());
        auto decoded = decode_xml_entities(*raw_path);
        if (!decoded) return fail(decoded.error());
        // The lossy form is used only in error messages.
        const std::string shown = lossy_utf8(*decoded);

        // Only plain names may come back from a manifest: a root or ".." could point outside the scope.
        std::vector<std::string_view> components;
        if (decoded->starts_with('/')) return fail("unsafe ASC MHL path: " + shown);
        // Because of `<=`, the part after the last "/" is visited too; "a//./b/" yields the
        // components "a" and "b".
        for (std::size_t pos = 0; pos <= decoded->size();) {
            std::size_t slash = decoded->find('/', pos);
            if (slash == std::string::npos) slash = decoded->size();
            const std::string_view component(decoded->data() + pos, slash - pos);
            pos = slash + 1;
            if (component.empty() || component == ".") continue;
            if (component == "..") return fail("unsafe ASC MHL path: " + shown);
            components.push_back(component);
        }
        if (components.empty()) return fail("empty ASC MHL path");

        auto xxh64_tag = xml_element_start_tag(body, "xxh64", manifest_path);
        if (!xxh64_tag) return std::unexpected(xxh64_tag.error());
        // Only the presence of an action attribute is checked, not its value.
        if (xxh64_tag->find("action=") == std::string_view::npos) return fail("missing xxh64 action for " + shown);
        auto raw_value = xml_element_text(body, "xxh64", manifest_path);
        if (!raw_value) return std::unexpected(raw_value.error());
        auto value = normalize_xxh64(*raw_value);
        if (!value) return fail("invalid xxh64 for " + shown);

        std::string joined;
        for (std::string_view c : components) {
            if (!joined.empty()) joined += '/';
            joined += c;
        }
        // A manifest is UTF-8 text: a path that is not cannot be one this engine wrote (it writes such names
        // escaped). The path is kept in its listed form, the form the new generation compares it in.
        auto key = listed_path_text(joined);
        if (!key) return fail("invalid prior ASC MHL path");

        // A repeated path with the same hash collapses into one entry; one with a different hash
        // fails.
        auto [it, inserted] = hashes.emplace(std::move(*key), *value);
        if (!inserted && it->second != *value) return fail("conflicting xxh64 values for prior path " + shown);
        // The next search starts after this element's close tag, so text inside the body is never
        // taken for a new element.
        scan = close + kClose.size();
    }
    if (hashes.empty()) return fail("prior manifest contains no file hash entries");

    // std::string ordering compares characters as unsigned char, so the map already gives byte
    // order.
    std::vector<PreviousHash> out;
    out.reserve(hashes.size());
    for (auto& [path, xxh64] : hashes)
        out.push_back(PreviousHash{path, xxh64});
    return out;
}

}  // namespace quivane::asc_mhl::manifest
