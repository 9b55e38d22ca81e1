// DNS messages into QDNS, and the name file. The first byte chooses which of the two the rest is.
#include "common/hash.h"
#include "support/environment.h"
#include "support/vos/test_runtime.h"
#include "support/wire.h"
#include "tunnel/qdns.h"
#include "tunnel/qdns/name_table.h"

namespace orx {
namespace {

// Each message comes behind its 16-bit length. As a query it makes room for itself as a response, which is then served.
void Exchange(ByteReader& in) {
    while (in.Remaining() > 0) {
        const size_t length = in.U16();
        const test::Bytes message = test::Copy(in.Take(std::min(length, in.Remaining())));
        QDNS_CheckQuery(message);
        QDNS_LearnResponse(message);
        if (test::Copy(QDNS_CheckQuery(message).cachedResponse).size() > kMaxCachedResponseBytes) __builtin_trap();
    }
    QDNS_FlushCache();
}

void LoadNames(ByteView content) {
    static const test::TemporaryFolder folder;
    folder.Write("names", std::string(AsText(content)));
    const std::string path = folder.Path() + "/names";
    NameTable names;
    names.Load(path.c_str());
    folder.Remove("names");
    if (!names.Save(path.c_str())) __builtin_trap();
    folder.Remove("names");
}

}  // namespace
}  // namespace orx

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orx;
    // Never torn down: at exit the modules' own statics may have gone first.
    static test::TestRuntime& runtime =
        *new test::TestRuntime({{kMidHash, HASH_Init}, {kMidQdns, QDNS_Init, QDNS_OnMessage}});
    ByteReader in({data, size});
    in.U8() % 2 == 0 ? Exchange(in) : LoadNames(in.Rest());
    runtime.log.Clear();
    return 0;
}
