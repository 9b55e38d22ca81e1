// The cloud encodes an account's kind in its name, and each kind has its own rhythm of reports and KeepAlives.
#pragma once

#include <cstdint>
#include <string_view>

namespace orx {

enum class AccountForm : uint8_t {
    kPlain,
    kWithAt,        // "name@domain"
    kWithAtDollar,  // "name@domain$part"
};

constexpr AccountForm GetAccountForm(std::string_view name) {
    const size_t at = name.find('@');
    if (at == name.npos) return AccountForm::kPlain;
    return name.find('$', at) == name.npos ? AccountForm::kWithAt : AccountForm::kWithAtDollar;
}

}  // namespace orx
