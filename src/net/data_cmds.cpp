// AT+SSEND (a counted block from the serial link to a channel) and AT+SDATA
// (back into data mode).
#include <cstring>

#include "app/monitor.h"
#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "net/channel_send.h"
#include "net/data_mode.h"
#include "net/socket_channels.h"
#include "platform/rtos.h"
#include "profile/profile.h"
#include "serial/serial.h"

namespace {

// A chunk of 1400 bytes fits in the 1500-byte transmit buffer.
constexpr uint32_t SSEND_CHUNK = 1400;
constexpr uint32_t SSEND_ATTEMPTS = 3;
// The default timeout is the size plus 10000 ms; 500 bytes give 10500 ms.
constexpr uint32_t SSEND_EXTRA_MS = 10000;
// This is the result of QVSerial_ReceiveBytes that means the wait ran out.
constexpr uint32_t RECEIVE_TIMED_OUT = 2;
constexpr uint32_t SERIAL_PORT = 0;

// ip_taken is set when an IP token parsed. port_field is the raw port number, 0 when it is missing
// or malformed.
struct SendTarget {
  uint8_t scid;
  bool ip_taken;
  uint8_t ip[4];
  uint32_t port_field;
};

// SocketID, then RemoteIP and RemotePort, which a UDP channel keeps as its
// peer for later sends. False when the channel cannot be sent to.
bool read_target(char** cursor, SendTarget* target) {
  const char* id = next_token(cursor);
  uint32_t value = 0;
  if (id == nullptr || parse_decimal(id, &value) != 0) return false;
  // Only the low byte of the number is kept: 257 becomes channel 1.
  target->scid = static_cast<uint8_t>(value & 0xFFu);
  if (QVNetwork_IsValidSCID(target->scid) == 0) return false;
  const char* ip = next_token(cursor);
  const char* port = next_token(cursor);
  if (port == nullptr || parse_decimal(port, &target->port_field) != 0) target->port_field = 0;
  SocketChannel channel = QVNetwork_ChannelCopy(target->scid);
  // Only a UDP channel takes the given IP and port as its peer. For any other channel they are
  // only echoed, and the channel's stored remote decides.
  if (channel.kind == SC_KIND_UDP) {
    target->ip_taken = ip != nullptr && parse_ipv4(ip, target->ip) == 0;
    if (target->ip_taken) channel.remote = NetIpAddress{4, QVNetwork_IpValue(target->ip)};
    const uint32_t new_port = target->port_field;
    // A port of 0 or above 65535 keeps the stored port.
    const bool port_taken = new_port != 0 && new_port <= 0xFFFFu;
    if (port_taken) channel.remote_port = static_cast<uint16_t>(new_port);
    if (target->ip_taken || port_taken) {
      // The local copy is changed first; only this call stores the new peer in the channel.
      QVNetwork_SetRemote(target->scid, channel.remote, channel.remote_port);
    }
  }
  // The channel can be sent to only with an IPv4 or IPv6 remote and a nonzero port.
  const bool addressed = channel.remote.version == 4 || channel.remote.version == 6;
  return addressed && channel.remote_port != 0;
}

void print_echo(const SendTarget& target, uint32_t size) {
  const uint8_t* ip = target.ip;
  // The address is echoed only when a nonzero IPv4 address was given; otherwise the echo reads
  // "[id,,,size".
  if (target.ip_taken && QVNetwork_IpValue(ip) != 0) {
    QVConsole_Print("[%d,%d.%d.%d.%d,%d,%d", static_cast<int>(target.scid), ip[0], ip[1], ip[2],
                    ip[3], static_cast<int>(target.port_field), static_cast<int>(size));
    return;
  }
  QVConsole_Print("[%d,,,%d", static_cast<int>(target.scid), static_cast<int>(size));
}

// Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond counter.
uint32_t elapsed_since(uint32_t start) { return rtos_time_ms() - start; }

// Milliseconds left, 0 once the timeout has passed; never "wait forever".
uint32_t time_left(uint32_t start, uint32_t timeout) {
  const uint32_t elapsed = elapsed_since(start);
  if (elapsed >= timeout) return 0;
  const uint32_t left = timeout - elapsed;
  // A wait equal to RTOS_WAIT_FOREVER is lowered by one, so it is never taken as an endless wait.
  return left == RTOS_WAIT_FOREVER ? left - 1 : left;
}

// One chunk, up to three attempts. Sets *finished when the send ends here.
StatusCode send_chunk(uint32_t chunk, uint32_t remaining, uint32_t start, uint32_t timeout,
                      bool* finished) {
  for (uint32_t attempt = 0; attempt < SSEND_ATTEMPTS; ++attempt) {
    // DataBufferTransmit empties the count, so each attempt sets it again and resends the same
    // chunk still held in g_tx_buf.
    g_tx_len.store(chunk);
    const StatusCode result = QVS2w_DataBufferTransmit();
    if (elapsed_since(start) >= timeout) {
      *finished = true;
      // Once the timeout has passed, the send ends with ST_ERROR if bytes remain after this chunk;
      // on the last chunk it ends with that chunk's own result.
      return remaining > chunk ? ST_ERROR : result;
    }
    if (result == ST_OK) return ST_OK;
    if (attempt + 1 < SSEND_ATTEMPTS) {
      QVConsole_Log("QVCmd_SSEND: DataBufferTransmit try again\r\n");
      continue;
    }
    QVConsole_Log("QVCmd_SSEND: DataBufferTransmit fail\r\n");
    *finished = true;
    return result;
  }
  return ST_OK;
}

StatusCode transfer(uint32_t size, uint32_t timeout) {
  const uint32_t start = rtos_time_ms();
  uint32_t remaining = size;
  while (remaining > 0) {
    const uint32_t left = time_left(start, timeout);
    const uint32_t chunk = remaining < SSEND_CHUNK ? remaining : SSEND_CHUNK;
    if (QVSerial_ReceiveBytes(SERIAL_PORT, g_tx_buf, chunk, left) == RECEIVE_TIMED_OUT) {
      QVConsole_Log("QVCmd_SSEND: Timeout\r\n");
      return ST_ERROR;
    }
    bool finished = false;
    const StatusCode result = send_chunk(chunk, remaining, start, timeout, &finished);
    if (finished) return result;
    // A chunk is subtracted only when the send did not end inside send_chunk.
    remaining -= chunk;
  }
  return ST_OK;
}

// Bytes still buffered from data mode go to the channel they were typed
// for before AT+SSEND takes the buffer and changes the current channel.
void flush_data_mode_bytes() {
  // The caller already holds the transmit lock.
  if (g_tx_len.load() == 0) return;
  const StatusCode result = QVS2w_DataBufferTransmit();
  if (result != ST_OK) QVS2w_StatusNotify(result, 0);
}

}  // namespace

QV_HANDLER(SSEND) {
  (void)name;
  (void)name_len;
  char* cursor = args;
  SendTarget target = {};
  if (!read_target(&cursor, &target)) return ST_INVALID_INPUT;
  const char* size_field = next_token(&cursor);
  uint32_t size = 0;
  if (size_field == nullptr || parse_decimal(size_field, &size) != 0) return ST_INVALID_INPUT;
  // The transmit lock is held from the flush to the end of the transfer, so no other writer
  // touches the buffer or the current channel meanwhile. A malformed timeout is refused only after
  // the channel was selected and the start of the echo was printed.
  QVS2w_LockTx();
  flush_data_mode_bytes();
  QVS2w_SelectChannel(target.scid);
  print_echo(target, size);
  const char* timeout_field = next_token(&cursor);
  // A size near the top of the 32-bit range would overflow size + 10000, so the timeout is capped
  // at RTOS_WAIT_FOREVER - 1.
  uint32_t timeout = size > RTOS_WAIT_FOREVER - SSEND_EXTRA_MS ? RTOS_WAIT_FOREVER - 1
                                                               : size + SSEND_EXTRA_MS;
  if (timeout_field != nullptr) {
    if (parse_decimal(timeout_field, &timeout) != 0) {
      QVS2w_UnlockTx();
      return ST_INVALID_INPUT;
    }
    QVConsole_Print(",%d]\r\n", static_cast<int>(timeout));
  } else {
    QVConsole_Print("]\r\n");
  }
  // g_input_wait marks the blocking transfer for the system monitor; the monitor is updated once
  // the transfer is over.
  g_input_wait.store(1);
  const StatusCode result = transfer(size, timeout);
  g_input_wait.store(0);
  QVMonitor_Update(&g_main_monitor, MAIN_MONITOR_PERIOD_MS);
  QVS2w_UnlockTx();
  return result;
}

QV_HANDLER(SDATA) {
  (void)args;
  (void)name;
  (void)name_len;
  if (!QVS2w_DataServiceOpen()) return ST_MODE_STATUS;
  QVProfile_Lock();  // the link-up routine's AT+SCON run may be changing it
  // Only the first two characters are compared, so any socket type starting with "TS" counts as a
  // waiting server.
  const bool waiting_server = std::strncmp(g_profile.scon_sock_type, "TS", 2) == 0;
  QVProfile_Unlock();
  // ST_ERROR comes only when there is neither a valid current channel nor a waiting server.
  if (QVNetwork_IsValidSCID(g_cur_scid.load()) == 0 && !waiting_server) return ST_ERROR;
  QVS2w_EnterDataMode();
  return ST_OK;
}
