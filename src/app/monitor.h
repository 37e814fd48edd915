// Software monitors supervised by the system monitor thread, which refreshes
// the hardware watchdog only while every registered monitor is fresh.
#pragma once

#include <atomic>
#include <cstdint>

struct MonitorRecord {
  std::atomic<uint32_t> start_ms{0};
  std::atomic<uint32_t> period_ms{0};
};

constexpr uint32_t MONITOR_SLOTS = 5;
constexpr uint32_t MAIN_MONITOR_PERIOD_MS = 30000;

// The main loop's monitor, and its flag for "blocked on serial input".
extern MonitorRecord g_main_monitor;
extern std::atomic<uint32_t> g_input_wait;

// Empties the table; the start-up does this before the monitor thread runs.
void QVMonitor_Clear();
// Takes the first free slot and starts the record: 0, or -1 when full.
int32_t QVMonitor_Register(MonitorRecord* record, uint32_t period_ms);
// Restarts a record that has not expired yet; an expired one stays expired.
int32_t QVMonitor_Update(MonitorRecord* record, uint32_t period_ms);
// One supervision pass: false when a record is overdue.
bool QVMonitor_Check();
// Entry of the "system monitor" thread; never returns.
void QVMonitor_Thread(uint32_t arg);
