// Host interface selection: the interface and the SPI mode bits are stored
// and the module restarts with them, by AT+MSPI or when input arrives on the
// interface that is not selected.
#include <cstring>

#include "app/app.h"
#include "at/cmd_table.h"
#include "at/parse.h"
#include "console/console.h"
#include "profile/profile.h"
#include "serial/serial.h"

namespace {

constexpr uint32_t STDIO_BOTH = 0;
constexpr uint32_t STDIO_SPI = 2;

// Bit 2 is never set: the clock-edge, idle-level and bit-order bits only.
bool valid_spi_mode(uint32_t bits) { return bits <= 11 && (bits & 0x4u) == 0; }

bool read_number(char** cursor, uint32_t* value) {
  const char* token = next_token(cursor);
  return token != nullptr && token[0] != '\0' && parse_decimal(token, value) == 0;
}

}  // namespace

StatusCode QVSerial_SelectInterface(uint32_t stdio_mode, uint32_t spi_mode) {
  if (stdio_mode > STDIO_SPI) return ST_INVALID_INPUT;
  // UART only takes no mode bits and stores 0.
  if (stdio_mode != STDIO_BOTH && stdio_mode != STDIO_SPI) spi_mode = 0;
  if (!valid_spi_mode(spi_mode)) return ST_INVALID_INPUT;
  g_profile.stdio_mode = static_cast<uint8_t>(stdio_mode);
  g_profile.spi_mode = static_cast<uint8_t>(spi_mode);
  QVProfile_Save();
  QVProfile_SyncWifiConfig();
  QVS2w_StatusNotify(ST_OK, 0);
  QVApp_Reset();
}

StatusCode QVCmd_MSPI(char* args, const char*, uint32_t) {
  if (args == nullptr) return ST_INVALID_INPUT;
  if (is_query(args)) {
    QVConsole_Print("%d,%d\r\n", g_profile.stdio_mode, g_profile.spi_mode);
    return ST_OK;
  }
  char* cursor = args;
  uint32_t stdio_mode = 0;
  if (!read_number(&cursor, &stdio_mode) || stdio_mode > STDIO_SPI) return ST_INVALID_INPUT;
  uint32_t spi_mode = 0;
  if (stdio_mode == STDIO_BOTH || stdio_mode == STDIO_SPI) {
    if (!read_number(&cursor, &spi_mode)) return ST_INVALID_INPUT;
  }
  return QVSerial_SelectInterface(stdio_mode, spi_mode);
}

void QVSerial_SwitchStdio(uint8_t source) { QVSerial_SelectInterface(source, g_profile.spi_mode); }
