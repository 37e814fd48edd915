// Login, sessions and the user information page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fakes/fake_bootloader.h"
#include "unit/web_fixture.h"

namespace {

// Every refused login answers exactly this body, so the tests compare whole bodies and any extra
// text on a failure makes them fail.
const std::string LOGIN_FAIL = "<p class=\"fail\">Fail:Login information is wrong</p>\r\n";
// Token of the fake random source's first 16 bytes.
const std::string FIRST_TOKEN = "000102030405060708090a0b0c0d0e0f";

// A query passes when the body sets the s2wsid cookie and sends the browser to the main page.
// Fields are split by '/', in either order. Leading '^' and a trailing '/' are tolerated, and so
// is a missing final '^'. A wrong UN followed by the right one still passes. Keys are case
// sensitive, and a value must match whole. Text after '^' is dropped, so PW is lost in
// "UN:qepzu^PW:qepzu". A '/' inside a value splits it. A query over a thousand characters fails
// even with valid fields.
TEST_F(WebTest, LoginAcceptsOnlyTheWholeStoredUserAndPassword) {
  const struct {
    std::string query;
    bool ok;
  } cases[] = {
      {"UN:qepzu/PW:qepzu^", true},
      {"PW:qepzu/UN:qepzu^", true},
      {"^^UN:qepzu/PW:qepzu/^", true},
      {"UN:qepzu/PW:qepzu", true},
      {"UN:wrong/UN:qepzu/PW:qepzu^", true},
      {"UN:qepzu^", false},
      {"PW:qepzu^", false},
      {"", false},
      {"^", false},
      {"UN:qep/PW:qepzu^", false},
      {"UN:qepzu/PW:qepz^", false},
      {"UN:qepzu/PW:qepzuu^", false},
      {"un:qepzu/pw:qepzu^", false},
      {"UN:qepzu^PW:qepzu", false},
      {"UN:qepzu/PW:qep/zu^", false},
      {"UN:qepzu/PW:qepzu/" + std::string(1100, 'x') + "^", false},
  };
  for (const auto& c : cases) {
    const std::string body = serve(QVWeb_Login, c.query);
    if (c.ok) {
      EXPECT_NE(body.find("s2wsid="), std::string::npos) << c.query;
      EXPECT_NE(body.find("location.href = \"../s2web/tarko310_main.html\""), std::string::npos);
    } else {
      EXPECT_EQ(body, LOGIN_FAIL) << c.query;
    }
  }
  // No login, whether it passes or fails, may write the stored image.
  EXPECT_EQ(writes_since_start(), 0u);
}

TEST_F(WebTest, LoginAnswerKeepsAMarkAndTheTokenButNeverThePassword) {
  // Twelve bytes copy the eleven characters and their terminating null into the working copy,
  // which is what the login compares against.
  std::memcpy(g_profile.web_password, "S3cret-Pass", 12);
  // The answer and the UART output are both searched for the password. The browser keeps only the
  // mark "logined" in sessionStorage, and the cookie holds FIRST_TOKEN because this is the test's
  // first login.
  const std::string body = serve(QVWeb_Login, "UN:qepzu/PW:S3cret-Pass^");
  EXPECT_EQ(body.find("S3cret"), std::string::npos);
  EXPECT_NE(body.find("sessionStorage.setItem(\"userid\", login_user ? login_user.value : \"\");"),
            std::string::npos);
  EXPECT_NE(body.find("sessionStorage.setItem(\"password\", \"logined\");"), std::string::npos);
  // The session cookie is scoped to the whole site with path=/ and sent only by same-site
  // requests.
  EXPECT_NE(body.find("document.cookie = \"s2wsid=" + FIRST_TOKEN + "; path=/; SameSite=Strict\";"),
            std::string::npos);
  EXPECT_EQ(fake_uart_output().find("S3cret"), std::string::npos);
}

TEST_F(WebTest, LoginUsesTheRunningValuesThatMcwuiSetsBeforeAnySave) {
  // The arguments are current user, current password, new user and new password. Login reads the
  // working copy, so the new password works at once and the old one fails, while the stored image
  // keeps "qepzu".
  EXPECT_EQ(type("AT+MCWUI=qepzu,qepzu,qepzu,newpass1\r"), OK_REPLY);
  EXPECT_EQ(serve(QVWeb_Login, "UN:qepzu/PW:qepzu^"), LOGIN_FAIL);
  EXPECT_NE(serve(QVWeb_Login, "UN:qepzu/PW:newpass1^").find("s2wsid="), std::string::npos);
  EXPECT_STREQ(writable_stored().web_password, "qepzu");  // stored only by AT+MPROF=S

  // The current password is now newpass1. A quoted empty string sets an empty password, which
  // "PW:" with no value then matches.
  EXPECT_EQ(type("AT+MCWUI=qepzu,newpass1,admin,\"\"\r"), OK_REPLY);
  EXPECT_EQ(serve(QVWeb_Login, "UN:qepzu/PW:newpass1^"), LOGIN_FAIL);
  EXPECT_NE(serve(QVWeb_Login, "UN:admin/PW:^").find("s2wsid="), std::string::npos);
}

TEST_F(WebTest, LoginWithoutARandomSourceOpensNoSession) {
  // With the random source failing, login gives its own message instead of the wrong-login one and
  // issues no cookie.
  fake_random_fail(true);
  EXPECT_EQ(serve(QVWeb_Login, "UN:qepzu/PW:qepzu^"),
            "<p class=\"fail\">Fail:Login is not available</p>\r\n");
  fake_random_fail(false);
  // A cookie with the bytes the failed call would have produced is no session.
  EXPECT_EQ(serve(QVWeb_Reset, "", "Cookie: s2wsid=" + FIRST_TOKEN + "\r\n"), LOGIN_REFUSAL);
}

TEST_F(WebTest, ProtectedPagesRefuseABrowserWithoutAValidSession) {
  // These are the handlers that must check the session before doing anything. The loops below call
  // each of the ten with every header and every query.
  const HttpHandler protected_pages[] = {
      QVWeb_UserInfoSetting, QVWeb_SerialSetting, QVWeb_StationConfig, QVWeb_S2wConfig,
      QVWeb_ApConfig,        QVWeb_Reset,         QVWeb_WpsGo,         QVWeb_Connect,
      QVWeb_GpioConfigSave,  QVWeb_OtaGo,
  };
  const std::string valid = login();
  // Stops here if login failed, because the token slicing below needs a real cookie.
  ASSERT_FALSE(valid.empty());
  // login() returns the Cookie header line for the new session, so the token is the 32 characters
  // after its first '='.
  const std::string token = valid.substr(valid.find('=') + 1, 32);
  // Rejected cases: no header, an unrelated header, a 32-character token that was not issued, one
  // character short, one character long, another cookie name, a name with a prefix, a header name
  // with a prefix, and a token whose last two characters are not hex digits.
  const std::string headers[] = {
      "",
      "Host: module\r\n",
      "Cookie: s2wsid=" + std::string(32, '0') + "\r\n",
      "Cookie: s2wsid=" + token.substr(0, 31) + "\r\n",
      "Cookie: s2wsid=" + token + "0\r\n",
      "Cookie: other=" + token + "\r\n",
      "Cookie: xs2wsid=" + token + "\r\n",
      "X-Cookie: s2wsid=" + token + "\r\n",
      "Cookie: s2wsid=" + token.substr(0, 30) + "zz\r\n",
  };
  // These snapshots prove that a refused request changed no stored value, Wi-Fi state, reset,
  // boot-loader entry, Wi-Fi call or UART output.
  const std::string image = stored_image();
  const std::string wifi = wifi_image();
  const size_t wifi_calls = fake_wifi().calls.size();
  const uint32_t update_entries = fake_bootloader_update_entries();
  // Each query is valid input for one of the handlers, so a refusal cannot come from a parse
  // error.
  const std::string queries[] = {"", "CI:qepzu/CP:qepzu/NI:x/NP:y^", "BR:9600/PR:N/WL:8/SB:1/FC:N^",
                                 "DH:STATIC/WI:1.2.3.4^", "as0=Net&at0=0&ap0="};
  for (HttpHandler handler : protected_pages) {
    for (const std::string& h : headers) {
      for (const std::string& q : queries) {
        EXPECT_EQ(serve(handler, q, h), LOGIN_REFUSAL) << h << " " << q;
      }
    }
  }
  EXPECT_EQ(stored_image(), image);
  EXPECT_EQ(wifi_image(), wifi);
  EXPECT_EQ(fake_board_reset_requests(), 0u);
  EXPECT_EQ(fake_bootloader_update_entries(), update_entries);
  EXPECT_EQ(fake_wifi().calls.size(), wifi_calls);
  EXPECT_EQ(fake_uart_output(), "");
}

TEST_F(WebTest, SessionCookieIsFoundAmongOtherCookiesAndHeaders) {
  const std::string valid = login();
  const std::string token = valid.substr(valid.find('=') + 1, 32);
  // The header name matches in any case, and the space after the colon is optional. The cookie is
  // found among others separated by "; " and in a second Cookie header. It is also found in a last
  // header without CRLF, and after an unknown s2wsid value. An empty body from QVWeb_S2wConfig
  // means the session was accepted.
  const std::string headers[] = {
      "Cookie: s2wsid=" + token + "\r\n",
      "cookie: s2wsid=" + token + "\r\n",
      "COOKIE:s2wsid=" + token + "\r\n",
      "Cookie: a=b; s2wsid=" + token + "; c=d\r\n",
      "Cookie: a=b\r\nCookie: s2wsid=" + token + "\r\n",
      "Host: x\r\nCookie: s2wsid=" + token,
      "Cookie: s2wsid=" + std::string(32, 'f') + "; s2wsid=" + token + "\r\n",
  };
  for (const std::string& h : headers) {
    EXPECT_EQ(serve(QVWeb_S2wConfig, "CM:none^", h), "") << h;
  }
}

TEST_F(WebTest, SessionExpiresAfterThirtyIdleMinutesAndUseKeepsItAlive) {
  const std::string cookie = login();
  // Each use restarts the idle clock, so about twice the idle limit passes in total and the
  // session still holds.
  fake_rtos_advance_ms(WEB_SESSION_IDLE_MS - 1);
  EXPECT_EQ(serve(QVWeb_S2wConfig, "CM:none^", cookie), "");
  fake_rtos_advance_ms(WEB_SESSION_IDLE_MS - 1);
  EXPECT_EQ(serve(QVWeb_S2wConfig, "CM:none^", cookie), "");
  // A full WEB_SESSION_IDLE_MS since the last use is already too long, so the limit is strictly
  // below that value.
  fake_rtos_advance_ms(WEB_SESSION_IDLE_MS);
  EXPECT_EQ(serve(QVWeb_S2wConfig, "CM:none^", cookie), LOGIN_REFUSAL);
}

TEST_F(WebTest, AFifthLoginEndsTheSessionUsedLongestAgo) {
  // There is one more login than there are slots. Logins are one second apart, so cookies[0] holds
  // the session used longest ago and loses its slot to the last login.
  std::string cookies[WEB_SESSION_SLOTS + 1];
  for (std::string& c : cookies) {
    c = login();
    fake_rtos_advance_ms(1000);
  }
  EXPECT_EQ(serve(QVWeb_S2wConfig, "CM:none^", cookies[0]), LOGIN_REFUSAL);
  for (uint32_t i = 1; i <= WEB_SESSION_SLOTS; i++) {
    EXPECT_EQ(serve(QVWeb_S2wConfig, "CM:none^", cookies[i]), "") << i;
  }
}

// ---- user information ------------------------------------------------------

struct UserInfoCase {
  // Label printed with each failed expectation.
  const char* name;
  std::string query;
  bool ok;
  std::string user;      // stored afterwards
  std::string password;
};

// Success needs CI and CP to match the stored login, in any field order. An absent NI or NP keeps
// its stored value. Empty values are allowed, and a new user may be 20 characters but not 21. A
// query over the work buffer fails. A success writes the application section once and answers with
// a reset. A failure writes nothing and returns the form again. The NI:x/CI:x case shows the check
// uses the stored user, not the new value just read.
TEST_F(WebTest, UserInformationChangesOnlyWithTheCurrentLogin) {
  const UserInfoCase cases[] = {
      {"both changed", "CI:qepzu/CP:qepzu/NI:admin/NP:n3w^", true, "admin", "n3w"},
      {"only the password", "CI:qepzu/CP:qepzu/NP:other^", true, "qepzu", "other"},
      {"empty new values", "CI:qepzu/CP:qepzu/NI:/NP:^", true, "", ""},
      {"twenty characters", "CI:qepzu/CP:qepzu/NI:" + std::string(20, 'u') + "^", true,
       std::string(20, 'u'), "qepzu"},
      {"new before current", "NI:first/CI:qepzu/CP:qepzu^", true, "first", "qepzu"},
      {"current compared with the stored one", "NI:x/CI:x/CP:qepzu^", false, "qepzu", "qepzu"},
      {"wrong password", "CI:qepzu/CP:wrong/NI:a/NP:b^", false, "qepzu", "qepzu"},
      {"wrong user", "CI:qep/CP:qepzu/NI:a/NP:b^", false, "qepzu", "qepzu"},
      {"no current password", "CI:qepzu/NI:a/NP:b^", false, "qepzu", "qepzu"},
      {"no current user", "CP:qepzu/NI:a/NP:b^", false, "qepzu", "qepzu"},
      {"empty query", "", false, "qepzu", "qepzu"},
      {"new user too long", "CI:qepzu/CP:qepzu/NI:" + std::string(21, 'u') + "^", false, "qepzu",
       "qepzu"},
      {"query over the work buffer", "CI:qepzu/CP:qepzu/NI:a/" + std::string(260, 'z') + "^", false,
       "qepzu", "qepzu"},
  };
  for (const UserInfoCase& c : cases) {
    QVProfile_Save();  // factory login stored again
    const uint32_t writes = fake_dct_write_count(DCT_APP_SECTION);
    const std::string body = serve_logged_in(QVWeb_UserInfoSetting, c.query);
    if (c.ok) {
      EXPECT_EQ(body,
                "<p class=\"ok\">Success:User Information is changed. Tarko310 will be restart. "
                "Web Server stopped</p><script>WiFi20_Reset();</script>\r\n")
          << c.name;
      EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), writes + 1) << c.name;
    } else {
      EXPECT_NE(body.find("Fail:User Information is wrong"), std::string::npos) << c.name;
      EXPECT_NE(body.find("onclick=\"s2w_user_info_setting()\""), std::string::npos) << c.name;
      EXPECT_NE(body.find("../s2web/tarko310_main.html"), std::string::npos) << c.name;
      EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), writes) << c.name;
    }
    EXPECT_EQ(std::string(stored().web_user), c.user) << c.name;
    EXPECT_EQ(std::string(stored().web_password), c.password) << c.name;
    // The working copy stays as it was.
    EXPECT_STREQ(g_profile.web_user, "qepzu") << c.name;
  }
}

TEST_F(WebTest, UserInformationKeepsTheRestOfTheStoredImage) {
  // sta_channel is set only in the stored image. Finding it still 11 afterwards shows the handler
  // edits the stored image instead of saving the working copy over it.
  writable_stored().sta_channel = 11;  // a stored value the working copy does not have
  serve_logged_in(QVWeb_UserInfoSetting, "CI:qepzu/CP:qepzu/NI:admin/NP:pw^");
  EXPECT_EQ(stored().sta_channel, 11);
  EXPECT_STREQ(stored().web_user, "admin");
  // The comparison covers the whole web_user field: "admin" plus 16 null bytes makes 21 bytes. Any
  // tail left from the old value would fail it.
  EXPECT_EQ(std::string(stored().web_user, sizeof(stored().web_user)),
            std::string("admin") + std::string(16, '\0'));
}

}  // namespace
