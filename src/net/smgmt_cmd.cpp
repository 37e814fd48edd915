// AT+SMGMT: lists the open socket channels, or closes one or all of them.
#include <cstdio>
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "net/socket_channels.h"

namespace {

// AT+SMGMT with a query prints a snapshot of the socket channel table, one line per channel in
// use. With an argument it closes the channel of that SCID, or every channel for "ALL" in any
// letter case. LINE_SIZE bounds each formatted line, and snprintf cuts off longer text.
constexpr uint32_t LINE_SIZE = 64;

// "<SCID>/<U|T><S|C><S|N>/[<ip>:]<port>/<local>/<data mode>\r\n"
void format_line(char* line, uint8_t scid, const SocketChannel& channel) {
  char ip[IP_TEXT_SIZE] = "";
  if (channel.remote.version == 4) QVNetwork_IpToText(ip, channel.remote);
  std::snprintf(line, LINE_SIZE, "%d/%c%c%s/%s%s%d/%d/%d\r\n", static_cast<int>(scid),
                channel.kind == SC_KIND_UDP ? 'U' : 'T', channel.server == 1 ? 'S' : 'C',
                channel.security == SC_TLS ? "S" : "N", ip, channel.remote.version == 4 ? ":" : "",
                static_cast<int>(channel.remote_port), static_cast<int>(channel.local_port),
                static_cast<int>(channel.data_mode));
}

void print_list() {
  SocketChannel table[SC_COUNT];
  QVNetwork_LockTable();
  // The table is copied under the lock and printed from the copy, so the count and the lines agree
  // and no console output runs while the lock is held.
  std::memcpy(table, g_sc_list, sizeof(table));
  QVNetwork_UnlockTable();
  int count = 0;
  for (const SocketChannel& channel : table) count += channel_in_use(channel) ? 1 : 0;
  QVConsole_Print("Number of Sockets : %d (SCID/Mode/Remote/Local/DataMode)\r\n", count);
  for (uint8_t scid = 0; scid < SC_COUNT; ++scid) {
    if (!channel_in_use(table[scid])) continue;
    char line[LINE_SIZE];
    format_line(line, scid, table[scid]);
    QVConsole_Print("%s", line);
  }
}

}  // namespace

QV_HANDLER(SMGMT) {
  (void)name;
  (void)name_len;
  if (is_query(args)) {
    print_list();
    return ST_OK;
  }
  char* cursor = args;
  char* field = next_token(&cursor);
  // An empty argument is accepted and does nothing.
  if (field == nullptr) return ST_OK;
  str_upper(field);
  if (std::strcmp(field, "ALL") == 0) {
    QVNetwork_CloseAllSCList();
    return ST_OK;
  }
  uint32_t value = 0;
  // A field that is not decimal gives ST_INVALID_SCID; an SCID out of range or a free channel
  // gives ST_INVALID_INPUT.
  if (parse_decimal(field, &value) != 0) return ST_INVALID_SCID;
  const uint8_t scid = static_cast<uint8_t>(value & 0xFFu);
  if (QVNetwork_IsValidSCID(scid) == 0) return ST_INVALID_INPUT;
  QVNetwork_CloseSCList(scid);
  return ST_OK;
}
