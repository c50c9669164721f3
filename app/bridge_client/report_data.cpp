#include "app/bridge_client/report_data.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

namespace quivane::app {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Thrown inside this file only, at the first field that breaks its rule; decodeReportData turns it into its error.
struct DecodeFailure {
    std::string message;
};

[[noreturn]] void fail(const std::string& where, std::string_view what) {
    throw DecodeFailure{where + ": " + std::string(what)};
}

std::string describe(const Json& value) {
    std::string text = value.dump();
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

// ---- value rules -------------------------------------------------------------------------------------------------

std::string readText(const Json& v, const std::string& where) {
    if (!v.is_string()) fail(where, "expected a string, found " + describe(v));
    return v.get<std::string>();
}

// A whole number within [lo, hi) as a double, for numbers the parser kept as floating point (3.0, 1e3).
bool wholeInRange(double d, double lo, double hi) {
    return std::isfinite(d) && std::trunc(d) == d && d >= lo && d < hi;
}

std::int64_t readInt64(const Json& v, const std::string& where) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (wholeInRange(d, -0x1p63, 0x1p63)) return static_cast<std::int64_t>(d);
    }
    fail(where, "expected a whole number that fits a signed 64-bit integer, found " + describe(v));
}

std::uint64_t readUInt64(const Json& v, const std::string& where) {
    if (v.is_number_unsigned()) {
        return v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (wholeInRange(d, 0.0, 0x1p64)) return static_cast<std::uint64_t>(d);
    }
    fail(where, "expected a whole number that fits an unsigned 64-bit integer, found " + describe(v));
}

// ---- fields of one object ----------------------------------------------------------------------------------------

class Object {
public:
    Object(const Json& value, std::string where) : value_(value), where_(std::move(where)) {
        if (!value_.is_object()) fail(where_, "expected an object, found " + describe(value_));
    }

    std::string at(std::string_view key) const { return where_ + "." + std::string(key); }

    // The value under `key`, or null when the key is absent.
    const Json& find(std::string_view key) const {
        static const Json null;
        const auto it = value_.find(key);
        return it == value_.end() ? null : *it;
    }

    template <typename Read>
    auto required(std::string_view key, Read read) const {
        const auto it = value_.find(key);
        if (it == value_.end()) fail(where_, "missing key \"" + std::string(key) + "\"");
        if (it->is_null()) fail(at(key), "expected a value, found null");
        return read(*it, at(key));
    }

    template <typename Read>
    auto optional(std::string_view key, Read read) const -> std::optional<decltype(read(Json(), std::string()))> {
        const Json& v = find(key);
        if (v.is_null()) return std::nullopt;
        return read(v, at(key));
    }

private:
    const Json& value_;
    std::string where_;
};

// A list whose every element must decode with `read`.
template <typename Read>
auto listOf(Read read) {
    return [read](const Json& v, const std::string& where) {
        if (!v.is_array()) fail(where, "expected a list, found " + describe(v));
        std::vector<decltype(read(Json(), std::string()))> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) out.push_back(read(v[i], where + "[" + std::to_string(i) + "]"));
        return out;
    };
}

// ---- records -----------------------------------------------------------------------------------------------------

FileIntegrityIssue readIntegrityIssue(const Json& v, const std::string& where) {
    const Object o(v, where);
    return {o.required("path", readText), o.required("reason", readText), o.required("message", readText)};
}

ReportWarningDetail readWarningDetail(const Json& v, const std::string& where) {
    const Object o(v, where);
    return {o.required("relPath", readText), o.required("reason", readText), o.required("message", readText)};
}

ReportSourceVolume readSourceVolume(const Json& v, const std::string& where) {
    const Object o(v, where);
    return {o.required("volumeName", readText), o.required("rootPath", readText)};
}

ReportDestinationVolume readDestinationVolume(const Json& v, const std::string& where) {
    const Object o(v, where);
    return {o.required("role", readText), o.required("volumeName", readText), o.required("rootPath", readText)};
}

// Every element that is a complete detail, in list order; a value that is not a list gives nothing. Never fails.
std::optional<std::vector<ReportWarningDetail>> readWarningDetailsLeniently(const Json& v, const std::string& where) {
    if (!v.is_array()) return std::nullopt;
    std::vector<ReportWarningDetail> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        try {
            out.push_back(readWarningDetail(v[i], where + "[" + std::to_string(i) + "]"));
        } catch (const DecodeFailure&) {
            // a malformed detail is dropped without a word
        }
    }
    return out;
}

ReportRun readRun(const Json& v, const std::string& where) {
    const Object o(v, where);
    ReportRun run;
    run.id = o.required("id", readText);
    run.startedAt = o.required("startedAt", readInt64);
    run.finishedAt = o.optional("finishedAt", readInt64);
    run.status = o.required("status", readText);
    run.camDisplay = o.optional("camDisplay", readText);
    run.cardDisplay = o.optional("cardDisplay", readText);
    run.filesCopied = o.required("filesCopied", readInt64);
    run.filesSkipped = o.required("filesSkipped", readInt64);
    run.filesFailed = o.required("filesFailed", readInt64);
    run.filesFiltered = o.required("filesFiltered", readInt64);
    run.bytesCopied = o.required("bytesCopied", readUInt64);
    run.warnings = o.required("warnings", readInt64);
    run.integrityIssues = o.required("integrityIssues", listOf(readIntegrityIssue));
    run.warningDetails = readWarningDetailsLeniently(o.find("warningDetails"), o.at("warningDetails"));
    run.destinationVolumes = o.optional("destinationVolumes", listOf(readDestinationVolume));
    run.sourceVolume = o.optional("sourceVolume", readSourceVolume);
    run.cameraModel = o.optional("cameraModel", readText);
    run.cameraSerial = o.optional("cameraSerial", readText);
    return run;
}

ReportFileDestination readFileDestination(const Json& v, const std::string& where) {
    const Object o(v, where);
    ReportFileDestination d;
    d.rootPath = o.optional("rootPath", readText);
    d.destRelPath = o.optional("destRelPath", readText);
    d.status = o.required("status", readText);
    d.verifiedAt = o.optional("verifiedAt", readInt64);
    d.xxh64 = o.required("xxh64", readText);
    return d;
}

ReportFile readFile(const Json& v, const std::string& where) {
    const Object o(v, where);
    ReportFile f;
    f.relPath = o.required("relPath", readText);
    f.size = o.required("size", readUInt64);
    f.xxh64 = o.required("xxh64", readText);
    f.clipMetaJson = o.optional("clipMetaJson", readText);
    f.destinations = o.required("destinations", listOf(readFileDestination));
    f.mtimeUnix = o.optional("mtimeUnix", readInt64);
    return f;
}

ReportDestinationSummary readDestinationSummary(const Json& v, const std::string& where) {
    const Object o(v, where);
    ReportDestinationSummary s;
    s.rootPath = o.optional("rootPath", readText);
    s.volumeName = o.optional("volumeName", readText);
    s.role = o.optional("role", readText);
    s.filesVerified = o.required("filesVerified", readInt64);
    s.bytesVerified = o.required("bytesVerified", readUInt64);
    s.lastVerifiedAt = o.optional("lastVerifiedAt", readInt64);
    return s;
}

ReportData readReport(const Json& v) {
    const Object o(v, "report");
    ReportData report;
    report.run = o.required("run", readRun);
    report.files = o.required("files", listOf(readFile));
    report.destinations = o.required("destinations", listOf(readDestinationSummary));
    report.sidecarCodec = o.optional("sidecarCodec", readText);
    return report;
}

// ---- writing -----------------------------------------------------------------------------------------------------

template <typename T>
void put(OrderedJson& o, const char* key, const std::optional<T>& value) {
    if (value) o[key] = *value;
}

template <typename T, typename Write>
OrderedJson listJson(const std::vector<T>& items, Write write) {
    OrderedJson out = OrderedJson::array();
    for (const T& item : items) out.push_back(write(item));
    return out;
}

OrderedJson issueJson(const FileIntegrityIssue& i) {
    return {{"path", i.path}, {"reason", i.reason}, {"message", i.message}};
}

OrderedJson detailJson(const ReportWarningDetail& d) {
    return {{"relPath", d.relPath}, {"reason", d.reason}, {"message", d.message}};
}

OrderedJson destinationVolumeJson(const ReportDestinationVolume& v) {
    return {{"role", v.role}, {"volumeName", v.volumeName}, {"rootPath", v.rootPath}};
}

OrderedJson runJson(const ReportRun& r) {
    OrderedJson o = OrderedJson::object();
    o["id"] = r.id;
    o["startedAt"] = r.startedAt;
    put(o, "finishedAt", r.finishedAt);
    o["status"] = r.status;
    put(o, "camDisplay", r.camDisplay);
    put(o, "cardDisplay", r.cardDisplay);
    o["filesCopied"] = r.filesCopied;
    o["filesSkipped"] = r.filesSkipped;
    o["filesFailed"] = r.filesFailed;
    o["filesFiltered"] = r.filesFiltered;
    o["bytesCopied"] = r.bytesCopied;
    o["warnings"] = r.warnings;
    o["integrityIssues"] = listJson(r.integrityIssues, issueJson);
    if (r.warningDetails) o["warningDetails"] = listJson(*r.warningDetails, detailJson);
    if (r.destinationVolumes) o["destinationVolumes"] = listJson(*r.destinationVolumes, destinationVolumeJson);
    if (r.sourceVolume) o["sourceVolume"] = {{"volumeName", r.sourceVolume->volumeName}, {"rootPath", r.sourceVolume->rootPath}};
    put(o, "cameraModel", r.cameraModel);
    put(o, "cameraSerial", r.cameraSerial);
    return o;
}

OrderedJson fileDestinationJson(const ReportFileDestination& d) {
    OrderedJson o = OrderedJson::object();
    put(o, "rootPath", d.rootPath);
    put(o, "destRelPath", d.destRelPath);
    o["status"] = d.status;
    put(o, "verifiedAt", d.verifiedAt);
    o["xxh64"] = d.xxh64;
    return o;
}

OrderedJson fileJson(const ReportFile& f) {
    OrderedJson o = OrderedJson::object();
    o["relPath"] = f.relPath;
    o["size"] = f.size;
    o["xxh64"] = f.xxh64;
    put(o, "clipMetaJson", f.clipMetaJson);
    o["destinations"] = listJson(f.destinations, fileDestinationJson);
    put(o, "mtimeUnix", f.mtimeUnix);
    return o;
}

OrderedJson summaryJson(const ReportDestinationSummary& s) {
    OrderedJson o = OrderedJson::object();
    put(o, "rootPath", s.rootPath);
    put(o, "volumeName", s.volumeName);
    put(o, "role", s.role);
    o["filesVerified"] = s.filesVerified;
    o["bytesVerified"] = s.bytesVerified;
    put(o, "lastVerifiedAt", s.lastVerifiedAt);
    return o;
}

}  // namespace

std::expected<ReportData, std::string> decodeReportData(std::string_view bytes) {
    try {
        return readReport(Json::parse(bytes));
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (const DecodeFailure& e) {
        return std::unexpected(e.message);
    }
}

std::string encodeReportData(const ReportData& report) {
    OrderedJson o = OrderedJson::object();
    o["run"] = runJson(report.run);
    o["files"] = listJson(report.files, fileJson);
    o["destinations"] = listJson(report.destinations, summaryJson);
    put(o, "sidecarCodec", report.sidecarCodec);
    // Texts came from valid UTF-8 JSON or from our own code; replace rather than throw should one not be.
    return o.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace quivane::app
