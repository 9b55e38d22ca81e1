// One TCP connection attempt, from its connect or adoption to the close of its socket.
//
// An idle stream holds one small posted receive and nothing else. Bulk data goes through the worker's buffers with
// direct calls, and only what the owner or the system would not take at once is copied and kept here.
#pragma once

#include <array>
#include <vector>

#include "transport/qtcp_event/worker.h"

namespace orx::qtcp {

class Stream final : public SocketHandler {
public:
    Stream(Worker& worker, std::shared_ptr<QTCP_CB> record);

    void OnCompletion(const platform::Completion& completion) override;
    void OnRequests(LinkRequests requests) override;
    void OnSecond() override;
    void OnRelease() override;
    void OnStop() override;
    void Fail() override;

private:
    enum class Phase : uint8_t {
        kConnecting,
        kOpen,
        kFlushing,   // the record is left; bytes that were pulled are still going out
        kLingering,  // all is sent; reading on keeps the system from answering late input with a reset
        kClosed,
    };

    bool HasOperations() const override { return receiving_ || sending_; }
    bool IsDraining() const { return phase_ == Phase::kFlushing || phase_ == Phase::kLingering; }
    void Enter(Phase phase);

    // stream.cpp
    void Begin() override;
    void OnConnected(const platform::IoResult& result);
    bool QTCP_TlsStart(const TlsContext& context);
    bool OnTlsUp();
    void End(TransportStatus status);
    void OnOwnerRefusal(TransportStatus status);
    void StartDraining();
    void ContinueDraining();
    void CloseSocket();
    void ResetSocket();

    // stream_receive.cpp
    void OnReceived(const platform::IoResult& result);
    bool TakeInput(const platform::IoResult& result, ByteView buffer);
    void OfferBacklog();
    void ContinueReceiving();
    void PostReceive();
    ByteView Deliver(ByteView bytes);
    void QTCP_TlsPump(ByteView ciphertext);
    ByteView DeliverByCall(ByteView bytes);
    ByteView DeliverByMessage(ByteView bytes);

    // stream_send.cpp
    void SendRound();
    void Transmit(ByteView bytes);
    void PostSend();
    void OnSent(const platform::IoResult& result);
    void OnSendFailed(int error);

    Worker& worker_;
    const bool carriesFrames_;
    const size_t chunkBytes_;
    const size_t chunksPerBatch_;
    Phase phase_ = Phase::kConnecting;
    Seconds phaseSince_ = 0;  // while flushing, since the last progress
    std::unique_ptr<TlsSession> tls_;
    bool awaitsFirstBytes_;

    platform::Operation inbound_;
    bool receiving_ = false;
    std::array<uint8_t, kFrameChunkBytes> head_;
    std::vector<uint8_t> backlog_;             // received, and not yet taken by the owner
    std::optional<TransportStatus> inputEnd_;  // what follows the backlog
    uint64_t discardedBytes_ = 0;

    platform::Operation outbound_;  // also the connect
    bool sending_ = false;
    std::vector<uint8_t> unsent_;
    uint64_t pulledBytes_ = 0;
    std::optional<Seconds> sendFailedAt_;  // from then on the input is only read to its end, for the owner
};

}  // namespace orx::qtcp
