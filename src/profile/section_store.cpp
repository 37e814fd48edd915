// The section store (see section_store.h).
#include "profile/section_store.h"

#include <cstring>

#include "platform/rtos.h"
#include "platform/uart.h"

namespace {

// The work buffer is sized for the larger of the application and Wi-Fi configuration sections;
// section_store_edit turns away any bigger section, so the security section goes through
// section_store_edit_in with a buffer from its caller.
constexpr uint32_t WORK_BUFFER_SIZE =
    DCT_APP_SECTION_SIZE > DCT_WIFI_CONFIG_SECTION_SIZE ? DCT_APP_SECTION_SIZE
                                                         : DCT_WIFI_CONFIG_SECTION_SIZE;

RtosMutex* s_store_mutex = nullptr;
alignas(8) uint8_t s_work[WORK_BUFFER_SIZE];

// Until section_store_init has made the mutex, lock and unlock do nothing, so early calls run
// unlocked.
void lock() {
  if (s_store_mutex != nullptr) rtos_mutex_lock(s_store_mutex);
}

void unlock() {
  if (s_store_mutex != nullptr) rtos_mutex_unlock(s_store_mutex);
}

// The caller holds the store lock. A section outside the three cases leaves result at 1, so it
// reports SECTION_STORE_WRITE_FAILED without touching flash. The UART is switched back on whatever
// the write returned.
int32_t write_locked(DctSection section, const void* data, uint32_t length, SectionUart uart) {
  if (uart == SECTION_UART_OFF) uart_enable(false);
  int32_t result = 1;
  switch (section) {
    case DCT_APP_SECTION: result = wiced_dct_write_app_section(data, length); break;
    case DCT_WIFI_CONFIG_SECTION: result = wiced_dct_write_wifi_config_section(data, length); break;
    case DCT_SECURITY_SECTION: result = wiced_dct_write_security_section(data, length); break;
  }
  if (uart == SECTION_UART_OFF) uart_enable(true);
  return result == 0 ? SECTION_STORE_WRITTEN : SECTION_STORE_WRITE_FAILED;
}

int32_t edit_locked(uint8_t* buffer, DctSection section, SectionEdit edit, void* context,
                    SectionUart uart) {
  // The whole section is read, so buffer must hold dct_section_size(section) bytes, and the edit
  // gets and writes back the full record.
  const uint32_t size = dct_section_size(section);
  if (dct_read_section(section, 0, buffer, size) != 0) return SECTION_STORE_READ_FAILED;
  // An edit returning false writes nothing, and the flash keeps its old contents.
  if (!edit(buffer, context)) return SECTION_STORE_UNCHANGED;
  return write_locked(section, buffer, size, uart);
}

}  // namespace

void section_store_init() {
  if (s_store_mutex == nullptr) rtos_mutex_init(&s_store_mutex);
}

int32_t section_store_edit(DctSection section, SectionEdit edit, void* context, SectionUart uart) {
  // Checked before taking the lock, so a section too large for s_work returns
  // SECTION_STORE_READ_FAILED and nothing is read.
  if (dct_section_size(section) > sizeof(s_work)) return SECTION_STORE_READ_FAILED;
  lock();
  const int32_t result = edit_locked(s_work, section, edit, context, uart);
  // Cleared while the lock is still held, so the next edit never starts with the previous
  // section's contents.
  std::memset(s_work, 0, sizeof(s_work));
  unlock();
  return result;
}

int32_t section_store_edit_in(void* buffer, DctSection section, SectionEdit edit, void* context,
                              SectionUart uart) {
  lock();
  const int32_t result = edit_locked(static_cast<uint8_t*>(buffer), section, edit, context, uart);
  unlock();
  return result;
}

int32_t section_store_write(DctSection section, const void* data, uint32_t length, SectionUart uart) {
  lock();
  const int32_t result = write_locked(section, data, length, uart);
  unlock();
  return result;
}
