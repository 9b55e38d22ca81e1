// The messages between CS and the configuration server, in their direct form and as the relay's JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "cloud/cs/server_lists.h"
#include "cloud/json.h"
#include "common/settings.h"
#include "qvrp_addr.h"
#include "transport/ctransaction.h"

namespace orx {

enum class CsMessageType : uint8_t {
    kKeepAlive = 10,
    kRequestConfig = 11,
    kConfigNotice = 12,  // never sent; as an answer it counts as one to kRequestConfig
};

struct CS_HEADER {
    CTRANS_HEADER transaction{};
    CsMessageType MsgType = CsMessageType::kKeepAlive;
    bool isAck = false;
    bool accepted = true;  // set in every request
    uint32_t RequestConfigTicks = 0;
};
inline constexpr size_t kCsHeaderBytes = 12;

struct CsMessage {
    CS_HEADER header;
    std::string data;  // DataLen bytes; a text ends with its NUL

    // The data up to its first NUL.
    std::string Text() const { return data.substr(0, data.find('\0')); }
    bool IsWholeText() const { return Text().size() + 1 == data.size(); }
};

std::vector<uint8_t> CS_EncodeMessage(const CsMessage& message);
// Nothing while `bytes` holds less than the header and the DataLen bytes that it announces.
std::optional<CsMessage> CS_ParseMessage(ByteView bytes);

struct KeepAliveFacts {
    uint32_t servedUas = 0;
    uint32_t uaLoad = 0;
    bool homeNodeSilent = false;
    std::string portMappings{};  // see CS_UpnpDescribeMappings
};

// The request bodies, in the form for the mode that `settings` chooses.
std::string CS_FormatKeepAlive(const HostSettings& settings, uint32_t sessionId, const KeepAliveFacts& facts);
std::string CS_FormatRequestConfig(const HostSettings& settings, uint32_t sessionId);

// What the relay is told beside the request itself.
struct RelayFacts {
    CS_SERVER server{};
    QvrpAddr ua = 0;
    QvrpAddr remoteNa = 0;
    std::vector<QvrpAddr> silentHomeNodes{};
    std::vector<QvrpAddr> silentAdjacents{};
};
std::string CS_FormatRelayRequest(const CsMessage& request, const RelayFacts& facts);

// The message in the "data" member of the relay's answer; nothing after an assert line.
std::optional<CsMessage> CS_ParseRelayAnswer(const JsonValue& data);

}  // namespace orx
