#include <gtest/gtest.h>

#include "transport/ipv6helper/mapper.h"

namespace orx::ipv6helper {
namespace {

using platform::Ipv4Address;
using platform::Ipv6Address;
using platform::ParseIpv6;

constexpr Ipv4Address kFirst = platform::MakeIpv4(192, 0, 2, 1);
constexpr Ipv4Address kSecond = platform::MakeIpv4(192, 0, 2, 2);

class Ipv6Mapper : public testing::Test {
protected:
    std::optional<Ipv6Address> Map(Ipv4Address ipv4, Seconds now = 0) {
        const auto resolve = [this](Ipv4Address) {
            ++questions;
            return answer;
        };
        return mapper.Map(ipv4, now, {.isIpv6Only = [this] { return ipv6Only; }, .resolve = resolve});
    }

    Mapper mapper;
    bool ipv6Only = true;
    std::optional<Ipv6Address> answer = ParseIpv6("64:ff9b::192.0.2.1");
    int questions = 0;
};

TEST_F(Ipv6Mapper, LearnedAddressesLast59SecondsAndServersForEver) {
    constexpr Seconds kJustBeforeTheWrap = 0xFFFFFFF0;
    mapper.AddPermanent(kSecond, *ParseIpv6("2001:db8::2"));
    const auto learned = Map(kFirst, kJustBeforeTheWrap);
    EXPECT_EQ(learned, answer);

    answer = ParseIpv6("2001:db8:64::192.0.2.1");
    EXPECT_EQ(Map(kFirst, kJustBeforeTheWrap + 59), learned);
    EXPECT_EQ(Map(kFirst, kJustBeforeTheWrap + 60), answer);
    EXPECT_EQ(questions, 2);

    ipv6Only = false;
    EXPECT_FALSE(Map(kFirst, 1000));
    EXPECT_EQ(Map(kSecond, 1000), ParseIpv6("2001:db8::2"));
}

TEST_F(Ipv6Mapper, TheLearnedPrefixServesWhenTheResolverFailsOrIsTheTunnels) {
    const auto goodAnswer = std::exchange(answer, std::nullopt);
    EXPECT_FALSE(Map(kFirst));
    answer = goodAnswer;
    Map(kFirst);
    answer.reset();
    EXPECT_EQ(Map(kSecond), ParseIpv6("64:ff9b::192.0.2.2"));

    mapper.StopResolving();
    questions = 0;
    EXPECT_EQ(Map(kSecond + 1), ParseIpv6("64:ff9b::192.0.2.3"));
    EXPECT_EQ(questions, 0);
}

}  // namespace
}  // namespace orx::ipv6helper
