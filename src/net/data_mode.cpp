// Data mode's state and its transitions (see data_mode.h for the lock rule).
#include "net/data_mode.h"

#include "app/app.h"
#include "platform/rtos.h"

// Start-up state: command mode, no current channel, no service, empty buffer and no "+" held.
std::atomic<uint8_t> g_data_mode{DATA_MODE_COMMAND};
std::atomic<uint8_t> g_cur_scid{SCID_NONE};
std::atomic<uint8_t> g_dmode_channel{0};
std::atomic<uint32_t> g_tx_len{0};
std::atomic<uint8_t> g_esc_count{0};

namespace {

constexpr uint32_t LED_DATA = 2;

RtosMutex* g_tx_mutex = nullptr;

}  // namespace

void QVS2w_InitTxLock() {
  // A repeat call keeps the existing mutex; until the mutex exists, lock and unlock do nothing.
  if (g_tx_mutex == nullptr) rtos_mutex_init(&g_tx_mutex);
}

void QVS2w_LockTx() {
  if (g_tx_mutex != nullptr) rtos_mutex_lock(g_tx_mutex);
}

void QVS2w_UnlockTx() {
  if (g_tx_mutex != nullptr) rtos_mutex_unlock(g_tx_mutex);
}

bool QVS2w_InDataMode() { return g_data_mode.load() == DATA_MODE_DATA; }

bool QVS2w_DataServiceOpen() { return g_dmode_channel.load() != 0; }

void QVS2w_EnterDataMode() {
  // The escape count is emptied first, so no "+" held from before counts toward a new escape.
  g_esc_count.store(0);
  g_data_mode.store(DATA_MODE_DATA);
  QVApp_LedControl(LED_DATA, 0, 0, 0, 0, 1);
}

void QVS2w_LeaveDataMode(DataModeLeave reason) {
  QVS2w_LockTx();
  // Only link loss clears the current channel and the service; after any other reason both stay,
  // so AT+SDATA can go back into data mode.
  if (reason == DATA_LEAVE_LINK_LOSS) {
    g_cur_scid.store(SCID_NONE);
    g_dmode_channel.store(0);
  }
  g_data_mode.store(DATA_MODE_COMMAND);
  // An escape keeps the buffered bytes so they can still be sent.
  if (reason != DATA_LEAVE_ESCAPE) g_tx_len.store(0);
  QVS2w_UnlockTx();
  QVApp_DataLedOff();
}

void QVS2w_StartDataService(uint8_t scid, bool enter) {
  g_dmode_channel.store(1);
  g_cur_scid.store(scid);
  if (enter) QVS2w_EnterDataMode();
}

void QVS2w_EndDataService() {
  g_dmode_channel.store(0);
  QVApp_DataLedOff();
}

void QVS2w_ForgetDisconnectedChannel(uint32_t scid) {
  // The exchange clears the current channel only if it is still the disconnected one, so a channel
  // selected meanwhile stays current.
  if (g_dmode_channel.load() == 0 || scid > SCID_NONE) return;
  uint8_t expected = static_cast<uint8_t>(scid);
  g_cur_scid.compare_exchange_strong(expected, SCID_NONE);
}

void QVS2w_SelectChannel(uint8_t scid) { g_cur_scid.store(scid); }
