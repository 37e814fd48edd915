// The scan collector (ScanRing and its callback), AT+WSCAN and AT+WSTAT.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "unit/wifi_fixture.h"
#include "wifi/scan_ring.h"

namespace {

// Checks the scan collector and the AT+WSCAN and AT+WSTAT commands against a fake Wi-Fi driver.
// FakeProducer plays the driver's side of the collector: it writes each result into the slot the
// callback last named and passes the address of its pointer so the callback can move it. The tests
// then read results back with scan_ring_next. numbered and index_of encode an index in the BSSID,
// SSID and RSSI, so any result read back can be matched to the one delivered. The command tests
// type whole lines and compare the exact reply text, or inspect the scan parameters the fake
// recorded.
const std::string SCAN_HEADER =
    "Index/SSID/BSSID/RSSI(-dBm)/MaxDataRate(Mbps)/Security/RadioBand(GHz)/Channel\r\n";

// A result with a distinct BSSID (two bytes of index) and recognisable data.
WifiScanResult numbered(uint32_t index) {
  // The channel cycles through 1 to 11: for index 300, 300 % 11 is 3, so channel 4.
  WifiScanResult r = scan_result("net" + std::to_string(index), 0, uint8_t(1 + index % 11));
  // For index 300 the last two BSSID bytes become 0x01 and 0x2C and the RSSI -300; index_of reads
  // the same two bytes back, so indices up to 65535 stay distinct.
  r.bssid[4] = uint8_t(index >> 8);
  r.bssid[5] = uint8_t(index);
  r.rssi = int16_t(-int(index));
  return r;
}

uint32_t index_of(const WifiScanResult& r) { return uint32_t(r.bssid[4]) << 8 | r.bssid[5]; }

// Acts as the SDK: writes each result into the slot the collector names.
class FakeProducer {
 public:
  // The first result goes to slot 0; after that the callback decides where slot_ points, and
  // deliver follows wherever the collector sends it.
  explicit FakeProducer(ScanRing* ring) : ring_(ring), slot_(&ring->slots[0]) {}
  void deliver(const WifiScanResult& result) {
    *slot_ = result;
    // slot_ is both the result just written and, through its address, where the callback stores
    // the next slot to fill.
    QVLink_ScanCallback(&slot_, slot_, ring_);
  }
  // A null result is the end-of-scan mark.
  void finish() { QVLink_ScanCallback(&slot_, nullptr, ring_); }

 private:
  ScanRing* ring_;
  WifiScanResult* slot_;
};

// Drains the ring and checks that each result's SSID and RSSI still match its BSSID index, so a
// slot overwritten while queued fails here.
std::vector<uint32_t> take_all(ScanRing* ring) {
  std::vector<uint32_t> taken;
  WifiScanResult r;
  while (scan_ring_next(ring, &r)) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.ssid), r.ssid_len),
              "net" + std::to_string(index_of(r)));
    EXPECT_EQ(int(r.rssi), -int(index_of(r)));
    taken.push_back(index_of(r));
  }
  return taken;
}

// Inclusive at both ends: range(1, 9) is the nine values 1 to 9.
std::vector<uint32_t> range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> out;
  for (uint32_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

// ---- the collector ---------------------------------------------------------------

class ScanRingTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    // Each test gets its own ring, and TearDown destroys it.
    ring_ = scan_ring_create();
    ASSERT_NE(ring_, nullptr);
  }
  void TearDown() override { scan_ring_destroy(ring_); }
  ScanRing* ring_ = nullptr;
};

// With nothing read, only results 1 to 9 of the 15 are kept and the rest are lost, yet finish
// still ends the listing, so a full ring keeps a place for the end mark.
TEST_F(ScanRingTest, AFullRingDropsResultsAndKeepsRoomForTheEndMark) {
  FakeProducer sdk(ring_);
  for (uint32_t i = 1; i <= 15; ++i) sdk.deliver(numbered(i));
  sdk.finish();
  EXPECT_EQ(take_all(ring_), range(1, 9));
}

// Reading result 1 frees one place: 11 takes it, 12 then finds the ring full again, and 2 is
// refused, leaving 2 to 9 then 11.
TEST_F(ScanRingTest, ADroppedResultCanComeAgainButASeenOneCannot) {
  FakeProducer sdk(ring_);
  for (uint32_t i = 1; i <= 12; ++i) sdk.deliver(numbered(i));  // 10..12 dropped
  WifiScanResult r;
  ASSERT_TRUE(scan_ring_next(ring_, &r));
  EXPECT_EQ(index_of(r), 1u);
  sdk.deliver(numbered(11));  // room again: listed now
  sdk.deliver(numbered(12));  // full again: dropped
  sdk.deliver(numbered(2));   // seen: dropped
  sdk.finish();
  std::vector<uint32_t> expected = range(2, 9);
  expected.push_back(11);
  EXPECT_EQ(take_all(ring_), expected);
}

TEST_F(ScanRingTest, TheSeenListEndsAtFiftyNetworks) {
  FakeProducer sdk(ring_);
  std::vector<uint32_t> taken;
  WifiScanResult r;
  // Reading one result per network keeps the ring from filling, so each second report is refused
  // only because its BSSID was seen.
  for (uint32_t i = 1; i <= 60; ++i) {
    sdk.deliver(numbered(i));
    sdk.deliver(numbered(i));  // a second report of the same BSSID
    if (i <= 50) {
      ASSERT_TRUE(scan_ring_next(ring_, &r));
      taken.push_back(index_of(r));
    }
  }
  // Networks 51 to 60 are never read, yet nothing is queued, so once 50 BSSIDs are seen no result
  // is accepted, new or not.
  sdk.finish();
  EXPECT_FALSE(scan_ring_next(ring_, &r));
  EXPECT_EQ(taken, range(1, 50));
}

// finish with no results leaves nothing to read, and the first read reports the end.
TEST_F(ScanRingTest, AnEmptyScanEndsAtOnce) {
  FakeProducer sdk(ring_);
  sdk.finish();
  WifiScanResult r;
  EXPECT_FALSE(scan_ring_next(ring_, &r));
}

// ---- AT+WSCAN --------------------------------------------------------------------

class WscanTest : public WifiTest {};

// The rate argument is divided by 1000 and rounded to one decimal: 72249 gives 72.2 and 4294967295
// gives 4294967.3. Here mode 0 prints Infra, 1 Adhoc and 7 Unknown; band 0 prints 5 and bands 1
// and 2 print 2.4. WPA2-TKIP and WPA-AES both print Unknown.
TEST_F(WscanTest, RowsByteForByte) {
  fake_wifi().scan_results = {
      scan_result("TarkoAP", 0x01, 6, WIFI_SECURITY_WPA2_MIXED, 0, -40, 54000, 1),
      scan_result("TkipOnly", 0x02, 11, WIFI_SECURITY_WPA2_TKIP, 0, -67, 11000, 1),
      scan_result("Fast5", 0xAB, 36, WIFI_SECURITY_WPA2_AES, 0, -71, 150000, 0),
      scan_result("TarkoAP", 0x04, 1, WIFI_SECURITY_OPEN, 1, -80, 1000, 2),
      scan_result("Old", 0x05, 3, WIFI_SECURITY_WEP, 0, -90, 5500, 1),
      scan_result("Wpa", 0x06, 4, WIFI_SECURITY_WPA_TKIP, 0, -1, 2000, 1),
      scan_result("WpaAes", 0x07, 5, WIFI_SECURITY_WPA_AES, 7, 0, 0, 1),
      scan_result("Odd", 0x08, 14, WIFI_SECURITY_UNKNOWN, 0, -100, 0xFFFFFFFF, 1),
      scan_result("Rounds", 0x09, 2, WIFI_SECURITY_OPEN, 0, -50, 72249, 1),
  };
  EXPECT_EQ(type("AT+WSCAN\r"),
            SCAN_HEADER +
                "001/TarkoAP/02:11:22:33:44:01/-40/54.0/Infra/WPA2-Mixed/2.4/6\r\n"
                "002/TkipOnly/02:11:22:33:44:02/-67/11.0/Infra/Unknown/2.4/11\r\n"
                "003/Fast5/02:11:22:33:44:AB/-71/150.0/Infra/WPA2/5/36\r\n"
                "004/TarkoAP/02:11:22:33:44:04/-80/1.0/Adhoc/Open/2.4/1\r\n"
                "005/Old/02:11:22:33:44:05/-90/5.5/Infra/WEP/2.4/3\r\n"
                "006/Wpa/02:11:22:33:44:06/-1/2.0/Infra/WPA/2.4/4\r\n"
                "007/WpaAes/02:11:22:33:44:07/0/0.0/Unknown/Unknown/2.4/5\r\n"
                "008/Odd/02:11:22:33:44:08/-100/4294967.3/Infra/Unknown/2.4/14\r\n"
                "009/Rounds/02:11:22:33:44:09/-50/72.2/Infra/Open/2.4/2\r\n" +
                OK_REPLY);
  // With no arguments the scan has no SSID, BSSID or channel filter and uses 5 probes per channel
  // with dwell times of 70 ms active, 150 ms passive and 1 ms home.
  const WifiScanParams& p = fake_wifi().last_scan;
  EXPECT_EQ(p.ssid, nullptr);
  EXPECT_EQ(p.bssid, nullptr);
  EXPECT_EQ(p.channel_count, 0);
  EXPECT_EQ(p.probes_per_channel, 5);
  EXPECT_EQ(p.active_dwell_ms, 70);
  EXPECT_EQ(p.passive_dwell_ms, 150);
  EXPECT_EQ(p.home_dwell_ms, 1);
}

// BSSID 1 is listed at its first report only; the later report on channel 1 is not listed again.
TEST_F(WscanTest, DuplicateBssidsAreListedOnce) {
  fake_wifi().scan_results = {scan_result("A", 1, 6), scan_result("A", 1, 6),
                              scan_result("B", 2, 6), scan_result("A", 1, 1)};
  EXPECT_EQ(type("AT+WSCAN\r"), SCAN_HEADER +
                                    "001/A/02:11:22:33:44:01/-40/54.0/Infra/WPA2-Mixed/2.4/6\r\n"
                                    "002/B/02:11:22:33:44:02/-40/54.0/Infra/WPA2-Mixed/2.4/6\r\n" +
                                    OK_REPLY);
}

struct FilterCase {
  std::string args;
  std::string ssid;      // handed to the SDK
  std::string channels;  // handed to the SDK
  bool bssid;
  uint16_t dwell_ms;
  std::string rows;  // row numbers and channels printed
};

// A bare command, =?, = and a lone X all scan without filters, and a ? in the SSID field counts as
// empty. A quoted SSID may hold a comma, and the fourth field sets the active dwell. The BSSID
// case keeps network c alone; adding channel 1 leaves no row because c is on channel 6.
const FilterCase FILTER_CASES[] = {
    {"", "", "", false, 70, "001:6 002:11 003:6 004:1"},
    {"=?", "", "", false, 70, "001:6 002:11 003:6 004:1"},
    {"=", "", "", false, 70, "001:6 002:11 003:6 004:1"},
    {"X", "", "", false, 70, "001:6 002:11 003:6 004:1"},
    {"=,,6", "", "\x06", false, 70, "001:6 002:6"},
    {"=?,,11", "", "\x0b", false, 70, "001:11"},
    {"=MyNet", "MyNet", "", false, 70, "001:6 002:11 003:6 004:1"},
    {"=\"My,Net\",,6,1000", "My,Net", "\x06", false, 1000, "001:6 002:6"},
    {"=,02:11:22:33:44:03", "", "", true, 70, "001:6"},
    {"=,02:11:22:33:44:03,1", "", "\x01", true, 70, ""},
    {"=,,6,50", "", "\x06", false, 50, "001:6 002:6"},
};

TEST_F(WscanTest, Filters) {
  for (const FilterCase& c : FILTER_CASES) {
    // SetUp runs again for each case, so every case starts from a fresh fake and profile.
    SetUp();
    fake_wifi().scan_results = {scan_result("a", 1, 6), scan_result("b", 2, 11),
                                scan_result("c", 3, 6), scan_result("d", 4, 1)};
    const std::string answer = type("AT+WSCAN" + c.args + "\r");
    std::string rows;
    // Rows are found as lines that start with 0 after CR LF, which holds for row numbers up to
    // 099. Each row is reduced to its number and the channel after the last slash, such as 003:6.
    for (size_t at = answer.find("\r\n0"); at != std::string::npos;
         at = answer.find("\r\n0", at + 1)) {
      const size_t end = answer.find("\r\n", at + 2);
      const std::string row = answer.substr(at + 2, end - at - 2);
      rows += (rows.empty() ? "" : " ") + row.substr(0, 3) + ":" + row.substr(row.rfind('/') + 1);
    }
    EXPECT_EQ(rows, c.rows) << c.args;
    EXPECT_EQ(answer.substr(answer.size() - OK_REPLY.size()), OK_REPLY) << c.args;
    EXPECT_EQ(fake_wifi().last_scan_ssid, c.ssid) << c.args;
    EXPECT_EQ(fake_wifi().last_scan_channels, c.channels) << c.args;
    EXPECT_EQ(fake_wifi().last_scan_bssid.size(), c.bssid ? 6u : 0u) << c.args;
    EXPECT_EQ(fake_wifi().last_scan.active_dwell_ms, c.dwell_ms) << c.args;
  }
}

TEST_F(WscanTest, InvalidFieldsStartNoScan) {
  // Refused: channels 15 and 0, dwells 40 and 1001, a non-number, a two-letter token, a 33-byte
  // SSID, the all-zero and all-ones BSSIDs, and a short or non-hex BSSID.
  for (const std::string& args :
       std::vector<std::string>{"=,,15", "=,,0", "=,,6,40", "=,,6,1001", "=,,abc", "XY", "XY,,6",
                                "=" + std::string(33, 's'), "=,00:00:00:00:00:00",
                                "=,FF:FF:FF:FF:FF:FF", "=,02:11:22:33:44", "=,zz"}) {
    EXPECT_EQ(type("AT+WSCAN" + args + "\r"), INVALID_REPLY) << args;
  }
  EXPECT_EQ(fake_wifi().scans_started.load(), 0u);
  // A 32-byte SSID is the longest accepted; the fake has no results, so only the header and OK
  // come back.
  EXPECT_EQ(type("AT+WSCAN=" + std::string(32, 's') + "\r"), SCAN_HEADER + OK_REPLY);
}

TEST_F(WscanTest, ARefusedScanIsAnError) {
  fake_wifi().scan_start_result = WIFI_ERROR;
  EXPECT_EQ(type("AT+WSCAN\r"), ERROR_REPLY);
  // At message level 3 a refused start also prints its reason before the error.
  g_profile.msg_level = 3;
  EXPECT_EQ(type("AT+WSCAN\r"), "Error starting scan\r\n\r\n" + ERROR_REPLY);
}

TEST_F(WscanTest, ResultsFasterThanTheReaderEndTheScanCleanly) {
  // The fake delivers all 15 results without waiting for the reader, so the ring overflows as in
  // the collector tests: rows stop at 009 and the reply still ends with OK.
  for (uint32_t i = 1; i <= 15; ++i) fake_wifi().scan_results.push_back(numbered(i));
  const std::string answer = type("AT+WSCAN\r");
  EXPECT_NE(answer.find("\r\n009/net9/"), std::string::npos);
  EXPECT_EQ(answer.find("\r\n010/"), std::string::npos);
  EXPECT_EQ(answer.substr(answer.size() - OK_REPLY.size()), OK_REPLY);
}

// The SDK reports 60 networks, each twice, while the command prints: the
// first 50 are listed once each, in order.
TEST_F(WscanTest, SixtyNetworksListTheFirstFifty) {
  // manual_scan makes the fake hold results until the test delivers them, while the command runs
  // on its own thread.
  fake_wifi().manual_scan = true;
  StatusCode status = ST_ERROR;
  std::thread command([&] { status = run(QVCmd_WSCAN, ""); });
  // Polls every 200 microseconds for up to ten seconds and returns the condition's last value, so
  // a hang fails the assertion instead of blocking the test.
  const auto wait_for = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
  };
  ASSERT_TRUE(wait_for([] { return fake_wifi().scans_started.load() == 1; }));
  for (uint32_t i = 1; i <= 60; ++i) {
    fake_wifi_scan_deliver(numbered(i));
    fake_wifi_scan_deliver(numbered(i));
    char row[16];
    snprintf(row, sizeof(row), "\r\n%03u/net%u/", i, i);
    // Waiting for each of the first 50 rows before the next network keeps the ring from filling,
    // so a missing row can come only from the seen list, not from an overflow.
    if (i <= 50)
      ASSERT_TRUE(wait_for([&] { return output().find(row) != std::string::npos; })) << i;
  }
  fake_wifi_scan_finish();
  command.join();
  EXPECT_EQ(status, ST_OK);
  const std::string listing = output();
  for (uint32_t i = 1; i <= 60; ++i) {
    char bssid[24];
    // numbered(i) for i up to 60 gives 00 and i as the last two BSSID bytes, so the text is unique
    // per network; 60 gives 00:3C.
    snprintf(bssid, sizeof(bssid), "/02:11:22:33:00:%02X/", i);
    const size_t first = listing.find(bssid);
    EXPECT_EQ(first != std::string::npos, i <= 50) << i;
    if (first != std::string::npos)
      EXPECT_EQ(listing.find(bssid, first + 1), std::string::npos) << i;
  }
}

// ---- AT+WSTAT --------------------------------------------------------------------

const std::string STAT_HEADER = "IF/SSID/IP-Addr/Gateway/MAC/TxPower(dBm)/RSSI(-dBm)\r\n";

// Before any link is up the row shows Down with empty SSID, address and gateway, TX power 15, and
// the fake's RSSI printed as 50.
TEST_F(WifiTest, WstatRows) {
  EXPECT_EQ(type("AT+WSTAT\r"), STAT_HEADER + "Down////02:00:00:00:00:01/15/50\r\n" + OK_REPLY);

  ASSERT_EQ(type("AT+WJOIN\r"),
            LINK_UP_TEXT + "  IP Addr    : 127.0.1.2\r\n  Gateway    : 127.0.1.1\r\n" + OK_REPLY);
  // The RSSI is printed without its sign: -67 prints 67.
  fake_wifi().rssi = -67;
  fake_wifi().tx_power = 31;
  EXPECT_EQ(type("AT+WSTAT\r"),
            STAT_HEADER + "STA/TarkoAP/127.0.1.2/127.0.1.1/02:00:00:00:00:01/31/67\r\n" + OK_REPLY);

  fake_wifi_reset();
  fake_wifi_set_up(WIFI_AP_INTERFACE, true, "TarkoSoftAP", 0xC0A80C65, 0xC0A80C01);
  fake_wifi().rssi = 0;
  EXPECT_EQ(
      type("AT+WSTAT\r"),
      STAT_HEADER + "AP/TarkoSoftAP/192.168.12.101/192.168.12.1/02:00:00:00:00:01/15/0\r\n" + OK_REPLY);
}

}  // namespace
