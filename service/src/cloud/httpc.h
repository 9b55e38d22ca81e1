// HTTPC: the HTTP/1.1 client, plain over QTCP and secure over QSOCK. Secure connections are kept and used again.
//
// The cloud host is not resolved: it has a list of addresses, of which one is current until a request to it fails.
// Any thread may call the functions, during a run unless a line says otherwise. Register as kMidHttpc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mid.h"
#include "vos/os_clock.h"
#include "vos/os_root.h"

namespace orx {

// `list` is "address[:port],...". False after an assert line. Before start-up; the values outlive a run.
bool HTTPC_SetHostIp(const char* host, const char* list);

// "https://" and the cloud host's name; empty when none is set.
std::string HTTPC_GetCloudBaseUrl();

// How many listed addresses lead to `url`; 0 when its server is not found through the list.
size_t HTTPC_CountListedServers(std::string_view url);

struct HttpRequest {
    MID requester = MAX_MID_NUM;
    uint32_t requesterId = 0;
    const char* method = "POST";
    std::string url{};
    std::string headers{};  // built with HTTPC_AddHeader
    std::string body{};
    std::optional<size_t> serverIndex{};  // a listed address in place of the current one
    Seconds connectTimeout = 20;
    Seconds responseTimeout = 30;
    bool farewell = false;  // see HTTPC_WaitForFarewells
};

enum class HttpOutcome : uint8_t {
    kFailed = 1,
    kSendFailed = 2,
    kTimeoutOrClosed = 3,
    kDone = 4,
    kResponseStored = 5,
};

// The body of the messages from kMidHttpc. An accepted request ends with kResponseStored and then kDone, or with one
// of the other three.
struct HTTPC_RESULT {
    uint32_t requesterId = 0;
    HttpOutcome outcome = HttpOutcome::kFailed;
    uint32_t responseId = 0;  // with kResponseStored
};

// False when the request is refused; then no result follows. Blocks while a host name is resolved.
bool HTTPC_Request(const HttpRequest& request);

// The whole response, for the readers of httpc/response.h. It can be taken once, within 30 s.
std::optional<std::string> HTTPC_TakeResponse(uint32_t responseId);

// Waits until every request marked as a farewell has been answered or has failed; false when `limit` runs out first.
// They need the dispatcher and QTCP's worker, so call it before either is stopped, and not on the dispatcher.
bool HTTPC_WaitForFarewells(std::chrono::milliseconds limit);

bool HTTPC_Init(int phase);
bool HTTPC_OnMessage(MsgPtr& message);

}  // namespace orx
