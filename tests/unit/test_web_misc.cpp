// The page table and its resources, the firmware-update pages and AT+FOTA,
// the serial-to-web demo and the generic settings pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "at/cmd_table.h"
#include "fakes/fake_bootloader.h"
#include "unit/web_fixture.h"
#include "web_resources.h"

namespace {

// Expected URL, MIME type and content kind of one entry of g_web_pages, listed in table order.
struct Row {
  const char* url;
  const char* mime;
  HttpContentKind kind;
};

TEST(WebPageTable, HasTheFortyFiveRowsInOrder) {
  const Row rows[] = {
      {"/", "text/html", HTTP_CONTENT_STATIC},
      {"/s2web/tarko310_main.html", "text/html", HTTP_CONTENT_STATIC},
      {"/config/device_settings.html", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/config/join.html", "text/html", HTTP_CONTENT_STATIC},
      {"/config/scan_page_outer.html", "text/html", HTTP_CONTENT_STATIC},
      {"/connect", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/scan_results.html", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/config_save", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/scripts/general_ajax_script.js", "application/javascript", HTTP_CONTENT_STATIC},
      {"/scripts/wpad.dat", "application/x-ns-proxy-autoconfig", HTTP_CONTENT_STATIC},
      {"/images/wps_icon.png", "image/png", HTTP_CONTENT_STATIC},
      {"/images/scan_icon.png", "image/png", HTTP_CONTENT_STATIC},
      {"/images/favicon.ico", "image/vnd.microsoft.icon", HTTP_CONTENT_STATIC},
      {"/styles/buttons.css", "text/css", HTTP_CONTENT_STATIC},
      {"/images/over_the_air_logo.png", "image/gif", HTTP_CONTENT_STATIC},
      {"/images/orvane_logo.png", "image/png", HTTP_CONTENT_STATIC},
      {"/images/s2web_logo.png", "image/png", HTTP_CONTENT_STATIC},
      {"/images/gpio_icon.png", "image/png", HTTP_CONTENT_STATIC},
      {"/images/serial_setting_icon.png", "image/png", HTTP_CONTENT_STATIC},
      {"/images/user_information_icon.png", "image/png", HTTP_CONTENT_STATIC},
      {"/s2web/tarko_ota.html", "text/html", HTTP_CONTENT_STATIC},
      {"/ota_go", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/get_info_ota", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2web/wps_pbc.html", "text/html", HTTP_CONTENT_STATIC},
      {"/s2web/wps_pin.html", "text/html", HTTP_CONTENT_STATIC},
      {"/wps_go", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2web/demo.html", "text/html", HTTP_CONTENT_STATIC},
      {"/content.html", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2wconfig", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2web/conn_setting.html", "text/html", HTTP_CONTENT_STATIC},
      {"/s2wconfig_ap", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2web/conn_setting_apmode.html", "text/html", HTTP_CONTENT_STATIC},
      {"/s2w_reset", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2web/gpio_control_main.html", "text/html", HTTP_CONTENT_STATIC},
      {"/s2web/gpio_control_set.html", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2web/gpio_control_get.html", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/gpio_config_save", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2wlogin", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2web/conn_setting_station.html", "text/html", HTTP_CONTENT_STATIC},
      {"/s2wconfig_station", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2web/conn_setting_wps.html", "text/html", HTTP_CONTENT_STATIC},
      {"/s2web/serial_info_setting.html", "text/html", HTTP_CONTENT_STATIC},
      {"/s2w_serial_setting", "text/html", HTTP_CONTENT_DYNAMIC},
      {"/s2web/change_user_info.html", "text/html", HTTP_CONTENT_STATIC},
      {"/s2w_user_info_setting", "text/html", HTTP_CONTENT_DYNAMIC},
  };
  // Ties the expected row count to WEB_PAGE_COUNT at compile time, so adding a page without a row
  // here does not build.
  static_assert(sizeof(rows) / sizeof(rows[0]) == WEB_PAGE_COUNT);
  for (uint32_t i = 0; i < WEB_PAGE_COUNT; i++) {
    const WebPage& page = g_web_pages[i];
    EXPECT_STREQ(page.url, rows[i].url) << i;
    EXPECT_STREQ(page.mime_type, rows[i].mime) << i;
    EXPECT_EQ(page.content_kind, rows[i].kind) << i;
    // Static pages must have data and a positive length. Dynamic pages must have a handler and
    // zero in length_or_argument.
    if (page.content_kind == HTTP_CONTENT_STATIC) {
      EXPECT_NE(page.content.data, nullptr) << i;
      EXPECT_GT(page.length_or_argument, 0u) << i;
    } else {
      EXPECT_NE(page.content.handler, nullptr) << i;
      EXPECT_EQ(page.length_or_argument, 0u) << i;
    }
  }
  // The entry after the last page has a null URL. resource() and the resource scans stop on it.
  EXPECT_EQ(g_web_pages[WEB_PAGE_COUNT].url, nullptr);
}

// Returns the bytes of the static page with this URL, or an empty string for a dynamic page or an
// unknown URL. Tests treat the empty string as missing. The length comes from length_or_argument,
// so embedded null bytes, such as those at the start of the favicon, are kept.
std::string resource(const char* url) {
  for (const WebPage* page = g_web_pages; page->url != nullptr; page++) {
    if (std::strcmp(page->url, url) == 0 && page->content_kind == HTTP_CONTENT_STATIC) {
      return std::string(reinterpret_cast<const char*>(page->content.data), page->length_or_argument);
    }
  }
  return "";
}

// PNG width and height from the header chunk.
std::pair<uint32_t, uint32_t> png_size(const std::string& png) {
  // Reads four bytes as a big-endian number. Each char is cast through uint8_t first, so bytes of
  // 0x80 and above do not sign-extend. Example: bytes 00 00 00 BB give 187.
  auto be32 = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(png[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(png[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(png[at + 3]));
  };
  // Width sits at offset 16 and height at 20 of a PNG file. Anything shorter than 24 bytes or
  // without the PNG signature gives {0, 0}, so the size check fails without reading out of range.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  return {be32(16), be32(20)};
}

TEST(WebResources, ImagesHaveTheirPixelSizes) {
  const struct {
    const char* url;
    uint32_t width;
    uint32_t height;
  } images[] = {
      {"/images/wps_icon.png", 187, 87},          {"/images/scan_icon.png", 100, 100},
      {"/images/over_the_air_logo.png", 90, 74},  {"/images/orvane_logo.png", 120, 40},
      {"/images/s2web_logo.png", 178, 47},        {"/images/gpio_icon.png", 239, 151},
      {"/images/serial_setting_icon.png", 240, 161}, {"/images/user_information_icon.png", 343, 141},
  };
  for (const auto& image : images) {
    EXPECT_EQ(png_size(resource(image.url)), std::make_pair(image.width, image.height)) << image.url;
  }
  const std::string icon = resource("/images/favicon.ico");
  // Six bytes is the size of an ICO file header. Only its first four bytes are compared.
  ASSERT_GE(icon.size(), 6u);
  EXPECT_EQ(icon.substr(0, 4), std::string("\0\0\1\0", 4));
}

// Each static page must contain these ids, option values, function names, query prefixes and URLs.
// The handlers and the other pages depend on them, so renaming one in a page breaks the pair.
TEST(WebResources, PagesCarryTheFieldsAndFunctionsTheHandlersRelyOn) {
  const struct {
    const char* url;
    std::vector<std::string> parts;
  } pages[] = {
      {"/scripts/general_ajax_script.js",
       {"function insert_and_eval(elemid, content)",
        "function do_ajax(ajax_url, elem_id, start_text, disp_progress, inprog_text, endfunc, failtext, failfunc)",
        "function CheckLogined()", "../s2web/index.html", "function WiFi20_Reset()",
        "\"/s2w_reset\"", "function gpio_row_mode(", "function gpio_row_value("}},
      {"/scripts/wpad.dat", {"function FindProxyForURL(url, host)", "\"DIRECT\""}},
      {"/", {"id=\"username\"", "id=\"password\"", "function s2w_login()", "id=\"s2w_login_response\"",
             "\"/s2wlogin?\"", "\"UN:\"", "\"PW:\""}},
      {"/s2web/tarko310_main.html",
       {"id=\"conn_setting\"", "conn_setting.html#conn_setting", "id=\"wps_pbc\"",
        "conn_setting_wps.html#wps_pbc", "id=\"wps_pin\"", "conn_setting_wps.html#wps_pin",
        "tarko_ota.html", "gpio_control_main.html", "serial_info_setting.html",
        "change_user_info.html", "CheckLogined()"}},
      {"/config/join.html", {"conn_setting.html#conn_setting", "CheckLogined()"}},
      {"/config/scan_page_outer.html",
       {"\"/scan_results.html\"", "\"scanres\"", "function do_conn(ssid, sec, chan, bssid)",
        "getElementById(\"ap0\")", "id=\"dim\"", "id=\"conndisp\"", "\"/connect?\"", "\"as0=\"",
        "\"&at0=\"", "\"&ap0=\"", "CheckLogined()"}},
      {"/s2web/conn_setting.html",
       {"id=\"sel_mode\"", "value=\"AP\"", "value=\"STATION\"", "id=\"sel_protocol\"",
        "value=\"TSN\"", "value=\"TCN\"", "value=\"USN\"", "value=\"UCN\"",
        "id=\"Remote_IP\" name=\"Remote_IP\" value=\"192.168.12.101\"",
        "id=\"Remote_Port\" name=\"Remote_Port\" value=\"5000\"",
        "id=\"Local_Port\" name=\"Local_Port\" value=\"5000\"", "function s2w_config()",
        "location.hash", "\"/s2wconfig?\"", "\"setting_response\"", "\"CM:\"", "\"MD:\"",
        "CheckLogined()"}},
      {"/s2web/conn_setting_wps.html",
       {"id=\"sel_protocol\"", "function s2w_config()", "\"MD:\", \"STATION\"",
        "\"setting_response_wps\"", "id=\"Remote_IP\""}},
      {"/s2web/conn_setting_apmode.html",
       {"id=\"SSID\" name=\"SSID\" value=\"Tarko310_AP\"",
        "id=\"Wi_Fi_IP\" name=\"Wi_Fi_IP\" value=\"192.168.12.1\"",
        "id=\"Gateway_IP\" name=\"Gateway_IP\" value=\"192.168.12.1\"",
        "id=\"Subnet_Mask\" name=\"Subnet_Mask\" value=\"255.255.255.0\"", "id=\"sel_security\"",
        "value=\"OPEN\"", "value=\"WPA\"", "value=\"WPAAES\"", "value=\"WPA2AES\"",
        "value=\"WPA2TKIP\"", "value=\"WPA2\"", "id=\"Pre_Shared_Key\"", "function s2w_config_ap()",
        "\"setting_apmode_response\"", "\"/s2wconfig_ap?\"", "CheckLogined()"}},
      {"/s2web/conn_setting_station.html",
       {"id=\"sel_dhcp\"", "<option value=\"\">", "value=\"DHCP\"", "value=\"STATIC\"",
        "id=\"Wi_Fi_IP\"", "id=\"Gateway_IP\"", "id=\"Subnet_Mask\"",
        "function s2w_config_station()", "\"setting_stationmode_response\"",
        "\"/s2wconfig_station?\"", "CheckLogined()"}},
      {"/s2web/serial_info_setting.html",
       {"id=\"sel_baudrate\"", "<option value=\"115200\" selected>", "value=\"1843200\"",
        "id=\"sel_parity\"", "id=\"sel_word_len\"", "id=\"sel_stop_bit\"",
        "<option value=\"1\" selected>", "value=\"0.5\"", "value=\"1.5\"", "id=\"sel_flow_ctrl\"",
        "value=\"HW\"", "function serial_setting_save()", "\"serial_setting_response\"",
        "\"/s2w_serial_setting?\"", "CheckLogined()"}},
      {"/s2web/change_user_info.html",
       {"id=\"current_userID\"", "id=\"current_userPW\"", "id=\"new_userID\"", "id=\"new_userPW\"",
        "function s2w_user_info_setting()", "\"setting_user_info_response\"", "CheckLogined()"}},
      {"/s2web/wps_pbc.html", {"function do_conn()", "\"/wps_go?\"", "CheckLogined()"}},
      {"/s2web/wps_pin.html",
       {"id=\"pin\" name=\"pin\" value=\"30528149\" maxlength=\"8\"", "function do_conn()",
        "\"/wps_go?pin=\"", "CheckLogined()"}},
      {"/s2web/tarko_ota.html",
       {"function do_conn()", "\"/get_info_ota?\"", "\"ota_response\"", "function Start_OTA()",
        "\"/ota_go?\"", "CheckLogined()"}},
      {"/s2web/gpio_control_main.html",
       {"id=\"sel_menu\"", "value=\"GET_GPIO\"", "value=\"SET_GPIO\"",
        "/s2web/gpio_control_get.html", "/s2web/gpio_control_set.html", "CheckLogined()"}},
      {"/s2web/demo.html",
       {"\"/content.html\"", "\"currentData\"", "function reset_timer()", "function reloadData()",
        "setTimeout(reloadData, 1000)", "There was a problem retrieving data"}},
  };
  for (const auto& page : pages) {
    const std::string text = resource(page.url);
    // An empty text means the URL is not a static page in the table. The test stops, because every
    // part search would fail anyway.
    ASSERT_FALSE(text.empty()) << page.url;
    for (const std::string& part : page.parts) {
      EXPECT_NE(text.find(part), std::string::npos) << page.url << ": " << part;
    }
  }
  // The login, WPS setting and demo pages do not send the browser away.
  for (const char* url : {"/", "/s2web/conn_setting_wps.html", "/s2web/demo.html"}) {
    EXPECT_EQ(resource(url).find("CheckLogined()"), std::string::npos) << url;
  }
}

// Every static resource, images included, is searched for absolute and protocol-relative links.
// Any match fails, so the pages can only refer to paths the table serves. A chance match inside
// image bytes would fail it too.
TEST(WebResources, NoPageLoadsAnythingFromOutside) {
  for (const WebPage* page = g_web_pages; page->url != nullptr; page++) {
    if (page->content_kind != HTTP_CONTENT_STATIC) continue;
    const std::string text = resource(page->url);
    EXPECT_EQ(text.find("http://"), std::string::npos) << page->url;
    EXPECT_EQ(text.find("https://"), std::string::npos) << page->url;
    EXPECT_EQ(text.find("src=\"//"), std::string::npos) << page->url;
  }
}

// ---- firmware update ---------------------------------------------------------------

TEST_F(WebTest, OtaInfoNamesTheUpdateNetwork) {
  // Served without a session. The page only names the network and must not enter the boot loader.
  const uint32_t entries = fake_bootloader_update_entries();
  const uint8_t mac[6] = {0x02, 0x11, 0x22, 0xA3, 0xB4, 0xC5};
  fake_wifi_set_mac(mac);
  // The network name is TARKO_OTA_ followed by the MAC in uppercase hex with no separators.
  // Example: 02 11 22 A3 B4 C5 gives TARKO_OTA_021122A3B4C5.
  EXPECT_EQ(serve(QVWeb_OtaInfo, ""),
            "<table class=\"list\"><script>Start_OTA();</script><tr><td class=\"note\">"
            "Tarko310 will be restart. Web Server stopped. Reconnect to TARKO_OTA_021122A3B4C5\r\n"
            "</td></tr></table>\r\n");
  EXPECT_EQ(fake_bootloader_update_entries(), entries);
}

TEST_F(WebTest, OtaGoHandsOverToTheBootLoader) {
  const uint32_t entries = fake_bootloader_update_entries();
  // With a session, the handler answers an empty body and enters the boot loader's update once.
  EXPECT_EQ(serve_logged_in(QVWeb_OtaGo, ""), "");
  EXPECT_EQ(fake_bootloader_update_entries(), entries + 1);
}

TEST_F(WebTest, FotaPrintsOkBeforeHandingOver) {
  const uint32_t entries = fake_bootloader_update_entries();
  EXPECT_EQ(type("AT+FOTA\r"), OK_REPLY + OK_REPLY);  // the entry returned: the result follows
  EXPECT_EQ(fake_bootloader_update_entries(), entries + 1);
}

// ---- serial-to-web demo ----------------------------------------------------------------

TEST_F(WebTest, DemoShowsTheHostsText) {
  // Before any AT+FS2WEB, the demo text is empty and only the line break is shown.
  EXPECT_EQ(serve(QVWeb_Content, ""), "<p><br /></p>\r\n");
  // Only the first argument is shown, so "Title" drops the text after the comma. Quotes keep a
  // comma in the text. An empty argument is rejected and leaves the last text shown. A new valid
  // line replaces the old text.
  const struct {
    std::string line;
    std::string answer;
    std::string shown;
  } cases[] = {
      {"AT+FS2WEB=Title,abcdefghijklmn\r", OK_REPLY, "Title"},
      {"AT+FS2WEB=\"a,b\"\r", OK_REPLY, "a,b"},
      {"AT+FS2WEB=\r", INVALID_REPLY, "a,b"},
      {"AT+FS2WEB=Next\r", OK_REPLY, "Next"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(type(c.line), c.answer) << c.line;
    EXPECT_EQ(serve(QVWeb_Content, ""), "<p>" + c.shown + "<br /></p>\r\n") << c.line;
  }
  // Longer than a command line allows: straight to the handler.
  std::string long_text(300, 'z');
  // The handler is called directly with a writable 300-character buffer. The 8 matches the length
  // of "+FS2WEB=". The page then shows only the first 255 characters.
  EXPECT_EQ(QVCmd_FS2WEB(long_text.data(), "+FS2WEB=", 8), ST_OK);
  EXPECT_EQ(serve(QVWeb_Content, ""), "<p>" + std::string(255, 'z') + "<br /></p>\r\n");
}

// ---- generic settings ---------------------------------------------------------------------

TEST_F(WebTest, DeviceSettingsPageIsItsHeadAndEnd) {
  // The page is exactly the head fragment followed by the end fragment, with nothing generated
  // between them. sizeof gives the length of each fragment array.
  const std::string head(reinterpret_cast<const char*>(web_fragments_device_settings_head_html),
                         sizeof(web_fragments_device_settings_head_html));
  const std::string end(reinterpret_cast<const char*>(web_fragments_device_settings_end_html),
                        sizeof(web_fragments_device_settings_end_html));
  EXPECT_EQ(serve(QVWeb_DeviceSettings, ""), head + end);
  EXPECT_NE(head.find("\"/config_save?\""), std::string::npos);
  EXPECT_NE(head.find("function save_settings()"), std::string::npos);
  // Config save answers the same text for any query and writes nothing stored.
  EXPECT_EQ(serve(QVWeb_ConfigSave, "a=1&b=2"), "Config saved");
  EXPECT_EQ(writes_since_start(), 0u);
}

}  // namespace
