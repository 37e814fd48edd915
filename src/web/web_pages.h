// The configuration web server's page table and the handlers of its dynamic
// pages.
#pragma once

#include <cstdint>

#include "platform/http.h"
#include "platform/wifi.h"

using WebPage = HttpResource;

// 45 pages followed by the all-empty row that ends the table.
constexpr uint32_t WEB_PAGE_COUNT = 45;
extern const WebPage g_web_pages[WEB_PAGE_COUNT + 1];

// Handler calling convention: (decoded query, response stream, the row's
// argument); the result is not used.
#define QV_WEB_HANDLER(page) \
  int32_t QVWeb_##page(const char* query, HttpStream* stream, uint32_t argument)

// Login and settings.
QV_WEB_HANDLER(Login);
QV_WEB_HANDLER(UserInfoSetting);
QV_WEB_HANDLER(SerialSetting);
QV_WEB_HANDLER(StationConfig);
QV_WEB_HANDLER(S2wConfig);
QV_WEB_HANDLER(ApConfig);
QV_WEB_HANDLER(Reset);
QV_WEB_HANDLER(WpsGo);
QV_WEB_HANDLER(ScanResults);
// The scan's per-result callback behind QVWeb_ScanResults.
void QVWeb_ScanResultCallback(WifiScanResult** slot, WifiScanResult* result, void* user_data);
QV_WEB_HANDLER(Connect);
QV_WEB_HANDLER(DeviceSettings);
QV_WEB_HANDLER(ConfigSave);
// GPIO control.
QV_WEB_HANDLER(GpioGetPage);
QV_WEB_HANDLER(GpioSetPage);
QV_WEB_HANDLER(GpioConfigSave);
// Firmware update.
QV_WEB_HANDLER(OtaInfo);
QV_WEB_HANDLER(OtaGo);
// Serial-to-web demo: the host's text (AT+FS2WEB), at most 255 characters.
QV_WEB_HANDLER(Content);
extern char g_s2web_text[256];
