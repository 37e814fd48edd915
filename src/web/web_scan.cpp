// The scan-and-join page's list: one table row per network the scan
// reports, each with a script that fills the row and arms its Join button.
#include <cstdlib>
#include <cstring>

#include "platform/rtos.h"
#include "platform/wifi.h"
#include "platform/wifi_config.h"
#include "web/web_output.h"
#include "web/web_pages.h"
#include "wifi/scan_ring.h"

namespace {

// The dwell time per channel handed to scan_ring_params, which returns the scan's parameters.
constexpr uint16_t SCAN_DWELL_MS = 70;

// The handler and the driver's callback share this: the stream the rows go to, the semaphore the
// closing callback sets, the count of rows written so far, and the result slot whose address is
// passed to the scan.
struct ScanWork {
  HttpStream* stream;
  RtosSemaphore* done;
  uint32_t row;
  WifiScanResult slot;
};

// Thresholds are in dBm: -90 gives Very Poor, -60 Poor, -45 Good, and -39 or above Excellent.
const char* signal_word(int16_t rssi) {
  if (rssi < -84) return "Very Poor";
  if (rssi < -54) return "Poor";
  if (rssi < -39) return "Good";
  return "Excellent";
}

void write_row(ScanWork* work, const WifiScanResult& r) {
  HttpStream* stream = work->stream;
  const uint8_t ssid_len = wifi_ssid_length(r.ssid_len);
  web_write(stream,
            "<tr><td><input type=\"button\" class=\"joinbtn\" value=\"Join\"></td>"
            "<td class=\"SSIDtd\"></td><td class=\"RSSItd\"></td></tr><script>");
  // elem_num is this row's index among the page's joinbtn, SSIDtd and RSSItd elements. It matches
  // because each row adds one of each and the form head adds none.
  web_printf(stream, "var elem_num = %u;\n", static_cast<unsigned>(work->row));
  work->row++;
  web_write(stream, " var SSID = \"");
  // The SSID is received over the air, so it is escaped into the string rather than written as is.
  web_write_js_text(stream, r.ssid, ssid_len);
  web_printf(stream, "\";\n var RSSIstr  = \"%s\";\n", signal_word(r.rssi));
  web_printf(stream, " var SEC = %ld;\n", static_cast<long>(static_cast<int32_t>(r.security)));
  web_printf(stream, " var CH  = %u;\n", static_cast<unsigned>(r.channel));
  // The BSSID is written as twelve capital hex digits with no separators.
  web_printf(stream, " var BSSID  = \"%02X%02X%02X%02X%02X%02X\";\n", r.bssid[0], r.bssid[1],
             r.bssid[2], r.bssid[3], r.bssid[4], r.bssid[5]);
  web_write(stream,
            " var row_cells = [document.getElementsByClassName(\"joinbtn\")[elem_num],"
            " document.getElementsByClassName(\"SSIDtd\")[elem_num],"
            " document.getElementsByClassName(\"RSSItd\")[elem_num]];\n"
            " row_cells[0].onclick = do_conn.bind(null, SSID, SEC, CH, BSSID);\n"
            " row_cells[1].textContent = SSID;\n"
            " row_cells[2].textContent = RSSIstr;\n"
            "</script>\r\n");
}

}  // namespace

// Runs in the driver's thread for each result, then once with nullptr.
void QVWeb_ScanResultCallback(WifiScanResult** slot, WifiScanResult* result, void* user_data) {
  (void)slot;
  auto* work = static_cast<ScanWork*>(user_data);
  // The closing call carries no result; it only releases the waiting handler.
  if (result == nullptr) {
    rtos_semaphore_set(work->done);
    return;
  }
  write_row(work, *result);
}

QV_WEB_HANDLER(ScanResults) {
  (void)query;
  (void)argument;
  auto* work = static_cast<ScanWork*>(std::malloc(sizeof(ScanWork)));
  if (work == nullptr) {
    web_write(stream, "<p class=\"fail\">Fail:Scan is not available</p>\r\n");
    return 0;
  }
  // Zeroing starts the row count at 0.
  std::memset(work, 0, sizeof(*work));
  work->stream = stream;
  if (rtos_semaphore_init(&work->done) != RTOS_SUCCESS) {
    std::free(work);
    web_write(stream, "<p class=\"fail\">Fail:Scan is not available</p>\r\n");
    return 0;
  }
  web_write(stream,
            "<form onsubmit=\"return false;\"><div class=\"field\">"
            "<label for=\"ap0\">Password of the network</label>"
            "<input type=\"password\" id=\"ap0\" name=\"ap0\" maxlength=\"64\"></div>"
            "<div class=\"actions\"><input type=\"button\" class=\"secondary\" value=\"Rescan\""
            " onclick=\"location.reload()\"></div>"
            "<table class=\"list\"><tr><th></th><th>Network Name</th><th>Signal</th></tr>\r\n");
  const WifiScanParams params = scan_ring_params(SCAN_DWELL_MS);
  const bool started =
      wifi_scan_start(params, QVWeb_ScanResultCallback, &work->slot, work) == WIFI_SUCCESS;
  // The handler blocks until the closing callback, so work stays allocated while the driver writes
  // rows into the stream. If no scan started, there is no wait and the table is closed empty.
  if (started) rtos_semaphore_get(work->done, RTOS_WAIT_FOREVER);
  web_write(stream, "</table></form>\r\n");
  if (!started) web_write(stream, "<p class=\"fail\">Fail:Scan could not be started</p>\r\n");
  rtos_semaphore_deinit(work->done);
  std::free(work);
  return 0;
}
