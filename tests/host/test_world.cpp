// Tests of the radio world: loading TOML worlds (and refusing bad ones with
// file, line and reason), the built-in world, which access point a station's
// settings join, the WPA key derivation and the host address rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "build_settings.h"
#include "platform/host/net/netif_host.h"
#include "platform/host/radio/radio_host.h"
#include "platform/host/radio/world.h"
#include "platform/host/radio/world_link.h"
#include "platform/host/radio/wpa_psk.h"

// The Wi-Fi driver prints its progress through the core's console.
void QVConsole_PrintStatus(const char*, ...) {}

namespace {

// Each call returns a new, separately owned world, so no load in these tests sees fields left by
// another.
std::unique_ptr<WorldRegisters> fresh_world() { return std::make_unique<WorldRegisters>(); }

// Holds one load's outcome: whether it succeeded, the error text on failure, and the world the
// loader filled in (possibly only partly on failure).
struct Loaded {
  bool ok;
  std::string error;
  std::unique_ptr<WorldRegisters> world;
};

// The file name "w.toml" is passed to the loader, so every error starts "w.toml:LINE:". The
// refusal test matches that prefix.
Loaded load(const std::string& text) {
  Loaded result{false, "", fresh_world()};
  result.ok = world_load_text(text, "w.toml", *result.world, result.error);
  return result;
}

// The first access point sets every key, including its wps and network tables, and has an SSID
// with a comma and escaped quotes. The second leaves out in_range and the network table, so the
// loader's defaults for those show.
const char* const GOOD_WORLD = R"([radio]
join_ms = 50
wps_walk_time_ms = 3000

[[ap]]
ssid = "Home, \"sweet\" home"
bssid = "02:00:00:00:00:01"
channel = 11
security = "WPA2AES"
passphrase = "correct horse"
rssi = -40
max_data_rate = 65000
in_range = false
[ap.wps]
push_button = true
pin = "12345670"
ssid = "Guest"
security = "WPA2"
passphrase = "guestpass"
[ap.network]
dhcp_range = ["192.168.7.100", "192.168.7.199"]
netmask = "255.255.255.0"
gateway = "192.168.7.1"
dns = ["192.168.7.1", "9.9.9.9"]

[[ap]]
ssid = "Lab"
bssid = "02:00:00:00:00:02"
channel = 149
band = "5"
type = "adhoc"
security = "WEP"
key = "0102030405"
)";

TEST(WorldFile, GoodFileLoadsEveryField) {
  Loaded r = load(GOOD_WORLD);
  ASSERT_TRUE(r.ok) << r.error;
  const WorldRegisters& w = *r.world;
  EXPECT_EQ(w.radio.join_ms, 50u);
  EXPECT_EQ(w.radio.wps_walk_time_ms, 3000u);
  // rejoin_interval_ms is not in the text, so 1000 is the value the loader keeps for an absent
  // key.
  EXPECT_EQ(w.radio.rejoin_interval_ms, 1000u);  // default kept
  ASSERT_EQ(w.ap_count, 2u);

  const WorldAp& home = w.aps[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(home.ssid), home.ssid_len), "Home, \"sweet\" home");
  EXPECT_EQ(world_bssid_text(home.bssid), "02:00:00:00:00:01");
  EXPECT_EQ(home.channel, 11);
  EXPECT_EQ(home.band, WORLD_BAND_2_4GHZ);
  // WPA2AES loads as 0x00400004 and the WPS table's WPA2 as 0x00400006. The join test's station
  // settings use the same values.
  EXPECT_EQ(home.security, 0x00400004u);
  EXPECT_STREQ(home.passphrase, "correct horse");
  EXPECT_EQ(home.rssi, -40);
  EXPECT_EQ(home.max_data_rate_kbps, 65000u);
  EXPECT_FALSE(home.in_range);
  EXPECT_TRUE(home.wps.push_button);
  EXPECT_TRUE(home.wps.pin_enabled);
  EXPECT_STREQ(home.wps.pin, "12345670");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(home.wps.ssid), home.wps.ssid_len), "Guest");
  EXPECT_EQ(home.wps.security, 0x00400006u);
  EXPECT_EQ(std::string(home.wps.passphrase, home.wps.passphrase_len), "guestpass");
  EXPECT_EQ(world_address_text(home.network.dhcp_first), "192.168.7.100");
  EXPECT_EQ(world_address_text(home.network.dhcp_last), "192.168.7.199");
  EXPECT_EQ(world_address_text(home.network.gateway), "192.168.7.1");
  ASSERT_EQ(home.network.dns_count, 2);
  EXPECT_EQ(world_address_text(home.network.dns[1]), "9.9.9.9");

  const WorldAp& lab = w.aps[1];
  EXPECT_EQ(lab.band, WORLD_BAND_5GHZ);
  EXPECT_EQ(lab.bss_type, WORLD_BSS_ADHOC);
  EXPECT_EQ(lab.security, 0x00000001u);
  // The WEP key text "0102030405" is read as hex, giving five bytes from 0x01 to 0x05 rather than
  // ten characters.
  ASSERT_EQ(lab.wep_key_len, 5);
  EXPECT_EQ(lab.wep_key[0], 0x01);
  EXPECT_EQ(lab.wep_key[4], 0x05);
  // in_range is not given for this access point, so it defaults to true.
  EXPECT_TRUE(lab.in_range);
  // Without a network table: 127.20.N.0/24.
  EXPECT_EQ(world_address_text(lab.network.gateway), "127.20.1.1");
  // Lab is aps[1], so N is 1. The gateway ends in .1 and leases start at .10.
  EXPECT_EQ(world_address_text(lab.network.dhcp_first), "127.20.1.10");
}

std::string one_ap(const std::string& extra) {
  return "[[ap]]\nssid = \"A\"\nbssid = \"02:00:00:00:00:01\"\nchannel = 6\nsecurity = \"OPEN\"\n" + extra;
}

// Replaces only the first occurrence of from. from must be present: otherwise find returns npos
// and std::string::replace throws out_of_range.
std::string swapped(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// expected is only a prefix of the error. The loader's message may go on after it, and the
// "syntax" case checks no more than "w.toml:1: ".
struct BadWorld {
  const char* name;
  std::string text;
  const char* expected;  // "w.toml:LINE: reason" prefix
};

TEST(WorldFile, BadFilesAreRefusedWithLineAndReason) {
  const BadWorld cases[] = {
      {"unknown top key", "colour = 1\n", "w.toml:1: unknown key 'colour' in the world"},
      {"unknown radio key", "[radio]\njoin_ms = 1\nspeed = 2\n", "w.toml:3: unknown key 'speed' in [radio]"},
      {"unknown ap key", one_ap("power = 3\n"), "w.toml:6: unknown key 'power' in [[ap]]"},
      {"unknown network key", one_ap("[ap.network]\nrouter = \"1.2.3.4\"\n"),
       "w.toml:7: unknown key 'router' in [ap.network]"},
      {"syntax", "[[ap]\n", "w.toml:1: "},
      {"channel", swapped(one_ap(""), "channel = 6", "channel = 15"), "w.toml:4: channel 15 is no Wi-Fi"},
      {"channel type", swapped(one_ap(""), "channel = 6", "channel = \"6\""),
       "w.toml:4: channel must be an integer"},
      {"band", one_ap("band = \"5\"\n"), "w.toml:6: band 5 does not carry channel 6"},
      {"security", swapped(one_ap(""), "OPEN", "WPA3"), "w.toml:5: security must be"},
      {"open with key", one_ap("passphrase = \"abcdefgh\"\n"), "w.toml:6: an OPEN network has no passphrase"},
      {"short passphrase", swapped(one_ap("passphrase = \"short\"\n"), "OPEN", "WPA2"),
       "w.toml:6: a passphrase has 8 to 63"},
      {"wep key length", swapped(one_ap("key = \"abcdef\"\n"), "OPEN", "WEP"),
       "w.toml:6: a WEP key has 5 or 13"},
      {"rssi", one_ap("rssi = 10\n"), "w.toml:6: rssi must be"},
      {"bssid", swapped(one_ap(""), "02:00:00:00:00:01", "01:00:00:00:00:01"),
       "w.toml:3: bssid must be a unicast"},
      {"ssid too long", swapped(one_ap(""), "\"A\"", "\"" + std::string(33, 'x') + "\""),
       "w.toml:2: ssid must have 1 to 32"},
      {"pin", one_ap("[ap.wps]\npin = \"123\"\n"), "w.toml:7: pin must have 4 or 8 digits"},
      {"range outside subnet",
       one_ap("[ap.network]\ngateway = \"10.0.0.1\"\nnetmask = \"255.255.255.0\"\ndhcp_range = [\"10.0.1.2\", \"10.0.1.9\"]\n"),
       "w.toml:9: dhcp_range lies outside"},
      {"range in mapping half",
       one_ap("[ap.network]\ngateway = \"127.200.0.1\"\nnetmask = \"255.255.0.0\"\ndhcp_range = [\"127.200.1.1\", \"127.200.1.9\"]\n"),
       "w.toml:9: loopback leases must lie below 127.128.0.0"},
      {"missing ssid", "[[ap]]\nbssid = \"02:00:00:00:00:01\"\n", "w.toml:1: access point without ssid"},
      {"duplicate bssid", one_ap("") + one_ap(""), "w.toml:8: duplicate bssid 02:00:00:00:00:01"},
      // Bytes the parser must never see: bad UTF-8 anywhere, and characters
      // beyond ASCII where TOML allows ASCII only.
      {"bad utf-8 in a string", one_ap("# fine\npassphrase = \"ab\xFF" "cdefgh\"\n"), "w.toml:7: invalid UTF-8"},
      {"bad utf-8 in a comment", "# \xC0\x80\n", "w.toml:1: invalid UTF-8"},
      {"surrogate", one_ap("ssid2 = \"\xED\xA0\x80\"\n"), "w.toml:6: invalid UTF-8"},
      {"cut short", "# \xE2\x82", "w.toml:1: invalid UTF-8"},
      {"bare key", "\xC6\xBA = 1\n", "w.toml:1: a character beyond ASCII outside a string or comment"},
      {"after a value", "[radio]\njoin_ms = 1 \xEF\xBA\xBF\n",
       "w.toml:2: a character beyond ASCII outside a string or comment"},
      {"after a multi-line string", "a = \"\"\"x\"\"\"\" \xC6\xBA\n",
       "w.toml:1: a character beyond ASCII outside a string or comment"},
      {"after an escaped backslash", "a = \"x\\\\\" \xC6\xBA\n",
       "w.toml:1: a character beyond ASCII outside a string or comment"},
      {"line after a comment", "# caf\xC3\xA9\n\xC3\xA9 = 1\n",
       "w.toml:2: a character beyond ASCII outside a string or comment"},
      // A bare value that runs on into a quote: the parser's scanner reads
      // past the quote, so the character must not reach it as it is.
      {"value running into a string", "[radio]\njoin_ms = 4\x11\x00\"\xC6\xBA\"\n", "w.toml:2: "},
      {"escape of a character beyond ASCII", "a = \"\\\xC3\xA9\"\n", "w.toml:1: an escape of a character"},
      {"string not ended on its line", "a = '\xC3\xA9\nb = 1\n", "w.toml:1: a string holding characters beyond"},
      {"six closing quotes", "a = '''x''''''\n", "w.toml:1: too many quotes"},
  };
  for (const BadWorld& c : cases) {
    Loaded r = load(c.text);
    EXPECT_FALSE(r.ok) << c.name;
    // rfind with start position 0 can only match at index 0, so this is a starts-with check. A
    // message that lacks the prefix yields npos and fails.
    EXPECT_EQ(r.error.rfind(c.expected, 0), 0u) << c.name << ": " << r.error;
  }
}

// The passphrase '''ab'c''de''''' ends in five quotes. The last three close the string, and the
// two before them are content.
TEST(WorldFile, CharactersBeyondAsciiInStringsAndCommentsLoad) {
  // A byte order mark, comments, escaped quotes, and multi-line strings
  // holding quotes and ending in extra ones.
  const std::string text =
      "\xEF\xBB\xBF# r\xC3\xA9seau\n"
      "[[ap]]\n"
      "ssid = \"\\\"Caf\xC3\xA9\xEF\xBA\xBF\"  # \xC6\xBA\n"
      "bssid = '02:00:00:00:00:01'\n"
      "channel = 6\n"
      "security = \"WPA2\"\n"
      "passphrase = '''ab'c''de'''''  # \xC6\xBA\n"
      "[ap.wps]\n"
      "push_button = true\n"
      "ssid = \"\"\"\xC6\xBA \\\"\"\" x\n\xC6\xBA\"\"\"\"\"  # \xC6\xBA\n"
      "[[ap]]\n"
      "ssid = 'C:\\ \"\xC6\xBA\"'\n"
      "bssid = '02:00:00:00:00:02'\n"
      "channel = 1\n"
      "security = 'OPEN'\n";
  Loaded r = load(text);
  ASSERT_TRUE(r.ok) << r.error;
  const WorldAp& ap = r.world->aps[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ap.ssid), ap.ssid_len), "\"Caf\xC3\xA9\xEF\xBA\xBF");
  // The single quotes inside the literal string stay as they are, and the two extra quotes before
  // the closing ''' are kept.
  EXPECT_STREQ(ap.passphrase, "ab'c''de''");
  // In the basic multi-line string, \" becomes a quote and the real newline is kept. The two
  // quotes before the closing """ belong to the value.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ap.wps.ssid), ap.wps.ssid_len),
            "\xC6\xBA \"\"\" x\n\xC6\xBA\"\"");
  const WorldAp& literal = r.world->aps[1];
  // A literal single-quoted string keeps the backslash and the double quotes unescaped.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(literal.ssid), literal.ssid_len), "C:\\ \"\xC6\xBA\"");
}

TEST(WorldFile, SixtyAccessPointsLoadAndMoreThanTheTableAreRefused) {
  auto many = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      char bssid[18];
      // The bssid's last two octets are i >> 8 and i & 0xFF, so every index up to the table limit
      // gives a distinct address. For example, i = 59 gives 02:00:00:00:00:3B.
      snprintf(bssid, sizeof bssid, "02:00:00:00:%02X:%02X", i >> 8, i & 0xFF);
      // Channels cycle through 1 to 11 (1 + i % 11), so every access point passes the channel
      // check.
      text += "[[ap]]\nssid = \"Net" + std::to_string(i) + "\"\nbssid = \"" + bssid + "\"\nchannel = " +
              std::to_string(1 + i % 11) + "\nsecurity = \"OPEN\"\n";
    }
    return text;
  };
  Loaded sixty = load(many(60));
  ASSERT_TRUE(sixty.ok) << sixty.error;
  EXPECT_EQ(sixty.world->ap_count, 60u);
  EXPECT_EQ(world_address_text(sixty.world->aps[59].network.gateway), "127.20.59.1");
  Loaded too_many = load(many(WORLD_AP_MAX + 1));
  EXPECT_FALSE(too_many.ok);
  // The message is matched as text, so this check holds only while WORLD_AP_MAX is 128.
  EXPECT_NE(too_many.error.find("more than 128 access points"), std::string::npos) << too_many.error;
}

// A top-level [softap.link] sets the soft AP's link. Each [ap.link] applies to the access point
// above it, and B has none.
TEST(WorldLinks, TablesLoadPerAccessPointAndForTheSoftAp) {
  Loaded loaded = load(R"([softap.link]
latency_ms = 5

[[ap]]
ssid = "A"
bssid = "02:00:00:00:00:01"
channel = 6
security = "OPEN"
[ap.link]
latency_ms = 40
jitter_ms = 10
rate_kbps = 2000
loss_percent = 2.5
segment_bytes = 536
rssi_loss = false

[[ap]]
ssid = "B"
bssid = "02:00:00:00:00:02"
channel = 1
security = "OPEN"
)");
  ASSERT_TRUE(loaded.ok) << loaded.error;
  LinkSettings a = link_settings(loaded.world->aps[0].link);
  EXPECT_EQ(a.latency_ms, 40u);
  EXPECT_EQ(a.jitter_ms, 10u);
  EXPECT_EQ(a.rate_kbps, 2000u);
  // loss_percent is stored in hundredths of a percent, so 2.5 becomes 250.
  EXPECT_EQ(a.loss_hundredths, 250u);
  EXPECT_EQ(a.segment_bytes, 536u);
  EXPECT_FALSE(a.rssi_loss);
  // B has no link table, so its settings count as clear, yet signal-driven loss stays on by
  // default.
  EXPECT_TRUE(link_is_clear(link_settings(loaded.world->aps[1].link)));
  EXPECT_TRUE(link_settings(loaded.world->aps[1].link).rssi_loss);
  EXPECT_EQ(link_settings(loaded.world->softap_link).latency_ms, 5u);
}

TEST(WorldLinks, SignalLossFollowsTheCurveAndCombinesWithTheLinkLoss) {
  struct Point {
    int32_t rssi;
    uint32_t loss;
  };
  // Loss is 0 at -75 dBm and stronger. It rises to 120 at -78, 200 at -80, 1000 at -85 and 4000 at
  // -90. It is total (10000) at -95 and below.
  for (Point p : {Point{-40, 0}, Point{-75, 0}, Point{-78, 120}, Point{-80, 200}, Point{-85, 1000},
                  Point{-90, 4000}, Point{-95, 10000}, Point{-120, 10000}}) {
    EXPECT_EQ(link_rssi_loss_hundredths(p.rssi), p.loss) << p.rssi;
  }
  LinkSettings settings;
  settings.loss_hundredths = 5000;
  // At -90 the signal alone loses 4000, leaving 60 % delivered. The link's 5000 leaves 50 % of
  // that, so 30 % arrives and 7000 is lost.
  EXPECT_EQ(link_total_loss_hundredths(settings, -90), 7000u);  // 1 - 0.5 * 0.6
  settings.rssi_loss = false;
  // With rssi_loss off, only the link's own loss counts, whatever the signal.
  EXPECT_EQ(link_total_loss_hundredths(settings, -90), 5000u);
}

TEST(WorldLinks, TextSettingsAreCheckedKeyByKey) {
  LinkSettings settings;
  std::string reason;
  EXPECT_TRUE(link_set_text(settings, "loss_percent", "0.25", reason));
  // 0.25 percent becomes 25 hundredths, the same scale as loss_percent in the TOML tables.
  EXPECT_EQ(settings.loss_hundredths, 25u);
  EXPECT_FALSE(link_set_text(settings, "latency_ms", "1.5", reason));
  EXPECT_EQ(reason, "latency_ms must be an integer from 0 to 60000");
  EXPECT_FALSE(link_set_text(settings, "rate_kbps", "fast", reason));
  EXPECT_EQ(reason, "rate_kbps needs a number");
  EXPECT_FALSE(link_set_text(settings, "speed", "1", reason));
  EXPECT_EQ(reason, "unknown link key 'speed'");
  // The rejected latency and rate still read 0 here, so a refused key leaves its field unchanged,
  // and the reason names the key and the rule it broke.
  EXPECT_EQ(link_describe(settings),
            "latency_ms=0 jitter_ms=0 rate_kbps=0 loss_percent=0.25 segment_bytes=0 rssi_loss=on");
}

TEST(WorldFile, BuiltInWorldHasTheFactoryNetworkAndTheOtherKinds) {
  Loaded r = load(world_default_text());
  ASSERT_TRUE(r.ok) << r.error;
  const WorldRegisters& w = *r.world;
  // The built-in world must put the factory network first, with its passphrase taken from the
  // build settings.
  const WorldAp& tarko = w.aps[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tarko.ssid), tarko.ssid_len), "TarkoAP");
  EXPECT_EQ(tarko.security, 0x00400006u);
  EXPECT_STREQ(tarko.passphrase, TARKO_FACTORY_STA_PASSPHRASE);
  EXPECT_EQ(tarko.channel, 6);
  // Each flag turns true when at least one access point has that kind. shared_adhoc needs an ad
  // hoc network that shares its SSID with a non-ad-hoc one.
  bool open = false, wep = false, five = false, tkip_only = false, shared_adhoc = false;
  for (uint32_t i = 0; i < w.ap_count; ++i) {
    const WorldAp& ap = w.aps[i];
    open = open || ap.security == 0;
    wep = wep || ap.security == 1;
    five = five || ap.band == WORLD_BAND_5GHZ;
    tkip_only = tkip_only || ap.security == 0x00400002u;
    for (uint32_t j = 0; j < w.ap_count; ++j) {
      shared_adhoc = shared_adhoc || (ap.bss_type == WORLD_BSS_ADHOC && w.aps[j].bss_type != WORLD_BSS_ADHOC &&
                                      ap.ssid_len == w.aps[j].ssid_len &&
                                      memcmp(ap.ssid, w.aps[j].ssid, ap.ssid_len) == 0);
    }
  }
  EXPECT_TRUE(open && wep && five && tkip_only && shared_adhoc);
}

// ---- which access point a station joins -------------------------------------------------

WifiStoredAp station(const char* ssid, uint32_t security, const std::string& key) {
  // The value is zero-initialised, so channel and bssid stay zero unless a case sets them. The
  // cases that set them are the ones expecting a pinned choice.
  WifiStoredAp s{};
  s.ssid_len = static_cast<uint8_t>(strlen(ssid));
  memcpy(s.ssid, ssid, s.ssid_len);
  s.security = security;
  // The key must fit in s.key. The longest one here is the 64-digit hex PSK.
  s.key_len = static_cast<uint8_t>(key.size());
  memcpy(s.key, key.data(), key.size());
  return s;
}

// The two "Mixed" networks differ only in channel, bssid and signal (-70 against -50). Each other
// network isolates one outcome: AES only, WEP, out of range, or ad hoc.
const char* const JOIN_WORLD = R"(
[[ap]]
ssid = "Mixed"
bssid = "02:00:00:00:00:01"
channel = 6
security = "WPA2"
passphrase = "password"
rssi = -70
[[ap]]
ssid = "Mixed"
bssid = "02:00:00:00:00:02"
channel = 1
security = "WPA2"
passphrase = "password"
rssi = -50
[[ap]]
ssid = "IEEE"
bssid = "02:00:00:00:00:03"
channel = 1
security = "WPA2AES"
passphrase = "password"
[[ap]]
ssid = "Wep"
bssid = "02:00:00:00:00:04"
channel = 1
security = "WEP"
key = "abcde"
[[ap]]
ssid = "Gone"
bssid = "02:00:00:00:00:05"
channel = 1
security = "OPEN"
in_range = false
[[ap]]
ssid = "Solo"
bssid = "02:00:00:00:00:06"
channel = 1
type = "adhoc"
security = "OPEN"
)";

// expected_ap is an index into the world's aps, or -1 when no network is joined and
// expected_failure gives the reason.
struct JoinCase {
  const char* name;
  WifiStoredAp settings;
  int32_t expected_ap;
  JoinFailure expected_failure;
};

TEST(RadioJoin, TheStrongestMatchingNetworkOrTheReasonWhyNot) {
  Loaded r = load(JOIN_WORLD);
  ASSERT_TRUE(r.ok) << r.error;
  // The station's stored WEP key carries two bytes before the five key bytes. wrong_wep differs
  // from it only in the last key byte.
  const std::string wep_key = std::string("\x00\x05", 2) + "abcde";
  const std::string wrong_wep = std::string("\x00\x05", 2) + "abcdf";
  // PSK of "password" over the SSID "IEEE" (the 802.11i test vector), as 64 hex digits.
  const std::string ieee_psk = "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e";
  WifiStoredAp pinned = station("Mixed", 0x00400006u, "password");
  pinned.channel = 6;
  WifiStoredAp by_bssid = station("Mixed", 0x00400006u, "password");
  memcpy(by_bssid.bssid, "\x02\x00\x00\x00\x00\x01", 6);
  // With nothing pinned, the -50 network (index 1) wins. A channel of 6 or the first bssid pins
  // the weaker index 0. Ad hoc and out-of-range networks give the same NOT_FOUND as an unknown
  // SSID.
  const JoinCase cases[] = {
      {"strongest of two", station("Mixed", 0x00400006u, "password"), 1, JoinFailure::NONE},
      {"channel pins", pinned, 0, JoinFailure::NONE},
      {"bssid pins", by_bssid, 0, JoinFailure::NONE},
      {"AES station on mixed", station("Mixed", 0x00400004u, "password"), 1, JoinFailure::NONE},
      {"TKIP station on AES", station("IEEE", 0x00400002u, "password"), -1, JoinFailure::SECURITY_MISMATCH},
      {"WPA on WPA2", station("IEEE", 0x00200004u, "password"), -1, JoinFailure::SECURITY_MISMATCH},
      {"undetermined", station("IEEE", 0xFFFFFFFFu, "password"), -1, JoinFailure::SECURITY_MISMATCH},
      {"wrong passphrase", station("IEEE", 0x00400004u, "passw0rd"), -1, JoinFailure::WRONG_KEY},
      {"hex PSK", station("IEEE", 0x00400004u, ieee_psk), 2, JoinFailure::NONE},
      {"wrong hex PSK", station("IEEE", 0x00400004u, std::string(64, 'a')), -1, JoinFailure::WRONG_KEY},
      {"WEP", station("Wep", 1, wep_key), 3, JoinFailure::NONE},
      {"wrong WEP", station("Wep", 1, wrong_wep), -1, JoinFailure::WRONG_KEY},
      {"open station on WEP", station("Wep", 0, ""), -1, JoinFailure::SECURITY_MISMATCH},
      {"out of range", station("Gone", 0, ""), -1, JoinFailure::NOT_FOUND},
      {"ad hoc only", station("Solo", 0, ""), -1, JoinFailure::NOT_FOUND},
      {"unknown SSID", station("Nowhere", 0, ""), -1, JoinFailure::NOT_FOUND},
  };
  for (const JoinCase& c : cases) {
    JoinFailure failure = JoinFailure::NONE;
    // The return value is the chosen index, and the reason is written through the failure pointer.
    // Each case resets failure to NONE first, so a success must leave it at NONE.
    EXPECT_EQ(radio_find_ap(*r.world, nullptr, c.settings, &failure, nullptr), c.expected_ap) << c.name;
    EXPECT_EQ(failure, c.expected_failure) << c.name;
  }
  // Out of range now: the other one of the same SSID is joined.
  r.world->aps[1].in_range = false;
  JoinFailure failure = JoinFailure::NONE;
  // With index 1 out of range, the remaining "Mixed" network at index 0 is chosen, although it is
  // weaker.
  EXPECT_EQ(radio_find_ap(*r.world, nullptr, station("Mixed", 0x00400006u, "password"), &failure, nullptr), 0);
}

TEST(RadioJoin, PassphraseGivesThe80211iTestVectorKey) {
  uint8_t psk[32];
  // The key comes from the passphrase and the SSID bytes with their lengths, so the same
  // passphrase gives a different key on another SSID.
  wpa_psk_from_passphrase("password", 8, reinterpret_cast<const uint8_t*>("IEEE"), 4, psk);
  uint8_t expected[32];
  ASSERT_TRUE(wpa_psk_from_hex("f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e", 64, expected));
  EXPECT_EQ(memcmp(psk, expected, 32), 0);
  // Hex keys need exactly 64 digits: 63 is refused, and so is 64 with a non-hex digit at the end.
  EXPECT_FALSE(wpa_psk_from_hex(std::string(63, 'a').c_str(), 63, expected));
  EXPECT_FALSE(wpa_psk_from_hex((std::string(63, 'a') + "g").c_str(), 64, expected));
}

// ---- host addresses -------------------------------------------------------------------------

TEST(HostAddresses, LowerLoopbackHalfIsCarriedAsItIs) {
  EXPECT_TRUE(netif_host_is_identity(0x7F0A0110u));   // 127.10.1.16
  EXPECT_TRUE(netif_host_is_identity(0x7F7FFFFEu));   // 127.127.255.254
  EXPECT_FALSE(netif_host_is_identity(0x7F800001u));  // 127.128.0.1: mappings
  EXPECT_FALSE(netif_host_is_identity(0xC0A80C65u));  // 192.168.12.101
  EXPECT_FALSE(netif_host_is_identity(0x7F000000u));  // 127.0.0.0
}

TEST(HostAddresses, LowPortsOnLoopbackMoveByTheOffset) {
  const uint32_t loopback = 0x7F0A0110u;
  // Ports 1 to 1023 towards a carried loopback address are moved up by the offset, so 80 becomes
  // 10080 and 1023 becomes 11023. From 1024 on, ports are left as they are.
  EXPECT_EQ(netif_host_port(80, loopback, 10000), 10080);
  EXPECT_EQ(netif_host_port(1023, loopback, 10000), 11023);
  EXPECT_EQ(netif_host_port(1024, loopback, 10000), 1024);
  EXPECT_EQ(netif_host_port(0, loopback, 10000), 0);    // any port stays any
  EXPECT_EQ(netif_host_port(80, loopback, 0), 80);      // privileged: direct
  EXPECT_EQ(netif_host_port(53, 0x08080808u, 10000), 53);  // beyond the host: real port
}

}  // namespace
