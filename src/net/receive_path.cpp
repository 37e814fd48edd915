// The receive path: a received block goes to the serial link raw in data
// mode, and framed by the receive header form in command mode. Header, data
// and trailer leave in one write under the console lock, so neither other
// output nor the echo of typed input can land inside a block.
#include "net/receive_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "net/data_mode.h"
#include "net/socket_channels.h"
#include "profile/profile.h"

namespace {

constexpr uint32_t TRAILER_SIZE = 3;
// Blocks up to this size are assembled in a fixed buffer, larger ones in a
// work buffer from the heap.
constexpr uint32_t BLOCK_BUF_SIZE = 1600;

// Used only while the console lock is held.
uint8_t s_block[BLOCK_BUF_SIZE];

enum FormItem : uint32_t {
  FORM_START = 0,
  FORM_SCID,
  FORM_DELIM,
  FORM_ADDRESS,
  FORM_PORT,
  FORM_LENGTH,
  FORM_END,
  FORM_CLS1,
  FORM_CLS2,
};

bool form_on(FormItem item) { return g_profile.sform_switches[item] == '1'; }

struct Text {
  char* buffer;
  uint32_t length;
  uint32_t capacity;
};

// A byte of 0 adds nothing: header and trailer are terminated text.
void append_byte(Text& text, uint8_t byte) {
  if (byte == 0 || text.length + 1 >= text.capacity) return;
  text.buffer[text.length++] = static_cast<char>(byte);
  text.buffer[text.length] = '\0';
}

void append_number(Text& text, const char* format, unsigned value) {
  const int written =
      std::snprintf(text.buffer + text.length, text.capacity - text.length, format, value);
  if (written > 0) text.length += static_cast<uint32_t>(written);
  if (text.length >= text.capacity) text.length = text.capacity - 1;
}

void append_delim(Text& text) {
  if (form_on(FORM_DELIM)) append_byte(text, g_profile.sform_delim);
}

void write_pieces(const char* header, uint32_t header_length, const uint8_t* data,
                  uint32_t length, const char* trailer, uint32_t trailer_length) {
  const uint32_t total = header_length + length + trailer_length;
  uint8_t* block = total <= BLOCK_BUF_SIZE ? s_block : static_cast<uint8_t*>(std::malloc(total));
  if (block == nullptr) {
    QVConsole_Write(header, header_length);
    QVConsole_Write(data, length);
    QVConsole_Write(trailer, trailer_length);
    return;
  }
  std::memcpy(block, header, header_length);
  std::memcpy(block + header_length, data, length);
  std::memcpy(block + header_length + length, trailer, trailer_length);
  QVConsole_Write(block, total);
  if (block != s_block) std::free(block);
}

}  // namespace

uint32_t QVS2w_FormatHeader(char* buffer, uint8_t scid, const NetIpAddress& peer,
                            uint16_t peer_port, uint32_t length) {
  Text text = {buffer, 0, RECV_HEADER_SIZE};
  buffer[0] = '\0';
  if (form_on(FORM_START)) append_byte(text, g_profile.sform_start);
  if (form_on(FORM_SCID)) {
    append_number(text, "%x", scid);
    append_delim(text);
  }
  if (form_on(FORM_ADDRESS)) {
    char ip[IP_TEXT_SIZE];
    QVNetwork_IpToText(ip, peer);
    const uint32_t ip_length = static_cast<uint32_t>(std::strlen(ip));
    std::memcpy(buffer + text.length, ip, ip_length + 1);
    text.length += ip_length;
    append_delim(text);
  }
  if (form_on(FORM_PORT)) {
    append_number(text, "%u", peer_port);
    append_delim(text);
  }
  if (form_on(FORM_LENGTH)) append_number(text, "%u", static_cast<unsigned>(length));
  if (form_on(FORM_END)) append_byte(text, g_profile.sform_end);
  return text.length;
}

uint32_t QVS2w_FormatTrailer(char* buffer) {
  Text text = {buffer, 0, TRAILER_SIZE};
  buffer[0] = '\0';
  if (form_on(FORM_CLS1)) append_byte(text, g_profile.sform_cls1);
  if (form_on(FORM_CLS2)) append_byte(text, g_profile.sform_cls2);
  return text.length;
}

void QVS2w_RecvDataOut(uint8_t scid, const uint8_t* data, uint32_t length, const NetIpAddress* peer,
                       uint16_t peer_port) {
  if (QVS2w_InDataMode()) {
    QVConsole_Write(data, length);
    return;
  }
  NetIpAddress address = {};
  uint16_t port = peer_port;
  if (peer != nullptr) {
    address = *peer;
  } else {
    const SocketChannel channel = QVNetwork_ChannelCopy(scid);
    address = channel.remote;
    port = channel.remote_port;
  }
  char header[RECV_HEADER_SIZE];
  char trailer[TRAILER_SIZE];
  // AT+SFORM changes the form on the application thread.
  QVProfile_Lock();
  const uint32_t header_length = QVS2w_FormatHeader(header, scid, address, port, length);
  const uint32_t trailer_length = QVS2w_FormatTrailer(trailer);
  QVProfile_Unlock();
  QVConsole_Lock();
  write_pieces(header, header_length, data, length, trailer, trailer_length);
  QVConsole_Unlock();
}
