#include "cloud/devmon/report.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "cloud/httpc/response.h"
#include "cloud/json.h"
#include "cloud/text.h"
#include "common/public.h"

namespace orx {
namespace {

constexpr const char* kDefaultAppVersion = "19.05.14";
constexpr size_t kRemarkLimit = 2176;
constexpr size_t kAnswerLimit = 4096;
constexpr size_t kItemLimit = 2048;

const char* OsName(uint8_t deviceType) {
    constexpr std::array kNames = {"Mips",      "Android", "iOS",      "OpenWrt",       "Mac",     "Windows", "Linux",
                                   "OpenWrt/R", "Server",  "OrangePi", "AndroidDaemon", "Android", "TvBox"};
    return deviceType < kNames.size() ? kNames[deviceType] : "UnknownOS";
}

std::string FormatConnection(const ConnectionSnapshot& connection) {
    return Format(
        ",%s/%s/%u/%d/%d/%d/%d/%u/%u/%u", connection.peer ? platform::FormatIpv4(*connection.peer).c_str() : "",
        platform::FormatIpv4(connection.peerAddress).c_str(), connection.peerPort, static_cast<int>(connection.state),
        static_cast<int>(connection.lastStatus), static_cast<int>(connection.type), static_cast<int>(connection.role),
        connection.faultCount, connection.setUpTime, connection.normalFor);
}

std::string FormatRemark(const DeviceState& device) {
    std::string remark =
        Format("orx_uptime:%d config:%s", static_cast<int>(device.uptime), device.configSummary.c_str());
    if (device.census.ua_num > 0)
        remark += Format("ua_num:%u ua_load:%u ", device.census.ua_num, device.census.ua_load);
    remark += Format("uana_lantency:%llu", static_cast<unsigned long long>(device.homeRoundTripMillis));
    for (const ConnectionSnapshot& connection : device.connections) {
        const std::string entry = FormatConnection(connection);
        if (remark.size() + entry.size() >= kRemarkLimit) break;
        remark += entry;
    }
    return remark;
}

void AddDeviceInfo(const DeviceInfo& info, JsonWriter& json) {
    const auto& [identifier, name, model, osVersion] = info.texts;
    if (!identifier.empty()) json.Text("device_identifier", identifier).True("support_multidevice");
    json.TextUnlessEmpty("device_name", name)
        .TextUnlessEmpty("device_model", model)
        .TextUnlessEmpty("os_version", osVersion);
}

std::optional<UploadMark> ParseUploadMark(std::string_view text) {
    if (text.starts_with('1')) return UploadMark::kPassOn;
    if (text.starts_with('2')) return UploadMark::kNoted;
    return std::nullopt;
}

// The items are "address,unused,mark", joined by '|'.
std::vector<UploadWanted> ParseUploadsWanted(const JsonValue& member) {
    const auto items = member.Text();
    if (member && !items) VOS_Assert(kMidDevMon);
    if (!items) return {};

    std::vector<UploadWanted> wanted;
    for (const std::string_view item : Split(*items, '|')) {
        if (item.size() >= kItemLimit) {
            VOS_Assert(kMidDevMon);
            continue;
        }
        const auto parts = Split(PUB_TrimLineEnd(item), ',');
        if (parts.size() != 3) continue;
        const auto node = ParseDottedAddress(parts[0]);
        const auto mark = ParseUploadMark(parts[2]);
        if (node && mark) wanted.push_back({*node, *mark});
    }
    return wanted;
}

bool CheckCode(const JsonValue& json) {
    const auto code = json["code"].Integer();
    if (!code) return VOS_Assert(kMidDevMon);
    if (*code == 0) return true;
    VOS_Assert(kMidDevMon, "code: %d\r\n", *code);
    if (const auto error = json["error"].Text()) VOS_Log(kMidDevMon, "error: %s\r\n", error->c_str());
    return false;
}

}  // namespace

std::string DEV_MON_BuildReport(const HostSettings& settings, const DeviceState& device) {
    const char* appVersion = settings.productVersion.empty() ? kDefaultAppVersion : settings.productVersion.c_str();
    JsonWriter json;
    json.Number("type", settings.account.kind)
        .Text("username", settings.account.name)
        .Text("password", settings.account.password)
        .Text("uuid", "")
        .Text("version", Format("%s-%s", OsName(settings.account.kind), appVersion));
    if (settings.device.given) AddDeviceInfo(settings.device, json);
    return json.Text("state", Format("%d/%d", device.connected ? 1 : 0, device.healthy ? 1 : 0))
        .Text("session_id", std::to_string(device.sessionId))
        .Number("total_from_pipe", device.totals.receivedBytes)
        .Number("total_to_pipe", device.totals.sentBytes)
        .Number("from_pipe", device.sinceLastReport.receivedBytes)
        .Number("to_pipe", device.sinceLastReport.sentBytes)
        .Text("remark", FormatRemark(device))
        .Text("qvrp", platform::FormatIpv4(device.address))
        .TextUnlessEmpty("UaTraffic", device.uaTraffic)
        .Print();
}

std::optional<ReportAnswer> DEV_MON_ParseReportAnswer(std::string_view response) {
    if (const HttpStatus status = HTTPC_GetStatus(response); status.code != kHttpOk) {
        VOS_Assert(kMidDevMon, "%d:%s\r\n", status.code, status.reason.c_str());
        return std::nullopt;
    }
    const JsonValue json = JsonValue::Parse(HTTPC_GetBody(response, kAnswerLimit).value_or(""));
    if (!json) return ReportAnswer();
    if (!CheckCode(json)) return std::nullopt;

    const JsonValue command = json["command"];
    if (command && !command.Text()) VOS_Assert(kMidDevMon);
    return ReportAnswer{ParseUploadsWanted(json["NeedUploadQvrps"]), command.Text().value_or("")};
}

}  // namespace orx
