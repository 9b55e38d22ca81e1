#include "transport/qtcp_event/worker.h"
#include "transport/socket_report.h"

namespace orx::qtcp {
namespace {

class Listener final : public SocketHandler {
public:
    Listener(Worker& worker, std::shared_ptr<QTCP_CB> record) : SocketHandler(std::move(record)), worker_(worker) {}

    void OnCompletion(const platform::Completion& completion) override {
        accepting_ = false;
        if (!socket_) return;
        // The cause may last, such as a want of sockets, so do not spin on it.
        if (!completion.result.Ok()) {
            ReportMissingSocketCall(kMidQtcp, completion.result);
            return worker_.RetrySoon(*record_);
        }

        TransportAccept accept{.listener = record_->link, .tcpSocket = std::move(operation_.accepted)};
        Begin();
        MSG_Post(kMidQtcp, record_->link.owner, kTransportAcceptType, std::move(accept));
    }

    void OnRequests(LinkRequests /*requests*/) override {
        if (!accepting_) Begin();
    }

private:
    void Begin() override {
        socket_->Accept(operation_);
        accepting_ = true;
    }

    bool HasOperations() const override { return accepting_; }

    Worker& worker_;
    platform::Operation operation_;
    bool accepting_ = false;
};

}  // namespace

std::unique_ptr<SocketHandler> MakeListener(Worker& worker, std::shared_ptr<QTCP_CB> record) {
    return std::make_unique<Listener>(worker, std::move(record));
}

}  // namespace orx::qtcp
