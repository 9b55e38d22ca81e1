// EEAP's trace and statistics lines.
#include <cstdarg>
#include <cstdio>

#include "common/public.h"
#include "tunnel/eeap/channel.h"
#include "tunnel/lwip.h"
#include "tunnel/qproxy.h"

namespace orx::eeap {
namespace {

constexpr int kBacklogWorthReporting = 10;
constexpr size_t kTraceTextBytes = 256;

void ReportBacklog(const Channel& channel) {
    const SendSide& send = channel.send;
    const ReceiveSide& receive = channel.receive;
    const int unread = receive.Readable() + receive.outOfOrder;
    if (send.InFlight() <= kBacklogWorthReporting && unread <= kBacklogWorthReporting) return;
    VOS_Log(kMidEeap, "EEAP:QVRP:%08x [%u] [%u,%u, %u,%u] num = [%u, %u].\r\n", channel.peer, channel.index,
            send.ring.Head(), send.Forward(), receive.ring.Head(), receive.contiguous, send.InFlight(), unread);
}

}  // namespace

void Trace(const Channel& channel, const char* format, ...) {
    if (!state->tracing || (channel.send.pushed <= kBulkSegments && channel.receive.stored <= kBulkSegments)) return;
    char text[kTraceTextBytes];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    VOS_Log(kMidEeap, "<<EEAP-C:%u[rc=%u][qvrp=%08x]>>%s", channel.index, channel.remoteNo, channel.peer, text);
}

void ReportMalformed(ByteView frame) {
    const EEAP_HEADER header = ReadSegmentHeader(FramePayload(frame));
    VOS_Assert(kMidEeap, "[%u,%u]\r\n", ReadFrameHeader(frame).length,
               static_cast<unsigned>(FrameLengthFor(kModuleHeaderBytes + header.wDataLen)));
    VOS_Log(kMidEeap, "    [wSenderNo = %u, wReceiverNo = %u, wDataLen = %u]\r\n", header.wSenderNo, header.wReceiverNo,
            header.wDataLen);
    VOS_Log(kMidEeap, "    [wForwardPN = %u, wBackwardPN = %u, wMaxForwardPN = %u, wRecvHeadPN = %u]\r\n",
            header.wForwardPN, header.wBackwardPN, header.wMaxForwardPN, header.wRecvHeadPN);
    VOS_Log(kMidEeap, "    [State = %u:%u, bSendTimes = %u]\r\n", header.senderConnected, header.senderReceiving,
            header.bSendTimes);
}

void ReportMemoryPressure() {
    if (BLOCK_HasFreeTenth()) return;
    VOS_Log(kMidEeap, "SYSTEM_Runtimes = [%u].[%u]\r\n", VOS_TakePassCount(), VOS_Ticks());
    state->channels.ForEach(ReportBacklog);
}

void ReportStatistics() {
    const BlockUsage packets = BLOCK_GetPacketPoolUsage();
    const StackUsage stack = LWIP_GetStackUsage();
    VOS_Log(kMidEeap, "[%u](.(RS::[M=%u,S=%u,T=%u,D=%u][E=%u,Q=%u,S=%u][LW:%u,%u][%u]).)\r\n", VOS_Seconds(),
            MSG_CountQueued(), BLOCK_GetUsage(BlockType::kMessage, BlockClass::k256).used, packets.used,
            BLOCK_CountUsed(BlockType::kQueueElement), state->channels.Count(), QPROXY_CountSessions(),
            BLOCK_CountUsed(BlockType::kAppCb), stack.connections, stack.segments, packets.Free());
}

}  // namespace orx::eeap
