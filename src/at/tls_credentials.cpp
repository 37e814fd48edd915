// AT+MCERT: the TLS certificate and private key texts in the DCT security
// section. The key is never printed. A received text that does not fit its
// area with its terminator is refused and nothing is stored.
#include <cstdlib>
#include <cstring>

#include "app/monitor.h"
#include "at/cmd_table.h"
#include "at/parse.h"
#include "at/security_section.h"
#include "console/console.h"
#include "platform/dct.h"

namespace {

// A text to store must be shorter, so that its terminator fits.
constexpr uint32_t RECEIVE_BUFFER_SIZE = 4096;
constexpr const char* WRITE_ERROR = "QVCmd_MCERT : wiced_dct_write_security_section error\r\n";

enum CertOp { CERT_READ, CERT_WRITE, CERT_DELETE };

struct CertItem {
  uint32_t offset;
  uint32_t area_size;
  bool printable;  // the key's text never leaves the module
};

constexpr CertItem CERTIFICATE = {SECURITY_CERT_OFFSET, SECURITY_CERT_AREA_SIZE, true};
constexpr CertItem PRIVATE_KEY = {SECURITY_KEY_OFFSET, SECURITY_KEY_AREA_SIZE, false};

// A token of exactly one character, either case of letter.
bool is_letter(const char* token, char letter) {
  return token && token[0] != '\0' && token[1] == '\0' &&
         (token[0] == letter || token[0] == letter - 'a' + 'A');
}

bool parse_op(const char* token, CertOp* op) {
  if (is_letter(token, 'r')) *op = CERT_READ;
  else if (is_letter(token, 'w')) *op = CERT_WRITE;
  else if (is_letter(token, 'd')) *op = CERT_DELETE;
  else return false;
  return true;
}

bool parse_item(const char* token, const CertItem** item) {
  if (is_letter(token, 'c')) *item = &CERTIFICATE;
  else if (is_letter(token, 'k')) *item = &PRIVATE_KEY;
  else return false;
  return true;
}

// Length of the text at bytes, at most limit when no zero byte ends it.
uint32_t text_length(const void* bytes, uint32_t limit) {
  const void* end = std::memchr(bytes, 0, limit);
  return end ? uint32_t(static_cast<const uint8_t*>(end) - static_cast<const uint8_t*>(bytes))
             : limit;
}

// Straight to the output stream, whatever the message level.
StatusCode read_item(const CertItem& item) {
  if (item.printable) {
    const uint8_t* section = dct_section_address(DCT_SECURITY_SECTION);
    if (!section) return ST_ERROR;
    const uint8_t* text = section + item.offset;
    QVConsole_Write(text, text_length(text, item.area_size));
  }
  QVConsole_Write("\r\n", 2);
  return ST_OK;
}

StatusCode store_section(const uint8_t* section) {
  if (wiced_dct_write_security_section(section, DCT_SECURITY_SECTION_SIZE) == 0) return ST_OK;
  QVConsole_Log("%s", WRITE_ERROR);
  return ST_ERROR;
}

// Work buffers may hold the private key: wiped before they go back.
void release(uint8_t* buffer, uint32_t size) {
  std::memset(buffer, 0, size);
  std::free(buffer);
}

StatusCode delete_item(const CertItem& item) {
  auto* section = static_cast<uint8_t*>(std::malloc(DCT_SECURITY_SECTION_SIZE));
  if (!section) return ST_INVALID_INPUT;
  StatusCode status = ST_ERROR;
  if (dct_read_section(DCT_SECURITY_SECTION, 0, section, DCT_SECURITY_SECTION_SIZE) == 0) {
    std::memset(section + item.offset, 0xFF, item.area_size);
    status = store_section(section);
  }
  release(section, DCT_SECURITY_SECTION_SIZE);
  return status;
}

// Blocks until size bytes have arrived; the system monitor keeps the main
// loop alive meanwhile because g_input_wait is set.
void receive_text(uint8_t* buffer, uint32_t size) {
  g_input_wait = 1;
  QVConsole_Read(buffer, size);
  g_input_wait = 0;
  QVMonitor_Update(&g_main_monitor, MAIN_MONITOR_PERIOD_MS);
}

// Puts the received text (up to its first zero byte) into the item's area
// and zeroes the rest of the area, so that no tail of an older, longer key
// stays in flash; false when it does not fit.
bool place_text(uint8_t* section, const CertItem& item, const uint8_t* received, uint32_t size) {
  const uint32_t length = text_length(received, size);
  if (length >= item.area_size) return false;
  std::memset(section + item.offset, 0, item.area_size);
  std::memcpy(section + item.offset, received, length);
  return true;
}

StatusCode write_item(const CertItem& item, char** cursor) {
  const char* size_text = next_token(cursor);
  uint32_t size = 0;
  if (!size_text || parse_decimal(size_text, &size) != 0 || size >= RECEIVE_BUFFER_SIZE) {
    return ST_INVALID_INPUT;
  }
  auto* received = static_cast<uint8_t*>(std::malloc(RECEIVE_BUFFER_SIZE));
  if (!received) return ST_INVALID_INPUT;
  auto* section = static_cast<uint8_t*>(std::malloc(DCT_SECURITY_SECTION_SIZE));
  if (!section) {
    QVConsole_Log("QVCmd_MCERT : malloc error");
    std::free(received);
    return ST_INVALID_INPUT;
  }
  // The data phase runs whatever follows, so the host's bytes are never
  // taken for commands.
  std::memset(received, 0, RECEIVE_BUFFER_SIZE);
  receive_text(received, size);
  StatusCode status = ST_ERROR;
  if (dct_read_section(DCT_SECURITY_SECTION, 0, section, DCT_SECURITY_SECTION_SIZE) == 0) {
    status = place_text(section, item, received, size) ? store_section(section)
                                                       : ST_INVALID_INPUT;
  }
  release(received, RECEIVE_BUFFER_SIZE);
  release(section, DCT_SECURITY_SECTION_SIZE);
  return status;
}

}  // namespace

QV_HANDLER(MCERT) {
  (void)name;
  (void)name_len;
  char* cursor = args;
  CertOp op;
  const CertItem* item = nullptr;
  if (!parse_op(next_token(&cursor), &op)) return ST_INVALID_INPUT;
  if (!parse_item(next_token(&cursor), &item)) return ST_INVALID_INPUT;
  switch (op) {
    case CERT_READ: return read_item(*item);
    case CERT_DELETE: return delete_item(*item);
    case CERT_WRITE: return write_item(*item, &cursor);
  }
  return ST_INVALID_INPUT;
}
