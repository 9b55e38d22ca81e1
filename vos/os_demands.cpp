#include "vos/os_demands.h"

#include "vos/os_root.h"

namespace orx {

void VOS_ReserveSharedDemands(uint32_t packetBlocks) {
    constexpr uint32_t kSmallMessages = kSessionCapacity / 8;
    VOS_Config().relativeTimers += kProxySessionCapacity + 3;

    BLOCK_Reserve(BlockType::kMessage, BlockClass::k256, kSmallMessages);
    BLOCK_Reserve(BlockType::kMessage, BlockClass::k1552, packetBlocks);
    BLOCK_Reserve(BlockType::kMessage, BlockClass::k4096, 64);
    BLOCK_Reserve(BlockType::kSmallRecord, BlockClass::k64, kSmallRecordCapacity);
    BLOCK_Reserve(BlockType::kConnection, BlockClass::k256, kConnectionCapacity);

    // One queue element for every message that could be waiting to be sent.
    BLOCK_Reserve(BlockType::kQueueElement, BlockClass::k64, kSessionCapacity + kSmallMessages + 228);
    BLOCK_Reserve(BlockType::kQueueElement, BlockClass::k256, 3);
    BLOCK_Reserve(BlockType::kQueueElement, BlockClass::k1552, 67);
}

}  // namespace orx
