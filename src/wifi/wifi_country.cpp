// AT+WREG: the radio's country, stored at once; the SDK applies it when it
// brings the radio up at the next start.
#include "wifi/wifi_country.h"

#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/board.h"
#include "profile/profile.h"

// Searched in this order; the search stops at the first equal entry.
const char* const g_country_codes[COUNTRY_CODE_COUNT] = {
    "AF", "AL", "DZ", "AS", "AO", "AI", "AG", "AR", "AM", "AW", "AU", "AT", "AZ", "BS", "BH", "0B",
    "BD", "BB", "BY", "BE", "BZ", "BJ", "BM", "BT", "BO", "BA", "BW", "BR", "IO", "BN", "BG", "BF",
    "BI", "KH", "CM", "CA", "CV", "KY", "CF", "TD", "CL", "CN", "CX", "CO", "KM", "CG", "CD", "CR",
    "CI", "HR", "CU", "CY", "CZ", "DK", "DJ", "DM", "DO", "EC", "EG", "SV", "GQ", "ER", "EE", "ET",
    "FK", "FO", "FJ", "FI", "FR", "GF", "PF", "TF", "GA", "GM", "GE", "DE", "GH", "GI", "GR", "GD",
    "GP", "GU", "GT", "GG", "GN", "GW", "GY", "HT", "VA", "HN", "HK", "HU", "IS", "IN", "ID", "IR",
    "IQ", "IE", "IL", "IT", "JM", "JP", "JE", "JO", "KZ", "KE", "KI", "KR", "0A", "KW", "KG", "LA",
    "LV", "LB", "LS", "LR", "LY", "LI", "LT", "LU", "MO", "MK", "MG", "MW", "MY", "MV", "ML", "MT",
    "IM", "MQ", "MR", "MU", "YT", "MX", "FM", "MD", "MC", "MN", "ME", "MS", "MA", "MZ", "MM", "NA",
    "NR", "NP", "NL", "AN", "NC", "NZ", "NI", "NE", "NG", "NF", "MP", "NO", "OM", "PK", "PW", "PA",
    "PG", "PY", "PE", "PH", "PL", "PT", "PR", "QA", "RE", "RO", "RU", "RW", "KN", "LC", "PM", "VC",
    "WS", "MF", "ST", "SA", "SN", "RS", "SC", "SL", "SG", "SK", "SI", "SB", "SO", "ZA", "ES", "LK",
    "SR", "SZ", "SE", "CH", "SY", "TW", "TJ", "TZ", "TH", "TG", "TO", "TT", "TN", "TR", "TM", "TC",
    "TV", "UG", "UA", "AE", "GB", "US", "Q2", "UM", "UY", "UZ", "VU", "VE", "VN", "VG", "VI", "WF",
    "0C", "EH", "YE", "ZM", "ZW",
};

namespace {

bool known_country(const char* code) {
  // Exactly two characters are required, so the empty text is refused. The comparison is byte for
  // byte with no case folding, so a lower-case code fails.
  if (std::strlen(code) != 2) return false;
  for (const char* entry : g_country_codes) {
    if (entry[0] == code[0] && entry[1] == code[1]) return true;
  }
  return false;
}

}  // namespace

QV_HANDLER(WREG) {
  (void)name;
  (void)name_len;
  if (is_query(args)) {
    // Prints the two stored characters whatever follows them.
    QVConsole_Print("%c%c\r\n", g_profile.country_code[0], g_profile.country_code[1]);
    return ST_OK;
  }
  // The whole argument text is the code, so anything around it, such as a trailing space, makes
  // its length other than 2.
  if (!known_country(args)) return ST_INVALID_INPUT;
  g_profile.country_code[0] = args[0];
  g_profile.country_code[1] = args[1];
  // Terminated at index 2 so the stored field is a two-character text.
  g_profile.country_code[2] = '\0';
  // The handler never returns, so it reports its result itself.
  QVS2w_StatusNotify(ST_OK, 0);
  // Saved and synced before the reset, because a change made only to g_profile would be lost at
  // the restart.
  QVProfile_Save();
  QVProfile_SyncWifiConfig();
  board_system_reset();
}
