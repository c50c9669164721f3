// Clip metadata from the "NonRealTimeMeta" XML sidecar that professional video cameras write beside each clip.
//
// The sidecar is card content and is not trusted: it is read only when it is a regular file of at most
// `kMaxSidecarBytes` valid UTF-8 bytes, checked for well-formedness by a small linear walk, and searched with plain
// text scans (no parser tree, no entity expansion). Attribute values are kept as written, up to a few hundred
// characters and with control characters escaped (bounded_metadata_text, core/base/text.hpp).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quivane {

struct CandidateFile;

// Sidecars larger than this are skipped; real ones are a few kilobytes.
inline constexpr std::size_t kMaxSidecarBytes = 4 * 1024 * 1024;

// The clip's sidecar names in the order they are tried: <stem>M01.XML, then <stem>M01.xml, in the clip's folder.
// Empty when the clip path has no parent folder or no file stem.
std::vector<std::filesystem::path> clip_sidecar_paths(const std::filesystem::path& clip);

// The whole file as text when it is a regular file of at most `max_bytes` bytes of valid UTF-8; nothing otherwise.
// Never blocks on a FIFO or device planted on a card.
std::optional<std::string> read_sidecar_text(const std::filesystem::path& path,
                                             std::size_t max_bytes = kMaxSidecarBytes);

// An opening tag: its text from "<" to ">" inclusive, and the offsets of those two characters in the document.
struct XmlOpeningTag {
    std::string_view text;
    std::size_t open = 0;
    std::size_t close = 0;
};

// The first opening tag of `name` at or after `start`: "<" + name followed by ASCII white space, "/" or ">", up to
// the first ">" outside quotes.
std::optional<XmlOpeningTag> find_xml_opening_element(std::string_view text, std::string_view name,
                                                      std::size_t start = 0);
// The text between the first opening tag of `name` and the next "</name>" (nesting is not considered); nothing for
// a self-closing tag or a missing closing tag.
std::optional<std::string_view> xml_first_element_body(std::string_view text, std::string_view name);
// The value of attribute `name` in an opening tag's text, as written (quotes of either kind, no entity decoding).
// A match must start the text or follow ASCII white space, so "name" never matches "modelName".
std::optional<std::string_view> xml_attribute_value(std::string_view tag, std::string_view name);

// Stores the attribute of the element's first opening tag under `key` as a string when both exist.
void insert_xml_attribute(nlohmann::json& object, std::string_view key, std::string_view text, std::string_view element,
                          std::string_view attribute);
// Stores `section` under `name` only when it has at least one member.
void insert_json_section(nlohmann::json& parent, std::string_view name, nlohmann::json section);

// True when the text's tags nest properly under exactly one top-level element (comments, CDATA, processing
// instructions and declarations skipped).
bool xml_document_is_well_formed(std::string_view text);

// The compact clip metadata JSON (keys in byte order) of a sidecar's text, or nothing when it is not a well-formed,
// non-empty "NonRealTimeMeta" document of the professionalDisc namespace.
std::optional<std::string> sony_clip_metadata_from_xml(std::string_view text);

// The clip metadata JSON of a video file from its sidecar (upper-case extension first), or nothing.
std::optional<std::string> read_sony_clip_metadata_for_video(const std::filesystem::path& video);

// For every candidate whose media type is Video: its relative path mapped to its clip metadata, or nothing. A `stop`
// that answers true (asked before each clip) ends the reading there, with the clips read so far.
using ClipMetadataMap = std::map<std::filesystem::path, std::optional<std::string>>;
ClipMetadataMap read_clip_metadata_for_candidates(const std::filesystem::path& source_root,
                                                  const std::vector<CandidateFile>& candidates,
                                                  const std::function<bool()>& stop = {});

}  // namespace quivane
