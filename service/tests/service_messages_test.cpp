// The plain-data side of drafting: the request checks, the prompt and schema built from the
// parameters, the reading of Gemini's answer into a MetadataDraft, Google's error texts and
// model pages, and the text helpers under them.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "draft_request.hpp"
#include "gemini_messages.hpp"
#include "service_test_support.hpp"
#include "text.hpp"

using namespace tovrin::service;
using namespace tovrin::service::testing;

namespace {

// Collects the schema's property names in the order the ordered_json holds them, so the tests
// compare the order of the fields as well as which fields there are.
std::vector<std::string> schema_fields(const ordered_json& schema) {
  std::vector<std::string> names;
  for (const auto& [k, v] : schema["properties"].items()) names.push_back(k);
  return names;
}

// ---------------------------------------------------------------------------------------------
// Request checks

struct BadRequestCase {
  // Used as the gtest case name through PrintTo and the name generator below, so each name must be
  // a valid, unique identifier.
  std::string name;
  // Raw request text handed to parse_draft_request as it stands; it may be broken JSON or not even
  // UTF-8.
  std::string body;
  // Only a fragment of the expected error, matched with find, so a case stays valid if the rest of
  // the message is reworded.
  std::string error_part;
};
// gtest prints a parameter on failure; printing only the name keeps bodies of a hundred thousand
// brackets out of the output.
void PrintTo(const BadRequestCase& c, std::ostream* os) { *os << c.name; }

class DraftRequestRefused : public ::testing::TestWithParam<BadRequestCase> {};

// A refusal must come with a readable text. The error is streamed after the check so a failing
// case shows what the parser actually said.
TEST_P(DraftRequestRefused, WithAClearText) {
  const auto parsed = parse_draft_request(GetParam().body);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().find(GetParam().error_part), std::string::npos) << parsed.error();
}

// Starts from the test support's full request for the key "AIzaKey" and sets one parameter, so
// each case differs from a taken request in exactly that one field.
ordered_json with_param(const std::string& key, ordered_json value) {
  return draft_request("AIzaKey", ordered_json{{key, std::move(value)}});
}

// Replaces only image_base64 and keeps the key and params of the default request, so the image
// check is the one that fails.
ordered_json with_image(std::string url) {
  auto r = draft_request("AIzaKey");
  r["image_base64"] = std::move(url);
  return r;
}

// Takes an ordered_json rather than a string so cases can also put a number or an object where the
// key belongs.
ordered_json with_key(ordered_json key) {
  auto r = draft_request("AIzaKey");
  r["user_gemini_key"] = std::move(key);
  return r;
}

// The cases follow the fields: the JSON itself, the key, the image, the params, then nesting.
// NotUtf8 and KeyNonAscii differ: the first is invalid UTF-8, the second is valid UTF-8 but not
// printable ASCII. PaddingInside puts '=' before the end and BadLength has six characters, not a
// multiple of four. PngBytesAsJpeg is well-formed base64 under a JPEG label, so the decoded bytes
// are checked too. NestedDeepThenBroken is refused for depth although its end is not JSON at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DraftRequestRefused,
    ::testing::Values(
        BadRequestCase{"NotJson", "{\"user_gemini_key\": ", "not valid JSON"},
        BadRequestCase{"NotUtf8", "{\"user_gemini_key\":\"\xFF\xFE\"}", "not valid JSON in UTF-8"},
        BadRequestCase{"Array", "[1,2]", "must be a JSON object"},
        BadRequestCase{"NoKey", "{}", "user_gemini_key) is missing"},
        BadRequestCase{"EmptyKey", with_key("").dump(), "user_gemini_key) is missing"},
        BadRequestCase{"KeyNotText", with_key(42).dump(), "user_gemini_key must be a text"},
        BadRequestCase{"KeyWithCrLf", with_key("AIza\r\nX-Injected: yes").dump(), "printable ASCII"},
        BadRequestCase{"KeyWithBlank", with_key("AIza key").dump(), "printable ASCII"},
        BadRequestCase{"KeyNonAscii", with_key("AIza\xC3\xA9").dump(), "printable ASCII"},
        BadRequestCase{"KeyTooLong", with_key(std::string(600, 'k')).dump(), "too long"},
        BadRequestCase{"NoImage", ordered_json{{"user_gemini_key", "k"}}.dump(), "JPEG data URL"},
        BadRequestCase{"PngDataUrl", with_image("data:image/png;base64," + base64("\x89PNG\r\n\x1A\n")).dump(), "JPEG data URL"},
        BadRequestCase{"PlainBase64", with_image(base64(jpeg_bytes())).dump(), "JPEG data URL"},
        BadRequestCase{"NotBase64", with_image("data:image/jpeg;base64,!!!!").dump(), "base64 JPEG data"},
        BadRequestCase{"BadLength", with_image("data:image/jpeg;base64,/9j/4A").dump(), "base64 JPEG data"},
        BadRequestCase{"PaddingInside", with_image("data:image/jpeg;base64,/9j=4AAQ").dump(), "base64 JPEG data"},
        BadRequestCase{"PngBytesAsJpeg", with_image("data:image/jpeg;base64," + base64("\x89PNG\r\n\x1A\n....")).dump(), "base64 JPEG data"},
        BadRequestCase{"EmptyData", with_image("data:image/jpeg;base64,").dump(), "base64 JPEG data"},
        BadRequestCase{"ParamsNotObject", [] { auto r = draft_request("k"); r["params"] = "x"; return r.dump(); }(), "params must be a JSON object"},
        BadRequestCase{"KeywordsZero", with_param("keyword_count", 0).dump(), "keyword_count must be a whole number from 1 to 100"},
        BadRequestCase{"KeywordsFraction", with_param("keyword_count", 30.5).dump(), "keyword_count"},
        BadRequestCase{"KeywordsText", with_param("keyword_count", "30").dump(), "keyword_count"},
        BadRequestCase{"TitleTooLong", with_param("max_title_length", 5000).dump(), "max_title_length"},
        BadRequestCase{"Language", with_param("output_language", "EN_DE").dump(), "EN_ONLY, EN_RU or EN_UK"},
        BadRequestCase{"CategoryNotText", with_param("category", 7).dump(), "params.category must be a text"},
        BadRequestCase{"ModelPath", with_param("model_preference", "../../v1/files").dump(), "model_preference"},
        BadRequestCase{"ModelQuery", with_param("model_preference", "gemini?key=x").dump(), "model_preference"},
        BadRequestCase{"SyncText", with_param("syncTitleDesc", "yes").dump(), "syncTitleDesc must be true or false"},
        BadRequestCase{"NestedDeep", std::string(100000, '[') + std::string(100000, ']'), "nested deeper"},
        // Refused where the nesting begins, before the parser ever reaches the broken end.
        BadRequestCase{"NestedDeepThenBroken", std::string(100000, '[') + "x", "nested deeper"},
        BadRequestCase{"NestedInsideParams", with_param("extra", json::parse("[[[{}]]]")).dump(), "nested deeper"}),
    [](const auto& info) { return info.param.name; });

// A whole set of parameters in the page's form: 25.0 is taken as the whole number 25, EN_UK
// becomes en_uk, and the "models/" prefix is dropped from model_preference.
TEST(DraftRequest, TakesTheAppsRequestAndItsDefaults) {
  auto full = parse_draft_request(draft_request("AIzaKey", {{"keyword_count", 25.0},
                                                            {"max_title_length", 120},
                                                            {"output_language", "EN_UK"},
                                                            {"category", "food"},
                                                            {"model_preference", "models/gemini-2.5-pro"},
                                                            {"syncTitleDesc", false}})
                                      .dump());
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->api_key, "AIzaKey");
  // The image field keeps only the base64 payload; the data-URL prefix is not part of it.
  EXPECT_EQ(full->image_base64, base64(jpeg_bytes()));
  EXPECT_EQ(full->params.keyword_count, 25);
  EXPECT_EQ(full->params.max_title_length, 120);
  EXPECT_EQ(full->params.output_language, OutputLanguage::en_uk);
  EXPECT_EQ(full->params.category, "food");
  EXPECT_EQ(full->params.model_preference, "gemini-2.5-pro");
  EXPECT_FALSE(full->params.sync_title_desc);

  // Fields left out take the page's defaults; a category the editor does not list means auto.
  auto bare = parse_draft_request(
      ordered_json{{"user_gemini_key", "k"}, {"image_base64", jpeg_data_url()}, {"params", {{"category", "12"}}}}.dump());
  ASSERT_TRUE(bare.has_value()) << bare.error();
  // Defaults: 30 keywords, titles of 80 characters, English with Russian, model "auto", and the
  // description following the title.
  EXPECT_EQ(bare->params.keyword_count, 30);
  EXPECT_EQ(bare->params.max_title_length, 80);
  EXPECT_EQ(bare->params.output_language, OutputLanguage::en_ru);
  EXPECT_EQ(bare->params.category, "auto");
  EXPECT_EQ(bare->params.model_preference, "auto");
  EXPECT_TRUE(bare->params.sync_title_desc);
}

// One field both ways: an empty error_part means the request must be taken, any other text means
// it must be refused with that fragment.
struct LimitCase {
  std::string name;
  ordered_json request;
  std::string error_part;  // empty: taken
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class DraftRequestLimits : public ::testing::TestWithParam<LimitCase> {};

// A taken case reads its expected numbers back from its own request, so the default request must
// carry both keyword_count and max_title_length in params even when only the key was changed.
TEST_P(DraftRequestLimits, TakeTheLastValueInsideAndRefuseTheFirstOutside) {
  const auto parsed = parse_draft_request(GetParam().request.dump());
  if (GetParam().error_part.empty()) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const auto& params = GetParam().request["params"];
    EXPECT_EQ(parsed->params.keyword_count, params["keyword_count"].get<int>());
    EXPECT_EQ(parsed->params.max_title_length, params["max_title_length"].get<int>());
    EXPECT_EQ(parsed->api_key, GetParam().request["user_gemini_key"].get<std::string>());
  } else {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(GetParam().error_part), std::string::npos) << parsed.error();
  }
}

// Each bound is tried on both sides: keyword_count 1 and 100 taken, 101 refused; max_title_length
// 10 and 300 taken, 9 and 301 refused; a key of 512 characters taken, 513 refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, DraftRequestLimits,
    ::testing::Values(
        LimitCase{"MostKeywords", with_param("keyword_count", 100), ""},
        LimitCase{"OneKeywordTooMany", with_param("keyword_count", 101), "keyword_count must be a whole number from 1 to 100"},
        LimitCase{"FewestKeywords", with_param("keyword_count", 1), ""},
        LimitCase{"LongestTitle", with_param("max_title_length", 300), ""},
        LimitCase{"TitleOneTooLong", with_param("max_title_length", 301), "max_title_length must be a whole number from 10 to 300"},
        LimitCase{"ShortestTitle", with_param("max_title_length", 10), ""},
        LimitCase{"TitleOneTooShort", with_param("max_title_length", 9), "max_title_length must be a whole number from 10 to 300"},
        LimitCase{"LongestKey", with_key(std::string(512, 'k')), ""},
        LimitCase{"KeyOneTooLong", with_key(std::string(513, 'k')), "too long"}),
    [](const auto& info) { return info.param.name; });

// Counting levels: the body object is 1, params 2, the outer array of "[[]]" 3 and the inner one
// 4.
TEST(DraftRequest, TakesNestingUpToFourLevels) {
  // The body, params, and two levels below them that the service itself ignores.
  auto nested = parse_draft_request(with_param("extra", json::parse("[[]]")).dump());
  EXPECT_TRUE(nested.has_value()) << nested.error();
}

// Sets a top-level member to the parsed text, one level shallower than with_param, which puts it
// inside params.
ordered_json with_top(const std::string& key, const std::string& json_text) {
  auto r = draft_request("AIzaKey");
  r[key] = ordered_json::parse(json_text);
  return r;
}

// The depth message is compared whole. MixedInParams5 reaches five as body, params, array, object,
// array. Top4 stays within depth but is refused for not being an object, while Top4ThenBroken
// never goes too deep and so gets the syntax error. Top5ThenBroken shows depth wins even over a
// body that breaks off.
TEST(DraftRequest, NestingIsTakenAtFourLevelsAndRefusedAtTheFifth) {
  const std::string deep = "The request body is nested deeper than a draft request.";
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // empty: taken
  };
  for (const auto& c : std::vector<Case>{
           {"ArraysInParams4", with_param("extra", json::parse("[[]]")).dump(), ""},
           {"ArraysInParams5", with_param("extra", json::parse("[[[]]]")).dump(), deep},
           {"ObjectsInParams4", with_param("extra", json::parse(R"({"a":{}})")).dump(), ""},
           {"ObjectsInParams5", with_param("extra", json::parse(R"({"a":{"b":{}}})")).dump(), deep},
           {"MixedInParams5", with_param("extra", json::parse(R"([{"a":[]}])")).dump(), deep},
           {"UnknownField4", with_top("extra", "[[[]]]").dump(), ""},
           {"UnknownField5", with_top("extra", "[[[[]]]]").dump(), deep},
           {"Top4", "[[[[]]]]", "The request body must be a JSON object."},
           {"Top5", "[[[[[]]]]]", deep},
           {"Top5ThenBroken", "[[[[[", deep},
           {"Top4ThenBroken", "[[[[", "The request body is not valid JSON in UTF-8."},
       }) {
    const auto parsed = parse_draft_request(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
}

// The same JSON string with every '/' written as the escape "\/".
std::string escaped_slashes(const std::string& json_string) {
  std::string out;
  for (char c : json_string) {
    // JSON allows "\/" for '/', and both the data URL and the base64 alphabet contain slashes, so
    // the escaped form is a different text for the same value.
    if (c == '/') out += "\\/";
    else out.push_back(c);
  }
  return out;
}

// The body is read as a stream of parts: whatever order, repetition or nesting the fields come
// in, they are read as the same body read whole would be.
TEST(DraftRequest, ReadsEachFieldWhereverItStandsAndTheLastOfARepeatedName) {
  // The data URL quoted as a JSON string, so it can be spliced into hand-written bodies.
  const std::string url = "\"" + jpeg_data_url() + "\"";
  // The defaults are the taken values of a plain request; a case names only the trailing fields
  // that differ.
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // empty: taken, with the key and counts below
    std::string key = "AIzaKey";
    int keyword_count = 30;
    int max_title_length = 80;
  };
  // The last of a repeated name counts, for good or bad: null in the last key is missing, and a
  // null last params drops the earlier bad one. A repeated params replaces the whole object, so
  // the first one's keyword_count of 0 is forgotten and the count falls back to 30. Errors follow
  // a fixed order (key, image, then params, and max_title_length before category and
  // syncTitleDesc), whatever order the body uses. 18446744073709551615 does not fit the range and
  // is refused as a number, while 1e400 makes the whole body invalid JSON.
  for (const auto& c : std::vector<Case>{
           {"ParamsFirst", R"({"params":{"keyword_count":7},"image_base64":)" + url + R"(,"user_gemini_key":"AIzaKey"})", "", "AIzaKey", 7},
           {"RepeatedKey", R"({"user_gemini_key":"AIzaFirst","image_base64":)" + url + R"(,"user_gemini_key":"AIzaSecond"})", "", "AIzaSecond"},
           {"RepeatedKeyLastBad", R"({"user_gemini_key":"AIzaFirst","image_base64":)" + url + R"(,"user_gemini_key":7})", "user_gemini_key must be a text"},
           {"RepeatedKeyLastNull", R"({"user_gemini_key":"AIzaFirst","image_base64":)" + url + R"(,"user_gemini_key":null})", "user_gemini_key) is missing"},
           {"RepeatedImageLastBad", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + R"(,"image_base64":"data:x"})", "JPEG data URL"},
           {"RepeatedImageLastGood", R"({"user_gemini_key":"AIzaKey","image_base64":"data:x","image_base64":)" + url + "}", ""},
           {"RepeatedParamsReplaceTheWhole", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url +
                R"(,"params":{"keyword_count":0},"params":{"max_title_length":50}})", "", "AIzaKey", 30, 50},
           {"RepeatedParamsLastNotObject", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url +
                R"(,"params":{"keyword_count":5},"params":[]})", "params must be a JSON object"},
           {"RepeatedParamsLastNull", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url +
                R"(,"params":{"keyword_count":0},"params":null})", ""},
           {"RepeatedParamLastCounts", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url +
                R"(,"params":{"keyword_count":0,"keyword_count":12}})", "", "AIzaKey", 12},
           {"ParamAfterANestedValue", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url +
                R"(,"params":{"extra":[{"keyword_count":0}],"keyword_count":9,"more":{"a":[]},"max_title_length":40}})", "", "AIzaKey", 9, 40},
           {"FieldNamesDeeperAreNotFields", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url +
                R"(,"extra":{"user_gemini_key":5,"params":"x"},"params":{"user_gemini_key":5,"image_base64":1}})", ""},
           {"ParamAsArray", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + R"(,"params":{"keyword_count":[30]}})", "keyword_count must be"},
           {"SyncAsObject", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + R"(,"params":{"syncTitleDesc":{}}})", "syncTitleDesc must be"},
           {"LanguageAsArray", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + R"(,"params":{"output_language":["EN_RU"]}})", "EN_ONLY, EN_RU or EN_UK"},
           {"KeyAsObject", R"({"user_gemini_key":{"k":"AIzaKey"},"image_base64":)" + url + "}", "user_gemini_key must be a text"},
           {"ImageAsArray", R"({"user_gemini_key":"AIzaKey","image_base64":[)" + url + "]}", "JPEG data URL"},
           {"WholeFloat", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + R"(,"params":{"keyword_count":12.0}})", "", "AIzaKey", 12},
           {"HugeUnsigned", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + R"(,"params":{"keyword_count":18446744073709551615}})", "keyword_count must be"},
           {"Negative", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + R"(,"params":{"max_title_length":-80}})", "max_title_length must be"},
           {"NumberOverflow", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + R"(,"params":{"keyword_count":1e400}})", "not valid JSON"},
           {"KeyErrorBeforeABrokenEnd", R"({"user_gemini_key":42,"image_base64":)", "not valid JSON"},
           {"TrailingText", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + "} x", "not valid JSON"},
           {"KeyBeforeImageBeforeParams", R"({"params":{"keyword_count":0},"image_base64":"x","user_gemini_key":""})", "user_gemini_key) is missing"},
           {"ImageBeforeParams", R"({"params":{"keyword_count":0},"image_base64":"x","user_gemini_key":"AIzaKey"})", "JPEG data URL"},
           // The image's text as the body holds it, or escaped, or under a name written with an
           // escape: each is the same image.
           {"ImageWithEscapes", R"({"user_gemini_key":"AIzaKey","image_base64":)" + escaped_slashes(url) + "}", ""},
           {"ImageNameEscaped", R"({"user_gemini_key":"AIzaKey","image\u005fbase64":)" + url + "}", ""},
           {"EscapedNameAfterAPlainOne", R"({"user_gemini_key":"AIzaKey","image_base64":"data:x","image\u005fbase64":)" + url + "}", ""},
           {"PlainNameAfterAnEscapedOne", R"({"user_gemini_key":"AIzaKey","image\u005fbase64":)" + url + R"(,"image_base64":"data:x"})", "JPEG data URL"},
           {"PlainAfterEscapedValue", R"({"user_gemini_key":"AIzaKey","image_base64":)" + escaped_slashes(url) + R"(,"image_base64":"data:x"})", "JPEG data URL"},
           {"EscapedValueAfterPlain", R"({"user_gemini_key":"AIzaKey","image_base64":"data:x","image_base64":)" + escaped_slashes(url) + "}", ""},
           {"ImageNameAsAValue", R"({"a":"image_base64","user_gemini_key":"AIzaKey","image_base64":)" + url + "}", ""},
           {"ImageNameInsideAString", R"({"a":"\"image_base64\":\"x","user_gemini_key":"AIzaKey","image_base64":)" + url + "}", ""},
           {"ImageOnlyInParams", R"({"user_gemini_key":"AIzaKey","params":{"image_base64":)" + url + "}}", "JPEG data URL"},
           {"ImageOnlyDeeper", R"({"user_gemini_key":"AIzaKey","x":[{"image_base64":)" + url + "}]}", "JPEG data URL"},
           {"ImageNameAsAValueThenAColon", R"({"a":"image_base64":)" + url + R"(,"user_gemini_key":"AIzaKey"})", "not valid JSON"},
           {"ImageNotUtf8", R"({"user_gemini_key":"AIzaKey","image_base64":"data:image/jpeg;base64,/9j/)" "\xFF" R"("})", "not valid JSON in UTF-8"},
           {"ImageThenBroken", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + ",", "not valid JSON"},
           {"ImageThenTooDeep", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url + R"(,"x":[[[[]]]]})", "nested deeper"},
           {"FirstParamErrorInTheirOrder", R"({"user_gemini_key":"AIzaKey","image_base64":)" + url +
                R"(,"params":{"syncTitleDesc":1,"category":1,"max_title_length":1}})", "max_title_length must be"},
       }) {
    // Taken cases also check that the image comes back as the plain base64 payload, which shows
    // that escaped slashes and escaped field names were resolved before the image was checked.
    const auto parsed = parse_draft_request(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
      EXPECT_EQ(parsed->api_key, c.key) << c.name;
      EXPECT_EQ(parsed->image_base64, base64(jpeg_bytes())) << c.name;
      EXPECT_EQ(parsed->params.keyword_count, c.keyword_count) << c.name;
      EXPECT_EQ(parsed->params.max_title_length, c.max_title_length) << c.name;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      // A fragment match, since the cases list only the part of each message that tells them
      // apart.
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.name << ": " << parsed.error();
    }
  }
}

// The parser is shown runs of blanks as one blank and an extra item after each comma of an
// array (so that bodies of little but brackets and blanks cost it nothing): every body is still
// taken or refused as JSON itself would take it.
TEST(DraftRequest, BracketsCommasAndBlanksAreReadAsJsonReadsThem) {
  // The two fields every taken body needs, spliced into most cases below.
  const std::string url = "\"" + jpeg_data_url() + "\"";
  const std::string fields = R"("user_gemini_key":"AIzaKey","image_base64":)" + url;
  // 5000 rounds of the four JSON blank characters, 20,000 characters in all.
  const std::string blanks = [] {
    std::string b;
    for (int i = 0; i < 5000; ++i) b += " \t\r\n";
    return b;
  }();
  // One hundred thousand empty arrays, each followed by a comma. With "[]]" added it is a valid
  // array, so it is refused only for not being an object. With "]" it ends in a trailing comma,
  // and alone it is never closed.
  std::string flat = "[";
  for (int i = 0; i < 100'000; ++i) flat += "[],";
  // A taken draft, keyword_count 9, with the 20,000 blanks before, between and after every token.
  const std::string spread = [&] {
    // Blanks between every two tokens of a draft.
    std::string out;
    for (const std::string& token : std::vector<std::string>{"{", "\"user_gemini_key\"", ":", "\"AIzaKey\"", ",", "\"image_base64\"", ":", url,
                                    ",", "\"params\"", ":", "{", "\"keyword_count\"", ":", "9", "}", ",", "\"x\"", ":",
                                    "[", "1", ",", "[", "]", "]", "}"})
      out += blanks + token;
    return out + blanks;
  }();
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // empty: taken, with the keyword count and key below
    int keyword_count = 30;
    std::string key = "AIzaKey";
  };
  // BlanksBetweenTwoNumbers checks that folding blanks never joins "1" and "2" into 12. Two
  // numbers with only blanks between them remain invalid JSON. The comma cases check that the
  // extra item after each comma does not let a leading, doubled or trailing comma through.
  for (const auto& c : std::vector<Case>{
           {"LongFlatArray", flat + "[]]", "The request body must be a JSON object."},
           {"LongFlatArrayEndingInAComma", flat + "]", "The request body is not valid JSON in UTF-8."},
           {"LongFlatArrayCutShort", flat, "The request body is not valid JSON in UTF-8."},
           {"OnlyBlanks", blanks, "The request body is not valid JSON in UTF-8."},
           {"BlanksAroundEveryToken", spread, "", 9},
           {"BlanksBetweenTwoNumbers", "{" + fields + R"(,"params":{"keyword_count":1)" + blanks + "2}}",
            "The request body is not valid JSON in UTF-8."},
           {"ArraysOfContainers", R"({"x":[[],{},[[]],{"a":[1,2]},[{},{}]],)" + fields + R"(,"params":{"keyword_count":9}})", "", 9},
           {"ArrayInParams", "{" + fields + R"(,"params":{"x":[1,[2,3],4],"keyword_count":9}})", "", 9},
           {"RootArrayOfObjects", R"([{"user_gemini_key":"AIzaKey"},{},[]])", "The request body must be a JSON object."},
           {"CommaEndsAnArray", R"({"x":[1,2,],)" + fields + "}", "The request body is not valid JSON in UTF-8."},
           {"CommaStartsAnArray", R"({"x":[,1],)" + fields + "}", "The request body is not valid JSON in UTF-8."},
           {"TwoCommasInAnArray", R"({"x":[1,,2],)" + fields + "}", "The request body is not valid JSON in UTF-8."},
           {"BodyEndsAfterAComma", R"({"x":[1,)", "The request body is not valid JSON in UTF-8."},
           {"CommaEndsAnObjectAfterAnArray", R"({"x":[1,2],)" + fields + ",}", "The request body is not valid JSON in UTF-8."},
           // Brackets, commas and quotes inside strings are text, not structure.
           {"BracketsInStrings", R"({"a":"[","b":"[[,","c":["]",",","]]"],)" + fields + R"(,"params":{"keyword_count":9}})", "", 9},
           {"EscapedQuotesInStrings", R"({"a":"\"[\\","b":["\\\"]",{"\"":"["}],)" + fields + R"(,"params":{"keyword_count":9}})", "", 9},
           {"CommaInAStringAfterAnEscapedQuote", R"({"a":"\"[","user_gemini_key":"AIza,Key","image_base64":)" + url +
                R"(,"params":{"keyword_count":9}})", "", 9, "AIza,Key"},
       }) {
    // Unlike the earlier tests, the error is compared whole, since every refusal here is either
    // the syntax message or the not-an-object message.
    const auto parsed = parse_draft_request(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
      EXPECT_EQ(parsed->api_key, c.key) << c.name;
      EXPECT_EQ(parsed->image_base64, base64(jpeg_bytes())) << c.name;
      EXPECT_EQ(parsed->params.keyword_count, c.keyword_count) << c.name;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
  }
}

// Texts and numbers too long for the parser to read itself are checked aside and taken from the
// body: each body is still taken or refused as JSON itself would take it, the image read with
// its escapes, the other fields as they would be read.
TEST(DraftRequest, LongTextsAndNumbersAreReadAsJsonReadsThem) {
  const std::string data = base64(jpeg_bytes(20'000));
  const std::string url = "data:image/jpeg;base64," + data;
  const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  const auto escaped = [](const std::string& text, const std::string& slash) {
    std::string out;
    for (char c : text) out += c == '/' ? slash : std::string(1, c);
    return out;
  };
  const std::string key = R"("user_gemini_key":"AIzaKey")";
  const std::string image = R"("image_base64":)" + quoted(url);
  const std::string fields = key + "," + image;
  // Runs of 5000 characters, each used to make a string or number too long for the parser to read
  // itself.
  const std::string long_text(5000, 'a');
  const std::string digits(5000, '7');
  const std::string zeros(5000, '0');
  // The exact syntax message; the check below also uses it to tell which cases JSON itself must
  // refuse.
  const std::string refused = "The request body is not valid JSON in UTF-8.";
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // empty: taken, with the keyword count and category below
    int keyword_count = 30;
    std::string category = "auto";
  };
  // Numbers are judged by value, not by how they are written. 12 followed by a long run of zeros
  // after the point is 12, and 1e followed by zeros and a 2 is 1e2, which is 100, the top of the
  // range. A long fraction is not whole, 0.0…01 is below 1, and -0.0… is 0, so all three are
  // refused as counts. A 5000-digit integer is refused as JSON. LongEscapedKey is 1000
  // six-character escapes, each read as one slash, so it is the decoded length of 1000 that goes
  // over the limit. An unlisted long category falls back to auto.
  for (const auto& c : std::vector<Case>{
           {"Image", "{" + fields + "}", ""},
           {"ImageWithEscapedSlashes", "{" + key + R"(,"image_base64":)" + quoted(escaped(url, "\\/")) + "}", ""},
           {"ImageWithUnicodeEscapes", "{" + key + R"(,"image_base64":)" + quoted(escaped(url, "\\u002F")) + "}", ""},
           {"ImageUnderAnEscapedName", "{" + key + R"(,"image\u005fbase64":)" + quoted(url) + "}", ""},
           {"ImageAsAName", "{" + quoted(url) + ":1," + fields + "}", ""},
           {"ImageThenAShortBadOne", "{" + fields + R"(,"image_base64":"data:x"})", "JPEG data URL"},
           {"AShortBadOneThenImage", "{" + key + R"(,"image_base64":"data:x",)" + image + "}", ""},
           {"ImageThenALongBadOne", "{" + fields + R"(,"image_base64":)" + quoted(url + "!!!!") + "}", "base64 JPEG data"},
           {"ImageThenANumber", "{" + fields + R"(,"image_base64":7})", "JPEG data URL"},
           {"ImageOnlyInParams", "{" + key + R"(,"params":{)" + image + "}}", "JPEG data URL"},
           {"ImageUnclosed", "{" + key + R"(,"image_base64":")" + url, refused},
           {"ImageEndsInABackslash", "{" + key + R"(,"image_base64":")" + url + "\\", refused},
           {"ImageThenText", "{" + fields + "x}", refused},
           {"ControlCharacter", "{" + fields + R"(,"x":")" + long_text + "\x01\"}", refused},
           {"UnknownEscape", "{" + fields + R"(,"x":")" + long_text + "\\x\"}", refused},
           {"ShortUnicodeEscape", "{" + fields + R"(,"x":")" + long_text + "\\u12\"}", refused},
           {"LoneLowSurrogate", "{" + fields + R"(,"x":")" + long_text + "\\uDC00\"}", refused},
           {"HighSurrogateAlone", "{" + fields + R"(,"x":")" + long_text + "\\uD83D\\u0041\"}", refused},
           {"SurrogatePair", "{" + fields + R"(,"x":")" + long_text + "\\uD83D\\uDE00\"}", ""},
           {"FourByteUtf8", "{" + fields + R"(,"x":")" + long_text + "\xF0\x9F\x98\x80\"}", ""},
           {"BadUtf8Byte", "{" + fields + R"(,"x":")" + long_text + "\xFF\"}", refused},
           {"OverlongUtf8", "{" + fields + R"(,"x":")" + long_text + "\xC0\x80\"}", refused},
           {"Utf8Surrogate", "{" + fields + R"(,"x":")" + long_text + "\xED\xA0\x80\"}", refused},
           {"Utf8CutShort", "{" + fields + R"(,"x":")" + long_text + "\xE2\x82\"}", refused},
           {"LongName", "{" + quoted(long_text) + ":1," + fields + "}", ""},
           {"LongTextAtTheTop", quoted(long_text), "The request body must be a JSON object."},
           {"LongKey", R"({"user_gemini_key":)" + quoted(long_text) + "," + image + "}", "The Gemini API key is too long."},
           {"LongEscapedKey", R"({"user_gemini_key":)" + quoted(escaped(std::string(1000, '/'), "\\u002F")) + "," + image + "}",
            "The Gemini API key is too long."},
           {"LongCategory", "{" + fields + R"(,"params":{"category":)" + quoted(long_text) + "}}", ""},
           {"LongModel", "{" + fields + R"(,"params":{"model_preference":)" + quoted(long_text) + "}}", "params.model_preference must be"},
           {"LongLanguage", "{" + fields + R"(,"params":{"output_language":)" + quoted(long_text) + "}}", "params.output_language must be"},
           {"LongWholeNumber", "{" + fields + R"(,"params":{"keyword_count":12.)" + zeros + "}}", "", 12},
           {"LongExponent", "{" + fields + R"(,"params":{"keyword_count":1e)" + zeros + "2}}", "", 100},
           {"LongFraction", "{" + fields + R"(,"params":{"keyword_count":12.)" + digits + "}}", "keyword_count must be"},
           {"LongTinyNumber", "{" + fields + R"(,"params":{"keyword_count":0.)" + zeros + "1}}", "keyword_count must be"},
           {"LongNegativeZero", "{" + fields + R"(,"params":{"keyword_count":-0.)" + zeros + "}}", "keyword_count must be"},
           {"LongInteger", "{" + fields + R"(,"x":)" + digits + "}", refused},
           {"LongNegativeInteger", "{" + fields + R"(,"x":-)" + digits + "}", refused},
           {"LongNumberCutShort", "{" + fields + R"(,"x":)" + digits + ".}", refused},
           {"LongNumberAtTheEnd", "{" + fields + R"(,"x":1.)" + digits, refused},
           {"LongNumberThenText", "{" + fields + R"(,"x":1.)" + digits + "\"a\"}", refused},
           {"LongNumberThenAField", R"({"x":1.)" + digits + "," + fields + R"(,"params":{"category":"food"}})", "", 30, "food"},
           {"LongNumbersInAnArray", R"({"x":[1.)" + digits + ",-2." + digits + "]," + fields + "}", ""},
       }) {
    const auto parsed = parse_draft_request(c.body);
    // The library's own verdict on the body as JSON.
    EXPECT_EQ(json::accept(c.body), c.error != refused) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
      EXPECT_EQ(parsed->api_key, "AIzaKey") << c.name;
      EXPECT_EQ(parsed->image_base64, data) << c.name;
      EXPECT_EQ(parsed->params.keyword_count, c.keyword_count) << c.name;
      EXPECT_EQ(parsed->params.category, c.category) << c.name;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << c.name << ": " << parsed.error();
    }
  }
}

// Keys with a CR LF and a header-like line, with a control character, or 600 characters long. The
// refusal must quote none of them, neither the word inside nor a run of the long key's letters.
TEST(DraftRequest, KeyErrorsNeverRepeatTheKey) {
  for (const std::string& key : {std::string("AIzaSecret\r\nHost: evil"), std::string("AIzaSecret\x01"),
                                std::string(600, 'S')}) {
    auto checked = check_api_key(key);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().find("Secret"), std::string::npos);
    EXPECT_EQ(checked.error().find("SSSS"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------------------------
// Prompt, schema and body

struct SchemaCase {
  // The settings varied per case; keyword_count and max_title_length are fixed inside the test.
  std::string name;
  OutputLanguage language;
  bool sync;
  std::string category;
  // The expected property names, in order; required and propertyOrdering must list the same names
  // in the same order.
  std::vector<std::string> fields;
  std::vector<std::string> prompt_has;
  std::vector<std::string> prompt_lacks;
};
void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.name; }

class DraftSchema : public ::testing::TestWithParam<SchemaCase> {};

// 27 and 66 are unusual values, so finding them in the schema and the prompt shows they came from
// the parameters and not from defaults.
TEST_P(DraftSchema, AsksForExactlyTheFieldsThePageReads) {
  DraftParams p;
  p.output_language = GetParam().language;
  p.sync_title_desc = GetParam().sync;
  p.category = GetParam().category;
  p.keyword_count = 27;
  p.max_title_length = 66;
  const ordered_json schema = build_response_schema(p);
  EXPECT_EQ(schema["type"], "OBJECT");
  EXPECT_EQ(schema_fields(schema), GetParam().fields);
  EXPECT_EQ(schema["required"].get<std::vector<std::string>>(), GetParam().fields);
  EXPECT_EQ(schema["propertyOrdering"].get<std::vector<std::string>>(), GetParam().fields);
  EXPECT_EQ(schema["properties"]["keywords_en"]["maxItems"], 27);
  // A category field exists only when the request leaves the category to the model, and then it
  // offers every category draft_categories lists.
  if (schema["properties"].contains("category")) {
    EXPECT_EQ(schema["properties"]["category"]["enum"].size(), draft_categories().size());
  }

  const std::string prompt = build_prompt(p);
  EXPECT_NE(prompt.find("at most 66 characters"), std::string::npos);
  EXPECT_NE(prompt.find("exactly 27 English keywords"), std::string::npos);
  for (const auto& part : GetParam().prompt_has) EXPECT_NE(prompt.find(part), std::string::npos) << part;
  for (const auto& part : GetParam().prompt_lacks) EXPECT_EQ(prompt.find(part), std::string::npos) << part;
}

// The description fields appear only when sync is off, since a synced description just follows the
// title. EN_UK still uses the title_ru and keywords_ru field names, while the prompt asks for
// Ukrainian. A fixed category removes the field and names the category in the prompt instead of
// listing the choices.
INSTANTIATE_TEST_SUITE_P(
    Cases, DraftSchema,
    ::testing::Values(
        SchemaCase{"EnglishOnlySynced", OutputLanguage::en_only, true, "auto",
                   {"title_en", "keywords_en", "category"},
                   {"Write no description", "food (Food & Cooking)", "travel (Travel & Vacations)"},
                   {"Russian", "Ukrainian", "description_en"}},
        SchemaCase{"RussianUnsynced", OutputLanguage::en_ru, false, "auto",
                   {"title_en", "description_en", "keywords_en", "title_ru", "description_ru", "keywords_ru", "category"},
                   {"natural Russian", "description_en: one English sentence"},
                   {"Ukrainian", "Write no description"}},
        SchemaCase{"UkrainianFixedCategory", OutputLanguage::en_uk, true, "landscapes",
                   {"title_en", "keywords_en", "title_ru", "keywords_ru"},
                   {"natural Ukrainian", "category \"Landscapes & Nature\""},
                   {"Russian", "food (Food & Cooking)"}}),
    [](const auto& info) { return info.param.name; });

TEST(GenerateBody, AnImageTextThatIsNotBase64StaysInsideItsString) {
  DraftParams p;
  // A quote, a comma and a trailing backslash. If this text were pasted into the body unescaped,
  // it would close the data string and add a member of its own.
  const std::string odd = "AAAA\",\"injected\":\"x\\";
  const json body = json::parse(build_generate_body(p, odd));
  EXPECT_EQ(body["contents"][0]["parts"][1]["inline_data"]["data"], odd);
  // Exactly two members (mime_type and data) show that nothing in the text escaped into the
  // object.
  EXPECT_EQ(body["contents"][0]["parts"][1]["inline_data"].size(), 2u);
}

TEST(GenerateBody, CarriesPromptImageAndSchema) {
  DraftParams p;
  const std::string data = base64(jpeg_bytes());
  const json body = json::parse(build_generate_body(p, data));
  const json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  // The prompt comes first and the image second, in the one content of the request.
  EXPECT_EQ(parts[0]["text"], build_prompt(p));
  EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "image/jpeg");
  EXPECT_EQ(parts[1]["inline_data"]["data"], data);
  EXPECT_EQ(body["generationConfig"]["responseMimeType"], "application/json");
  // The ordered schema is dumped and parsed into plain json so the comparison does not depend on
  // member order.
  EXPECT_EQ(body["generationConfig"]["responseSchema"], json::parse(build_response_schema(p).dump()));
}

// ---------------------------------------------------------------------------------------------
// Gemini's answer

json candidate_with_parts(json parts, std::string finish = "STOP") {
  // An answer with a single candidate holding the given parts; finishReason defaults to STOP, the
  // normal end.
  return {{"candidates", json::array({{{"content", {{"parts", std::move(parts)}}}, {"finishReason", finish}}})}};
}

// The thought part is left out and the other text parts are joined before parsing. The draft's
// JSON is split across two parts here, so it parses only when they are joined.
TEST(GenerateAnswer, JoinsTextPartsAndLeavesThoughtsOut) {
  const json answer = candidate_with_parts(json::array({
      {{"text", "thinking about apples"}, {"thought", true}},
      {{"text", "{\"title_en\": \"Red "}},
      {{"text", "apples\"}"}},
  }));
  auto read = read_generate_answer(answer.dump(), "AIzaKey");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ((*read)["title_en"], "Red apples");
}

TEST(GenerateAnswer, TakesJsonInsideACodeFence) {
  // The ```json fence around the draft is removed before it is parsed.
  auto read = read_generate_answer(candidate_with_parts(json::array({{{"text", "```json\n{\"title_en\":\"x\"}\n```"}}})).dump(), "AIzaKey");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ((*read)["title_en"], "x");
}

struct AnswerFailure {
  std::string name;
  std::string body;
  std::string error_part;
};
void PrintTo(const AnswerFailure& c, std::ostream* os) { *os << c.name; }

class GenerateAnswerRefused : public ::testing::TestWithParam<AnswerFailure> {};

TEST_P(GenerateAnswerRefused, WithTheReason) {
  auto read = read_generate_answer(GetParam().body, "AIzaKey");
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().find(GetParam().error_part), std::string::npos) << read.error();
}

// Each failure has its own message: no JSON, a blocked prompt, no candidates, a stop reason other
// than STOP, MAX_TOKENS reported as cut short, and a draft that is not JSON or not an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateAnswerRefused,
    ::testing::Values(
        AnswerFailure{"NotJson", "<html>", "could not be read"},
        AnswerFailure{"Blocked", R"({"promptFeedback":{"blockReason":"SAFETY"}})", "refused the image (SAFETY)"},
        AnswerFailure{"NoCandidates", R"({"candidates":[]})", "held no draft"},
        AnswerFailure{"StoppedEarly", candidate_with_parts(json::array(), "RECITATION").dump(), "stopped without a draft (RECITATION)"},
        AnswerFailure{"CutShort", candidate_with_parts(json::array({{{"text", "{\"title_en\": \"Red"}}}), "MAX_TOKENS").dump(), "cut short"},
        AnswerFailure{"DraftNotJson", candidate_with_parts(json::array({{{"text", "Red apples"}}})).dump(), "not valid JSON"},
        AnswerFailure{"DraftNotObject", candidate_with_parts(json::array({{{"text", "[1]"}}})).dump(), "not a JSON object"}),
    [](const auto& info) { return info.param.name; });

// Google's reasons are Google's texts like its error messages: the caller's key is redacted
// from them before they are cut, wherever it stands.
TEST(GenerateAnswer, ReasonsAreRedactedOfTheKeyBeforeTheCut) {
  // Reasons come from Google's answer, so the caller's key is redacted from them like from any
  // text Google sends.
  const std::string key = "AIzaSyReasonKey-0123456789";
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  const auto blocked = [](const std::string& reason) { return json{{"promptFeedback", {{"blockReason", reason}}}}.dump(); };
  const auto stopped = [](const std::string& reason) { return candidate_with_parts(json::array(), reason).dump(); };
  // A reason is cut at 60 characters after redaction: 52 R's leave 8 characters of "[redacted]"
  // and 55 S's leave 5, each followed by "...". Because redaction comes first, no part of the key
  // can survive the cut.
  for (const auto& c : std::vector<Case>{
           {"Blocked", blocked("SAFETY " + key), "Gemini refused the image (SAFETY [redacted])."},
           {"Stopped", stopped("OTHER " + key), "Gemini stopped without a draft (OTHER [redacted])."},
           {"BlockedAcrossTheCut", blocked(std::string(52, 'R') + key), "Gemini refused the image (" + std::string(52, 'R') + "[redacte...)."},
           {"StoppedAcrossTheCut", stopped(std::string(55, 'S') + key), "Gemini stopped without a draft (" + std::string(55, 'S') + "[reda...)."},
       }) {
    const auto read = read_generate_answer(c.body, key);
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
    EXPECT_EQ(read.error().find("AIza"), std::string::npos) << c.name;
  }
}

// Title 20 and four keywords. " Red apples on a wooden table " becomes 28 characters after the
// blanks are folded, and is cut back to the last word that fits: "Red apples on a", 15 characters.
// The keywords are trimmed, lose a final dot, and drop duplicates regardless of case, empty
// entries and the number 5, which leaves Apple, fruit, red, table before the count stops. The
// Russian title is cut the same way at 17 characters. The unknown "extra" field is dropped.
TEST(FinishDraft, CutsTidiesAndCapsWhatTheModelWrote) {
  DraftParams p;
  p.keyword_count = 4;
  p.max_title_length = 20;
  p.output_language = OutputLanguage::en_ru;
  p.sync_title_desc = false;
  const json out = {
      {"title_en", "  Red   apples on a\nwooden table  "},
      {"description_en", "Fresh red apples."},
      {"keywords_en", {" Apple ", "apple", "", "fruit.", "FRUIT", 5, "red", "table", "food"}},
      {"title_ru", "Красные яблоки на деревянном столе"},
      {"keywords_ru", {"яблоко", "яблоко", "фрукт"}},
      {"category", "food"},
      {"extra", "dropped"},
  };
  auto draft = finish_draft(out, p);
  ASSERT_TRUE(draft.has_value()) << draft.error();
  const ordered_json expected = {
      {"title_en", "Red apples on a"},
      {"description_en", "Fresh red apples."},
      {"keywords_en", {"Apple", "fruit", "red", "table"}},
      {"title_ru", "Красные яблоки на"},
      {"keywords_ru", {"яблоко", "фрукт"}},
      {"category", "food"},
  };
  // ordered_json compares member order too, so the draft's fields must also come out in the
  // schema's order.
  EXPECT_EQ(*draft, expected);
}

TEST(FinishDraft, SplitsKeywordEntriesAtCommasBeforeTheCount) {
  struct Case {
    std::string name;
    json entries;
    int count;
    std::vector<std::string> expected;
  };
  // Splitting comes before the dedup, the count and the length check. "beach,, ,Beach" gives a
  // single beach, and "sea, beach." adds only sea. Four is counted over the pieces, giving a to d.
  // Two 90-character pieces each pass even though the whole entry they came from is longer.
  for (const auto& c : std::vector<Case>{
           {"PiecesTrimmed", {"sunset, beach", " sand ,sea "}, 10, {"sunset", "beach", "sand", "sea"}},
           {"EmptiesAndRepeatsDropped", {"beach,, ,Beach", ",", "sea, beach."}, 10, {"beach", "sea"}},
           {"CountAppliedToPieces", {"a, b, c", "d, e"}, 4, {"a", "b", "c", "d"}},
           {"LengthAppliedToPieces", {std::string(90, 'x') + ", " + std::string(90, 'y')}, 10,
            {std::string(90, 'x'), std::string(90, 'y')}},
       }) {
    DraftParams p;
    p.keyword_count = c.count;
    auto draft = finish_draft(json{{"title_en", "x"}, {"keywords_en", c.entries}, {"keywords_ru", c.entries}}, p);
    ASSERT_TRUE(draft.has_value()) << c.name;
    EXPECT_EQ((*draft)["keywords_en"].get<std::vector<std::string>>(), c.expected) << c.name;
    EXPECT_EQ((*draft)["keywords_ru"].get<std::vector<std::string>>(), c.expected) << c.name;
  }
  // As Gemini was seen to answer: 30 entries of two keywords each, when 49 were asked for.
  json pairs = json::array();
  // Thirty entries give 30 distinct kwN plus "with comma" once, 31 keywords, still under the 49
  // asked for.
  for (int i = 0; i < 30; ++i) pairs.push_back("kw" + std::to_string(i) + ", with comma");
  DraftParams p;
  p.keyword_count = 49;
  auto draft = finish_draft(json{{"title_en", "x"}, {"keywords_en", pairs}}, p);
  ASSERT_TRUE(draft.has_value());
  const auto keywords = (*draft)["keywords_en"].get<std::vector<std::string>>();
  EXPECT_EQ(keywords.size(), 31u);  // each kwN once, "with comma" once
  for (const auto& k : keywords) EXPECT_EQ(k.find(','), std::string::npos) << k;
}

// Control characters and the marks that reorder how text is shown would go on into the files'
// metadata and every program that shows it; a keyword left empty by their removal is dropped.
TEST(FinishDraft, RemovesControlsAndDirectionMarksFromEveryText) {
  // keyword_count is left at its default, so no keyword here is cut by the count.
  DraftParams p;
  p.sync_title_desc = false;
  p.output_language = OutputLanguage::en_uk;
  // As JSON text, the way Gemini's answer carries them.
  const json out = json::parse(R"json({
      "title_en": "Red\u0007 apples\u202E on a\u0000 table\u202C",
      "description_en": "\u2066Fresh\u2069 red\u0085apples\u200F\u001B[31m.",
      "keywords_en": ["\u0000", "sea\u200E", "sun\u2067set\u2069", "\u0085beach\u0085", "sky\u0090",
                      "\u202A\u202B\u202D", "\u061C", "tab\tbed", "del\u007F", "\u200Bzero width"],
      "title_ru": "\u202EКрасные яблоки",
      "description_ru": "Свежие\u0001 яблоки",
      "keywords_ru": ["яблоко\u2068", "\u009B"]})json");
  auto draft = finish_draft(out, p);
  ASSERT_TRUE(draft.has_value()) << draft.error();
  // Controls are removed, but NEL and tab stand between words and become a blank ("red apples",
  // "tab bed"). The escape character goes while the "[31m" after it stays as text. A zero-width
  // space is kept. Keywords left empty, such as the marks-only entry and U+009B, are dropped.
  const ordered_json expected = {
      {"title_en", "Red apples on a table"},
      {"description_en", "Fresh red apples[31m."},
      {"keywords_en", {"sea", "sunset", "beach", "sky", "tab bed", "del", "\u200Bzero width"}},
      {"title_ru", "Красные яблоки"},
      {"description_ru", "Свежие яблоки"},
      {"keywords_ru", {"яблоко"}},
  };
  EXPECT_EQ(*draft, expected);
}

TEST(Text, TidyingKeepsOrdinaryTextOfEveryScript) {
  // Arabic and Hebrew letters, the zero-width joiner inside an emoji sequence and the variation
  // selector all stay, so only controls and marks that change direction are taken out.
  for (const std::string text : {"Café au lait – ☕", "Красные яблоки", "Київ", "東京の夜", "سوق عربي",
                                 "שוק", "👩\u200D💻 at work", "⚡\uFE0F fast"}) {
    EXPECT_EQ(tidy_text(text), text);
  }
}

// With a fixed category and English only: "title" and "keywords" are read as title_en and
// keywords_en, the Russian title is dropped, and description_en goes because the description
// follows the title. The request's category replaces the model's.
TEST(FinishDraft, FollowsLanguageSyncAndCategoryOfTheRequest) {
  DraftParams p;
  p.output_language = OutputLanguage::en_only;
  p.category = "travel";
  const json out = {{"title", "Old town square"},
                    {"description_en", "left out while the description follows the title"},
                    {"keywords", {"town"}},
                    {"title_ru", "Старая площадь"},
                    {"category", "buildings"}};
  auto draft = finish_draft(out, p);
  ASSERT_TRUE(draft.has_value()) << draft.error();
  EXPECT_EQ(*draft, (ordered_json{{"title_en", "Old town square"}, {"keywords_en", {"town"}}, {"category", "travel"}}));

  // With auto, a category the model names but the list lacks is left out rather than kept.
  p.category = "auto";
  auto unknown = finish_draft(json{{"title_en", "x"}, {"category", "cats"}}, p);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->contains("category"));

  // A title that is only blanks and no keywords leave nothing to return, so the draft is refused.
  auto empty = finish_draft(json{{"title_en", "   "}, {"keywords_en", json::array()}}, p);
  EXPECT_FALSE(empty.has_value());
}

// ---------------------------------------------------------------------------------------------
// Google's errors and model pages

TEST(GoogleErrors, PassGooglesMessageOnElseNameTheStatus) {
  // Google's message is passed on when the body holds one that is not empty. A body that is not
  // JSON, or whose message is empty, gives a text naming the HTTP status. A 5000-character message
  // is cut to at most 600 UTF-16 units.
  EXPECT_EQ(google_error_message(400, R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})", "AIzaK"),
            "API key not valid. Please pass a valid API key.");
  EXPECT_EQ(google_error_message(503, "<html>busy</html>", "AIzaK"), "Gemini answered with HTTP status 503.");
  EXPECT_EQ(google_error_message(500, R"({"error":{"message":""}})", "AIzaK"), "Gemini answered with HTTP status 500.");
  EXPECT_LE(utf16_length(google_error_message(400, json{{"error", {{"message", std::string(5000, 'x')}}}}.dump(), "AIzaK")), 600u);
}

TEST(GoogleErrors, TheKeyIsRedactedWhereverTheCutFalls) {
  // A 37-character key after 560 to 599 x's, so the 600-unit cut falls before, inside or across
  // it. Not even its first eight characters may remain.
  const std::string key = "AIzaSyStraddle-0123456789_abcdefghijk";
  // Unbroken text up to the key, so the cut at 600 characters falls inside it.
  for (std::size_t before : {560u, 580u, 590u, 599u}) {
    const std::string text = std::string(before, 'x') + key + " and more text after the key";
    const std::string message = google_error_message(400, json{{"error", {{"message", text}}}}.dump(), key);
    EXPECT_EQ(message.find(key.substr(0, 8)), std::string::npos) << before << ": " << message.substr(before > 20 ? before - 20 : 0);
    EXPECT_LE(utf16_length(message), 600u);
  }
  EXPECT_EQ(google_error_message(400, R"({"error":{"message":"Key AIzaK is blocked."}})", "AIzaK"), "Key [redacted] is blocked.");
}

// Kept are models that list generateContent or list no methods at all (gemini-x). The embedding
// model goes, and so does the entry with no name. "models/" is removed from the id, and a missing
// displayName falls back to the id. A page that is not an object is refused.
TEST(ModelPage, KeepsModelsThatGenerateContent) {
  auto page = read_model_page(R"({"models":[
      {"name":"models/gemini-2.5-flash","displayName":"Gemini 2.5 Flash","supportedGenerationMethods":["generateContent","countTokens"]},
      {"name":"models/text-embedding-004","displayName":"Embedding","supportedGenerationMethods":["embedContent"]},
      {"name":"models/gemini-x"},
      {"displayName":"no name"}],
    "nextPageToken":"abc"})");
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->models.size(), 2u);
  EXPECT_EQ(page->models[0].id, "gemini-2.5-flash");
  EXPECT_EQ(page->models[0].display_name, "Gemini 2.5 Flash");
  EXPECT_EQ(page->models[1].id, "gemini-x");
  EXPECT_EQ(page->models[1].display_name, "gemini-x");
  EXPECT_EQ(page->next_page_token, "abc");
  EXPECT_FALSE(read_model_page("[]").has_value());
}

// Ids are compared after the prefix is removed, so "a" and "models/a" are one model. The first
// entry seen wins, so b keeps its id as name even though a later page calls it "B again".
TEST(ModelPage, AWalkOverPagesListsEachModelOnce) {
  ModelList list;
  list.add(*read_model_page(R"({"models":[{"name":"models/a","displayName":"A"},{"name":"models/b"}]})"));
  list.add(*read_model_page(R"({"models":[{"name":"models/b","displayName":"B again"},{"name":"a"},{"name":"models/c"}]})"));
  list.add(*read_model_page(R"({"models":[{"name":"models/a"}]})"));
  EXPECT_EQ(list.to_json(), (ordered_json{{{"id", "a"}, {"display_name", "A"}},
                                          {{"id", "b"}, {"display_name", "b"}},
                                          {{"id", "c"}, {"display_name", "c"}}}));
}

// ---------------------------------------------------------------------------------------------
// How much of Google's answers is read

// `levels` arrays, each inside the one before.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// An array of `count` zeros: count + 1 values.
std::string zeros(std::size_t count) {
  std::string out = "[";
  // Only the first zero goes without a comma.
  for (std::size_t i = 0; i < count; ++i) out += i ? ",0" : "0";
  return out + "]";
}

// The JSON object text with a member "padding" of the given value put first; the value sits one
// level inside the object.
std::string padded(const std::string& object_text, const std::string& value) {
  // substr(1) drops the object's opening brace and the padding member takes its place, so
  // object_text must begin with '{' and hold at least one member, or a bare comma would be left
  // before '}'.
  return "{\"padding\":" + value + "," + object_text.substr(1);
}

// Counts the value and every value inside it, at any depth; member names are not counted. Example:
// [0,0] gives 3.
std::size_t value_count(const json& v) {
  std::size_t n = 1;
  if (v.is_structured())
    for (const auto& child : v) n += value_count(child);
  return n;
}

// The text padded with zeros to exactly `total` values.
std::string padded_to(const std::string& object_text, std::size_t total) {
  // The padding array counts one value itself, so it holds total minus the object's values minus
  // one zeros. Example: {"a":1} has 2 values, so a total of 10 takes zeros(7), and 2 + 1 + 7 = 10.
  // The total must exceed the object's count.
  return padded(object_text, zeros(total - value_count(json::parse(object_text)) - 1));
}

// A draft as a model writes it for 30 keywords in two languages.
std::string real_draft() {
  // Thirty keywords in each language, so the draft has the size of a real one.
  json en = json::array();
  json ru = json::array();
  for (int i = 0; i < 30; ++i) {
    en.push_back("apple " + std::to_string(i));
    ru.push_back("яблоко " + std::to_string(i));
  }
  return json{{"title_en", "Red apples on a wooden table"}, {"keywords_en", en},
              {"title_ru", "Красные яблоки на деревянном столе"}, {"keywords_ru", ru}, {"category", "food"}}
      .dump();
}

// A generateContent answer as Gemini gives it: the draft as the one text part of the first
// candidate, with Google's ratings, a citation, usage figures and names beside it.
std::string real_answer(const std::string& draft_text) {
  json ratings = json::array();
  for (const char* category : {"HARM_CATEGORY_SEXUALLY_EXPLICIT", "HARM_CATEGORY_HATE_SPEECH",
                               "HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_DANGEROUS_CONTENT"})
    ratings.push_back({{"category", category}, {"probability", "NEGLIGIBLE"}});
  // The draft goes in as a string, so its nesting and values are counted apart from the answer's.
  // Padding the draft and padding the answer therefore end in different errors.
  return json{{"candidates",
               {{{"content", {{"parts", {{{"text", draft_text}}}}, {"role", "model"}}},
                 {"finishReason", "STOP"},
                 {"index", 0},
                 {"safetyRatings", ratings},
                 {"citationMetadata", {{"citationSources", {{{"startIndex", 12}, {"endIndex", 140}, {"uri", "https://example.com/a"}}}}}}}}},
              {"usageMetadata",
               {{"promptTokenCount", 1369},
                {"candidatesTokenCount", 212},
                {"totalTokenCount", 2012},
                {"thoughtsTokenCount", 431},
                {"promptTokensDetails", {{{"modality", "TEXT"}, {"tokenCount", 1111}}, {{"modality", "IMAGE"}, {"tokenCount", 258}}}}}},
              {"modelVersion", "gemini-2.5-flash"},
              {"responseId", "x2VraJ3wLsqGvdIPh4q3oA4"}}
      .dump();
}

std::string real_error() {
  // The top-level error.message is the one expected back; the LocalizedMessage in the details
  // repeats it one level deeper.
  return R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT",)"
         R"("details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"API_KEY_INVALID","domain":"googleapis.com",)"
         R"("metadata":{"service":"generativelanguage.googleapis.com"}},{"@type":"type.googleapis.com/google.rpc.LocalizedMessage",)"
         R"("locale":"en-US","message":"API key not valid. Please pass a valid API key."}]}})";
}

// A page of `count` models with every field Google lists for a model, the last of them one
// that cannot generate content.
std::string real_page(int count) {
  // Every model but the last can generate content, so a page of count models lists count − 1.
  json models = json::array();
  for (int i = 0; i < count; ++i) {
    const std::string id = "gemini-" + std::to_string(i) + "-flash";
    models.push_back({{"name", "models/" + id},
                      {"baseModelId", id},
                      {"version", "001"},
                      {"displayName", "Gemini " + std::to_string(i) + " Flash"},
                      {"description", "A fast model with a context of a million tokens."},
                      {"inputTokenLimit", 1048576},
                      {"outputTokenLimit", 65536},
                      {"supportedGenerationMethods", i + 1 < count ? json{"generateContent", "countTokens", "createCachedContent", "batchGenerateContent"}
                                                                   : json{"embedContent"}},
                      {"temperature", 1},
                      {"topP", 0.95},
                      {"topK", 64},
                      {"maxTemperature", 2},
                      {"thinking", true}});
  }
  return json{{"models", models}, {"nextPageToken", "Ch1tb2RlbHMvZ2VtaW5pLTIuNS1mbGFzaA=="}}.dump();
}

// What a reading made of a body, as one text: the draft (its padding left out), the message or
// the page it gave, else its error.
std::string answer_read(const std::string& body) {
  // The padding member is erased so a padded draft compares equal to the unpadded one in the
  // expected text.
  auto read = read_generate_answer(body, "AIzaKey");
  if (!read) return read.error();
  read->erase("padding");
  return "draft " + read->dump();
}
// Always status 400, so the fallback text past the limits is the one for 400.
std::string error_read(const std::string& body) { return google_error_message(400, body, "AIzaKey"); }
// Puts the count, the first and last model and the next token in one line, so a whole page can be
// compared as a single string.
std::string page_read(const std::string& body) {
  const auto page = read_model_page(body);
  if (!page) return page.error();
  if (page->models.empty()) return "no models";
  return std::to_string(page->models.size()) + " models, " + page->models.front().id + " (" +
         page->models.front().display_name + ") to " + page->models.back().id + " (" +
         page->models.back().display_name + "), next " + page->next_page_token;
}

struct BoundCase {
  std::string name;
  // One of answer_read, error_read and page_read, so one case list covers all three readers.
  std::string (*read)(const std::string&);
  std::string body;
  std::string expected;
};
void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

std::vector<BoundCase> bound_cases() {
  // padded puts its arrays one level inside the object, so max_answer_nesting − 1 arrays reach the
  // limit exactly and one more goes past it.
  const std::size_t deepest = max_answer_nesting - 1;  // the deepest padding inside an object
  const std::string draft = real_draft();
  const std::string answer = real_answer(draft);
  const std::string drafted = "draft " + json::parse(draft).dump();
  const std::string error = real_error();
  const std::string message = "API key not valid. Please pass a valid API key.";
  const std::string status = "Gemini answered with HTTP status 400.";
  const std::string page = real_page(3);
  const std::string listed = "2 models, gemini-0-flash (Gemini 0 Flash) to gemini-1-flash (Gemini 1 Flash), next "
                             "Ch1tb2RlbHMvZ2VtaW5pLTIuNS1mbGFzaA==";
  const std::string unread_answer = "Gemini's answer could not be read.";
  const std::string unread_draft = "Gemini's draft was not valid JSON.";
  const std::string unread_page = "Google's model list could not be read.";
  // Each reader is tried at the limit and one past it, for depth and for value count. Past a
  // limit, the answer and the draft each give their own could-not-read text, the model page gives
  // its own, and an error body falls back to the status text. The thousand-model page lists 999,
  // its last model not generating content.
  return {
      {"RealAnswer", answer_read, answer, drafted},
      {"AnswerNestedToTheLimit", answer_read, padded(answer, nested_arrays(deepest)), drafted},
      {"AnswerNestedOneDeeper", answer_read, padded(answer, nested_arrays(deepest + 1)), unread_answer},
      {"AnswerOfValuesToTheLimit", answer_read, padded_to(answer, max_answer_values), drafted},
      {"AnswerOfOneValueMore", answer_read, padded_to(answer, max_answer_values + 1), unread_answer},
      {"DraftNestedToTheLimit", answer_read, real_answer(padded(draft, nested_arrays(deepest))), drafted},
      {"DraftNestedOneDeeper", answer_read, real_answer(padded(draft, nested_arrays(deepest + 1))), unread_draft},
      {"DraftOfValuesToTheLimit", answer_read, real_answer(padded_to(draft, max_answer_values)), drafted},
      {"DraftOfOneValueMore", answer_read, real_answer(padded_to(draft, max_answer_values + 1)), unread_draft},
      {"RealError", error_read, error, message},
      {"ErrorNestedToTheLimit", error_read, padded(error, nested_arrays(deepest)), message},
      {"ErrorNestedOneDeeper", error_read, padded(error, nested_arrays(deepest + 1)), status},
      {"ErrorOfValuesToTheLimit", error_read, padded_to(error, max_answer_values), message},
      {"ErrorOfOneValueMore", error_read, padded_to(error, max_answer_values + 1), status},
      {"RealPage", page_read, page, listed},
      {"PageNestedToTheLimit", page_read, padded(page, nested_arrays(deepest)), listed},
      {"PageNestedOneDeeper", page_read, padded(page, nested_arrays(deepest + 1)), unread_page},
      {"PageOfValuesToTheLimit", page_read, padded_to(page, max_answer_values), listed},
      {"PageOfOneValueMore", page_read, padded_to(page, max_answer_values + 1), unread_page},
      // Google's largest page: 1,000 models with every field.
      {"PageOfAThousandModels", page_read, real_page(1000),
       "999 models, gemini-0-flash (Gemini 0 Flash) to gemini-998-flash (Gemini 998 Flash), next "
       "Ch1tb2RlbHMvZ2VtaW5pLTIuNS1mbGFzaA=="},
  };
}

class AnswerBounds : public ::testing::TestWithParam<BoundCase> {};

// The expected texts already say whether a reading is taken or refused.
TEST_P(AnswerBounds, ReadWithinThemRefusedPastThem) {
  EXPECT_EQ(GetParam().read(GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerBounds, ::testing::ValuesIn(bound_cases()),
                         [](const auto& info) { return info.param.name; });

// Within the bounds the tree is the one a whole parse gives, whatever the JSON holds.
TEST(AnswerTree, IsTheTreeAWholeParseGives) {
  // Escapes, the largest unsigned and smallest signed 64-bit integers, 1.5e300, all literals,
  // nesting, and a repeated name. The repeated "twice" must end as [2], the last one, as the whole
  // parse gives it.
  const std::string draft =
      R"({"title_en":"a\u00e9\"\\\n","n":[0,-1,18446744073709551615,-9223372036854775808,1.5e300,true,false,null],)"
      R"("o":{"a":{"b":[{},[],""]}},"twice":1,"twice":[2],"keywords_en":["x"]})";
  const auto read = read_generate_answer(real_answer(draft), "AIzaKey");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, json::parse(draft));
  EXPECT_EQ((*read)["twice"], json::array({2}));
}

// ---------------------------------------------------------------------------------------------
// Text helpers

TEST(Text, LengthAndCutCountUtf16UnitsOnCharacterBoundaries) {
  EXPECT_EQ(utf16_length("abc"), 3u);
  // Cyrillic letters take one UTF-16 unit each, six for six letters.
  EXPECT_EQ(utf16_length("яблоко"), 6u);
  // The four-byte emoji is a surrogate pair in UTF-16: 1 + 2 = 3.
  EXPECT_EQ(utf16_length("a\xF0\x9F\x8D\x8E"), 3u);  // an emoji counts twice

  struct Cut {
    std::string text;
    std::size_t max;
    std::string expected;
  };
  // A cut goes back to the last blank that fits, so limits of 15 and 16 give the same 15
  // characters, the 16th being a blank. With no blank, "Supercalifragilistic" is cut hard at 10.
  // The emoji takes units 4 and 5 of "ябл" plus emoji, so a limit of 4 leaves it out rather than
  // splitting the pair.
  for (const auto& c : std::vector<Cut>{
           {"Red apples on a wooden table", 100, "Red apples on a wooden table"},
           {"Red apples on a wooden table", 15, "Red apples on a"},
           {"Red apples on a wooden table", 16, "Red apples on a"},
           {"Supercalifragilistic", 10, "Supercalif"},
           {"ябл\xF0\x9F\x8D\x8E", 4, "ябл"},
           {"ябл\xF0\x9F\x8D\x8E", 5, "ябл\xF0\x9F\x8D\x8E"},
           {"Красные яблоки", 9, "Красные"},
       }) {
    EXPECT_EQ(cut_to_length(c.text, c.max), c.expected) << c.text << " / " << c.max;
  }
}

TEST(Text, RedactLoggableAndPercentEncode) {
  // Every occurrence is replaced, and an empty key changes nothing.
  EXPECT_EQ(redact("key AIzaK and AIzaK again", "AIzaK"), "key [redacted] and [redacted] again");
  EXPECT_EQ(redact("nothing", ""), "nothing");
  // CR, LF and the invalid byte each become one '?'.
  EXPECT_EQ(loggable("a\r\nb\xFF"), "a??b?");
  // Space, '+', '/' and '=' are escaped and '~' stays, as an unreserved character.
  EXPECT_EQ(percent_encode("a b+c/=~"), "a%20b%2Bc%2F%3D~");
}

}  // namespace
