// The login page's request and the change of the login itself.
#include <cstdlib>
#include <cstring>

#include "profile/profile.h"
#include "profile/section_store.h"
#include "web/field_list.h"
#include "web/web_output.h"
#include "web/web_pages.h"
#include "web/web_session.h"

namespace {

constexpr uint32_t LOGIN_BUFFER = 1024;
constexpr uint32_t USER_INFO_BUFFER = 260;

// The running login, copied under the profile lock.
struct LoginWork {
  char fields[LOGIN_BUFFER];
  char user[sizeof(DeviceProfile::web_user)];
  char password[sizeof(DeviceProfile::web_password)];
};

// The request's fields, taken from the heap for the request: a failed
// allocation is answered as a refused change.
struct UserInfoWork {
  char fields[USER_INFO_BUFFER];
  char old_user[sizeof(DeviceProfile::web_user)];
  char old_password[sizeof(DeviceProfile::web_password)];
  bool accepted;
};

// The working profile's values: AT+MCWUI changes them for the login at once,
// before (or without) a save.
void read_running_login(LoginWork* work) {
  QVProfile_Lock();
  std::memcpy(work->user, g_profile.web_user, sizeof(work->user));
  std::memcpy(work->password, g_profile.web_password, sizeof(work->password));
  QVProfile_Unlock();
}

// Both a "UN:" field equal to the running user and a "PW:" field equal to
// the running password.
bool credentials_match(LoginWork* work) {
  bool user_ok = false;
  bool password_ok = false;
  char* cursor = work->fields;
  while (char* field = field_list_next(&cursor)) {
    const char* value;
    if (field_has_key(field, "UN:", &value)) {
      user_ok = user_ok || field_text_equals(work->user, sizeof(work->user), value);
    } else if (field_has_key(field, "PW:", &value)) {
      password_ok = password_ok || field_text_equals(work->password, sizeof(work->password), value);
    }
  }
  return user_ok && password_ok;
}

// Keeps the user id and a login mark (never the password) for the pages'
// CheckLogined, puts the session token into the cookie and opens the menu.
void write_login_success(HttpStream* stream, const char* token) {
  web_write(stream,
            "<p class=\"ok\">Success</p><script>\n"
            "var login_user = document.getElementById(\"username\");\n"
            "sessionStorage.setItem(\"userid\", login_user ? login_user.value : \"\");\n"
            "sessionStorage.setItem(\"password\", \"logined\");\n");
  web_printf(stream, "document.cookie = \"s2wsid=%s; path=/; SameSite=Strict\";\n", token);
  web_write(stream, "location.href = \"../s2web/tarko310_main.html\";\n</script>\r\n");
}

// Applies the fields in order to the stored profile; false at the first
// mismatch or value that does not fit. The current user and password (the
// stored ones) must both be given.
bool apply_user_info(DeviceProfile& p, UserInfoWork* work) {
  std::memcpy(work->old_user, p.web_user, sizeof(work->old_user));
  std::memcpy(work->old_password, p.web_password, sizeof(work->old_password));
  bool user_given = false;
  bool password_given = false;
  char* cursor = work->fields;
  while (char* field = field_list_next(&cursor)) {
    const char* value;
    if (field_has_key(field, "CI:", &value)) {
      if (!field_text_equals(work->old_user, sizeof(work->old_user), value)) return false;
      user_given = true;
    } else if (field_has_key(field, "CP:", &value)) {
      if (!field_text_equals(work->old_password, sizeof(work->old_password), value)) return false;
      password_given = true;
    } else if (field_has_key(field, "NI:", &value)) {
      if (!field_copy_text(p.web_user, sizeof(p.web_user), value)) return false;
    } else if (field_has_key(field, "NP:", &value)) {
      if (!field_copy_text(p.web_password, sizeof(p.web_password), value)) return false;
    }
  }
  return user_given && password_given;
}

bool change_user_info(void* contents, void* context) {
  auto* work = static_cast<UserInfoWork*>(context);
  work->accepted = apply_user_info(*static_cast<DeviceProfile*>(contents), work);
  return work->accepted;
}

void write_user_info_failure(HttpStream* stream) {
  web_write(stream, "<p class=\"fail\">Fail:User Information is wrong</p><div class=\"actions\">");
  web_write_button(stream, "Setting", "s2w_user_info_setting()");
  web_write_link_button(stream, "Main menu", "../s2web/tarko310_main.html", "secondary");
  web_write(stream, "</div>\r\n");
}

}  // namespace

QV_WEB_HANDLER(Login) {
  (void)argument;
  auto* work = static_cast<LoginWork*>(std::malloc(sizeof(LoginWork)));
  bool match = false;
  if (work != nullptr) {
    read_running_login(work);
    match = field_list_load(query, work->fields, sizeof(work->fields)) && credentials_match(work);
    std::memset(work, 0, sizeof(*work));
    std::free(work);
  }
  if (!match) {
    web_write(stream, "<p class=\"fail\">Fail:Login information is wrong</p>\r\n");
    return 0;
  }
  char token[WEB_SESSION_TOKEN_TEXT];
  if (!web_session_open(token)) {
    web_write(stream, "<p class=\"fail\">Fail:Login is not available</p>\r\n");
    return 0;
  }
  write_login_success(stream, token);
  return 0;
}

QV_WEB_HANDLER(UserInfoSetting) {
  (void)argument;
  if (!QVWeb_RequireLogin(stream)) return 0;
  auto* work = static_cast<UserInfoWork*>(std::malloc(sizeof(UserInfoWork)));
  if (work == nullptr) {
    write_user_info_failure(stream);
    return 0;
  }
  work->accepted = false;
  if (field_list_load(query, work->fields, sizeof(work->fields))) {
    section_store_edit(DCT_APP_SECTION, change_user_info, work, SECTION_UART_ON);
  }
  const bool ok = work->accepted;
  std::memset(work, 0, sizeof(*work));
  std::free(work);
  if (!ok) {
    write_user_info_failure(stream);
    return 0;
  }
  web_write(stream,
            "<p class=\"ok\">Success:User Information is changed. Tarko310 will be restart. "
            "Web Server stopped</p><script>WiFi20_Reset();</script>\r\n");
  return 0;
}
