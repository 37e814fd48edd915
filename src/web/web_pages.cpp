// The configuration web server's page table: stored resources (embedded by
// the build from src/web/resources) and dynamic pages, in serving order.
#include "web/web_pages.h"

#include "web_resources.h"

// The row's length is sizeof(bytes), so bytes must be the array itself, since a pointer would give
// only the pointer's size. The bytes go into the union's data member.
#define WEB_STORED(path, mime, bytes) \
  {path, mime, HTTP_CONTENT_STATIC, {.data = bytes}, sizeof(bytes)}
// A dynamic row is always served as HTML and has length 0. Its handler goes into the union and
// must have the QV_WEB_HANDLER signature declared in web_pages.h, which adds the QVWeb_ prefix.
#define WEB_DYNAMIC(path, function) \
  {path, "text/html", HTTP_CONTENT_DYNAMIC, {.handler = function}, 0}

// The 45 rows and the empty terminator fill the declared size exactly. A new row needs
// WEB_PAGE_COUNT raised, because more initializers than the array's size do not compile. The
// all-null row must stay last, since it marks the table's end.
const WebPage g_web_pages[WEB_PAGE_COUNT + 1] = {
    WEB_STORED("/", "text/html", web_login_html),
    WEB_STORED("/s2web/tarko310_main.html", "text/html", web_s2web_tarko310_main_html),
    WEB_DYNAMIC("/config/device_settings.html", QVWeb_DeviceSettings),
    WEB_STORED("/config/join.html", "text/html", web_config_join_html),
    WEB_STORED("/config/scan_page_outer.html", "text/html", web_config_scan_page_outer_html),
    WEB_DYNAMIC("/connect", QVWeb_Connect),
    WEB_DYNAMIC("/scan_results.html", QVWeb_ScanResults),
    WEB_DYNAMIC("/config_save", QVWeb_ConfigSave),
    WEB_STORED("/scripts/general_ajax_script.js", "application/javascript",
               web_scripts_general_ajax_script_js),
    WEB_STORED("/scripts/wpad.dat", "application/x-ns-proxy-autoconfig", web_scripts_wpad_dat),
    WEB_STORED("/images/wps_icon.png", "image/png", web_images_wps_icon_png),
    WEB_STORED("/images/scan_icon.png", "image/png", web_images_scan_icon_png),
    WEB_STORED("/images/favicon.ico", "image/vnd.microsoft.icon", web_images_favicon_ico),
    WEB_STORED("/styles/buttons.css", "text/css", web_styles_buttons_css),
    // PNG data served under the GIF type.
    WEB_STORED("/images/over_the_air_logo.png", "image/gif", web_images_over_the_air_logo_png),
    WEB_STORED("/images/orvane_logo.png", "image/png", web_images_orvane_logo_png),
    WEB_STORED("/images/s2web_logo.png", "image/png", web_images_s2web_logo_png),
    WEB_STORED("/images/gpio_icon.png", "image/png", web_images_gpio_icon_png),
    WEB_STORED("/images/serial_setting_icon.png", "image/png", web_images_serial_setting_icon_png),
    WEB_STORED("/images/user_information_icon.png", "image/png",
               web_images_user_information_icon_png),
    WEB_STORED("/s2web/tarko_ota.html", "text/html", web_s2web_tarko_ota_html),
    WEB_DYNAMIC("/ota_go", QVWeb_OtaGo),
    WEB_DYNAMIC("/get_info_ota", QVWeb_OtaInfo),
    WEB_STORED("/s2web/wps_pbc.html", "text/html", web_s2web_wps_pbc_html),
    WEB_STORED("/s2web/wps_pin.html", "text/html", web_s2web_wps_pin_html),
    WEB_DYNAMIC("/wps_go", QVWeb_WpsGo),
    WEB_STORED("/s2web/demo.html", "text/html", web_s2web_demo_html),
    WEB_DYNAMIC("/content.html", QVWeb_Content),
    WEB_DYNAMIC("/s2wconfig", QVWeb_S2wConfig),
    WEB_STORED("/s2web/conn_setting.html", "text/html", web_s2web_conn_setting_html),
    WEB_DYNAMIC("/s2wconfig_ap", QVWeb_ApConfig),
    WEB_STORED("/s2web/conn_setting_apmode.html", "text/html", web_s2web_conn_setting_apmode_html),
    WEB_DYNAMIC("/s2w_reset", QVWeb_Reset),
    WEB_STORED("/s2web/gpio_control_main.html", "text/html", web_s2web_gpio_control_main_html),
    WEB_DYNAMIC("/s2web/gpio_control_set.html", QVWeb_GpioSetPage),
    WEB_DYNAMIC("/s2web/gpio_control_get.html", QVWeb_GpioGetPage),
    WEB_DYNAMIC("/gpio_config_save", QVWeb_GpioConfigSave),
    WEB_DYNAMIC("/s2wlogin", QVWeb_Login),
    WEB_STORED("/s2web/conn_setting_station.html", "text/html",
               web_s2web_conn_setting_station_html),
    WEB_DYNAMIC("/s2wconfig_station", QVWeb_StationConfig),
    WEB_STORED("/s2web/conn_setting_wps.html", "text/html", web_s2web_conn_setting_wps_html),
    WEB_STORED("/s2web/serial_info_setting.html", "text/html", web_s2web_serial_info_setting_html),
    WEB_DYNAMIC("/s2w_serial_setting", QVWeb_SerialSetting),
    WEB_STORED("/s2web/change_user_info.html", "text/html", web_s2web_change_user_info_html),
    WEB_DYNAMIC("/s2w_user_info_setting", QVWeb_UserInfoSetting),
    {nullptr, nullptr, HTTP_CONTENT_STATIC, {.data = nullptr}, 0},
};
