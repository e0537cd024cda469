// Calls as the page's bridge sends them: the JSON text {name, args}, lone UTF-16 surrogates and
// bytes that are not UTF-8 read as U+FFFD rather than losing the call.

#include "shell/bridge_call.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "command_call.hpp"

namespace tovrin {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct MessageCase {
  const char* label;
  std::string message_json;  // the JSON text of the "message" value, escapes as the page writes them
  std::string message;       // the text the command receives
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.label; }

class LoneSurrogates : public ::testing::TestWithParam<MessageCase> {};

TEST_P(LoneSurrogates, BecomeReplacementCharacters) {
  const auto& c = GetParam();
  const auto call = parse_bridge_call(R"({"name":"log_frontend_error","args":{"message":)" + c.message_json + "}}");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->name, "log_frontend_error");
  EXPECT_EQ(call->args.at("message").get<std::string>(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, LoneSurrogates,
    ::testing::Values(
        MessageCase{"HighAtTheEnd", R"("half \ud83d")", "half " + kReplacement},
        MessageCase{"LowAlone", R"("\udc00x")", kReplacement + "x"},
        MessageCase{"UpperCaseHex", R"("\uD83D!")", kReplacement + "!"},
        MessageCase{"HighBeforeAnOrdinaryEscape", R"("\ud83d\u0041")", kReplacement + "A"},
        MessageCase{"HighBeforeAHighThenAPair", R"("\ud83d\ud83d\ude00")", kReplacement + "\xF0\x9F\x98\x80"},
        MessageCase{"LowBeforeHigh", R"("\ude00\ud83d")", kReplacement + kReplacement},
        MessageCase{"PairKept", R"("\ud83e\udd8a fox")", "\xF0\x9F\xA6\x8A fox"},
        MessageCase{"EscapedBackslashIsNoEscape", R"("\\ud83d")", "\\ud83d"},
        MessageCase{"EscapedQuoteDoesNotEndTheString", R"("\"\ud83d\"")", "\"" + kReplacement + "\""},
        MessageCase{"BytesNotUtf8", "\"a\xED\xA0\x80z\"", "a" + kReplacement + kReplacement + kReplacement + "z"},
        MessageCase{"NothingToReplace", R"("plain \n text é")", "plain \n text \xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BridgeCall, SurrogatesInKeysAndNamesDoNotLoseTheCall) {
  const auto extra_key = parse_bridge_call(R"({"name":"log_frontend_error","args":{"message":"x","\udead":[1]}})");
  ASSERT_TRUE(extra_key.has_value());
  EXPECT_EQ(extra_key->args.at("message"), "x");

  const auto name = parse_bridge_call(R"({"name":"get_drives\ud800","args":{}})");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->name, "get_drives" + kReplacement);  // then simply not a command of the table
}

TEST(BridgeCall, WhatIsNotACallIsRefused) {
  for (const char* text : {"", "not json", "[]", R"({"args":{}})", R"({"name":7})", R"({"name":"x")"})
    EXPECT_FALSE(parse_bridge_call(text).has_value()) << text;
  const auto no_args = parse_bridge_call(R"({"name":"get_drives"})");
  ASSERT_TRUE(no_args.has_value());
  EXPECT_TRUE(no_args->args.is_null());
}

// An error report holding half an emoji reaches the command and is written.
TEST(BridgeCall, ReportWithHalfAnEmojiIsLogged) {
  const auto call = parse_bridge_call(R"({"name":"log_frontend_error","args":{"message":"boom \ud83d"}})");
  ASSERT_TRUE(call.has_value());
  testing::internal::CaptureStderr();
  const auto answer = testing_support::call_command(call->name, call->args);
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, std::string("null"));
  EXPECT_NE(written.find("boom " + kReplacement + "\n\n"), std::string::npos) << written;
}

}  // namespace
}  // namespace tovrin
