// The device profile image: factory defaults byte for byte, the start-up
// version check and the mirror into the SDK's Wi-Fi configuration section.
#include <cstring>
#include <string>
#include <vector>

#include "build_settings.h"
#include "platform/wifi_config.h"
#include "profile_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A text written into a field of the given width: the rest of the field is zero.
Bytes text(const char* t, size_t width) {
  // Takes the characters without the terminator, then pads with zeros to the width. A text as long
  // as the width therefore has no terminator.
  Bytes b(t, t + std::strlen(t));
  b.resize(width, 0);
  return b;
}
// Little-endian: the low byte comes first, so 5000 (0x1388) becomes 88 13.
Bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A run of bytes expected at an offset of the 544-byte profile image.
struct Field {
  uint32_t offset;
  Bytes bytes;
};

// What the factory defaults write, at the offsets of the stored image.
std::vector<Field> factory_fields() {
  // The offsets between entries that are not listed are bytes the defaults must leave alone. For
  // example, 4 to 15 and 29 to 31 are not written. Each passphrase length is one byte computed
  // from the build setting.
  std::vector<Field> f = {
      {0, text("1.0.0.0", 8)},
      {16, le32(115200)}, {20, le16(0)}, {22, le16(0)}, {24, le16(0)}, {26, le16(0x000C)},
      {28, le16(0)},
      {32, {2, 1, 0, 9}},
      {36, text("TarkoAP", 33)},
      {69, text("", 18)},
      {87, {6, 0}},
      {92, le32(0x00400006)},
      {96, text(TARKO_FACTORY_STA_PASSPHRASE, 64)},
      {160, {uint8_t(std::strlen(TARKO_FACTORY_STA_PASSPHRASE)), 1}},
      {162, text("192.168.12.101", 16)},
      {178, text("255.255.255.0", 16)},
      {194, text("192.168.12.1", 16)},
      {210, text("AU", 3)},
      {245, text("O", 3)},
      {248, text("TSN", 4)},
      {252, text("", 16)},
      {268, le16(0)}, {270, le16(5000)}, {272, {1}},
      {273, Bytes{'1', '1', '1', '1', '1', '1', '1', '1', '1'}},
      {282, {0x7B, 0x2C, 0x7D, 0x0D, 0x0A, 0x00}},
      {288, le16(1000)},
      {290, text("TarkoSoftAP", 33)},
      {323, {1}},
      {324, le32(0x00400006)},
      {328, text(TARKO_FACTORY_AP_PASSPHRASE, 64)},
      {392, {uint8_t(std::strlen(TARKO_FACTORY_AP_PASSPHRASE))}},
      {393, text("A", 2)},
      {480, text(TARKO_FACTORY_WEB_USER, 21)},
      {501, text(TARKO_FACTORY_WEB_PASSWORD, 21)},
      {522, {0}},
      {528, le32(5000)}, {532, le32(5000)}, {536, le32(5)}, {540, le32(100)},
  };
  // Five GPIO entries of 16 bytes start at offset 400. Each entry is four little-endian words: 1,
  // the pin, 3 and 0. The pins 1, 5, 6, 7 and 8 match the +FGPIO line of the factory listing.
  const uint32_t gpio_pins[5] = {1, 5, 6, 7, 8};
  for (uint32_t i = 0; i < 5; ++i) {
    Bytes entry;
    for (uint32_t v : {1u, gpio_pins[i], 3u, 0u}) {
      Bytes w = le32(v);
      entry.insert(entry.end(), w.begin(), w.end());
    }
    f.push_back({400 + 16 * i, entry});
  }
  return f;
}

// Copies each field over the image in table order. Each offset plus its length must lie inside the
// image, because the copy is not bounds-checked.
Bytes with_fields(Bytes image, const std::vector<Field>& fields) {
  for (const Field& field : fields) {
    std::copy(field.bytes.begin(), field.bytes.end(), image.begin() + field.offset);
  }
  return image;
}

Bytes ram_bytes() {
  // Raw bytes of the RAM profile, padding included, so a byte-for-byte comparison also checks
  // bytes between fields.
  const auto* p = reinterpret_cast<const uint8_t*>(&g_profile);
  return Bytes(p, p + sizeof(g_profile));
}

Bytes stored_bytes() {
  const uint8_t* p = fake_dct_section(DCT_APP_SECTION);
  // The stored image as the fake flash section holds it. It equals ram_bytes only because the
  // section size matches the profile's size.
  return Bytes(p, p + DCT_APP_SECTION_SIZE);
}

void store_ram_profile() {
  // Plants a stored image directly in the fake flash without any save, so QVProfile_Init is the
  // first code to read it.
  std::memcpy(fake_dct_section(DCT_APP_SECTION), &g_profile, sizeof(g_profile));
}

class ProfileImageTest : public FirmwareTest {};

TEST_F(ProfileImageTest, FactoryDefaultsWriteExactlyTheTableAndKeepEveryOtherByte) {
  // Each fill marks every byte the defaults don't write. A byte that is written only by accident
  // would then match at most one of the three fills.
  for (uint8_t fill : {0x00, 0xA5, 0xFF}) {
    std::memset(&g_profile, fill, sizeof(g_profile));
    QVProfile_SetDefaults();
    EXPECT_EQ(ram_bytes(), with_fields(Bytes(544, fill), factory_fields())) << "fill " << int(fill);
  }
}

// No tail of an older, longer value (a network name, a passphrase) stays
// behind the terminator of a default.
TEST_F(ProfileImageTest, DefaultsClearTheRestOfEveryTextAndKeyField) {
  // A 31-character name fits the 33-byte SSID field, so its tail past "TarkoAP" must be zeroed for
  // the field to match text(..., 33).
  std::strcpy(g_profile.sta_ssid, "AVeryLongNetworkNameOf31Chars__");
  std::memset(g_profile.sta_key, 'k', sizeof(g_profile.sta_key));
  std::memset(g_profile.ap_key, 'k', sizeof(g_profile.ap_key));
  std::memset(g_profile.web_password, 'p', sizeof(g_profile.web_password));
  QVProfile_SetDefaults();
  EXPECT_EQ(Bytes(g_profile.sta_ssid, g_profile.sta_ssid + 33), text("TarkoAP", 33));
  EXPECT_EQ(Bytes(g_profile.sta_key, g_profile.sta_key + 64), text(TARKO_FACTORY_STA_PASSPHRASE, 64));
  EXPECT_EQ(Bytes(g_profile.ap_key, g_profile.ap_key + 64), text(TARKO_FACTORY_AP_PASSPHRASE, 64));
  EXPECT_EQ(Bytes(g_profile.web_password, g_profile.web_password + 21),
            text(TARKO_FACTORY_WEB_PASSWORD, 21));
}

TEST_F(ProfileImageTest, ErasedFlashStartsWithDefaultsAndSavesThem) {
  QVProfile_Init();
  // The fake section starts erased, so every byte the defaults skip stays 0xFF in the saved image.
  EXPECT_EQ(stored_bytes(), with_fields(Bytes(544, 0xFF), factory_fields()));
  EXPECT_EQ(ram_bytes(), stored_bytes());
  // Start-up mirrors the profile into the Wi-Fi section once.
  EXPECT_EQ(fake_dct_write_count(DCT_WIFI_CONFIG_SECTION), 1u);
}

TEST_F(ProfileImageTest, OtherVersionIsReplacedButMacAndDnsSurvive) {
  // Every byte is filled with 0x33 and the version is set to one that does not match the defaults.
  // The MAC and DNS servers get recognisable values.
  std::memset(&g_profile, 0x33, sizeof(g_profile));
  std::strcpy(g_profile.version, "1.0.0.1");
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::memcpy(g_profile.mac_address, mac, 6);
  std::strcpy(g_profile.dns_server1, "8.8.8.8");
  std::strcpy(g_profile.dns_server2, "1.1.1.1");
  g_profile.msg_level = 3;
  store_ram_profile();
  std::memset(&g_profile, 0, sizeof(g_profile));

  QVProfile_Init();

  // The mismatched version causes a reset to defaults, as level 2 shows. The MAC and both DNS
  // servers are carried over, and the result is saved, as the final comparison shows.
  EXPECT_STREQ(g_profile.version, "1.0.0.0");
  EXPECT_EQ(g_profile.msg_level, 2);
  EXPECT_EQ(std::memcmp(g_profile.mac_address, mac, 6), 0);
  EXPECT_STREQ(g_profile.dns_server1, "8.8.8.8");
  EXPECT_STREQ(g_profile.dns_server2, "1.1.1.1");
  EXPECT_EQ(stored_bytes(), ram_bytes());
}

TEST_F(ProfileImageTest, CurrentVersionIsKeptAsStoredWithoutSaving) {
  g_profile.msg_level = 3;
  std::strcpy(g_profile.sta_ssid, "Home");
  store_ram_profile();
  // RAM is zeroed so that any value seen after start-up must have come from the stored image.
  std::memset(&g_profile, 0, sizeof(g_profile));

  QVProfile_Init();

  EXPECT_EQ(g_profile.msg_level, 3);
  EXPECT_STREQ(g_profile.sta_ssid, "Home");
  // A matching version loads the image unchanged and never writes the application section, yet the
  // Wi-Fi section is still mirrored once.
  EXPECT_EQ(fake_dct_write_count(DCT_APP_SECTION), 0u);
  EXPECT_EQ(fake_dct_write_count(DCT_WIFI_CONFIG_SECTION), 1u);
}

TEST_F(ProfileImageTest, SaveWritesTheRamCopyAndLeavesTheUartEnabled) {
  // Echo is turned off before saving, and the UART must still be enabled after the save returns.
  g_profile.echo_mode = 0;
  QVProfile_Save();
  EXPECT_EQ(stored_bytes(), ram_bytes());
  EXPECT_TRUE(fake_uart_enabled());
}

// ---- mirror into the SDK's Wi-Fi configuration section -----------------------

constexpr uint8_t UNTOUCHED = 0x5A;

struct WifiSectionBytes {
  // The pointer is taken when the object is built. It reads live section bytes, so it sees only
  // writes that happen before each check.
  const uint8_t* base = fake_dct_section(DCT_WIFI_CONFIG_SECTION);
  Bytes at(uint32_t offset, uint32_t length) const {
    return Bytes(base + offset, base + offset + length);
  }
  uint8_t byte(uint32_t offset) const { return base[offset]; }
};

// Byte ranges of the section that the mirror writes (offsets of the layout
// in platform/wifi_config.h).
struct Range {
  uint32_t begin;
  uint32_t end;
};
// Half-open ranges: the end offset itself is not written. For example, 110 begins stored AP entry
// 1.
constexpr Range MIRRORED[] = {
    {1, 110},     // stored AP entry 0 (all its members)
    {546, 649},   // soft-AP settings
    {752, 762},   // country code and MAC address
};

bool mirrored(uint32_t offset) {
  for (const Range& r : MIRRORED) {
    if (offset >= r.begin && offset < r.end) return true;
  }
  return false;
}

class WifiMirrorTest : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // Filling with 0x5A makes every byte the mirror doesn't write show up in the check at the end.
    std::memset(fake_dct_section(DCT_WIFI_CONFIG_SECTION), UNTOUCHED, DCT_WIFI_CONFIG_SECTION_SIZE);
  }
};

TEST_F(WifiMirrorTest, FactoryProfileMirrorsStationSoftApCountryAndMac) {
  const uint8_t mac[6] = {0x02, 0xAB, 0xCD, 0xEF, 0x01, 0x23};
  std::memcpy(g_profile.mac_address, mac, 6);
  QVProfile_SyncWifiConfig();
  const WifiSectionBytes s;
  const std::string sta_key = TARKO_FACTORY_STA_PASSPHRASE;
  const std::string ap_key = TARKO_FACTORY_AP_PASSPHRASE;

  // Station entry 0: a length byte at 1, the SSID from 2, the BSSID at 34, the channel at 40, the
  // security word at 41, the key length at 45 and the key from 46. An empty BSSID text gives six
  // zero bytes.
  EXPECT_EQ(s.byte(1), 7);                                       // SSID length
  EXPECT_EQ(s.at(2, 7), Bytes({'T', 'a', 'r', 'k', 'o', 'A', 'P'}));
  EXPECT_EQ(s.at(9, 25), Bytes(25, 0));                          // rest of the SSID
  EXPECT_EQ(s.at(34, 6), Bytes(6, 0));                           // empty BSSID: any
  EXPECT_EQ(s.byte(40), 6);                                      // channel
  EXPECT_EQ(s.at(41, 4), le32(0x00400006));
  EXPECT_EQ(s.byte(45), sta_key.size());
  EXPECT_EQ(s.at(46, sta_key.size()), Bytes(sta_key.begin(), sta_key.end()));

  // Soft-AP block: the SSID length at 546, the SSID from 547, the security word at 579, the
  // channel at 583, the key length at 584 and the key from 585.
  EXPECT_EQ(s.byte(546), 11);
  EXPECT_EQ(s.at(547, 11), Bytes({'T', 'a', 'r', 'k', 'o', 'S', 'o', 'f', 't', 'A', 'P'}));
  EXPECT_EQ(s.at(579, 4), le32(0x00400006));
  EXPECT_EQ(s.byte(583), 1);
  EXPECT_EQ(s.byte(584), ap_key.size());
  EXPECT_EQ(s.at(585, ap_key.size()), Bytes(ap_key.begin(), ap_key.end()));

  // The country code is a little-endian word made of the two letters: 'A' (0x41) in the low byte
  // and 'U' (0x55) above it.
  EXPECT_EQ(s.at(752, 4), le32(0x5541));                         // "AU"
  EXPECT_EQ(s.at(756, 6), Bytes(mac, mac + 6));

  // Any byte outside MIRRORED that differs from 0x5A would mean the mirror wrote past its slots.
  for (uint32_t offset = 0; offset < DCT_WIFI_CONFIG_SECTION_SIZE; ++offset) {
    if (!mirrored(offset)) ASSERT_EQ(s.byte(offset), UNTOUCHED) << "offset " << offset;
  }
  // The UART must still be enabled after the mirror is written.
  EXPECT_TRUE(fake_uart_enabled());
}

TEST_F(WifiMirrorTest, BssidTextBecomesBytesAndKeysAreCopiedByLength) {
  // BSSID text in colon-separated hex form becomes six raw bytes.
  std::strcpy(g_profile.sta_bssid, "0A:1B:2C:3D:4E:5F");
  // Key bytes 0xC0 to 0xFF are not text, so they only match if the key is copied by its length.
  for (uint8_t i = 0; i < 64; ++i) g_profile.sta_key[i] = uint8_t(0xC0 + i);
  g_profile.sta_key_len = 64;
  g_profile.sta_security = 0x00000001;
  g_profile.sta_channel = 11;
  std::strcpy(g_profile.ap_ssid, "A");
  // An AP key length of 0 is mirrored as a 0 length byte.
  g_profile.ap_key_len = 0;
  std::strcpy(g_profile.country_code, "US");
  QVProfile_SyncWifiConfig();
  const WifiSectionBytes s;

  EXPECT_EQ(s.at(34, 6), Bytes({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
  EXPECT_EQ(s.byte(40), 11);
  EXPECT_EQ(s.at(41, 4), le32(1));
  EXPECT_EQ(s.byte(45), 64);
  EXPECT_EQ(s.at(46, 64), Bytes(g_profile.sta_key, g_profile.sta_key + 64));
  EXPECT_EQ(s.byte(546), 1);
  EXPECT_EQ(s.byte(584), 0);
  // "US" packs to 'U' in the low byte and 'S' above it.
  EXPECT_EQ(s.at(752, 4), le32('U' + 256 * 'S'));
}

TEST_F(WifiMirrorTest, UnterminatedFieldsAndOversizedKeyLengthsStayInsideTheirSlots) {
  // All 33 SSID bytes are 'x' with no terminator, and the key length of 200 is larger than the
  // 64-byte key slot.
  std::memset(g_profile.sta_ssid, 'x', sizeof(g_profile.sta_ssid));
  g_profile.sta_key_len = 200;
  QVProfile_SyncWifiConfig();
  const WifiSectionBytes s;
  // The SSID length stops at 32 and the key length at 64, so the key copy ends at 110, exactly
  // where entry 1 begins.
  EXPECT_EQ(s.byte(1), 32);
  EXPECT_EQ(s.byte(45), 64);
  EXPECT_EQ(s.byte(110), UNTOUCHED);  // stored AP entry 1 starts here
}

}  // namespace
