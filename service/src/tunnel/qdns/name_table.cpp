#include "tunnel/qdns/name_table.h"

#include <fstream>
#include <sstream>

#include "vos/os_print.h"

namespace orx {
namespace {

constexpr Seconds kNameHeldSeconds = 300;
constexpr Seconds kNameKeptSeconds = 86400;

}  // namespace

void NameTable::Learn(platform::Ipv4Address address, const std::string& name) {
    const Entry* known = entries_.Find(address);
    if (known != nullptr && known->name != name && VOS_Seconds() - known->confirmedAt < kNameHeldSeconds) return;
    Put(address, name);
}

std::optional<std::string> NameTable::Find(platform::Ipv4Address address) const {
    const Entry* entry = entries_.Find(address);
    return entry != nullptr ? std::optional(entry->name) : std::nullopt;
}

void NameTable::Expire() {
    entries_.EraseIf([](auto, const Entry& entry) { return VOS_Seconds() - entry.confirmedAt > kNameKeptSeconds; });
}

void NameTable::Load(const char* path) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        std::string dotted;
        std::string name;
        std::istringstream(line) >> dotted >> name;
        const std::optional<platform::Ipv4Address> address = platform::ParseIpv4(dotted);
        if (!address || *address == platform::kIpv4Broadcast || name.empty() || entries_.Contains(*address)) continue;
        if (!Put(*address, name)) return;
    }
}

bool NameTable::Save(const char* path) const {
    std::ofstream file(path);
    for (const auto& [address, entry] : entries_) file << platform::FormatIpv4(address) << ' ' << entry.name << '\n';
    return file.flush().good();
}

bool NameTable::Put(platform::Ipv4Address address, const std::string& name) {
    return entries_.Put(address, {name, VOS_Seconds()}) != nullptr || VOS_Assert(kMidQdns);
}

}  // namespace orx
