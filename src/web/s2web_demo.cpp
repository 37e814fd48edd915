// Serial-to-web demo: the host's line of text (AT+FS2WEB) on the demo page.
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "profile/profile.h"
#include "web/web_output.h"
#include "web/web_pages.h"

// Empty at start-up, never stored. The command and the page (in the HTTP
// server's thread) take it under the profile lock, as the settings that
// other threads read.
char g_s2web_text[256];

QV_HANDLER(FS2WEB) {
  (void)name;
  (void)name_len;
  char* cursor = args;
  const char* text = next_token(&cursor);
  if (text == nullptr) return ST_INVALID_INPUT;
  const size_t length = std::strlen(text);
  const size_t kept = length < sizeof(g_s2web_text) ? length : sizeof(g_s2web_text) - 1;
  QVProfile_Lock();
  std::memcpy(g_s2web_text, text, kept);
  g_s2web_text[kept] = '\0';
  QVProfile_Unlock();
  return ST_OK;
}

QV_WEB_HANDLER(Content) {
  (void)query;
  (void)argument;
  char text[sizeof(g_s2web_text)];
  QVProfile_Lock();
  std::memcpy(text, g_s2web_text, sizeof(text));
  QVProfile_Unlock();
  web_write(stream, "<p>");
  web_write(stream, text);
  web_write(stream, "<br />");
  web_write(stream, "</p>\r\n");
  return 0;
}
