// Data-mode input: the transmit buffer's data-mode writer, the flush
// (nagle) timer and the "+++" escape timer.
//
// The main loop hands over runs of received bytes; the bytes between "+"
// characters are copied into the transmit buffer a block at a time under
// one lock. The flush timer is restarted only at the first byte of a block
// and at every hundredth, the escape timer only for a "+".
#include "net/data_mode_input.h"

#include <cstring>

#include "console/console.h"
#include "net/channel_send.h"
#include "net/data_mode.h"
#include "net/queue_task.h"

RtosTimedEvent* g_nagle_timer = nullptr;
RtosTimedEvent* g_autoesc_timer = nullptr;

namespace {

constexpr uint8_t ESCAPE_CHAR = '+';
constexpr uint8_t ESCAPE_LENGTH = 3;
constexpr uint32_t NAGLE_RESTART_STEP = 100;

void restart(RtosTimedEvent* event) {
  if (event != nullptr) rtos_timed_event_reload(event);
}

void stop(RtosTimedEvent* event) {
  if (event != nullptr) rtos_timed_event_stop(event);
}

// A held or replayed character: data while data mode lasts.
void replay_char(uint8_t byte) {
  if (!QVS2w_InDataMode()) {
    QVConsole_Log("QVS2w_DataCharProcess : error 110");
    return;
  }
  if (g_cur_scid.load() != SCID_NONE) QVS2w_DataCharProcess(byte);
}

void replay_escapes(uint8_t count) {
  for (uint8_t i = 0; i < count; ++i) replay_char(ESCAPE_CHAR);
}

// Appends bytes up to the next flush as they would go one by one: the
// buffer is sent on reaching TX_FLUSH_SIZE, and the flush timer restarts
// when the block starts or passes a multiple of NAGLE_RESTART_STEP. The
// copied bytes are reported (when copied is given) before a flush sends
// them. Returns the number of bytes taken.
uint32_t append_block_locked(const uint8_t* bytes, uint32_t count, void (*copied)(uint32_t)) {
  uint32_t length = g_tx_len.load();
  if (length >= TX_BUF_SIZE) length = 0;
  const uint32_t room = length >= TX_FLUSH_SIZE ? 1 : TX_FLUSH_SIZE - length;
  const uint32_t piece = count < room ? count : room;
  std::memcpy(g_tx_buf + length, bytes, piece);
  const uint32_t filled = length + piece;
  g_tx_len.store(filled);
  if (copied != nullptr) copied(piece);
  if (filled >= TX_FLUSH_SIZE) {
    const StatusCode result = QVS2w_DataBufferTransmit();
    if (result != ST_OK) {
      QVConsole_Log("QVS2w_DataCharProcess : error 211");
      QVS2w_StatusNotify(result, 0);
    }
  } else if (length == 0 || filled / NAGLE_RESTART_STEP != length / NAGLE_RESTART_STEP) {
    restart(g_nagle_timer);
  }
  return piece;
}

// Bytes at the start of a run that go straight to the transmit buffer: none
// while "+" characters are held or no channel is current, else all before
// the next "+".
uint32_t plain_length(const uint8_t* bytes, uint32_t count) {
  if (g_esc_count.load() != 0 || g_cur_scid.load() == SCID_NONE) return 0;
  const void* plus = std::memchr(bytes, ESCAPE_CHAR, count);
  return plus == nullptr ? count : static_cast<uint32_t>(static_cast<const uint8_t*>(plus) - bytes);
}

}  // namespace

void QVS2w_RegisterTimers(uint32_t nagle_ms, uint32_t autoesc_ms) {
  if (g_nagle_timer == nullptr) {
    if (rtos_timed_event_register(&g_nagle_timer, RTOS_NETWORKING_WORKER, QVS2w_NagleTimerHandler,
                                  nagle_ms, nullptr) != RTOS_SUCCESS) {
      g_nagle_timer = nullptr;
      QVConsole_Log("wiced_rtos_register_timed_event : g_nagle_timer error");
    }
    stop(g_nagle_timer);
  }
  if (g_autoesc_timer == nullptr) {
    if (rtos_timed_event_register(&g_autoesc_timer, RTOS_NETWORKING_WORKER,
                                  QVS2w_AutoEscTimerHandler, autoesc_ms,
                                  nullptr) != RTOS_SUCCESS) {
      g_autoesc_timer = nullptr;
      QVConsole_Log("wiced_rtos_register_timed_event : g_autoesc_timer error");
    }
    stop(g_autoesc_timer);
  }
}

void QVS2w_DataCharProcess(uint8_t byte) {
  QVS2w_LockTx();
  append_block_locked(&byte, 1, nullptr);
  QVS2w_UnlockTx();
}

int32_t QVS2w_NagleTimerHandler(void*) {
  stop(g_nagle_timer);
  QVNetwork_PostQueue(QMSG_FLUSH, 0);
  return 0;
}

// Each held "+" is taken by exactly one side: the main loop or this handler
// empties the count with one exchange.
int32_t QVS2w_AutoEscTimerHandler(void*) {
  stop(g_autoesc_timer);
  const uint8_t held = g_esc_count.exchange(0);
  if (held == ESCAPE_LENGTH) {
    QVS2w_LeaveDataMode(DATA_LEAVE_ESCAPE);
    QVS2w_StatusNotify(ST_OK, 0);
    return 0;
  }
  restart(g_nagle_timer);
  replay_escapes(held);
  return 0;
}

void QVS2w_DataModeInput(uint8_t byte) {
  // Only this thread raises the count; the timer handler only empties it.
  if (byte == ESCAPE_CHAR && g_esc_count.load() < ESCAPE_LENGTH) {
    g_esc_count.fetch_add(1);
    restart(g_autoesc_timer);
    return;
  }
  const uint8_t held = g_esc_count.load() == 0 ? 0 : g_esc_count.exchange(0);
  if (held == 0) {
    if (g_cur_scid.load() != SCID_NONE) QVS2w_DataCharProcess(byte);
    return;
  }
  replay_escapes(held);
  replay_char(byte);
}

uint32_t QVS2w_DataModeInputRun(const uint8_t* bytes, uint32_t count, void (*taken_hook)(uint32_t)) {
  uint32_t taken = 0;
  // Data mode is looked at again after every block, as the link-down path
  // may end it meanwhile.
  while (taken < count && QVS2w_InDataMode()) {
    const uint32_t plain = plain_length(bytes + taken, count - taken);
    if (plain == 0) {
      QVS2w_DataModeInput(bytes[taken++]);
      if (taken_hook != nullptr) taken_hook(1);
      continue;
    }
    QVS2w_LockTx();
    taken += append_block_locked(bytes + taken, plain, taken_hook);
    QVS2w_UnlockTx();
  }
  return taken;
}
