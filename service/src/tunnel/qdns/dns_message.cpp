#include "tunnel/qdns/dns_message.h"

namespace orx {
namespace {

constexpr uint8_t kPointerMark = 0xC0;
constexpr uint16_t kResponseCodeMask = 0x000F;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kClassInternet = 1;
constexpr size_t kTimeToLiveBytes = 4;

bool AppendLabel(std::string& name, ByteView label) {
    if (!name.empty()) name += '.';
    name += AsText(label);
    return name.size() <= kMaxDnsNameChars;
}

}  // namespace

std::optional<DnsHeader> ParseDnsHeader(ByteView message) {
    ByteReader in(message);
    const DnsHeader header{
        .id = in.U16Be(),
        .responseCode = static_cast<uint8_t>(in.U16Be() & kResponseCodeMask),
        .questionCount = in.U16Be(),
        .answerCount = in.U16Be(),
    };
    in.Seek(kDnsHeaderBytes);
    return in.Ok() ? std::optional(header) : std::nullopt;
}

std::optional<DnsName> QDNS_DecodeName(ByteView message, size_t offset, NamePointers pointers) {
    ByteReader in(message, offset);
    std::string text;
    std::optional<size_t> afterFirstPointer;
    // Each pointer must lead to before the run of labels that it ends, so no walk can come round again.
    size_t runStart = offset;
    while (const uint8_t length = in.U8()) {
        if ((length & kPointerMark) != kPointerMark) {
            if (!AppendLabel(text, in.Take(length))) return std::nullopt;
            continue;
        }
        const auto target = static_cast<size_t>((length & ~kPointerMark) << 8 | in.U8());
        if (pointers == NamePointers::kRefused || target == 0 || target >= runStart) return std::nullopt;
        if (!afterFirstPointer) afterFirstPointer = in.Position();
        in.Seek(runStart = target);
    }
    if (!in.Ok() || text.empty()) return std::nullopt;
    return DnsName{std::move(text), afterFirstPointer.value_or(in.Position())};
}

bool DnsQuestion::AsksForIpv4() const { return type == kTypeA && recordClass == kClassInternet; }

std::optional<DnsQuestion> QDNS_ParseQuestions(ByteView message) {
    std::optional<DnsName> name = QDNS_DecodeName(message, kDnsHeaderBytes, NamePointers::kRefused);
    if (!name) return std::nullopt;
    ByteReader in(message, name->end);
    DnsQuestion question{
        .name = std::move(name->text), .type = in.U16Be(), .recordClass = in.U16Be(), .end = in.Position()};
    return in.Ok() ? std::optional(std::move(question)) : std::nullopt;
}

DnsAnswers ParseDnsAnswers(ByteView message, size_t offset, uint16_t count) {
    DnsAnswers answers{.addresses = {}, .end = offset};
    for (; answers.count < count; ++answers.count) {
        const std::optional<DnsName> name = QDNS_DecodeName(message, answers.end, NamePointers::kAllowed);
        if (!name) break;
        ByteReader in(message, name->end);
        const uint16_t type = in.U16Be();
        const uint16_t recordClass = in.U16Be();
        in.Skip(kTimeToLiveBytes);
        const ByteView data = in.Take(in.U16Be());
        if (!in.Ok()) break;
        if (type == kTypeA && recordClass == kClassInternet && data.size() == sizeof(platform::Ipv4Address)) {
            answers.addresses.push_back(ByteReader(data).U32Be());
        }
        answers.end = in.Position();
    }
    return answers;
}

}  // namespace orx
