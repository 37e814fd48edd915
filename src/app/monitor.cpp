// The software watchdog monitor: a table of monitor records and the thread
// that refreshes the hardware watchdog while all of them are fresh.
#include "app/monitor.h"

#include "platform/board.h"
#include "platform/rtos.h"

MonitorRecord g_main_monitor;
std::atomic<uint32_t> g_input_wait{0};

namespace {

constexpr uint32_t MONITOR_PASS_DELAY_MS = 19900;

// Cleared by the start-up before the thread starts, not by the thread itself,
// so a registration made before the thread first runs stays in force.
std::atomic<MonitorRecord*> s_slots[MONITOR_SLOTS] = {};

bool expired(const MonitorRecord& record, uint32_t now) {
  return now - record.start_ms.load() > record.period_ms.load();
}

}  // namespace

void QVMonitor_Clear() {
  for (std::atomic<MonitorRecord*>& slot : s_slots) slot.store(nullptr);
}

int32_t QVMonitor_Register(MonitorRecord* record, uint32_t period_ms) {
  for (std::atomic<MonitorRecord*>& slot : s_slots) {
    if (slot.load() != nullptr) continue;
    record->start_ms.store(rtos_time_ms());
    record->period_ms.store(period_ms);
    MonitorRecord* empty = nullptr;
    if (slot.compare_exchange_strong(empty, record)) return 0;
  }
  return -1;
}

int32_t QVMonitor_Update(MonitorRecord* record, uint32_t period_ms) {
  const uint32_t now = rtos_time_ms();
  if (expired(*record, now)) return 0;
  record->start_ms.store(now);
  record->period_ms.store(period_ms);
  return 0;
}

bool QVMonitor_Check() {
  const uint32_t now = rtos_time_ms();
  for (std::atomic<MonitorRecord*>& slot : s_slots) {
    MonitorRecord* record = slot.load();
    if (record == nullptr) continue;
    if (record == &g_main_monitor && g_input_wait.load() == 1) {
      // The main loop waits for input: idle, not stuck.
      QVMonitor_Update(record, MAIN_MONITOR_PERIOD_MS);
      continue;
    }
    if (expired(*record, now)) return false;
  }
  return true;
}

void QVMonitor_Thread(uint32_t) {
  for (;;) {
    if (!QVMonitor_Check()) rtos_hog_cpu_forever();
    board_watchdog_refresh();
    rtos_delay_ms(MONITOR_PASS_DELAY_MS);
  }
}
