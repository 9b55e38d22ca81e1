// The cloud layer's parsers alone, and so many times faster than in a live node. The first byte chooses the parser.
#include "cloud/cs/config.h"
#include "cloud/cs/message.h"
#include "cloud/devmon/report.h"
#include "cloud/httpc/response.h"
#include "cloud/nalocalaccessswitch.h"
#include "cloud/upnp/igd.h"
#include "support/vos/test_runtime.h"

namespace orx {
namespace {

// Gives the body a correct length header, so that the fuzzed bytes get past the HTTP framing to
// the parser behind it.
std::string AsResponse(std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Parses the same text under two sets of options, to reach branches that depend on them.
void Configuration(std::string_view text) {
    CS_ParseConfig(text, {.hasRendezvousServer = true});
    CS_ParseConfig(text, {.bandwidthBytes = 1000});
}

// Whatever parses must survive encoding and a second parse with its data unchanged. If the second
// parse fails, value() throws, which ends the run too.
void DirectAnswer(std::string_view text) {
    const auto message = CS_ParseMessage(AsBytes(text));
    if (message && CS_ParseMessage(CS_EncodeMessage(*message)).value().data != message->data) __builtin_trap();
}

// A body longer than the whole text would mean a read past its end. Keep-alive is asked for only
// once the response is complete.
void Response(std::string_view text) {
    HTTPC_GetStatus(text);
    HTTPC_GetHeader(text, "Content-Type");
    if (HTTPC_GetBody(text, kMaxResponseBytes).value_or("").size() > text.size()) __builtin_trap();
    if (HTTPC_ParseResponse(text) == ResponseState::kComplete) HTTPC_GetKeepAlive(text);
}

void SearchAnswer(std::string_view text) {
    const auto location = CS_ParseSsdpLocation(text);
    if (!location) return;
    CS_GetBaseUrl(*location);
    CS_DescriptionRequest(*location);
}

// The service is used only if the description filled it; the address is looked for in the same
// text either way.
void RouterXml(std::string_view text) {
    WanService service;
    if (CS_ReadDescription(text, "http://192.168.7.1:5000", service)) CS_ExternalAddressRequest(service);
    if (const auto address = CS_XmlGetElement(text, "NewExternalIPAddress", 68)) {
        CS_IsUsableExternalAddress(std::string(*address));
    }
}

void RelayAnswer(std::string_view text) {
    if (const auto message = CS_ParseRelayAnswer(JsonValue::Parse(text)["data"])) CS_EncodeMessage(*message);
}

void ReportReply(std::string_view text) { DEV_MON_ParseReportAnswer(AsResponse(text)); }
void Permission(std::string_view text) { NA_LOCAL_ACCESS_HandleResponse(AsResponse(text)); }

// The first input byte modulo 8 is the index here: 10 gives 2, Response. Adding or moving a parser
// changes what stored inputs mean.
constexpr void (*kParsers[])(std::string_view) = {Configuration, DirectAnswer, Response,    SearchAnswer,
                                                  RouterXml,     RelayAnswer,  ReportReply, Permission};

}  // namespace
}  // namespace orx

// One runtime serves all inputs, so the log is cleared after each and cannot pile up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orx;
    // Never torn down: at exit the modules' own statics may have gone first.
    static test::TestRuntime& runtime = *new test::TestRuntime(
        {{kMidDevMon, [](int phase) { return phase != kPhaseTables || NA_LOCAL_ACCESS_Init(); }}});
    ByteReader in({data, size});
    const auto parse = kParsers[in.U8() % std::size(kParsers)];
    parse(AsText(in.Rest()));
    runtime.log.Clear();
    return 0;
}
