#include "app/shell/smoke.hpp"

#include <QDir>
#include <QUuid>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/bridge_client/bridge_client.hpp"

namespace quivane::app {

namespace {

constexpr std::uint64_t kSmokePollMillis = 10;

std::string failureText(const std::string& message) {
    Json line = Json::object();
    line["code"] = smokeFailureCode;
    line["message"] = message;
    // Messages name paths, which may hold any byte; replace what is not UTF-8 rather than lose the line.
    return "ERROR code=1\n" + line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A new folder name under the user's temporary folder, or nothing when there is no such folder (the name alone
// would land in whatever folder the process runs in).
std::optional<std::string> smokeFolder() {
    const QString temp = QDir::tempPath();
    if (temp.isEmpty()) return std::nullopt;
    const QString name =
        QStringLiteral("quivane-mac-bridge-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return (std::filesystem::path(temp.toStdString()) / name.toStdString()).string();
}

}  // namespace

std::optional<std::int64_t> smokeCountArgument(const std::vector<std::string>& arguments) {
    const auto flag = std::find(arguments.begin(), arguments.end(), "--bridge-smoke-count");
    if (flag == arguments.end()) return std::nullopt;
    if (std::next(flag) == arguments.end()) return 1;
    std::string_view text = *std::next(flag);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 1;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 1;
    if (negative || value < 1) return 1;
    return value;
}

std::string runBridgeSmokeCall(const std::optional<std::string>& volumesRoot) {
    const auto folder = smokeFolder();
    if (!folder) return failureText("the temporary folder does not exist");
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) {
        return failureText(std::filesystem::filesystem_error("cannot create directories", *folder, ec).what());
    }
    auto client = BridgeClient::create(*folder, kSmokePollMillis, volumesRoot);
    if (!client) return failureText(client.error().description());
    const auto devices = (*client)->listDevices(std::nullopt);
    if (!devices) return failureText(devices.error().description());

    // nlohmann::json keeps its keys sorted, which gives the sorted output the smoke check compares.
    nlohmann::json sorted = nlohmann::json::array();
    for (const auto& device : *devices)
        sorted.push_back(nlohmann::json::parse(device.toJson().dump()));
    std::string text;
    try {
        text = sorted.dump(2);
    } catch (const nlohmann::json::exception&) {
        text = "[]";
    }
    return "OK code=0\n" + text;
}

int runBridgeSmoke(std::int64_t count, const std::optional<std::string>& volumesRoot, std::ostream& out) {
    for (std::int64_t i = 1; i <= count; ++i) {
        out << "BRIDGE_SMOKE_CALL " << i << '\n';
        out << runBridgeSmokeCall(volumesRoot) << '\n';
    }
    out.flush();
    return 0;
}

}  // namespace quivane::app
