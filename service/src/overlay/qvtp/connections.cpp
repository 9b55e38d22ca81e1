// The table of connections.
#include "overlay/qvtp/state.h"

namespace orx::qvtp {
namespace {

// Round robin, so that an id that probes and NATT may still carry is not used again soon.
std::optional<uint32_t> FindFreeId() {
    for (uint32_t step = 0; step < kConnectionCapacity; ++step) {
        const uint32_t id = (state->connectionCursor + step) % kConnectionCapacity;
        if (!state->connections[id]) return id;
    }
    return std::nullopt;
}

}  // namespace

Connection* QVTP_GetConnection(uint32_t id) {
    return id < kConnectionCapacity ? state->connections[id].get() : nullptr;
}

Connection* FindConnection(const TransportLink& link) {
    Connection* connection = QVTP_GetConnection(link.appId);
    return connection != nullptr && connection->link == link ? connection : nullptr;
}

Connection* QVTP_AllocConnection(Adjacent* adjacent, LinkType type, Where where) {
    const std::optional<uint32_t> id = FindFreeId();
    if (!id) return nullptr;
    auto connection = BLOCK_New<Connection, BlockClass::k256>(kMidQvtp, BlockType::kConnection);
    if (!connection) return nullptr;
    connection->buffers.reset(new (std::nothrow) Connection::Buffers);
    if (!connection->buffers) return nullptr;

    const Millis now = VOS_Millis();
    connection->id = *id;
    connection->serial = ++state->lastSerial;
    connection->type = type;
    connection->adjacent = adjacent;
    connection->lastConnect = now;
    connection->health = {
        .congestedAt = VOS_Seconds(), .lastReply = now, .lastFrame = now, .normalSince = state->startedAt};

    VOS_Log(kMidQvtp, "###   ++QVTP New Connection[idx = %u, conn = %u, Q = %u, LINE:%d]\r\n",
            adjacent != nullptr ? adjacent->index : kAdjacentCapacity, *id, kSubSlot, static_cast<int>(where.line));
    state->connectionCursor = *id + 1;
    state->connections[*id] = std::move(connection);
    return state->connections[*id].get();
}

Connection* InstallClient(Adjacent& adjacent, LinkType type, Peer peer, Where where) {
    Connection* connection = QVTP_AllocConnection(&adjacent, type, where);
    if (connection == nullptr) return nullptr;
    connection->role = LinkRole::kClient;
    connection->lastStatus = LinkStatus::kDown;
    connection->peer = peer;
    if (Connection* old = adjacent.Slot(type)) QVTP_ReleaseConnection(*old, where);
    adjacent.Slot(type) = connection;
    return connection;
}

void QVTP_ReleaseConnection(Connection& connection, Where where) {
    VOS_Log(kMidQvtp, "###   --QVTP Release Connection[conn = %u, type = %u], line:%u\r\n", connection.id,
            connection.TypeNumber(), where.line);
    QVTP_CloseTransport(connection);
    if (Adjacent* adjacent = connection.adjacent;
        adjacent != nullptr && adjacent->Slot(connection.type) == &connection) {
        adjacent->Slot(connection.type) = nullptr;
    }
    state->connections[connection.id].reset();
}

void DropConnection(Connection& connection, Where where) {
    Adjacent* adjacent = connection.adjacent;
    QVTP_ReleaseConnection(connection, where);
    if (adjacent != nullptr) QVTP_UpdateAdjacentReachability(*adjacent);
}

}  // namespace orx::qvtp
