#include "tunnel/qdns/response_cache.h"

#include "tunnel/qdns.h"

namespace orx {
namespace {

constexpr size_t kCacheCapacity = 2048;

}  // namespace

ResponseCache::Key::Key(const DnsQuestion& question) : type(question.type), recordClass(question.recordClass) {
    question.name.copy(name.data(), name.size());
}

ByteView ResponseCache::Ask(const DnsQuestion& question) {
    const Key key(question);
    if (const std::vector<uint8_t>* response = responses_.Find(key)) return *response;
    if (responses_.Size() >= kCacheCapacity) responses_.Erase(responses_.begin()->key);
    if (responses_.Put(key) == nullptr) VOS_Assert(kMidQdns);
    return {};
}

bool ResponseCache::Store(const DnsQuestion& question, ByteView response) {
    std::vector<uint8_t>* stored = responses_.Find(Key(question));
    if (stored == nullptr || response.size() > kMaxCachedResponseBytes) return false;
    stored->assign(response.begin(), response.end());
    return true;
}

}  // namespace orx
