// AT+MCERT: the TLS certificate and private key texts in the DCT security
// section. The key is never printed. A received text that does not fit its
// area with its terminator is refused and nothing is stored.
#include <cstdlib>
#include <cstring>

#include "app/monitor.h"
#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "platform/dct.h"
#include "platform/security_section.h"
#include "profile/section_store.h"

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

// Work buffers may hold the private key: wiped before they go back.
void release(uint8_t* buffer, uint32_t size) {
  std::memset(buffer, 0, size);
  std::free(buffer);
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

// One change of an item's area in a copy of the security section.
struct AreaChange {
  const CertItem* item;
  const uint8_t* received;  // nullptr: the area is erased
  uint32_t size;
};

bool change_area(void* contents, void* context) {
  auto* section = static_cast<uint8_t*>(contents);
  const auto& change = *static_cast<const AreaChange*>(context);
  if (change.received != nullptr) {
    return place_text(section, *change.item, change.received, change.size);
  }
  std::memset(section + change.item->offset, 0xFF, change.item->area_size);
  return true;
}

StatusCode store_change(uint8_t* section, AreaChange& change) {
  switch (section_store_edit_in(section, DCT_SECURITY_SECTION, change_area, &change,
                                SECTION_UART_ON)) {
    case SECTION_STORE_WRITTEN: return ST_OK;
    case SECTION_STORE_UNCHANGED: return ST_INVALID_INPUT;
    case SECTION_STORE_WRITE_FAILED: QVConsole_Log("%s", WRITE_ERROR); return ST_ERROR;
    default: return ST_ERROR;
  }
}

StatusCode delete_item(const CertItem& item) {
  auto* section = static_cast<uint8_t*>(std::malloc(DCT_SECURITY_SECTION_SIZE));
  if (!section) return ST_INVALID_INPUT;
  AreaChange change = {&item, nullptr, 0};
  const StatusCode status = store_change(section, change);
  release(section, DCT_SECURITY_SECTION_SIZE);
  return status;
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
  AreaChange change = {&item, received, size};
  const StatusCode status = store_change(section, change);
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
