/*
 * Turns the XML sidecar written beside a video clip into compact JSON clip metadata.
 * read_sidecar_text loads a bounded UTF-8 regular file. xml_document_is_well_formed and
 * has_non_real_time_meta_root decide whether the text is used at all. The section helpers then
 * pick chosen attributes by plain string scans through find_xml_opening_element,
 * xml_first_element_body and xml_attribute_value, and insert_json_section keeps only sections that
 * have members. read_clip_metadata_for_candidates runs this for each video candidate under the
 * source root, trying the sidecar names in order.
 */
#include "core/ingest/clip_meta.hpp"

#include "core/base/candidate.hpp"
#include "core/base/text.hpp"
#include "core/ingest/exiftool.hpp"
#include "core/ingest/scan.hpp"
#include "core/platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quivane {

namespace fs = std::filesystem;

namespace {

// An attribute value as it is stored: card content, so bounded and with its control characters escaped before it
// reaches the catalog, the report or a screen.
std::string stored_value(std::string_view value) { return bounded_metadata_text(value); }

// The root's xmlns must start with this prefix; any text after the prefix is accepted.
constexpr std::string_view kNonRealTimeMetaNamespace = "urn:schemas-professionalDisc:nonRealTimeMeta:";

// Only these six ASCII bytes count as space in the tag and attribute scans. The well-formedness
// walk also trims with trim_unicode_white_space.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii_end(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// The offset of the ">" that ends the tag opened at `lt`, skipping quoted attribute values.
std::optional<std::size_t> tag_end(std::string_view text, std::size_t lt) {
    // Holds the quote that opened the attribute value being skipped, or 0 outside one, so the ">"
    // in value="a>b" does not end the tag.
    char quote = 0;
    for (std::size_t i = lt + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    // An unterminated tag or quote runs to the end of the text and gives nothing.
    return std::nullopt;
}

// A tag such as <Device .../> has no body, so body lookups and the root check reject it.
bool is_self_closing(std::string_view tag) { return trim_ascii_end(tag).ends_with("/>"); }

// Every opening tag of `name` in `text`, each search starting just after the previous tag's ">".
std::vector<XmlOpeningTag> all_opening_elements(std::string_view text, std::string_view name) {
    std::vector<XmlOpeningTag> tags;
    std::size_t from = 0;
    while (auto tag = find_xml_opening_element(text, name, from)) {
        tags.push_back(*tag);
        // Resuming after ">" means no tag is found twice, and the loop always advances because
        // close lies past open.
        from = tag->close + 1;
    }
    return tags;
}

// An object of those of `attributes` that the tag has.
nlohmann::json attributes_object(std::string_view tag, std::initializer_list<std::string_view> attributes) {
    // Attributes the tag lacks are left out, so the object can be empty.
    nlohmann::json object = nlohmann::json::object();
    for (std::string_view attribute : attributes) {
        if (auto value = xml_attribute_value(tag, attribute)) object[std::string(attribute)] = stored_value(*value);
    }
    return object;
}

// One output key and where its value is read from: the named attribute of the element's first
// opening tag anywhere in the document.
struct AttributeSource {
    std::string_view key;
    std::string_view element;
    std::string_view attribute;
};

// Each source is searched from the start of the text, so keys naming the same element all read
// that element's first tag.
void insert_xml_attributes(nlohmann::json& object, std::string_view text,
                           std::initializer_list<AttributeSource> sources) {
    for (const auto& source : sources)
        insert_xml_attribute(object, source.key, text, source.element, source.attribute);
}

nlohmann::json clip_section(std::string_view text) {
    nlohmann::json clip = nlohmann::json::object();
    insert_xml_attributes(clip, text,
                          {
                              {"umidRef", "TargetMaterial", "umidRef"},
                              {"durationFrames", "Duration", "value"},
                              {"creationDate", "CreationDate", "value"},
                              {"lastUpdate", "NonRealTimeMeta", "lastUpdate"},
                          });
    return clip;
}

nlohmann::json video_section(std::string_view text) {
    nlohmann::json video = nlohmann::json::object();
    insert_xml_attributes(video, text,
                          {
                              {"videoCodec", "VideoFrame", "videoCodec"},
                              {"captureFps", "VideoFrame", "captureFps"},
                              {"formatFps", "VideoFrame", "formatFps"},
                              {"port", "VideoRecPort", "port"},
                              {"pixel", "VideoLayout", "pixel"},
                              {"numOfVerticalLine", "VideoLayout", "numOfVerticalLine"},
                              {"aspectRatio", "VideoLayout", "aspectRatio"},
                          });
    return video;
}

nlohmann::json timecode_section(std::string_view text) {
    nlohmann::json timecode = nlohmann::json::object();
    insert_xml_attributes(timecode, text,
                          {
                              {"tcFps", "LtcChangeTable", "tcFps"},
                              {"halfStep", "LtcChangeTable", "halfStep"},
                          });
    // Change points are looked for only in the first LtcChangeTable body, and only the first and
    // last are kept. A table with a single LtcChange stores the same attributes under "first" and
    // "last".
    if (auto body = xml_first_element_body(text, "LtcChangeTable")) {
        const auto changes = all_opening_elements(*body, "LtcChange");
        if (!changes.empty()) {
            timecode["first"] = attributes_object(changes.front().text, {"frameCount", "value", "status"});
            timecode["last"] = attributes_object(changes.back().text, {"frameCount", "value", "status"});
        }
    }
    return timecode;
}

nlohmann::json audio_section(std::string_view text) {
    nlohmann::json audio = nlohmann::json::object();
    insert_xml_attributes(audio, text,
                          {
                              {"numOfChannel", "AudioFormat", "numOfChannel"},
                          });
    // Ports come only from the first AudioFormat body. An empty list leaves "ports" out instead of
    // storing an empty array.
    if (auto body = xml_first_element_body(text, "AudioFormat")) {
        nlohmann::json ports = nlohmann::json::array();
        for (const auto& port : all_opening_elements(*body, "AudioRecPort")) {
            ports.push_back(attributes_object(port.text, {"port", "audioCodec", "samplingRate", "trackDst"}));
        }
        if (!ports.empty()) audio["ports"] = std::move(ports);
    }
    return audio;
}

nlohmann::json device_section(std::string_view text) {
    nlohmann::json device = nlohmann::json::object();
    insert_xml_attributes(device, text,
                          {
                              {"manufacturer", "Device", "manufacturer"},
                              {"modelName", "Device", "modelName"},
                              {"serialNo", "Device", "serialNo"},
                              {"lensModelName", "Lens", "modelName"},
                              {"recordingModeType", "RecordingMode", "type"},
                              {"cacheRec", "RecordingMode", "cacheRec"},
                          });
    return device;
}

// Walks each Group of the record body, ending each body at the next "</Group>". Only items named
// CaptureGammaEquation or CaptureColorPrimaries are kept, each with its group's name when the
// Group has one.
nlohmann::json acquisition_items(std::string_view record) {
    nlohmann::json items = nlohmann::json::array();
    std::size_t from = 0;
    while (auto group = find_xml_opening_element(record, "Group", from)) {
        const std::size_t body_start = group->close + 1;
        const std::size_t body_end = record.find("</Group>", body_start);
        // A Group without a closing tag ends the walk, so groups after it are not read.
        if (body_end == std::string_view::npos) break;
        const std::string_view body = record.substr(body_start, body_end - body_start);
        const auto group_name = xml_attribute_value(group->text, "name");
        for (const auto& item : all_opening_elements(body, "Item")) {
            const auto name = xml_attribute_value(item.text, "name");
            if (!name || (*name != "CaptureGammaEquation" && *name != "CaptureColorPrimaries")) continue;
            nlohmann::json entry = nlohmann::json::object();
            if (group_name) entry["group"] = stored_value(*group_name);
            // The name has just matched one of two fixed strings, so it goes in without
            // stored_value.
            entry["name"] = std::string(*name);
            if (auto value = xml_attribute_value(item.text, "value")) entry["value"] = stored_value(*value);
            items.push_back(std::move(entry));
        }
        // The next Group is searched for after this group's closing tag.
        from = body_end + std::string_view("</Group>").size();
    }
    return items;
}

nlohmann::json look_section(std::string_view text) {
    nlohmann::json look = nlohmann::json::object();
    if (auto record = xml_first_element_body(text, "AcquisitionRecord")) {
        nlohmann::json items = acquisition_items(*record);
        if (!items.empty()) look["acquisitionItems"] = std::move(items);
    }
    // RelatedTo tags are collected from the whole document, not only from the acquisition record.
    nlohmann::json related = nlohmann::json::array();
    for (const auto& tag : all_opening_elements(text, "RelatedTo")) {
        related.push_back(attributes_object(tag.text, {"file", "rel"}));
    }
    if (!related.empty()) look["relatedTo"] = std::move(related);
    return look;
}

// Uses the first NonRealTimeMeta opening tag. It must not be self-closing, a "</NonRealTimeMeta>"
// must appear somewhere in the text, and its xmlns must start with the namespace prefix. A missing
// xmlns fails.
bool has_non_real_time_meta_root(std::string_view text) {
    const auto root = find_xml_opening_element(text, "NonRealTimeMeta");
    if (!root || is_self_closing(root->text)) return false;
    if (text.find("</NonRealTimeMeta>") == std::string_view::npos) return false;
    const auto ns = xml_attribute_value(root->text, "xmlns");
    return ns && ns->starts_with(kNonRealTimeMetaNamespace);
}

}  // namespace

// stem() drops only the last extension, so "C0001.MP4" gives "C0001M01.XML" and then
// "C0001M01.xml".
std::vector<fs::path> clip_sidecar_paths(const fs::path& clip) {
    if (!clip.has_parent_path() || !clip.has_stem()) return {};
    const fs::path folder = clip.parent_path();
    const std::string stem = clip.stem().string();
    return {folder / (stem + "M01.XML"), folder / (stem + "M01.xml")};
}

std::optional<std::string> read_sidecar_text(const fs::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: opening a FIFO planted on a card must not wait for a writer.
    platform::FileIo& io = platform::file_io();
    auto opened = io.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened) return std::nullopt;
    const platform::UniqueFd fd(*opened);
    auto found = io.fstat(fd.get());
    if (!found) return std::nullopt;
    const struct stat& st = *found;
    // The size is checked before the buffer is allocated, so an oversized sidecar is refused
    // without being read.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    // Read one byte past the expected size so a file that grew beyond the cap is still refused.
    char probe = 0;
    for (;;) {
        // Once the buffer is full, reads go into the single probe byte; any byte landing there
        // means the file grew after fstat, and it is refused.
        char* target = filled < text.size() ? text.data() + filled : &probe;
        const std::size_t want = filled < text.size() ? text.size() - filled : 1;
        auto n = io.read(fd.get(), target, want);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        if (target == &probe) return std::nullopt;
        filled += *n;
    }
    // A file that shrank after fstat ends early, and the text is cut to what was read.
    text.resize(filled);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<XmlOpeningTag> find_xml_opening_element(std::string_view text, std::string_view name, std::size_t start) {
    // An empty name would match every "<", so it finds nothing instead.
    if (name.empty()) return std::nullopt;
    std::string needle = "<";
    needle.append(name);
    std::size_t pos = start;
    while (pos <= text.size()) {
        const std::size_t lt = text.find(needle, pos);
        if (lt == std::string_view::npos) return std::nullopt;
        const std::size_t after = lt + needle.size();
        // A match at the very end cannot be a complete tag, and no later match can fit either.
        if (after >= text.size()) return std::nullopt;
        const char next = text[after];
        // The byte after the name must end it, so looking for "Video" passes over "<VideoFrame"
        // and resumes one byte past its "<".
        if (is_ascii_space(next) || next == '/' || next == '>') {
            const auto gt = tag_end(text, lt);
            // The first matching tag without a closing ">" ends the search with nothing.
            if (!gt) return std::nullopt;
            return XmlOpeningTag{text.substr(lt, *gt - lt + 1), lt, *gt};
        }
        pos = lt + 1;
    }
    return std::nullopt;
}

std::optional<std::string_view> xml_first_element_body(std::string_view text, std::string_view name) {
    const auto tag = find_xml_opening_element(text, name);
    // For "<A><B/></A>" with name "A", the body is "<B/>".
    if (!tag || is_self_closing(tag->text)) return std::nullopt;
    std::string closing = "</";
    closing.append(name);
    closing.push_back('>');
    const std::size_t body_start = tag->close + 1;
    const std::size_t end = text.find(closing, body_start);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(body_start, end - body_start);
}

std::optional<std::string_view> xml_attribute_value(std::string_view tag, std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::size_t pos = 0;
    while (true) {
        const std::size_t match = tag.find(name, pos);
        if (match == std::string_view::npos) return std::nullopt;
        if (match != 0 && !is_ascii_space(tag[match - 1])) {
            pos = match + 1;
            continue;
        }
        std::size_t i = match + name.size();
        while (i < tag.size() && is_ascii_space(tag[i]))
            ++i;
        // A match not followed by optional white space and "=" is some other word in the tag, so
        // the search continues after it.
        if (i >= tag.size() || tag[i] != '=') {
            pos = match + name.size();
            continue;
        }
        ++i;
        while (i < tag.size() && is_ascii_space(tag[i]))
            ++i;
        // After "=", an unquoted value ends the lookup with nothing rather than trying later
        // matches.
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
        const char quote = tag[i];
        const std::size_t value_start = i + 1;
        const std::size_t value_end = tag.find(quote, value_start);
        if (value_end == std::string_view::npos) return std::nullopt;
        return tag.substr(value_start, value_end - value_start);
    }
}

void insert_xml_attribute(nlohmann::json& object, std::string_view key, std::string_view text, std::string_view element,
                          std::string_view attribute) {
    const auto tag = find_xml_opening_element(text, element);
    if (!tag) return;
    if (auto value = xml_attribute_value(tag->text, attribute)) object[std::string(key)] = stored_value(*value);
}

void insert_json_section(nlohmann::json& parent, std::string_view name, nlohmann::json section) {
    // Sections that are not objects are dropped, as well as empty ones.
    if (section.is_object() && !section.empty()) parent[std::string(name)] = std::move(section);
}

bool xml_document_is_well_formed(std::string_view text) {
    // Holds the names of the elements still open, innermost last, as slices of `text`.
    std::vector<std::string_view> open;
    // Counts elements opened while nothing else was open; exactly one is allowed.
    std::size_t top_level = 0;
    std::size_t pos = 0;
    auto skip_to = [&](std::size_t from, std::string_view terminator) {
        const std::size_t end = text.find(terminator, from);
        if (end == std::string_view::npos) return false;
        pos = end + terminator.size();
        return true;
    };
    while (true) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
        const std::string_view rest = text.substr(lt);
        // Comments, CDATA and processing instructions are skipped whole; an unterminated one makes
        // the document ill-formed.
        if (rest.starts_with("<!--")) {
            if (!skip_to(lt + 4, "-->")) return false;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            if (!skip_to(lt + 9, "]]>")) return false;
            continue;
        }
        if (rest.starts_with("<?")) {
            if (!skip_to(lt + 2, "?>")) return false;
            continue;
        }
        const auto gt = tag_end(text, lt);
        if (!gt) return false;
        pos = *gt + 1;
        const std::string_view content = trim_unicode_white_space(text.substr(lt + 1, *gt - lt - 1));
        // Declarations such as <!DOCTYPE ...> are skipped without checking their content.
        if (content.starts_with('!')) continue;
        if (content.starts_with('/')) {
            const std::string_view name = trim_unicode_white_space(content.substr(1));
            // A closing tag must name exactly the innermost open element: "</A >" trims to "A" and
            // passes, while "</A B>" fails.
            if (name.empty() || std::any_of(name.begin(), name.end(), is_ascii_space)) return false;
            if (open.empty() || open.back() != name) return false;
            open.pop_back();
            continue;
        }
        std::string_view body = content;
        const bool self_closing = body.ends_with('/');
        if (self_closing) body.remove_suffix(1);
        // The name runs to the first ASCII space; attributes after it are not checked.
        const std::string_view name =
            body.substr(0, std::find_if(body.begin(), body.end(), is_ascii_space) - body.begin());
        if (name.empty()) return false;
        if (open.empty()) ++top_level;
        // A self-closing element counts toward the top level but never stays open.
        if (!self_closing) open.push_back(name);
    }
    // Text outside tags is never examined. "<a/><b/>" fails because it has two top-level elements.
    return open.empty() && top_level == 1;
}

std::optional<std::string> sony_clip_metadata_from_xml(std::string_view text) {
    // Both checks run before anything is extracted, so a sidecar failing either gives no metadata
    // at all.
    if (!xml_document_is_well_formed(text) || !has_non_real_time_meta_root(text)) return std::nullopt;
    nlohmann::json document = nlohmann::json::object();
    insert_json_section(document, "clip", clip_section(text));
    insert_json_section(document, "video", video_section(text));
    insert_json_section(document, "timecode", timecode_section(text));
    insert_json_section(document, "audio", audio_section(text));
    insert_json_section(document, "device", device_section(text));
    insert_json_section(document, "look", look_section(text));
    // dump() with its default error handling throws on invalid UTF-8; here that gives no metadata
    // instead of an exception.
    try {
        // Attribute values are slices of validated UTF-8 cut at ASCII quotes, so they are valid UTF-8 too.
        return document.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> read_sony_clip_metadata_for_video(const fs::path& video) {
    for (const fs::path& sidecar : clip_sidecar_paths(video)) {
        // A sidecar that cannot be read or fails the checks falls through to the next name tried.
        const auto text = read_sidecar_text(sidecar);
        if (!text) continue;
        if (auto metadata = sony_clip_metadata_from_xml(*text)) return metadata;
    }
    return std::nullopt;
}

ClipMetadataMap read_clip_metadata_for_candidates(const fs::path& source_root,
                                                  const std::vector<CandidateFile>& candidates,
                                                  const std::function<bool()>& stop) {
    ClipMetadataMap map;
    for (const CandidateFile& candidate : candidates) {
        // Non-video candidates are skipped before `stop` is asked, so it is asked once per video
        // clip.
        if (media_type_for_path(candidate.relative_path) != MediaType::Video) continue;
        if (stop && stop()) break;
        // A clip without a usable sidecar still gets an entry mapped to nothing, so the map's keys
        // are exactly the clips read before any stop.
        map[candidate.relative_path] = read_sony_clip_metadata_for_video(source_root / candidate.relative_path);
    }
    return map;
}

}  // namespace quivane
