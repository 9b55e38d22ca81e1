// The module: the checks on queries and responses, over the response cache and the name table.
#include "tunnel/qdns.h"

#include <algorithm>
#include <span>

#include "tunnel/qdns/dns_message.h"
#include "tunnel/qdns/local_domains.h"
#include "tunnel/qdns/name_table.h"
#include "tunnel/qdns/response_cache.h"
#include "vos/os_memory.h"
#include "vos/os_message.h"
#include "vos/os_timer.h"

namespace orx {
namespace {

constexpr const char* kNameFile = "QDNS_IpToName.dat";
constexpr std::string_view kBlockedNamePrefix = "admin.login";
constexpr size_t kMaxMessageBytes = 1316;
constexpr Seconds kNameExpiryPeriodSeconds = 600;

struct State {
    ResponseCache cache;
    NameTable names;
    // Room for the local domains' own names, which nothing in this system writes.
    std::span<char> localDomainNames;
    LocalDomainHosts localDomainHosts;
    Seconds secondsSinceExpiry = 0;
};

PerRun<State> state;

void PlanLocalDomains() {
    MEM_Plan(kLocalDomainNameBytes);
    MEM_Plan(kLocalDomainHostCapacity * sizeof(LocalDomainHost));
}

bool AllocateLocalDomains() {
    state->localDomainNames = MEM_AllocTable<char>(kMidQdns, kLocalDomainNameBytes, "QDNS Local Domain");
    state->localDomainHosts.Attach(MEM_AllocTable<LocalDomainHost>(kMidQdns, kLocalDomainHostCapacity, "QDNS LD IP"));
    return !state->localDomainNames.empty() && state->localDomainHosts.HasTable();
}

void ClearLocalDomains() {
    if (state->localDomainNames.empty() || !state->localDomainHosts.HasTable()) VOS_Assert(kMidQdns);
    std::ranges::fill(state->localDomainNames, '\0');
    state->localDomainHosts.Clear();
}

void QDNS_LoadNameFile() { state->names.Load(kNameFile); }

void QDNS_OnSecondTimer() {
    if (++state->secondsSinceExpiry < kNameExpiryPeriodSeconds) return;
    state->secondsSinceExpiry = 0;
    state->names.Expire();
}

std::optional<DnsQuestion> ReadOnlyQuestion(ByteView query, Where where) {
    const std::optional<DnsHeader> header = ParseDnsHeader(query);
    if (!header || query.size() == kDnsHeaderBytes) return std::nullopt;
    const int line = static_cast<int>(where.line);
    if (query.size() > kMaxMessageBytes) {
        VOS_Assert(kMidQdns, "[%u] at %s:%d", static_cast<unsigned>(query.size()), where.file, line);
        return std::nullopt;
    }
    if (header->questionCount != 1) {
        VOS_Assert(kMidQdns, "QD:%d at %s:%d", header->questionCount, where.file, line);
        return std::nullopt;
    }
    std::optional<DnsQuestion> question = QDNS_ParseQuestions(query);
    if (!question) VOS_Assert(kMidQdns);
    return question;
}

bool LearnAnswers(ByteView response, uint16_t answerCount) {
    const std::optional<DnsQuestion> question = QDNS_ParseQuestions(response);
    if (!question) return VOS_Assert(kMidQdns);
    const DnsAnswers answers = ParseDnsAnswers(response, question->end, answerCount);
    if (answers.count < answerCount) {
        return VOS_Assert(kMidQdns, "%d,%d,%d", static_cast<int>(answers.end), static_cast<int>(response.size()),
                          answers.count);
    }
    if (state->cache.Store(*question, response) && question->AsksForIpv4()) {
        for (const platform::Ipv4Address address : answers.addresses) state->names.Learn(address, question->name);
    }
    return true;
}

}  // namespace

bool QDNS_Init(int phase) {
    switch (phase) {
        case kPhaseCreate: state.Create(); return true;
        case kPhaseEstimate: PlanLocalDomains(); return true;
        case kPhaseTables: return AllocateLocalDomains() || VOS_Assert(kMidQdns);
        case kPhaseLateModules:
            QDNS_LoadNameFile();
            ClearLocalDomains();
            return TIMER_AddSecondTimer(kMidQdns, QDNS_OnSecondTimer) || VOS_Assert(kMidQdns);
        default: return true;
    }
}

bool QDNS_OnMessage(MsgPtr& message) {
    switch (message->FromMid) {
        case kMidQdns: return state->names.Save(kNameFile) || VOS_Assert(kMidQdns);
        case kMidTimer: VOS_Assert(kMidQdns); return true;
        default: return VOS_Assert(kMidQdns, "[%u]", message->FromMid);
    }
}

QueryCheck QDNS_CheckQuery(ByteView query, Where where) {
    const std::optional<DnsQuestion> question = ReadOnlyQuestion(query, where);
    if (!question) return {QueryVerdict::kInvalid};
    if (question->name.starts_with(kBlockedNamePrefix)) return {QueryVerdict::kBlockedName};
    return {QueryVerdict::kChecked, state->cache.Ask(*question)};
}

bool QDNS_LearnResponse(ByteView response) {
    const std::optional<DnsHeader> header = ParseDnsHeader(response);
    if (!header || response.size() == kDnsHeaderBytes) return VOS_Assert(kMidQdns);
    if (response.size() > kMaxMessageBytes) return VOS_Assert(kMidQdns, "%d", static_cast<int>(response.size()));
    if (header->questionCount != 1) return VOS_Assert(kMidQdns, "QD:%d", header->questionCount);
    return header->responseCode != 0 || LearnAnswers(response, header->answerCount);
}

void QDNS_FlushCache() { state->cache.Clear(); }

std::optional<std::string> QDNS_FindName(platform::Ipv4Address address) { return state->names.Find(address); }

std::optional<platform::Ipv4Address> QDNS_MapLocalDomainIp(platform::Ipv4Address address) {
    return state ? state->localDomainHosts.Map(address) : std::nullopt;
}

platform::Ipv4Address QDNS_UnmapLocalDomainIp(platform::Ipv4Address destination) {
    return state ? state->localDomainHosts.Unmap(destination) : destination;
}

}  // namespace orx
