// Link conditions, loss, pacing and faults on the firmware's side, and the
// sender thread of delayed datagrams.
#include "platform/host/net/link_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/host/net/net_host.h"
#include "platform/host/radio/world.h"

namespace {

// An idle link (nothing paced for this long) starts its pacing afresh; a
// shorter lag is made up, so a thread woken late does not slow the rate.
constexpr uint64_t PACER_IDLE_US = 100000;
// Datagrams waiting for their time in the sender thread, at most.
constexpr size_t SEND_LATER_MAX = 4096;

// One engine per thread, seeded once, so the jitter and loss draws need no lock.
std::mt19937_64& generator() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

// Pacing of datagrams, per interface and direction.
std::mutex s_pace_lock;
// The first index is 1 for the AP interface and 0 otherwise; outgoing datagrams pace through
// [..][0] in link_host_send_later, incoming ones through [..][1] in link_host_receive_due_us.
LinkPacer s_datagram_pace[2][2];  // [interface][0 out, 1 in]

// fd is a dup the sender thread owns and closes after sending, so the caller may close its own
// descriptor at once.
struct Later {
  int fd;
  sockaddr_in to;
  std::vector<uint8_t> bytes;
};

std::mutex s_later_lock;
std::condition_variable s_later_ready;
// A multimap keeps datagrams with equal due times in the order they were queued.
std::multimap<uint64_t, Later> s_later;  // by due time
bool s_later_thread = false;

// Sleeps while the queue is empty or until its earliest due time, and sends outside the lock so
// that sendto never blocks queuing; send errors are ignored.
void send_later_loop() {
  std::unique_lock<std::mutex> lock(s_later_lock);
  for (;;) {
    if (s_later.empty()) {
      s_later_ready.wait(lock);
      continue;
    }
    auto first = s_later.begin();
    uint64_t now = link_host_now_us();
    if (first->first > now) {
      // A notify may end the wait early when an earlier datagram arrives; the loop then looks at
      // the new first entry.
      s_later_ready.wait_for(lock, std::chrono::microseconds(first->first - now));
      continue;
    }
    Later item = std::move(first->second);
    s_later.erase(first);
    lock.unlock();
    sendto(item.fd, item.bytes.data(), item.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
           reinterpret_cast<sockaddr*>(&item.to), sizeof item.to);
    close(item.fd);
    lock.lock();
  }
}

}  // namespace

uint64_t link_host_now_us() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The monotonic clock keeps due times steady when the wall clock is set.
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

LinkSettings link_host_settings(WifiInterface interface) {
  WorldRegisters& w = world();
  // The AP side computes loss with an rssi of 0, the station side with the joined AP's rssi; with
  // no AP joined, or an index out of range, default settings are returned.
  if (interface == WIFI_AP_INTERFACE) {
    LinkSettings settings = link_settings(w.softap_link);
    settings.loss_hundredths = link_total_loss_hundredths(settings, 0);
    return settings;
  }
  int32_t ap = w.module.sta_ap;
  if (ap < 0 || static_cast<uint32_t>(ap) >= w.ap_count) return LinkSettings{};
  const WorldAp& joined = w.aps[ap];
  LinkSettings settings = link_settings(joined.link);
  settings.loss_hundredths = link_total_loss_hundredths(settings, joined.rssi);
  return settings;
}

// Latency plus a uniform draw in ±jitter, clamped at zero: 5 ms latency and 10 ms jitter draw from
// -5000 to 15000 µs, and a negative result gives 0.
uint64_t link_host_delay_us(const LinkSettings& settings) {
  int64_t delay = static_cast<int64_t>(settings.latency_ms) * 1000;
  if (settings.jitter_ms > 0) {
    int64_t jitter = static_cast<int64_t>(settings.jitter_ms) * 1000;
    std::uniform_int_distribution<int64_t> spread(-jitter, jitter);
    delay += spread(generator());
  }
  return delay < 0 ? 0 : static_cast<uint64_t>(delay);
}

bool link_host_lost(const LinkSettings& settings) {
  // Loss is in hundredths of a percent: with 250 a draw from 0..9999 falls below it 2.5% of the
  // time.
  if (settings.loss_hundredths == 0) return false;
  std::uniform_int_distribution<uint32_t> draw(0, 9999);
  return draw(generator()) < settings.loss_hundredths;
}

uint64_t LinkPacer::take(uint64_t now_us, uint32_t bytes, uint32_t rate_kbps) {
  // A rate of 0 means no pacing and leaves the pacer untouched.
  if (rate_kbps == 0) return now_us;
  // Behind by more than a moment: the link was idle, start afresh. Otherwise
  // keep the debt, so that wake-up lateness does not slow the rate.
  if (free_at_us + PACER_IDLE_US < now_us) free_at_us = now_us;
  uint64_t start = free_at_us;
  // kbit/s: 1000 bits per millisecond, so bytes * 8000 / rate microseconds.
  free_at_us += static_cast<uint64_t>(bytes) * 8000u / rate_kbps;
  return start;
}

void link_host_fault_watch(LinkFaultWatch& watch) { watch.seen = world().faults.generation; }

LinkFaultNews link_host_fault_news(LinkFaultWatch& watch, uint16_t module_port, HostEndpoint module_peer) {
  return link_fault_news(world().faults, watch, module_port, module_peer.address, module_peer.port);
}

bool link_host_fault_drops(uint16_t module_port, HostEndpoint module_peer) {
  return link_fault_drops(world().faults, module_port, module_peer.address, module_peer.port);
}

void link_host_handshake_delay(WifiInterface interface, int wake_fd) {
  LinkSettings settings = link_host_settings(interface);
  // Without latency or jitter there is nothing to wait for; otherwise it waits until the due time,
  // rounded down to whole milliseconds.
  if (settings.latency_ms == 0 && settings.jitter_ms == 0) return;
  uint64_t due_ms = (link_host_now_us() + link_host_delay_us(settings)) / 1000;
  net_host_wait(-1, 0, wake_fd, due_ms);
}

bool link_host_send_later(WifiInterface interface, int fd, uint32_t host_address, uint16_t host_port,
                          const void* data, uint32_t length) {
  LinkSettings settings = link_host_settings(interface);
  // false tells the caller to send the datagram itself; true means it was queued or dropped.
  if (settings.latency_ms == 0 && settings.jitter_ms == 0 && settings.rate_kbps == 0) return false;
  uint64_t now = link_host_now_us();
  uint64_t due = now + link_host_delay_us(settings);
  {
    std::lock_guard<std::mutex> lock(s_pace_lock);
    uint64_t start = s_datagram_pace[interface == WIFI_AP_INTERFACE][0].take(now, length, settings.rate_kbps);
    // The delay counts from when the pacer lets the datagram out: now 1000, delay 5000 and start
    // 3000 give a due time of 8000 instead of 6000.
    if (start + (due - now) > due) due = start + (due - now);
  }
  // The queued send keeps its own descriptor, so it still works after the caller closes fd.
  int copy = dup(fd);
  if (copy < 0) return false;
  Later item{copy, {}, std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                            static_cast<const uint8_t*>(data) + length)};
  item.to.sin_family = AF_INET;
  item.to.sin_addr.s_addr = htonl(host_address);
  item.to.sin_port = htons(host_port);
  std::lock_guard<std::mutex> lock(s_later_lock);
  // A full queue drops the datagram but still returns true, so the caller does not send it either.
  if (s_later.size() >= SEND_LATER_MAX) {
    close(copy);
    return true;  // a full queue on the link drops it
  }
  // The sender thread is started on the first queued datagram and detached; s_later_lock guards
  // the flag, so only one is ever started.
  if (!s_later_thread) {
    std::thread(send_later_loop).detach();
    s_later_thread = true;
  }
  s_later.emplace(due, std::move(item));
  // Wakes the sender so it looks again for the earliest due time.
  s_later_ready.notify_one();
  return true;
}

uint64_t link_host_receive_due_us(WifiInterface interface, uint64_t arrival_us, uint32_t bytes) {
  LinkSettings settings = link_host_settings(interface);
  // With no link conditions the datagram is due the moment it arrives.
  if (settings.latency_ms == 0 && settings.jitter_ms == 0 && settings.rate_kbps == 0) return arrival_us;
  uint64_t due = arrival_us + link_host_delay_us(settings);
  std::lock_guard<std::mutex> lock(s_pace_lock);
  uint64_t start = s_datagram_pace[interface == WIFI_AP_INTERFACE][1].take(arrival_us, bytes, settings.rate_kbps);
  uint64_t delay = due - arrival_us;
  // As on the send side, the later of the jittered due time and the paced start plus the same
  // delay.
  return start + delay > due ? start + delay : due;
}
