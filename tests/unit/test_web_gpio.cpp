// AT+FGPIO and the GPIO pages.
#include <gtest/gtest.h>

#include <string>

#include "unit/web_fixture.h"

namespace {

class GpioTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    g_profile.msg_level = 3;
  }
  static GpioConfig& entry(uint32_t i) { return g_profile.gpio_config[i]; }
};

TEST_F(GpioTest, ListShowsTheFactoryTable) {
  EXPECT_EQ(type("AT+FGPIO=?\r"), "{1,1,3,0},{1,5,3,0},{1,6,3,0},{1,7,3,0},{1,8,3,0}\r\n" + OK_REPLY);
}

TEST_F(GpioTest, ListReadsInputsAndStoresTheirLevel) {
  entry(1) = {0, 5, 0, 0};
  fake_board_set_gpio_input(4, true);
  EXPECT_EQ(type("AT+FGPIO=?\r"), "{1,1,3,0},{0,5,0,1},{1,6,3,0},{1,7,3,0},{1,8,3,0}\r\n" + OK_REPLY);
  EXPECT_EQ(entry(1).level, 1u);
}

TEST_F(GpioTest, CommandForms) {
  const struct {
    const char* line;
    std::string answer;
  } cases[] = {
      {"AT+FGPIO=0,1\r", "GPIO initialize is wrong. it must be set <input mode\r\n" + INVALID_REPLY},
      {"AT+FGPIO=1,5,2\r", INVALID_REPLY},
      {"AT+FGPIO=1,5\r", INVALID_REPLY},
      {"AT+FGPIO=2,5,6\r", INVALID_REPLY},
      {"AT+FGPIO=2,5\r", INVALID_REPLY},
      {"AT+FGPIO=0,9\r", INVALID_REPLY},
      {"AT+FGPIO=0,0\r", INVALID_REPLY},
      {"AT+FGPIO=3,1\r", INVALID_REPLY},
      {"AT+FGPIO=x,1\r", INVALID_REPLY},
      {"AT+FGPIO=1\r", INVALID_REPLY},
      {"AT+FGPIO=\r", INVALID_REPLY},
      {"AT+FGPIO=1,1,1\r", OK_REPLY},
  };
  for (const auto& c : cases) EXPECT_EQ(type(c.line), c.answer) << c.line;
}

TEST_F(GpioTest, WriteDrivesThePinOfTheEntry) {
  EXPECT_EQ(type("AT+FGPIO=1,5,1\r"), OK_REPLY);
  EXPECT_EQ(fake_board_gpio_level(4), 1u);
  EXPECT_EQ(entry(1).level, 1u);
  EXPECT_EQ(type("AT+FGPIO=1,5,0\r"), OK_REPLY);
  EXPECT_EQ(fake_board_gpio_level(4), 0u);
  EXPECT_EQ(entry(1).level, 0u);
  EXPECT_EQ(stored().gpio_config[1].level, 0u);  // the working copy only
}

TEST_F(GpioTest, ConfigureSetsDirectionAndInitialisesThePin) {
  const struct {
    uint32_t config;
    uint32_t direction;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(type("AT+FGPIO=2,6," + std::to_string(c.config) + "\r"), OK_REPLY);
    EXPECT_EQ(entry(2).direction, c.direction);
    EXPECT_EQ(entry(2).config, c.config);
    EXPECT_EQ(fake_board_gpio_config(5), static_cast<int32_t>(c.config));
  }
}

TEST_F(GpioTest, ReadAfterConfiguringAsInput) {
  EXPECT_EQ(type("AT+FGPIO=2,1,0\r"), OK_REPLY);
  fake_board_set_gpio_input(0, true);
  EXPECT_EQ(type("AT+FGPIO=0,1\r"), "1\r\n" + OK_REPLY);
  fake_board_set_gpio_input(0, false);
  EXPECT_EQ(type("AT+FGPIO=0,1\r"), "0\r\n" + OK_REPLY);
  EXPECT_EQ(type("AT+FGPIO=1,1,1\r"), "GPIO initialize is wrong. it must be set <output mode>\r\n" + INVALID_REPLY);
}

TEST_F(GpioTest, TheFirstEntryWithThePinIsUsed) {
  entry(3).pin = 5;
  EXPECT_EQ(type("AT+FGPIO=2,5,0\r"), OK_REPLY);
  EXPECT_EQ(entry(1).direction, 0u);
  EXPECT_EQ(entry(3).direction, 1u);
}

// ---- pages ---------------------------------------------------------------------

TEST_F(GpioTest, GetPageRowsCarryTheirStatements) {
  entry(1) = {0, 5, 0, 0};
  fake_board_set_gpio_input(4, true);
  entry(2).level = 1;
  entry(4).direction = 7;
  const std::string body = serve(QVWeb_GpioGetPage, "");
  EXPECT_NE(body.find("<body onload=\"CheckLogined()\">"), std::string::npos);
  const std::string row0 =
      "<tr><td class=\"label_id\"></td><td><input type=\"text\" class=\"gpio_mode\" readonly>"
      "<script>var elem_num = 00;\n var labelname = \"GPIO_1\";\n var fieldname  = \"v00\";\n"
      " var gpio_mode = \"OUTPUT\";\n";
  EXPECT_NE(body.find(row0), std::string::npos);
  EXPECT_NE(body.find("<input type=\"text\" class=\"gpio_value\" readonly><script>var gpio_value = \"LOW\";\n"),
            std::string::npos);
  // The input shows the level read now, which is not stored.
  EXPECT_NE(body.find(" var gpio_mode = \"INPUT\";\n"), std::string::npos);
  EXPECT_NE(body.find("var elem_num = 01;"), std::string::npos);
  EXPECT_NE(body.find("<script>var gpio_value = \"HIGH\";\n"), std::string::npos);
  EXPECT_EQ(entry(1).level, 0u);
  // Entry 4 has no direction: empty mode, no value statement.
  EXPECT_NE(body.find("var elem_num = 04;\n var labelname = \"GPIO_8\";\n var fieldname  = \"v04\";\n"
                      " var gpio_mode = \"\";\n"),
            std::string::npos);
  const size_t last_row = body.find("var elem_num = 04;");
  EXPECT_EQ(body.find("var gpio_value", last_row), std::string::npos);
  EXPECT_NE(body.find("'../s2web/gpio_control_main.html'"), std::string::npos);
  size_t values = 0;
  for (size_t at = body.find("var gpio_value = "); at != std::string::npos;
       at = body.find("var gpio_value = ", at + 1)) {
    values++;
  }
  EXPECT_EQ(values, 4u);
}

TEST_F(GpioTest, SetPageHasSelectsTheFormAndTheSaveElement) {
  const std::string body = serve(QVWeb_GpioSetPage, "");
  EXPECT_NE(body.find("<form id=\"gpio_config_form\""), std::string::npos);
  EXPECT_NE(body.find("function save_settings()"), std::string::npos);
  EXPECT_NE(body.find("<div id=\"gpio_config_res\""), std::string::npos);
  EXPECT_NE(body.find("value=\"Save settings\""), std::string::npos);
  EXPECT_NE(body.find("<select class=\"gpio_mode\"><option value=\"INPUT\">INPUT</option>"),
            std::string::npos);
  EXPECT_NE(body.find("<select class=\"gpio_value\"><option value=\"HIGH\">HIGH</option>"),
            std::string::npos);
  EXPECT_NE(body.find("var elem_num = 02;\n var labelname = \"GPIO_6\";"), std::string::npos);
  EXPECT_NE(body.find("<body onload=\"CheckLogined()\">"), std::string::npos);
}

const std::string SAVE_SUCCESS =
    "<input type=\"button\" class=\"\" value=\"Save settings\" onclick=\"save_settings()\">"
    "<p class=\"ok\">Success:GPIO Setting is changed</p>\r\n";

TEST_F(GpioTest, SaveAppliesRowsInTablePosition) {
  const std::string query =
      "GPIO_1,INPUT,HIGH&GPIO_5,OUTPUT,HIGH&GPIO_6,OUTPUT,LOW&GPIO_7,INPUT,LOW&GPIO_8,OUTPUT,HIGH&^";
  fake_board_set_gpio_input(6, true);
  EXPECT_EQ(serve_logged_in(QVWeb_GpioConfigSave, query), SAVE_SUCCESS);
  EXPECT_EQ(type("AT+FGPIO=?\r"), "{0,1,0,0},{1,5,3,1},{1,6,3,0},{0,7,0,1},{1,8,3,1}\r\n" + OK_REPLY);
  EXPECT_EQ(fake_board_gpio_config(0), 0);
  EXPECT_EQ(fake_board_gpio_level(4), 1u);
  EXPECT_EQ(fake_board_gpio_level(7), 1u);
  EXPECT_EQ(writes_since_start(), 0u);  // working copy only
}

TEST_F(GpioTest, SaveSkipsRowsThatAreOutOfPlaceOrMalformed) {
  const struct {
    const char* name;
    std::string query;
  } cases[] = {
      {"rows in another order", "GPIO_5,OUTPUT,HIGH&GPIO_1,OUTPUT,HIGH&^"},
      {"name without underscore", "GPIO1,OUTPUT,HIGH&^"},
      {"number not a number", "GPIO_1x,OUTPUT,HIGH&^"},
      {"unknown mode", "GPIO_1,ANALOG,HIGH&^"},
      {"lower-case mode", "GPIO_1,output,HIGH&^"},
      {"row over 49 characters", "GPIO_1,OUTPUT,HIGH," + std::string(40, 'x') + "&^"},
      {"mode over 9", "GPIO_1,OUTPUTOUTPUT,HIGH&^"},
      {"value over 9", "GPIO_1,OUTPUT,HIGHHIGHHIGH&^"},
      {"sixth row", "x&x&x&x&x&GPIO_1,OUTPUT,HIGH&^"},
      {"empty rows do not count", "&&GPIO_5,OUTPUT,HIGH&^"},
      {"rows after the caret", "^GPIO_1,OUTPUT,HIGH&"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    QVProfile_SetDefaults();
    board_gpio_output_low(0);
    EXPECT_EQ(serve_logged_in(QVWeb_GpioConfigSave, c.query), SAVE_SUCCESS) << c.name;
    EXPECT_EQ(entry(0).level, 0u) << c.name;
    EXPECT_EQ(entry(1).level, 0u) << c.name;
    EXPECT_EQ(fake_board_gpio_level(0), 0u) << c.name;
    EXPECT_EQ(fake_board_gpio_level(4), 0u) << c.name;
  }
}

TEST_F(GpioTest, SaveFieldsBeyondTheThirdAreIgnored) {
  EXPECT_EQ(serve_logged_in(QVWeb_GpioConfigSave, "GPIO_1,OUTPUT,HIGH,extra,more&^"), SAVE_SUCCESS);
  EXPECT_EQ(entry(0).level, 1u);
  EXPECT_EQ(fake_board_gpio_level(0), 1u);
}

TEST_F(GpioTest, SaveOverItsWorkBufferChangesNothing) {
  const std::string query = "GPIO_1,OUTPUT,HIGH&" + std::string(1100, '&') + "^";
  const std::string body = serve_logged_in(QVWeb_GpioConfigSave, query);
  EXPECT_NE(body.find("Fail:GPIO Setting is wrong"), std::string::npos);
  EXPECT_EQ(entry(0).level, 0u);
}

}  // namespace
