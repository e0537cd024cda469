// The JSON writer: escapes, separators between members and elements, nesting and null.

#include "platform/json_writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tovrin::platform {
namespace {

struct EscapeCase {
  const char* label;
  std::string text;
  std::string written;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.label; }

class JsonStrings : public ::testing::TestWithParam<EscapeCase> {};

// Each case is checked twice: the exact text written, and that nlohmann parses it back to the
// original bytes.
TEST_P(JsonStrings, EscapeOnlyWhatJsonRequires) {
  const auto& c = GetParam();
  const std::string written = to_json_text(c.text);
  EXPECT_EQ(written, c.written);
  EXPECT_EQ(nlohmann::json::parse(written).get<std::string>(), c.text) << "reads back as the same text";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStrings,
    ::testing::Values(EscapeCase{"Empty", "", R"("")"}, EscapeCase{"Plain", "fox / snow", R"("fox / snow")"},
                      EscapeCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
                      EscapeCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                      EscapeCase{"OtherControls", std::string("\x01\x1f\0x", 4), R"("\u0001\u001f\u0000x")"},
                      EscapeCase{"DeleteKept", "\x7f", "\"\x7f\""},
                      EscapeCase{"OtherCharactersAsUtf16Escapes", "Лиса — “café” 🦊",
                                 R"("\u041b\u0438\u0441\u0430 \u2014 \u201ccaf\u00e9\u201d \ud83e\udd8a")"},
                      EscapeCase{"EdgesOfEachLength", "\u0080\u07ff\u0800\uffff\U00010000\U0010ffff",
                                 R"("\u0080\u07ff\u0800\uffff\ud800\udc00\udbff\udfff")"}),
    [](const auto& info) { return std::string(info.param.label); });

// One field of each kind a member can hold: string, optional string, string array and bool.
struct Item {
  std::string name;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  bool on = false;
};

// The overload that to_json_text uses for each Item of a vector. Members appear in call order, and
// "size" is a plain integer constant.
void write_json(JsonWriter& json, const Item& item) {
  json.begin_object();
  member(json, "name", item.name);
  member(json, "note", item.note);
  member(json, "tags", item.tags);
  member(json, "on", item.on);
  member(json, "size", 7);
  json.end_object();
}

// Bytes that are not UTF-8 never reach the writer from a body; should one, it is one U+FFFD each.
TEST(JsonStrings, InvalidBytesBecomeReplacementCharacters) {
  for (const std::string bytes : {"\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    const std::string written = to_json_text(bytes);
    EXPECT_EQ(written.find_first_not_of("\"\\ufd"), std::string::npos) << written;
    EXPECT_EQ(written.size(), 2 + 6 * bytes.size()) << written;
  }
}

TEST(JsonRecords, MembersInOrderWithSeparatorsAndNesting) {
  const std::vector<Item> items{{"a", std::nullopt, {}, true}, {"b", "n", {"x", "y"}, false}};
  // An empty optional writes null and an empty vector writes [], with no spaces around separators.
  EXPECT_EQ(to_json_text(items),
            R"([{"name":"a","note":null,"tags":[],"on":true,"size":7},)"
            R"({"name":"b","note":"n","tags":["x","y"],"on":false,"size":7}])");
  // At top level the same holds: an empty list is "[]" and an empty optional is "null".
  EXPECT_EQ(to_json_text(std::vector<Item>{}), "[]");
  EXPECT_EQ(to_json_text(std::optional<std::string>{}), "null");
}

}  // namespace
}  // namespace tovrin::platform
