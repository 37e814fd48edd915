// The TCP relay: one thread per connection of the module, between the
// firmware's end of a socket pair and the host connection to the peer.
//
// Each direction is a queue of pieces stamped with the time they may arrive:
// the time read plus the link's delay, never earlier than the piece before
// (a stream is not reordered). A piece leaves when its time has come and the
// rate allows, in writes of at most segment_bytes. The queue holds at most
// QUEUE_BYTES per direction, so a slow reader holds up the writer as a full
// TCP window would. With a clear link a piece leaves as soon as it is read.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <thread>
#include <vector>

#include "platform/host/kernel/host_spin.h"
#include "platform/host/net/link_host.h"

namespace {

constexpr size_t QUEUE_BYTES = 64 * 1024;
constexpr size_t READ_BYTES = 16 * 1024;
// Socket-pair buffers: small, as an MCU stack holds a few packets.
constexpr int PAIR_BUFFER_BYTES = 16 * 1024;
// The longest sleep: faults and changed conditions are looked at this often.
constexpr int LOOK_MS = 20;
// Under a rate limit a write carries at most about this much time's worth.
constexpr uint32_t RATE_SLICE_MS = 10;

struct Piece {
  uint64_t due_us;
  std::vector<uint8_t> bytes;
  size_t offset = 0;
  bool end = false;    // the sender closed: pass the FIN on
  bool reset = false;  // ... or the connection was reset
};

struct Flow {
  int from = -1;
  int to = -1;
  std::deque<Piece> queue;
  size_t queued = 0;
  bool from_ended = false;  // read the end (or an error) from `from`
  bool to_closed = false;   // the FIN was passed on, or `to` is gone
  uint64_t last_due_us = 0;
  LinkPacer pacer;
  bool blocked = false;  // `to` was full
  std::atomic<bool>* reset_flag = nullptr;  // set when a reset reaches `to`
  std::vector<uint8_t> scratch = std::vector<uint8_t>(READ_BYTES);  // what one read takes
  uint64_t reads = 0;  // reads that took bytes
};

}  // namespace

struct LinkRelay {
  WifiInterface interface = WIFI_STA_INTERFACE;
  int net_fd = -1;
  int relay_fd = -1;  // the relay's end of the pair
  uint16_t module_port = 0;
  HostEndpoint module_peer{};
  std::atomic<bool> reset{false};
  LinkFaultWatch faults;
  bool stalled = false;
  Flow up;    // module to peer
  Flow down;  // peer to module
};

namespace {

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Whether bytes read now may go straight on: nothing waits before them and
// the link neither delays, paces nor cuts them.
bool passes_at_once(const Flow& flow, const LinkSettings& settings) {
  return flow.queue.empty() && !flow.to_closed && settings.latency_ms == 0 && settings.jitter_ms == 0 &&
         settings.rate_kbps == 0 && settings.segment_bytes == 0;
}

// Reads what is there: straight on over a clear link, else into the queue
// stamped with its time.
void read_into(Flow& flow, const LinkSettings& settings, uint64_t now) {
  while (!flow.from_ended && flow.queued < QUEUE_BYTES) {
    size_t room = QUEUE_BYTES - flow.queued;
    ssize_t got = recv(flow.from, flow.scratch.data(), room < READ_BYTES ? room : READ_BYTES, MSG_DONTWAIT);
    if (got < 0 && would_block()) return;
    if (got > 0) ++flow.reads;
    size_t offset = 0;
    if (got > 0 && passes_at_once(flow, settings)) {
      ssize_t sent = send(flow.to, flow.scratch.data(), static_cast<size_t>(got), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent == got) continue;
      if (sent < 0 && !would_block()) {
        flow.to_closed = true;  // the receiver is gone
        continue;
      }
      offset = sent > 0 ? static_cast<size_t>(sent) : 0;
    }
    uint64_t due = now + link_host_delay_us(settings);
    if (due < flow.last_due_us) due = flow.last_due_us;
    flow.last_due_us = due;
    Piece piece;
    piece.due_us = due;
    if (got <= 0) {
      flow.from_ended = true;
      piece.end = true;
      piece.reset = got < 0 && errno != EPIPE;
      flow.queue.push_back(std::move(piece));
      return;
    }
    piece.bytes.assign(flow.scratch.begin() + static_cast<ptrdiff_t>(offset), flow.scratch.begin() + got);
    flow.queued += piece.bytes.size();
    flow.queue.push_back(std::move(piece));
  }
}

// Writes what is due; returns the time of the next piece (0: none waiting for time).
uint64_t write_due(Flow& flow, const LinkSettings& settings, uint64_t now) {
  flow.blocked = false;
  while (!flow.queue.empty()) {
    Piece& piece = flow.queue.front();
    if (piece.due_us > now) return piece.due_us;
    if (flow.to_closed) {  // nobody to deliver to: drop
      flow.queued -= piece.bytes.size() - piece.offset;
      flow.queue.pop_front();
      continue;
    }
    if (piece.end) {
      if (piece.reset && flow.reset_flag != nullptr) *flow.reset_flag = true;
      shutdown(flow.to, piece.reset ? SHUT_RDWR : SHUT_WR);
      flow.to_closed = true;
      flow.queue.pop_front();
      continue;
    }
    if (settings.rate_kbps != 0 && flow.pacer.free_at_us > now) return flow.pacer.free_at_us;
    size_t size = piece.bytes.size() - piece.offset;
    if (settings.segment_bytes != 0 && size > settings.segment_bytes) size = settings.segment_bytes;
    if (settings.rate_kbps != 0) {
      size_t slice = static_cast<size_t>(settings.rate_kbps) * RATE_SLICE_MS / 8;
      if (slice < 64) slice = 64;
      if (size > slice) size = slice;
    }
    ssize_t sent = send(flow.to, piece.bytes.data() + piece.offset, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (would_block()) {
        flow.blocked = true;
        return 0;
      }
      flow.to_closed = true;  // the receiver is gone: what is left is dropped
      continue;
    }
    flow.pacer.take(now, static_cast<uint32_t>(sent), settings.rate_kbps);
    piece.offset += static_cast<size_t>(sent);
    flow.queued -= static_cast<size_t>(sent);
    if (piece.offset == piece.bytes.size()) flow.queue.pop_front();
    // A segmented link hands each piece over on its own.
    if (settings.segment_bytes != 0) return now + 1000;
  }
  return 0;
}

// Reset to both sides: an RST to the peer, an error to the firmware.
void reset_both(LinkRelay& r) {
  r.reset = true;
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  connect(r.net_fd, &unspecified, sizeof unspecified);  // aborts with an RST
  shutdown(r.relay_fd, SHUT_RDWR);
  r.up.to_closed = r.down.to_closed = true;
  r.up.from_ended = r.down.from_ended = true;
  r.up.queue.clear();
  r.down.queue.clear();
  r.up.queued = r.down.queued = 0;
}

void apply_faults(LinkRelay& r) {
  LinkFaultNews news = link_host_fault_news(r.faults, r.module_port, r.module_peer);
  if (news.stall) r.stalled = news.stalled;
  if (news.reset) {
    reset_both(r);
    return;
  }
  if (news.half_close && !r.down.from_ended) {
    // The module sees the peer's FIN after what is already on its way.
    r.down.from_ended = true;
    Piece end{r.down.last_due_us, {}, 0, true, false};
    r.down.queue.push_back(std::move(end));
  }
}

bool finished(const LinkRelay& r) {
  bool up_done = r.up.to_closed || (r.up.from_ended && r.up.queue.empty());
  bool down_done = r.down.to_closed || (r.down.from_ended && r.down.queue.empty());
  return up_done && down_done;
}

void add_wait(uint64_t at, uint64_t* earliest) {
  if (at != 0 && (*earliest == 0 || at < *earliest)) *earliest = at;
}

void run(std::shared_ptr<LinkRelay> relay) {
  LinkRelay& r = *relay;
  while (!finished(r)) {
    uint64_t reads_before = r.up.reads + r.down.reads;
    apply_faults(r);
    LinkSettings settings = link_host_settings(r.interface);
    uint64_t now = link_host_now_us();
    uint64_t next = 0;
    if (!r.stalled) {
      read_into(r.up, settings, now);
      read_into(r.down, settings, now);
      add_wait(write_due(r.up, settings, now), &next);
      add_wait(write_due(r.down, settings, now), &next);
    }
    if (finished(r)) break;
    pollfd fds[2] = {{r.relay_fd, 0, 0}, {r.net_fd, 0, 0}};
    if (!r.stalled) {
      if (!r.up.from_ended && r.up.queued < QUEUE_BYTES) fds[0].events |= POLLIN;
      if (r.down.blocked) fds[0].events |= POLLOUT;
      if (!r.down.from_ended && r.down.queued < QUEUE_BYTES) fds[1].events |= POLLIN;
      if (r.up.blocked) fds[1].events |= POLLOUT;
    }
    // A hang-up is reported whatever is asked: leave out an end that is done.
    if (r.down.to_closed && r.up.from_ended) fds[0].fd = -1;
    if (r.up.to_closed && r.down.from_ended) fds[1].fd = -1;
    if (r.stalled) fds[0].fd = fds[1].fd = -1;
    int timeout = LOOK_MS;
    if (next != 0) {
      now = link_host_now_us();
      uint64_t wait_ms = next > now ? (next - now + 999) / 1000 : 0;
      if (wait_ms < static_cast<uint64_t>(timeout)) timeout = static_cast<int>(wait_ms);
    }
    // Bytes just moved: more usually follow at once, and a thread that
    // sleeps takes long to wake (host_spin.h).
    bool moved = r.up.reads + r.down.reads != reads_before;
    if (!moved || !host_spin_until([&fds] { return poll(fds, 2, 0) > 0; })) poll(fds, 2, timeout);
    // The firmware closed its end both ways: nothing more reaches it.
    if ((fds[0].revents & POLLHUP) != 0 && !r.down.to_closed) {
      r.down.to_closed = true;
      if (!r.up.from_ended) read_into(r.up, settings, link_host_now_us());
    }
  }
  // Nothing more to move; the firmware's end reads the end (or the reset).
  shutdown(r.relay_fd, SHUT_RDWR);
  if (!r.reset) shutdown(r.net_fd, SHUT_RDWR);
  close(r.relay_fd);
  close(r.net_fd);
}

}  // namespace

bool link_relay_start(WifiInterface interface, int fd, uint16_t module_port, HostEndpoint module_peer,
                      LinkRelayEnds* ends) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return false;
  int bytes = PAIR_BUFFER_BYTES;
  for (int end : pair) {
    setsockopt(end, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    setsockopt(end, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  auto relay = std::make_shared<LinkRelay>();
  relay->interface = interface;
  relay->net_fd = fd;
  relay->relay_fd = pair[1];
  relay->module_port = module_port;
  relay->module_peer = module_peer;
  relay->up.from = pair[1];
  relay->up.to = fd;
  relay->down.from = fd;
  relay->down.to = pair[1];
  relay->down.reset_flag = &relay->reset;
  link_host_fault_watch(relay->faults);
  try {
    std::thread(run, relay).detach();
  } catch (...) {
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  ends->module_fd = pair[0];
  ends->relay = std::move(relay);
  return true;
}

bool link_relay_was_reset(const LinkRelay& relay) { return relay.reset; }
