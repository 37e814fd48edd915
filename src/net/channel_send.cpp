// The channel send: QVNetwork_NetTx on a TCP or UDP channel, and the
// transmit buffer sent on the current channel.
#include "net/channel_send.h"

#include "console/console.h"
#include "net/data_mode.h"
#include "net/socket_channels.h"

uint8_t g_tx_buf[TX_BUF_SIZE];

namespace {

constexpr uint32_t MAX_SEGMENT = 0xFFFF;  // the SDK's send takes a 16-bit length

StatusCode tcp_send(const SocketChannel& channel, const uint8_t* data, uint32_t length) {
  // A TCP server channel with no connected client drops the bytes and still reports ST_OK.
  if (channel.server == 1 && channel.peer_connected == 0) return ST_OK;
  while (length > 0) {
    // The data goes out in pieces of at most 65535 bytes; 70000 bytes go as 65535, then 4465.
    const uint32_t piece = length < MAX_SEGMENT ? length : MAX_SEGMENT;
    const int32_t result = wiced_tcp_send_buffer(channel.tcp, data, static_cast<uint16_t>(piece));
    // A failed piece ends the send: the pieces before it are already out, and the ones after it
    // are never sent.
    if (result != NET_SUCCESS) {
      char ip[IP_TEXT_SIZE];
      QVNetwork_IpToText(ip, channel.remote);
      QVConsole_Log("QVNetwork_NetTx : wiced_tcp_send_buffer error (%d) %s:%d/%d",
                    static_cast<int>(result), ip, static_cast<int>(channel.remote_port),
                    static_cast<int>(channel.local_port));
      return ST_TCP_SEND_ERROR;
    }
    data += piece;
    length -= piece;
  }
  return ST_OK;
}

StatusCode udp_send(const SocketChannel& channel, const uint8_t* data, uint32_t length) {
  // A datagram cannot carry more; no peer known yet means nowhere to send.
  const bool sendable = length <= MAX_SEGMENT && channel.remote.version == 4 &&
                        channel.remote_port != 0;
  if (!sendable ||
      net_udp_send(channel.udp, channel.remote, channel.remote_port, data,
                   static_cast<uint16_t>(length)) != NET_SUCCESS) {
    QVConsole_Log("UDP tx packet failed");
    return ST_ERROR;
  }
  return ST_OK;
}

}  // namespace

StatusCode QVNetwork_NetTx(uint8_t scid, const uint8_t* data, uint32_t length) {
  SocketChannel channel;
  // Every path after a successful QVNetwork_UseChannel reaches QVNetwork_DoneChannel below.
  if (!QVNetwork_UseChannel(scid, &channel)) return ST_INVALID_SCID;
  // A channel without a TCP handle is sent to as UDP.
  const StatusCode result = channel.tcp != nullptr ? tcp_send(channel, data, length)
                                                   : udp_send(channel, data, length);
  QVNetwork_DoneChannel(scid);
  return result;
}

StatusCode QVS2w_DataBufferTransmit() {
  uint32_t length = g_tx_len.load();
  if (length == 0) return ST_OK;
  // The count is capped at the buffer size, so a larger count never reads past g_tx_buf.
  if (length > TX_BUF_SIZE) length = TX_BUF_SIZE;
  const uint8_t scid = g_cur_scid.load();
  // An invalid current channel in data mode is only logged; the send still runs and
  // QVNetwork_NetTx returns ST_INVALID_SCID.
  if (QVS2w_InDataMode() && QVNetwork_IsValidSCID(scid) == 0) {
    QVConsole_Log("QVS2w_DataBufferTransmit : mode error");
  }
  const StatusCode result = QVNetwork_NetTx(scid, g_tx_buf, length);
  // The count is emptied whatever the result, so bytes that failed are dropped, not retried.
  g_tx_len.store(0);
  return result;
}

void QVS2w_FlushBuffer() {
  // This function takes the transmit lock itself, unlike QVS2w_DataBufferTransmit. A failure is
  // reported with scid 0, and an ST_INVALID_SCID result also ends data mode through the status
  // printer.
  QVS2w_LockTx();
  if (g_tx_len.load() != 0) {
    const StatusCode result = QVS2w_DataBufferTransmit();
    if (result != ST_OK) QVS2w_StatusNotify(result, 0);
  }
  QVS2w_UnlockTx();
}
