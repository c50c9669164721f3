/*
 * Reads and writes the Linux bookmark bytes: parsing checks the size, parses without exceptions,
 * requires exactly three string keys and standardises the path; encoding writes the same keys in a
 * fixed order.
 */
#include "app/platform/destination_bookmarks.hpp"

#include <QDir>

#include <string>

#include <nlohmann/json.hpp>

namespace quivane::app::platform {

namespace {

// A missing key or a non-string value gives nullopt, and so does a text carrying a NUL, which JSON
// can encode.
std::optional<QString> strictText(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return QString::fromStdString(text);
}

// "x/../y" and "/x" fail; "" (the mount point) and "a//b" pass, since empty parts are allowed.
bool relIsBelowItsMount(const QString& rel) {
    if (rel.startsWith(u'/')) return false;
    for (const QString& part : rel.split(u'/')) {
        if (part == u"." || part == u"..") return false;
    }
    return true;
}

}  // namespace

std::optional<DestinationBookmarkRecord> parseDestinationBookmark(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > maxBookmarkBytes) return std::nullopt;
    // The parser rejects malformed UTF-8, so every text below is well formed.
    const nlohmann::json json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    // Three found keys in an object of size three means no extra keys.
    if (!json.is_object() || json.size() != 3) return std::nullopt;
    auto path = strictText(json, "path");
    auto volumeUuid = strictText(json, "volumeUuid");
    auto rel = strictText(json, "rel");
    if (!path || !volumeUuid || !rel) return std::nullopt;
    if (!path->startsWith(u'/') || !relIsBelowItsMount(*rel)) return std::nullopt;
    // "/a/./b/../c/" is stored as "/a/c".
    return DestinationBookmarkRecord{QDir::cleanPath(*path), *volumeUuid, *rel};
}

QByteArray encodeDestinationBookmark(const DestinationBookmarkRecord& record) {
    // ordered_json keeps insertion order, so the output is path, volumeUuid, rel.
    nlohmann::ordered_json json;
    json["path"] = record.path.toStdString();
    json["volumeUuid"] = record.volumeUuid.toStdString();
    json["rel"] = record.rel.toStdString();
    return QByteArray::fromStdString(json.dump());
}

}  // namespace quivane::app::platform
