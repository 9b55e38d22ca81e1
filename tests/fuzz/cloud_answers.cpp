// The answers of the cloud and the router into a live node: configurations, which it applies, HTTP responses, JSON,
// SSDP and UPnP. The first byte chooses how it reaches the configuration server.
#include "cloud/cs.h"
#include "cloud/cs/apply.h"
#include "cloud/devmon/pass.h"
#include "harness/actions.h"
#include "harness/node.h"

namespace orx::fuzz {
namespace {

// In direct mode: an accepted answer to the open request.
void AnswerWithText(ByteReader& in) {
    constexpr size_t kEchoedBytes = 5;
    const auto wire = std::find_if(wires.rbegin(), wires.rend(), [](const Wire& candidate) {
        return candidate.link.owner == kMidCs && candidate.state != Wire::State::kEnded;
    });
    if (wire == wires.rend()) return;
    wire->Connect();
    const Bytes text = test::Join({test::Copy(in.Rest()), Bytes(1)});
    const Bytes answer =
        test::Join({test::Slice(wire->lastSent, 0, kEchoedBytes), Bytes{3}, test::Le(text.size(), 2), Bytes(4), text});
    wire->kind == Wire::Kind::kStream ? wire->Deliver(answer) : wire->DeliverDatagram(wire->peer, answer);
}

void RespondWithBody(ByteReader& in) {
    Wire* wire = PickWire(in, kMidHttpc, Wire::Kind::kStream);
    if (wire == nullptr) return;
    const std::string body(AsText(in.Rest()));
    const std::string head =
        "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: " + std::to_string(body.size());
    wire->Deliver(AsBytes(head + "\r\n\r\n" + body));
}

void ApplyText(ByteReader& in) { CS_ApplyConfig(std::string(AsText(in.Rest())).c_str()); }
void Report(ByteReader& /*in*/) { DEV_MON_RunPass(); }
void Withdraw(ByteReader& /*in*/) { CS_UpnpDeletePortMappings(); }

}  // namespace
}  // namespace orx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orx;
    using namespace orx::fuzz;
    const Script script({data, size});
    Node(script.SetUp<CloudMode>())
        .Play(script, {Wait, Disturb, Datagram<kMidCs>, Stream<kMidCs>, AnswerWithText, Stream<kMidHttpc>,
                       RespondWithBody, ApplyText, Report, Withdraw});
    return 0;
}
