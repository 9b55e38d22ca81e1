/*
 * Checks the exact text and bytes of the cloud messages. The first test formats request bodies
 * from one settings object, which it switches between the two modes. The relay tests go both ways:
 * a parsed binary message becomes JSON, and a JSON answer becomes a message that is encoded again.
 */
#include "cloud/cs/message.h"

#include <gtest/gtest.h>

#include "support/vos/test_runtime.h"

namespace orx {
namespace {

using namespace std::string_literals;

TEST(CsRequestBody, NamesThePasswordOnlyInDirectMode) {
    HostSettings settings{.account = {"me", "secret", {1, 2, 3, 4}, 5}, .useCloudAgent = false};
    const KeepAliveFacts facts{6, 7, true, ",192.0.2.1,UDP:52002:1"};
    EXPECT_EQ(CS_FormatRequestConfig(settings, 99), "<me><secret><1><2><3><4><5>");
    EXPECT_EQ(CS_FormatKeepAlive(settings, 99, facts), "<me><secret/6:7><1><0>");

    // Here $ip stands in for the password and the group for the 3. The keep-alive gains the 99 and
    // the prepared tail, which brings its own leading comma.
    settings.useCloudAgent = true;
    settings.group = "eu";
    EXPECT_EQ(CS_FormatRequestConfig(settings, 99), "<me><$ip><1><2><TO:eu><4><5>");
    settings.device.longFirstText = "laptop";
    EXPECT_EQ(CS_FormatKeepAlive(settings, 99, facts), "<me><laptop|99,192.0.2.1,UDP:52002:1/6:7><1><0>");
}

TEST(CsRelay, RequestHasItsMembersInOrder) {
    // Low byte first: 1 and 2 give 0x0201, or 513. The length of 4 counts the closing zero, which
    // the JSON body drops.
    const CsMessage request = CS_ParseMessage(AsBytes("\1\2\3\4\x0b\2\4\0\xff\xff\xff\xff<\">\0"s)).value();
    const std::string common =
        R"({"Version":"3.6.9-1","CloudIp":"192.0.2.1","CloudPort":20,"TransCBLow":513,"TransCBHigh":3,"SendTimes":4,)"
        R"("MsgType":11,"IsAck":64,"DataLen":4,"RequestConfigTicks":4294967295,"MessageBody":"<\">")";
    // While ua and remoteNa are both zero, the two lists stay out although they hold addresses.
    RelayFacts facts{{0xC0000201, 10, 20}, 0, 0, {0x01000301, 0x01000401}, {0x01000001}};
    EXPECT_EQ(CS_FormatRelayRequest(request, facts), common + "}");

    facts.ua = 0x01000200;
    facts.remoteNa = 0x01000101;
    EXPECT_EQ(
        CS_FormatRelayRequest(request, facts),
        common + R"(,"NaQvrp":"1.0.1.0","BadNaList":"1.0.3.0,1.0.4.0","BadTaList":"1.0.0.1","UaQvrp":"1.0.2.0"})");

    facts.silentAdjacents.resize(1000, 0x01000002);
    // Whole addresses fill the list: 7 characters, then 63 times 8, make 511.
    const std::string list = JsonValue::Parse(CS_FormatRelayRequest(request, facts))["BadTaList"].Text().value();
    EXPECT_EQ(list.size(), 511U);
    EXPECT_TRUE(list.ends_with(",1.0.0.2"));
}

TEST(CsRelay, AnswerIsRebuiltOrRefused) {
    const test::CapturedLog log;
    // The first member of a name counts, so each case overrides a good answer.
    const auto rebuild = [](const std::string& member) {
        const auto answer = CS_ParseRelayAnswer(JsonValue::Parse(
            "{" + member + R"(,"transcblow":513,"TransCBHigh":3,"SendTimes":4,"MsgType":11,"DataLen":3,)" +
            R"("RequestConfigTicks":7,"IsAck":true,"MessageBody":"ab"})"));
        return answer ? std::string(AsText(CS_EncodeMessage(*answer))) : "";
    };
    EXPECT_EQ(rebuild(R"("x":0)"), "\1\2\3\4\x0b\3\3\0\7\0\0\0ab\0"s);
    EXPECT_EQ(rebuild(R"("DataLen":5,"IsAck":false)"), "\1\2\3\4\x0b\2\5\0\7\0\0\0ab\0\0\0"s);
    EXPECT_EQ(rebuild(R"("MsgType":10,"DataLen":60000)"), "\1\2\3\4\x0a\3\0\0\7\0\0\0"s);
    // Wrong types and numbers out of range are refused, not converted: 267 cut to a byte would
    // pass as 11.
    for (const char* member : {R"("IsAck":64)", R"("DataLen":4084)", R"("DataLen":-1)", R"("MsgType":267)",
                               R"("SendTimes":"1")", R"("TransCBLow":1e99)", R"("MessageBody":null)"}) {
        EXPECT_EQ(rebuild(member), "") << member;
    }
    EXPECT_FALSE(CS_ParseRelayAnswer(JsonValue::Parse("[1]")));
}

}  // namespace
}  // namespace orx
