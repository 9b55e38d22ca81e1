// Which name each address was last the answer for, and the file that holds such pairs. It takes no lock.
#pragma once

#include <optional>
#include <string>

#include "common/keyed_set.h"
#include "platform/address.h"
#include "vos/os_clock.h"

namespace orx {

class NameTable {
public:
    // An address keeps a name that was confirmed within the last five minutes.
    void Learn(platform::Ipv4Address address, const std::string& name);
    std::optional<std::string> Find(platform::Ipv4Address address) const;
    // Forgets what has not been confirmed for a day.
    void Expire();

    // One "address name" pair a line. A missing file and malformed lines are passed over.
    void Load(const char* path);
    bool Save(const char* path) const;

private:
    struct Entry {
        std::string name;
        Seconds confirmedAt = 0;
    };

    bool Put(platform::Ipv4Address address, const std::string& name);

    KeyedSet<platform::Ipv4Address, Entry> entries_;
};

}  // namespace orx
