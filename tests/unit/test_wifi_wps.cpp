// WPS: AT+WWPS and QVLink_WpsRequest store the credentials as the station
// settings in both sections and reload the working profile.
#include <string>

#include "app/monitor.h"
#include "unit/wifi_fixture.h"

namespace {

// Tests AT+WWPS and QVLink_WpsRequest against the fake Wi-Fi driver, whose WPS credential SetUp
// fills with a WPA2-AES network and passphrase. A request is refused while either interface is up;
// otherwise the mode and PIN are handed to the enrollee. Only a successful run writes the
// credentials to the first station entry of the configuration section and to the stored profile,
// and then reloads the working profile from it. A failed run returns the driver's status and
// leaves RAM and flash as they were.
class WpsTest : public WifiTest {
 protected:
  void SetUp() override {
    WifiTest::SetUp();
    WifiWpsCredential& c = fake_wifi().wps_credential;
    c.ssid_len = 6;
    std::memcpy(c.ssid, "WpsNet", 6);
    c.security = WIFI_SECURITY_WPA2_AES;
    std::memcpy(c.passphrase, "wps-secret", 10);
    c.passphrase_len = 10;
  }
};

TEST_F(WpsTest, RefusedWhileALinkIsUp) {
  g_profile.msg_level = 3;
  fake_wifi_set_up(WIFI_STA_INTERFACE, true, "Net");
  // Each interface has its own refusal text at level 3, and neither case reaches the driver.
  EXPECT_EQ(type("AT+WWPS=0\r"), "Already run STA Mode\r\n" + ERROR_REPLY);
  fake_wifi_set_up(WIFI_STA_INTERFACE, false);
  fake_wifi_set_up(WIFI_AP_INTERFACE, true, "Ap");
  EXPECT_EQ(type("AT+WWPS=0\r"), "Already run AP Mode\r\n" + ERROR_REPLY);
  EXPECT_TRUE(fake_wifi().calls.empty());
}

TEST_F(WpsTest, Arguments) {
  struct Case {
    const char* args;
    StatusCode status;
    const char* pin;  // handed to the enrollee
    WifiWpsMode mode;
  };
  // Mode 0 is push button and ignores any PIN. Mode 1 uses the PIN given, which is not checked for
  // digits, or 00000000 when none is. A nine-character PIN and any mode other than 0 or 1 are
  // refused.
  const Case cases[] = {
      {"2", ST_INVALID_INPUT, "", WIFI_WPS_PUSH_BUTTON},
      {"", ST_INVALID_INPUT, "", WIFI_WPS_PUSH_BUTTON},
      {"x", ST_INVALID_INPUT, "", WIFI_WPS_PUSH_BUTTON},
      {"1,123456789", ST_INVALID_INPUT, "", WIFI_WPS_PUSH_BUTTON},
      {"0", ST_OK, "00000000", WIFI_WPS_PUSH_BUTTON},
      {"0,1234", ST_OK, "00000000", WIFI_WPS_PUSH_BUTTON},
      {"1", ST_OK, "00000000", WIFI_WPS_PIN},
      {"1,", ST_OK, "00000000", WIFI_WPS_PIN},
      {"1,12345670", ST_OK, "12345670", WIFI_WPS_PIN},
      {"1,abc", ST_OK, "abc", WIFI_WPS_PIN},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(run(QVCmd_WWPS, c.args), c.status) << c.args;
    if (c.status != ST_OK) {
      EXPECT_TRUE(fake_wifi().calls.empty()) << c.args;
      continue;
    }
    EXPECT_EQ(fake_wifi().calls, (std::vector<std::string>{"wps 1"})) << c.args;
    EXPECT_EQ(fake_wifi().wps_pin, c.pin) << c.args;
    EXPECT_EQ(fake_wifi().wps_mode, c.mode) << c.args;
  }
}

TEST_F(WpsTest, DeviceIdentity) {
  ASSERT_EQ(run(QVCmd_WWPS, "0"), ST_OK);
  const WifiWpsDevice& d = fake_wifi().wps_device;
  EXPECT_EQ(d.primary_category, 1);
  EXPECT_EQ(d.sub_category, 7);
  EXPECT_STREQ(d.device_name, "BCMUSI11");
  EXPECT_STREQ(d.manufacturer, "Broadcom");
  EXPECT_STREQ(d.model_name, "BCMUSI11");
  EXPECT_STREQ(d.model_number, "2.0");
  EXPECT_STREQ(d.serial_number, "1408248");
  EXPECT_EQ(d.config_methods, 0x228C);
}

TEST_F(WpsTest, SuccessStoresTheCredentialsInBothSections) {
  ASSERT_EQ(run(QVCmd_WSET, "0,Before,0a:0b:0c:0d:0e:0f,9"), ST_OK);
  WifiStoredAp& second = writable_wifi_section().stored_ap[1];
  // The second station entry is filled with 0x5A, so any write to it would show.
  std::memset(&second, 0x5A, sizeof(second));
  const WifiSoftApSettings soft = wifi_section().soft_ap;
  g_profile.msg_level = 3;  // unsaved: lost by the reload
  g_input_wait = 0;

  EXPECT_EQ(type("AT+WWPS=0\r"), OK_REPLY);  // at level 2 again: the profile was reloaded
  EXPECT_EQ(g_input_wait.load(), 0u);

  const WifiConfigSection& w = wifi_section();
  EXPECT_EQ(w.device_configured, 1);
  EXPECT_EQ(w.stored_ap[0].ssid_len, 6);
  EXPECT_EQ(bytes(w.stored_ap[0].ssid, 32), "WpsNet" + std::string(26, '\0'));
  // The credential carries no BSSID or channel, so both are cleared in the section entry.
  EXPECT_EQ(bytes(w.stored_ap[0].bssid, 6), std::string(6, '\0'));
  EXPECT_EQ(w.stored_ap[0].channel, 0);
  EXPECT_EQ(uint32_t(w.stored_ap[0].security), WIFI_SECURITY_WPA2_AES);
  EXPECT_EQ(w.stored_ap[0].key_len, 10);
  EXPECT_EQ(bytes(w.stored_ap[0].key, 64), "wps-secret" + std::string(54, '\0'));
  EXPECT_EQ(bytes(reinterpret_cast<const uint8_t*>(&w.stored_ap[1]), sizeof(WifiStoredAp)),
            std::string(sizeof(WifiStoredAp), '\x5A'));
  EXPECT_EQ(bytes(reinterpret_cast<const uint8_t*>(&w.soft_ap), sizeof(soft)),
            bytes(reinterpret_cast<const uint8_t*>(&soft), sizeof(soft)));

  for (const DeviceProfile* p : working_and_stored()) {
    EXPECT_STREQ(p->sta_ssid, "WpsNet");
    EXPECT_EQ(bytes(p->sta_key, p->sta_key_len), "wps-secret");
    EXPECT_EQ(uint32_t(p->sta_security), WIFI_SECURITY_WPA2_AES);
    EXPECT_EQ(p->wifi_mode, 0);
    EXPECT_STREQ(p->sta_bssid, "0A:0B:0C:0D:0E:0F");  // the profile keeps them
    EXPECT_EQ(p->sta_channel, 9);
    // The level is 2 because the working profile was reloaded from the stored one, dropping the
    // unsaved 3.
    EXPECT_EQ(p->msg_level, 2);
  }
  // The query reports the section's cleared BSSID and channel, not the ones the profile kept.
  EXPECT_EQ(type("AT+WSET=?\r"), "0,WpsNet,00:00:00:00:00:00,0\r\n" + OK_REPLY);
  EXPECT_EQ(type("AT+WSEC=?\r"), "0,WPA2AES,\r\n" + OK_REPLY);
  EXPECT_EQ(type("AT+WJOIN\r"),
            LINK_UP_TEXT + "  IP Addr    : 127.0.1.2\r\n  Gateway    : 127.0.1.1\r\n" + OK_REPLY);
  EXPECT_EQ(fake_wifi().ssid[WIFI_STA_INTERFACE], "WpsNet");
}

TEST_F(WpsTest, LongCredentialsAreCutToTheirFields) {
  WifiWpsCredential& c = fake_wifi().wps_credential;
  // Lengths beyond the fields are cut: an SSID length of 40 is stored as 32 and a passphrase
  // length of 300 as 64.
  c.ssid_len = 40;
  std::memset(c.ssid, 's', 32);
  std::memset(c.passphrase, 'k', 64);
  c.passphrase_len = 300;
  // A successful request returns 0.
  ASSERT_EQ(QVLink_WpsRequest(1, "12345670"), 0);
  EXPECT_EQ(wifi_section().stored_ap[0].ssid_len, 32);
  EXPECT_EQ(wifi_section().stored_ap[0].key_len, 64);
  EXPECT_EQ(std::string(stored().sta_ssid), std::string(32, 's'));
  EXPECT_EQ(stored().sta_key_len, 64);
}

TEST_F(WpsTest, FailureChangesNothing) {
  fake_wifi().wps_result = 5;
  g_profile.msg_level = 3;
  const uint32_t writes = flash_writes();
  const std::string before = ram_image();
  // The driver's status is printed and the command fails, while flash, RAM and g_input_wait stay
  // as they were.
  EXPECT_EQ(type("AT+WWPS=1,12345670\r"), "Request WPS Fail, Status : 5\r\n" + ERROR_REPLY);
  EXPECT_EQ(flash_writes(), writes);
  EXPECT_EQ(ram_image(), before);
  EXPECT_EQ(g_input_wait.load(), 0u);
  // Called directly, the request returns the driver's status, 5 here, instead of 0.
  EXPECT_EQ(QVLink_WpsRequest(0, ""), 5);
}

}  // namespace
