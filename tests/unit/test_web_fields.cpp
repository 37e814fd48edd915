// The setting requests' field lists and the page output helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_http.h"
#include "web/field_list.h"
#include "web/web_output.h"

namespace {

struct FieldListCase {
  const char* name;
  std::string query;
  uint32_t buffer_size;
  bool fits;
  std::vector<std::string> fields;
};

std::vector<std::string> split(const std::string& query, uint32_t buffer_size, bool* fits) {
  std::vector<char> buffer(buffer_size, 'x');
  *fits = field_list_load(query.c_str(), buffer.data(), buffer_size);
  std::vector<std::string> fields;
  char* cursor = buffer.data();
  while (char* field = field_list_next(&cursor)) fields.emplace_back(field);
  return fields;
}

TEST(WebFieldList, SplitsTheQueryUpToTheFirstCaret) {
  const FieldListCase cases[] = {
      {"two fields", "UN:a/PW:b^", 64, true, {"UN:a", "PW:b"}},
      {"trailing empty field", "DH:DHCP/^", 64, true, {"DH:DHCP"}},
      {"empty fields skipped", "//UN:a///PW:b//^", 64, true, {"UN:a", "PW:b"}},
      {"leading carets skipped", "^^^UN:a/PW:b^", 64, true, {"UN:a", "PW:b"}},
      {"text after the caret ignored", "UN:a^PW:b^", 64, true, {"UN:a"}},
      {"no caret: whole query", "UN:a/PW:b", 64, true, {"UN:a", "PW:b"}},
      {"empty query", "", 64, true, {}},
      {"only carets", "^^^", 64, true, {}},
      {"decoded %2F splits a value", "PW:a/b^", 64, true, {"PW:a", "b"}},
      {"exactly fills the buffer", std::string(63, 'k') + "^", 64, true, {std::string(63, 'k')}},
      {"one byte too long", std::string(64, 'k') + "^junk", 64, false, {}},
      {"long text after the caret is fine", "UN:a^" + std::string(500, 'z'), 16, true, {"UN:a"}},
  };
  for (const FieldListCase& c : cases) {
    bool fits = false;
    EXPECT_EQ(split(c.query, c.buffer_size, &fits), c.fields) << c.name;
    EXPECT_EQ(fits, c.fits) << c.name;
  }
}

TEST(WebFieldList, KeysAreThreeCharactersAndCaseSensitive) {
  const char* value = nullptr;
  EXPECT_TRUE(field_has_key("UN:admin", "UN:", &value));
  EXPECT_STREQ(value, "admin");
  EXPECT_TRUE(field_has_key("UN:", "UN:", &value));
  EXPECT_STREQ(value, "");
  EXPECT_FALSE(field_has_key("un:admin", "UN:", &value));
  EXPECT_FALSE(field_has_key("UN", "UN:", &value));
  EXPECT_FALSE(field_has_key("UNX:admin", "UN:", &value));
}

TEST(WebFieldList, TextCopyRefusesWhatDoesNotFitAndKeepsTheField) {
  char field[6] = "abcde";
  EXPECT_FALSE(field_copy_text(field, sizeof(field), "123456"));
  EXPECT_STREQ(field, "abcde");
  EXPECT_TRUE(field_copy_text(field, sizeof(field), "12"));
  EXPECT_EQ(std::string(field, sizeof(field)), std::string("12\0\0\0\0", 6));
}

TEST(WebFieldList, StoredTextComparisonIsWholeText) {
  const char field[6] = {'a', 'b', 'c', '\0', 'x', 'y'};
  EXPECT_TRUE(field_text_equals(field, sizeof(field), "abc"));
  EXPECT_FALSE(field_text_equals(field, sizeof(field), "ab"));
  EXPECT_FALSE(field_text_equals(field, sizeof(field), "abcx"));
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_TRUE(field_text_equals(unterminated, sizeof(unterminated), "abc"));
  EXPECT_FALSE(field_text_equals(unterminated, sizeof(unterminated), "abcd"));
}

TEST(WebOutput, ScriptTextEscapesWhatCouldLeaveTheString) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"HomeNet 5G", "HomeNet 5G"},
      {"a\"b", "a\\x22b"},
      {"back\\slash", "back\\x5Cslash"},
      {"</script><script>alert(1)</script>", "\\x3C/script\\x3E\\x3Cscript\\x3Ealert(1)\\x3C/script\\x3E"},
      {"it's & co", "it\\x27s \\x26 co"},
      {std::string("nul\0cr\r", 7), "nul\\x00cr\\x0D"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    HttpStream stream;
    fake_http_prepare(&stream, "/", "");
    web_write_js_text(&stream, reinterpret_cast<const uint8_t*>(c.in.data()),
                      static_cast<uint32_t>(c.in.size()));
    EXPECT_EQ(stream.body, c.out);
  }
}

TEST(WebOutput, FormattedTextIsCutAtTheLineBuffer) {
  HttpStream stream;
  fake_http_prepare(&stream, "/", "");
  web_printf(&stream, "%s", std::string(300, 'q').c_str());
  EXPECT_EQ(stream.body, std::string(255, 'q'));
}

}  // namespace
