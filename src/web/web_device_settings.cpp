// The generic settings page and its save request. The firmware defines no
// application settings, so the form has no entries and nothing is stored.
#include "web/web_output.h"
#include "web/web_pages.h"
#include "web_resources.h"

QV_WEB_HANDLER(DeviceSettings) {
  (void)query;
  (void)argument;
  web_write_bytes(stream, web_fragments_device_settings_head_html,
                  sizeof(web_fragments_device_settings_head_html));
  web_write_bytes(stream, web_fragments_device_settings_end_html,
                  sizeof(web_fragments_device_settings_end_html));
  return 0;
}

QV_WEB_HANDLER(ConfigSave) {
  (void)query;
  (void)argument;
  web_write(stream, "Config saved");
  return 0;
}
