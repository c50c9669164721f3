#include "core/asc_mhl/previous.hpp"

#include <pugixml.hpp>

#include <cstring>
#include <map>

namespace quivane::asc_mhl::manifest {

namespace fs = std::filesystem;

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

enum class Visit { Descend, Skip, Stop };

// Visits the elements below `top` in document order without recursion, so a deeply nested (hostile or broken)
// manifest cannot exhaust the stack.
template <class Visitor>
void for_each_element(pugi::xml_node top, Visitor&& visitor) {
    pugi::xml_node node = top.first_child();
    while (node) {
        Visit visit = Visit::Skip;
        if (node.type() == pugi::node_element) visit = visitor(node);
        if (visit == Visit::Stop) return;
        if (visit == Visit::Descend && node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != top && !node.next_sibling()) node = node.parent();
        if (node == top) return;
        node = node.next_sibling();
    }
}

// The first element named `name` below `node`, in document order.
pugi::xml_node first_descendant(pugi::xml_node node, const char* name) {
    pugi::xml_node found;
    for_each_element(node, [&](pugi::xml_node e) {
        if (std::strcmp(e.name(), name) != 0) return Visit::Descend;
        found = e;
        return Visit::Stop;
    });
    return found;
}

// Every <hash> element below `node` in document order; a matched element is not searched further.
std::vector<pugi::xml_node> hash_elements_below(pugi::xml_node node) {
    std::vector<pugi::xml_node> out;
    for_each_element(node, [&](pugi::xml_node e) {
        if (std::strcmp(e.name(), "hash") != 0) return Visit::Descend;
        out.push_back(e);
        return Visit::Skip;
    });
    return out;
}

// The element's text children joined: character data with entities decoded, CDATA sections as they are.
std::expected<std::string, std::string> element_text(pugi::xml_node element, bool decode) {
    std::string out;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata && decode) {
            auto decoded = decode_xml_entities(child.value());
            if (!decoded) return std::unexpected(decoded.error());
            out += *decoded;
        } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            out += child.value();
        }
    }
    return out;
}

}  // namespace

std::string ManifestParseError::display() const {
    return "ASC MHL prior-manifest parse failure at " + path_display(path) + ": " + message;
}

std::expected<std::uint64_t, std::string> parse_unsigned_integer(std::string_view text, unsigned base,
                                                                 std::uint64_t max) {
    if (text.empty()) return std::unexpected("cannot parse integer from empty string");
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected("invalid digit found in string");
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit = 36;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'z') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') digit = c - 'A' + 10;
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
        const std::size_t amp = raw.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(pos));
            break;
        }
        out.append(raw.substr(pos, amp - pos));
        const std::size_t semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos) return std::unexpected("unterminated XML entity");
        const std::string_view entity = raw.substr(amp + 1, semi - amp - 1);
        pos = semi + 1;
        if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "amp") out += '&';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.starts_with('#')) {
            const bool hex = entity.starts_with("#x");
            auto code = parse_unsigned_integer(entity.substr(hex ? 2 : 1), hex ? 16 : 10, UINT32_MAX);
            if (!code) {
                return std::unexpected(std::string("invalid XML ") + (hex ? "hex" : "decimal") + " entity &" +
                                       std::string(entity) + ";: " + code.error());
            }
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

std::expected<std::vector<PreviousHash>, ManifestParseError> parse_previous_hashes(std::string_view text,
                                                                                   const fs::path& manifest_path) {
    auto fail = [&](std::string message) { return std::unexpected(ManifestParseError(manifest_path, std::move(message))); };

    // Entities are left in place so the path's can be decoded with exact messages; white-space-only text is kept
    // because it is a (strange but real) path.
    const unsigned options = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_ws_pcdata;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
    if (parsed.status == pugi::status_no_document_element) return fail("missing <hashlist> root");
    if (!parsed) {
        return fail("malformed XML at byte " + std::to_string(parsed.offset) + ": " + parsed.description());
    }

    const pugi::xml_node root = doc.child("hashlist");
    if (!root) return fail("missing <hashlist> root");
    if (std::string_view(root.attribute("xmlns").value()) != "urn:ASC:MHL:v2.0" ||
        std::string_view(root.attribute("version").value()) != "2.0") {
        return fail("hashlist root is not Quivane ASC MHL v2.0");
    }

    const std::vector<pugi::xml_node> hash_elements = hash_elements_below(root);

    std::map<std::string, std::string> hashes;
    for (const pugi::xml_node hash : hash_elements) {
        const pugi::xml_node path_element = first_descendant(hash, "path");
        if (!path_element) return fail("missing ASC MHL element <path>");
        auto decoded = element_text(path_element, true);
        if (!decoded) return fail(decoded.error());
        const std::string shown = lossy_utf8(*decoded);

        std::vector<std::string_view> components;
        if (decoded->starts_with('/')) return fail("unsafe ASC MHL path: " + shown);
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

        const pugi::xml_node xxh64_element = first_descendant(hash, "xxh64");
        if (!xxh64_element) return fail("missing ASC MHL element <xxh64>");
        if (!xxh64_element.attribute("action")) return fail("missing xxh64 action for " + shown);
        auto value = normalize_xxh64(*element_text(xxh64_element, false));
        if (!value) return fail("invalid xxh64 for " + shown);

        std::string joined;
        for (std::string_view c : components) {
            if (!joined.empty()) joined += '/';
            joined += c;
        }
        auto key = relative_path_text(joined);
        if (!key) return fail("invalid prior ASC MHL path");

        auto [it, inserted] = hashes.emplace(std::move(*key), *value);
        if (!inserted && it->second != *value) return fail("conflicting xxh64 values for prior path " + shown);
    }
    if (hashes.empty()) return fail("prior manifest contains no file hash entries");

    std::vector<PreviousHash> out;
    out.reserve(hashes.size());
    for (auto& [path, xxh64] : hashes) out.push_back(PreviousHash{path, xxh64});
    return out;
}

}  // namespace quivane::asc_mhl::manifest
