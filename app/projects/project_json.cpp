/*
 * Converts between the project list and the JSON bytes of projects.json. decodeProjects parses the
 * document, requires a top-level array and hands each object to decodeProject. decodeProject
 * checks the id, the Base64 bookmark bytes and their roles, and throws JsonDecodeError at the
 * first fault, which the catch turns into the returned error text. encodeProjects builds one
 * object per project with encodeProject and dumps the array, turning an exception from the dump
 * into an error text.
 */
#include "app/projects/project_json.hpp"

#include "app/bridge_client/json_read.hpp"

namespace quivane::app {

QString projectDestinationRoleText(ProjectDestinationRole role) {
    return role == ProjectDestinationRole::primary ? QStringLiteral("primary") : QStringLiteral("mirror");
}

// Formatted without braces and upper-cased; parseUuidText accepts either case, so a written id
// reads back to the same QUuid.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parseUuidText(QStringView text) {
    // This check runs before QUuid::fromString so that only the bare 8-4-4-4-12 layout passes; a
    // braced or otherwise different form is rejected.
    if (text.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Hyphens sit at indexes 8, 13, 18 and 23 of the 36 characters; every other index must be
        // a hex digit.
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (hyphenPlace ? c != u'-' : !hex) return std::nullopt;
    }
    return QUuid::fromString(text);
}

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }
QString qtext(const std::string& text) { return QString::fromStdString(text); }

// Standard Base64 with "=" padding and nothing else: no line breaks, no URL alphabet, no missing padding.
std::optional<QByteArray> strictBase64(const std::string& text) {
    // Padded Base64 comes in groups of four characters, so a 6-character text is rejected before
    // decoding.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            ++padding;
            continue;
        }
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // Once an "=" has been seen, any later alphabet character fails, so padding can only
        // trail: "QQ==" passes, "Q=Q=" fails.
        if (!alphabet || padding > 0) return std::nullopt;
    }
    // A group can end in at most two "="; "Q===" counts three and is rejected here.
    if (padding > 2) return std::nullopt;
    // AbortOnBase64DecodingErrors makes Qt report bad input instead of skipping it, so a text that
    // still fails gives nullopt.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

QByteArray decodeBase64(const Json& value, std::string_view what) {
    auto bytes = strictBase64(textValue(value, what));
    // The failure names `what`, which decodeProjects passes on as the file's error text.
    if (!bytes) throw JsonDecodeError(std::string(what) + " is not Base64");
    return *bytes;
}

ProjectDestinationBookmark decodeBookmark(const Json& element, std::size_t index) {
    // Only called for elements without a role: the third role-less element (index 2) throws and
    // fails the whole file, while role-tagged elements may sit at any index.
    const auto roleFromPosition = [index] {
        if (index == 0) return ProjectDestinationRole::primary;
        if (index == 1) return ProjectDestinationRole::backup;
        throw JsonDecodeError("Legacy destination bookmark has no primary or mirror role");
    };
    if (element.is_string()) {
        const QByteArray bytes = decodeBase64(element, "bookmark");
        return {roleFromPosition(), bytes};
    }
    if (!element.is_object()) throw JsonDecodeError("a bookmark is neither an object nor a string");
    const QByteArray bytes = decodeBase64(requiredValue(element, "bookmarkData"), "key \"bookmarkData\"");
    const std::optional<std::string> role = optionalText(element, "role");
    // An absent role falls back to the position rule, the same as a bare Base64 string.
    if (!role) return {roleFromPosition(), bytes};
    if (*role == "primary") return {ProjectDestinationRole::primary, bytes};
    // A backup is stored as "mirror", the text projectDestinationRoleText writes; any other role
    // text throws.
    if (*role == "mirror") return {ProjectDestinationRole::backup, bytes};
    throw JsonDecodeError("unknown destination role \"" + *role + "\"");
}

QuivaneProject decodeProject(const Json& object) {
    // Called only to reject an element that is not an object before any key is read.
    objectValue(object, "a project");
    QuivaneProject project;
    const std::string id = requiredText(object, "id");
    // The id must be in the strict 36-character form, so a braced id fails here even though QUuid
    // could read it.
    const auto uuid = parseUuidText(qtext(id));
    if (!uuid) throw JsonDecodeError("key \"id\" is not a UUID: " + id);
    project.id = *uuid;
    project.name = qtext(requiredText(object, "name"));
    const Json& bookmarks = arrayValue(requiredValue(object, "destinationBookmarks"), "key \"destinationBookmarks\"");
    for (std::size_t i = 0; i < bookmarks.size(); ++i)
        project.destinationBookmarks.append(decodeBookmark(bookmarks[i], i));
    project.folderStructure = DateFolderOrganization::fromJson(requiredObject(object, "folderStructure"));
    project.ascMhlDitModeEnabled = requiredBool(object, "ascMhlDitModeEnabled");
    const Json& info = requiredObject(object, "projectInfo");
    for (auto it = info.begin(); it != info.end(); ++it) {
        // Keys are copied as they are, and every value must be text or the project fails.
        project.projectInfo.insert(qtext(it.key()), qtext(textValue(it.value(), "a projectInfo value")));
    }
    for (const std::string& runId : listValue(requiredValue(object, "runIds"), "key \"runIds\"",
                                              [](const Json& v) { return textValue(v, "a run id"); })) {
        project.runIds.append(qtext(runId));
    }
    if (auto cloud = optionalText(object, "cloudProjectId")) project.cloudProjectId = qtext(*cloud);
    if (auto url = optionalText(object, "publishedURL")) project.publishedURL = qtext(*url);
    // A stored version is kept as read and is not reset to 1.
    project.schemaVersion = requiredInt(object, "schemaVersion");
    return project;
}

Json encodeProject(const QuivaneProject& project) {
    Json o = Json::object();
    o["id"] = utf8(uuidText(project.id));
    o["name"] = utf8(project.name);
    Json bookmarks = Json::array();
    for (const ProjectDestinationBookmark& bookmark : project.destinationBookmarks) {
        Json element = Json::object();
        element["role"] = utf8(projectDestinationRoleText(bookmark.role));
        // toBase64 with default options gives padded standard Base64, the only form strictBase64
        // accepts on reading.
        element["bookmarkData"] = bookmark.bookmarkData.toBase64().toStdString();
        bookmarks.push_back(std::move(element));
    }
    o["destinationBookmarks"] = std::move(bookmarks);
    o["folderStructure"] = project.folderStructure.toJson();
    o["ascMhlDitModeEnabled"] = project.ascMhlDitModeEnabled;
    Json info = Json::object();
    // QMap iterates in key order, which keeps the file stable from one save to the next.
    for (auto it = project.projectInfo.constBegin(); it != project.projectInfo.constEnd(); ++it) {
        info[utf8(it.key())] = utf8(it.value());
    }
    o["projectInfo"] = std::move(info);
    Json runIds = Json::array();
    for (const QString& runId : project.runIds)
        runIds.push_back(utf8(runId));
    o["runIds"] = std::move(runIds);
    // An unset optional leaves its key out, which decodeProject reads back as unset.
    if (project.cloudProjectId) o["cloudProjectId"] = utf8(*project.cloudProjectId);
    if (project.publishedURL) o["publishedURL"] = utf8(*project.publishedURL);
    o["schemaVersion"] = project.schemaVersion;
    return o;
}

}  // namespace

std::expected<QByteArray, QString> encodeProjects(const QList<QuivaneProject>& projects) {
    Json list = Json::array();
    for (const QuivaneProject& project : projects)
        list.push_back(encodeProject(project));
    try {
        // A text that is not valid UTF-8 surfaces as an exception from dump, and the catch turns
        // it into the error text.
        return QByteArray::fromStdString(list.dump());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(QStringLiteral("The projects could not be encoded: ") + QString::fromUtf8(e.what()));
    }
}

std::expected<QList<QuivaneProject>, QString> decodeProjects(const QByteArray& bytes) {
    try {
        const Json document =
            parseJsonDocument(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        const Json& array = arrayValue(document, "the project list");
        QList<QuivaneProject> projects;
        for (const Json& object : array)
            projects.append(decodeProject(object));
        return projects;
    } catch (const JsonDecodeError& e) {
        return std::unexpected(QString::fromUtf8(e.what()));
    }
}

}  // namespace quivane::app
