#include "cloud/cs/message.h"

#include <limits>

#include "cloud/text.h"
#include "vos/os_print.h"

namespace orx {
namespace {

constexpr uint8_t kFlagIsAck = 1;
constexpr uint8_t kFlagAccepted = 2;
// The same two flags in the relay's "IsAck" number.
constexpr uint32_t kRelayIsAck = 128;
constexpr uint32_t kRelayAccepted = 64;

constexpr uint16_t kMaxRelayDataBytes = 4083;
constexpr size_t kAddressListLimit = 512;

// Who the client says it is, beside its account: the password, or towards the relay the device and this run.
std::string Identity(const HostSettings& settings, uint32_t sessionId) {
    if (!settings.useCloudAgent) return settings.account.password;
    if (settings.device.longFirstText.empty()) return "$ip";
    return Format("%s|%d", settings.device.longFirstText.c_str(), static_cast<int>(sessionId));
}

std::string FormatBaseAddress(QvrpAddr address) { return platform::FormatIpv4(QVRP_NormalizeAddress(address)); }

// Addresses that do not fit are left out.
std::string FormatBaseAddresses(const std::vector<QvrpAddr>& addresses) {
    std::string list;
    for (const QvrpAddr address : addresses) {
        const std::string item = (list.empty() ? "" : ",") + FormatBaseAddress(address);
        if (list.size() + item.size() >= kAddressListLimit) break;
        list += item;
    }
    return list;
}

bool RefuseMember(const char* name) { return VOS_Assert(kMidCs, "%s", name); }

template <class Field>
bool ReadMember(const JsonValue& data, const char* name, Field& field) {
    const auto value = data[name].Unsigned(std::numeric_limits<Field>::max());
    field = static_cast<Field>(value.value_or(0));
    return value || RefuseMember(name);
}

bool ReadRelayAnswer(const JsonValue& data, CsMessage& answer) {
    CS_HEADER& header = answer.header;
    uint8_t type = 0;
    uint16_t dataLen = 0;
    if (!ReadMember(data, "TransCBLow", header.transaction.TransCBLow) ||
        !ReadMember(data, "TransCBHigh", header.transaction.TransCBHigh) ||
        !ReadMember(data, "SendTimes", header.transaction.SendTimes) || !ReadMember(data, "MsgType", type) ||
        !ReadMember(data, "DataLen", dataLen) || !ReadMember(data, "RequestConfigTicks", header.RequestConfigTicks)) {
        return false;
    }
    const auto isAck = data["IsAck"].Boolean();
    if (!isAck) return RefuseMember("IsAck");
    const auto body = data["MessageBody"].Text();
    if (!body) return RefuseMember("MessageBody");

    header.MsgType = static_cast<CsMessageType>(type);
    header.isAck = *isAck;
    if (header.MsgType != CsMessageType::kRequestConfig) return true;
    if (dataLen > kMaxRelayDataBytes) return VOS_Assert(kMidCs, "%u", dataLen);
    answer.data = *body;
    answer.data.resize(dataLen);
    return true;
}

}  // namespace

std::vector<uint8_t> CS_EncodeMessage(const CsMessage& message) {
    const CS_HEADER& header = message.header;
    std::vector<uint8_t> bytes(kCsHeaderBytes + message.data.size());
    ByteWriter out(bytes);
    CTRANS_WriteHeader(out, header.transaction);
    out.U8(static_cast<uint8_t>(header.MsgType))
        .U8((header.isAck ? kFlagIsAck : 0) | (header.accepted ? kFlagAccepted : 0))
        .U16(static_cast<uint16_t>(message.data.size()))
        .U32(header.RequestConfigTicks)
        .Bytes(AsBytes(message.data));
    return bytes;
}

std::optional<CsMessage> CS_ParseMessage(ByteView bytes) {
    ByteReader in(bytes);
    CS_HEADER header{.transaction = CTRANS_ReadHeader(in), .MsgType = static_cast<CsMessageType>(in.U8())};
    const uint8_t flags = in.U8();
    header.isAck = (flags & kFlagIsAck) != 0;
    header.accepted = (flags & kFlagAccepted) != 0;
    const uint16_t dataLen = in.U16();
    header.RequestConfigTicks = in.U32();
    const ByteView data = in.Take(dataLen);
    if (!in.Ok()) return std::nullopt;
    return CsMessage{header, std::string(AsText(data))};
}

std::string CS_FormatKeepAlive(const HostSettings& settings, uint32_t sessionId, const KeepAliveFacts& facts) {
    std::string identity = Identity(settings, sessionId);
    if (settings.useCloudAgent) identity += facts.portMappings;
    return Format("<%s><%s/%d:%d><%u><%u>", settings.account.name.c_str(), identity.c_str(),
                  static_cast<int>(facts.servedUas), static_cast<int>(facts.uaLoad), facts.homeNodeSilent ? 1U : 0U,
                  0U);
}

std::string CS_FormatRequestConfig(const HostSettings& settings, uint32_t sessionId) {
    const AccountInfo& account = settings.account;
    const std::string third = settings.group.empty() ? std::to_string(account.options[2]) : "TO:" + settings.group;
    return Format("<%s><%s><%u><%u><%s><%u><%u>", account.name.c_str(), Identity(settings, sessionId).c_str(),
                  account.options[0], account.options[1], third.c_str(), account.options[3], account.kind);
}

std::string CS_FormatRelayRequest(const CsMessage& request, const RelayFacts& facts) {
    const CS_HEADER& header = request.header;
    JsonWriter json;
    json.Text("Version", kLibraryVersion)
        .Text("CloudIp", platform::FormatIpv4(facts.server.address))
        .Number("CloudPort", facts.server.port2)
        .Number("TransCBLow", header.transaction.TransCBLow)
        .Number("TransCBHigh", header.transaction.TransCBHigh)
        .Number("SendTimes", header.transaction.SendTimes)
        .Number("MsgType", static_cast<uint8_t>(header.MsgType))
        .Number("IsAck", (header.isAck ? kRelayIsAck : 0) + (header.accepted ? kRelayAccepted : 0))
        .Number("DataLen", request.data.size())
        .Number("RequestConfigTicks", header.RequestConfigTicks)
        .Text("MessageBody", request.Text());
    if (facts.remoteNa != 0) {
        json.Text("NaQvrp", FormatBaseAddress(facts.remoteNa))
            .TextUnlessEmpty("BadNaList", FormatBaseAddresses(facts.silentHomeNodes));
    }
    if (facts.ua != 0) {
        json.TextUnlessEmpty("BadTaList", FormatBaseAddresses(facts.silentAdjacents))
            .Text("UaQvrp", FormatBaseAddress(facts.ua));
    }
    return json.Print();
}

std::optional<CsMessage> CS_ParseRelayAnswer(const JsonValue& data) {
    CsMessage answer;
    return ReadRelayAnswer(data, answer) ? std::optional(answer) : std::nullopt;
}

}  // namespace orx
