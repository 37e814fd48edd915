// AT+SCON and the socket open under it: a socket description is checked,
// stored in the profile and, for the open types "O" and "SO", opened on a
// free socket channel. The handler parses its text into a description; the
// link-up routine opens the stored service from the profile directly.
#include "net/socket_open.h"

#include <cstdio>
#include <cstring>

#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "net/data_mode.h"
#include "net/socket_channels.h"
#include "net/socket_threads.h"
#include "profile/profile.h"
#include "wifi/wifi_link.h"

namespace {

constexpr uint32_t PORT_MAX = 65535;
constexpr uint32_t OPEN_TYPE_MAX = 2;
constexpr uint32_t SOCK_TYPE_LENGTH = 3;

// The fields of one socket description after reading, each with whether it
// was given and well formed.
struct SconRequest {
  char open_type[OPEN_TYPE_MAX + 1];
  char sock_type[SOCK_TYPE_LENGTH + 1];
  uint8_t ip[4];
  bool ip_read;
  uint32_t remote_port;
  bool remote_port_read;
  uint32_t local_port;
  bool local_port_read;
  bool data_mode;
};

bool tcp(const SconRequest& r) { return r.sock_type[0] == 'T'; }
bool server(const SconRequest& r) { return r.sock_type[1] == 'S'; }
bool tls(const SconRequest& r) { return r.sock_type[2] == 'S'; }
bool opens(const SconRequest& r) { return std::strchr(r.open_type, 'O') != nullptr; }
bool port_ok(uint32_t port) { return port >= 1 && port <= PORT_MAX; }

// The stored service as one snapshot: the link-up routine's AT+SCON run
// changes it on the networking worker.
struct StoredService {
  char open_type[sizeof(DeviceProfile::scon_open_type)];
  char sock_type[sizeof(DeviceProfile::scon_sock_type)];
  char remote_ip[sizeof(DeviceProfile::scon_remote_ip)];
  int remote_port;
  int local_port;
  int data_mode;
};

void print_stored() {
  StoredService s;
  QVProfile_Lock();
  const DeviceProfile& p = g_profile;
  std::memcpy(s.open_type, p.scon_open_type, sizeof(s.open_type));
  std::memcpy(s.sock_type, p.scon_sock_type, sizeof(s.sock_type));
  std::memcpy(s.remote_ip, p.scon_remote_ip, sizeof(s.remote_ip));
  s.remote_port = p.scon_remote_port;
  s.local_port = p.scon_local_port;
  s.data_mode = p.scon_data_mode;
  QVProfile_Unlock();
  QVConsole_Print("%.*s,%.*s,%.*s,%d,%d,%d\r\n", int(sizeof(s.open_type)), s.open_type,
                  int(sizeof(s.sock_type)), s.sock_type, int(sizeof(s.remote_ip)), s.remote_ip,
                  s.remote_port, s.local_port, s.data_mode);
}

// Copies a token of at most max characters, upper-cased.
bool copy_upper(const char* token, char* out, uint32_t max) {
  if (token == nullptr || std::strlen(token) > max) return false;
  std::strcpy(out, token);
  str_upper(out);
  return true;
}

bool open_type_ok(const char* type) {
  return std::strcmp(type, "SO") == 0 || std::strcmp(type, "S") == 0 || std::strcmp(type, "O") == 0;
}

bool sock_type_ok(const char* type) {
  return std::strlen(type) == SOCK_TYPE_LENGTH && (type[0] == 'T' || type[0] == 'U') &&
         (type[1] == 'S' || type[1] == 'C') && (type[2] == 'N' || type[2] == 'S');
}

// A field read without error, or absent (value 0, not read).
void read_port(const char* token, uint32_t* value, bool* read) {
  *read = token != nullptr && parse_decimal(token, value) == 0;
  if (!*read) *value = 0;
}

bool parse_fields(char* args, SconRequest* r) {
  char* cursor = args;
  if (!copy_upper(next_token(&cursor), r->open_type, OPEN_TYPE_MAX) || !open_type_ok(r->open_type)) {
    return false;
  }
  if (!copy_upper(next_token(&cursor), r->sock_type, SOCK_TYPE_LENGTH) ||
      !sock_type_ok(r->sock_type)) {
    return false;
  }
  const char* ip = next_token(&cursor);
  r->ip_read = ip != nullptr && parse_ipv4(ip, r->ip) == 0;
  if (!r->ip_read) std::memset(r->ip, 0, sizeof(r->ip));
  read_port(next_token(&cursor), &r->remote_port, &r->remote_port_read);
  read_port(next_token(&cursor), &r->local_port, &r->local_port_read);
  const char* mode = next_token(&cursor);
  r->data_mode = false;
  return mode == nullptr || parse_flag(mode, &r->data_mode) == 0;
}

// Table scans under the lock.
bool local_port_taken(uint32_t port) {
  bool taken = false;
  QVNetwork_LockTable();
  for (const SocketChannel& channel : g_sc_list) taken = taken || channel.local_port == port;
  QVNetwork_UnlockTable();
  return taken;
}

bool remote_taken(uint32_t ip, uint32_t port) {
  bool taken = false;
  QVNetwork_LockTable();
  for (const SocketChannel& channel : g_sc_list) {
    taken = taken || (channel.remote.ipv4 == ip && channel.remote_port == port);
  }
  QVNetwork_UnlockTable();
  return taken;
}

void channels_open(bool* any, bool* any_tls) {
  *any = false;
  *any_tls = false;
  QVNetwork_LockTable();
  for (const SocketChannel& channel : g_sc_list) {
    if (!channel_in_use(channel)) continue;
    *any = true;
    *any_tls = *any_tls || channel.security == SC_TLS;
  }
  QVNetwork_UnlockTable();
}

bool type_rules_ok(SconRequest* r) {
  if (tcp(*r) && server(*r)) {
    std::memset(r->ip, 0, sizeof(r->ip));
    r->remote_port = 0;
    return r->local_port_read && port_ok(r->local_port);
  }
  if (!server(*r)) {
    return r->local_port <= PORT_MAX && r->remote_port_read && port_ok(r->remote_port) && r->ip_read;
  }
  if (!r->local_port_read || !port_ok(r->local_port)) return false;
  if (!r->remote_port_read) return !r->ip_read;
  return r->ip_read && port_ok(r->remote_port) &&
         !remote_taken(QVNetwork_IpValue(r->ip), r->remote_port);
}

// The link-up routine reads the stored service on the networking worker.
void store(const SconRequest& r, const char* open_type) {
  QVProfile_Lock();
  DeviceProfile& p = g_profile;
  std::memset(p.scon_open_type, 0, sizeof(p.scon_open_type));
  std::memcpy(p.scon_open_type, open_type, std::strlen(open_type));
  std::memset(p.scon_sock_type, 0, sizeof(p.scon_sock_type));
  std::memcpy(p.scon_sock_type, r.sock_type, SOCK_TYPE_LENGTH);
  std::memset(p.scon_remote_ip, 0, sizeof(p.scon_remote_ip));
  std::snprintf(p.scon_remote_ip, sizeof(p.scon_remote_ip), "%d.%d.%d.%d", r.ip[0], r.ip[1],
                r.ip[2], r.ip[3]);
  p.scon_remote_port = static_cast<uint16_t>(r.remote_port);
  p.scon_local_port = static_cast<uint16_t>(r.local_port);
  p.scon_data_mode = r.data_mode ? 1 : 0;
  QVProfile_Unlock();
}

StatusCode open_channel(const SconRequest& r) {
  bool any = false;
  bool any_tls = false;
  channels_open(&any, &any_tls);
  if (r.data_mode && any) return ST_INVALID_INPUT;
  if (tls(r) ? any : any_tls) return ST_INVALID_INPUT;
  const uint8_t scid = QVNetwork_GetFreeSCID();
  if (scid == 0xFF) return ST_INVALID_SCID;
  SocketOpenRequest request = {};
  request.scid = scid;
  request.kind = tcp(r) ? SC_KIND_TCP : SC_KIND_UDP;
  request.server = server(r) ? 1 : 0;
  request.security = tls(r) ? SC_TLS : SC_PLAIN;
  request.remote = NetIpAddress{4, QVNetwork_IpValue(r.ip)};
  request.remote_port = static_cast<uint16_t>(r.remote_port);
  request.local_port = static_cast<uint16_t>(r.local_port);
  request.data_mode = r.data_mode ? 1 : 0;
  QVNetwork_StartSocketThread(request);
  return ST_OK;
}

// Runs the checks of the open rule on a description and stores it with the
// open type given; opens it when its type asks for it.
StatusCode check_store_open(SconRequest* r, const char* stored_open_type) {
  if (r->local_port != 0 && local_port_taken(r->local_port)) return ST_INVALID_INPUT;
  if (QVS2w_DataServiceOpen()) return ST_MODE_STATUS;
  if (opens(*r) && QVLink_IsUp() == 0) return ST_WIFI_STATUS;
  if (!type_rules_ok(r)) return ST_INVALID_INPUT;
  store(*r, stored_open_type);
  if (!opens(*r)) return ST_OK;
  return open_channel(*r);
}

bool open_type_stored(const char* type) {
  return std::strncmp(g_profile.scon_open_type, type, sizeof(g_profile.scon_open_type)) == 0;
}

// The stored service as a description, checked as AT+SCON checks its
// fields: "SO" as it is, "S" as an "O" open. A server accepted without a
// remote is stored as 0.0.0.0 and port 0; it is taken with the remote fields
// absent, as it was given, since the open rule refuses a remote port 0.
// False when no service is stored or a field is malformed. The caller holds
// the profile lock.
bool stored_service(SconRequest* r, bool* service) {
  const DeviceProfile& p = g_profile;
  *service = open_type_stored("S");
  if (!*service && !open_type_stored("SO")) return false;
  std::strcpy(r->open_type, *service ? "O" : "SO");
  char sock_type[sizeof(p.scon_sock_type) + 1] = {};
  std::memcpy(sock_type, p.scon_sock_type, sizeof(p.scon_sock_type));
  if (!copy_upper(sock_type, r->sock_type, SOCK_TYPE_LENGTH) || !sock_type_ok(r->sock_type)) {
    return false;
  }
  if (p.scon_data_mode > 1) return false;
  if (p.scon_sock_type[1] == 'S' && p.scon_remote_port == 0) {
    r->ip_read = false;
    r->remote_port_read = false;
  } else {
    char ip[sizeof(p.scon_remote_ip) + 1] = {};
    std::memcpy(ip, p.scon_remote_ip, sizeof(p.scon_remote_ip));
    r->ip_read = parse_ipv4(ip, r->ip) == 0;
    r->remote_port = p.scon_remote_port;
    r->remote_port_read = true;
  }
  if (!r->ip_read) std::memset(r->ip, 0, sizeof(r->ip));
  r->local_port = p.scon_local_port;
  r->local_port_read = true;
  r->data_mode = p.scon_data_mode == 1;
  return true;
}

}  // namespace

void QVNetwork_OpenStoredService() {
  SconRequest r = {};
  bool service = false;
  QVProfile_Lock();
  const bool stored = stored_service(&r, &service);
  QVProfile_Unlock();
  if (!stored) return;
  check_store_open(&r, service ? "S" : r.open_type);
}

QV_HANDLER(SCON) {
  (void)name;
  (void)name_len;
  if (is_query(args)) {
    print_stored();
    return ST_OK;
  }
  SconRequest r = {};
  if (!parse_fields(args, &r)) return ST_INVALID_INPUT;
  return check_store_open(&r, r.open_type);
}
