// The host link's input path: bytes from the host MCU arrive in the UART's
// receive ring and the main loop routes them, as on the module, to the
// command line reader and every command handler, to data mode, and to the
// commands that read their own bytes (AT+SSEND, AT+MCERT).
//
// The fakes run single-threaded: the main loop runs until it waits for input
// that will not come. A socket thread that a command starts runs when the
// opener sleeps, claims its channel, takes the packet scripted for it and
// then parks, so its channel stays open for sends. The queue task's messages
// and the kernel's timed events are served whenever the main loop waits.
//
// Input: byte 0 selects the start state, byte 1 the length L of the packet
// every new socket receives, the next L bytes that packet, the rest is the
// serial stream (fed in pieces as the ring has room).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "at/reader.h"
#include "console/console.h"
#include "fakes/fake_http_server.h"
#include "fakes/fakes.h"
#include "net/data_mode.h"
#include "net/queue_task.h"
#include "net/channel_send.h"
#include "net/data_mode_input.h"
#include "net/socket_channels.h"
#include "net/socket_threads.h"
#include "profile/profile.h"
#include "serial/serial.h"

namespace {

constexpr uint8_t START_STATION_UP = 0x01;
constexpr uint8_t START_AP_UP = 0x02;
constexpr uint8_t START_ECHO_OFF = 0x04;
constexpr uint8_t START_FIRE_TIMERS = 0x08;
constexpr uint8_t START_PIECE_SHIFT = 4;  // bits 4-7: piece size 2^n - 1 (at least 1)
constexpr uint16_t PEER_PORT = 5000;
constexpr uint32_t PEER_IP = 0x7F000101;

struct Run {
  const uint8_t* stream = nullptr;
  size_t left = 0;
  uint32_t piece = 1;
  bool fire_timers = false;
  bool active = false;
};

Run s_run;
// FUZZ_SHOW=1: the module's output goes to standard error (to read
// what a corpus input does).
bool s_show = false;

void take_output() {
  if (s_show) {
    std::string out = fake_uart_output();
    fwrite(out.data(), 1, out.size(), stderr);
  }
  fake_uart_clear_output();
}

// The main loop waits: serve what the other threads would, then feed more.
bool idle() {
  if (!s_run.active) return false;
  bool served = false;
  while (QVNetwork_ServeQueue(0)) served = true;
  if (fake_rtos_run_worker_calls() > 0) served = true;
  take_output();
  if (s_run.left == 0) return served;
  if (s_run.fire_timers) {
    fake_rtos_fire_timed_events();
    fake_rtos_fire_timers();
  }
  // The host honours RTS: no more than the ring has room for.
  size_t room = ring_free(g_rx_ring);
  size_t count = s_run.left < s_run.piece ? s_run.left : s_run.piece;
  if (count > room) count = room;
  if (count == 0) return served;
  fake_uart_receive(std::string(reinterpret_cast<const char*>(s_run.stream), count));
  s_run.stream += count;
  s_run.left -= count;
  return true;
}

// Ends what the last run left: parked threads end, channels close, and the
// fakes, the profile and the serial state return to their start.
void start_state(uint8_t start, const std::string& packet) {
  s_run.active = false;
  fake_rtos_reset();
  for (uint8_t scid = 0; scid < SC_COUNT; ++scid) {
    QVNetwork_ClearChannel(scid);
    if (!QVNetwork_ThreadSlotAvailable(scid)) QVNetwork_SocketThreadEnding(scid);
    QVNetwork_DeleteEndedThread(scid);
  }
  while (QVNetwork_ServeQueue(0)) {
  }
  fake_reset_all();
  fake_http_server_reset();
  fake_http_server_set_wait_returns(true);
  std::memset(&g_profile, 0, sizeof(g_profile));
  QVProfile_SetDefaults();
  if ((start & START_ECHO_OFF) != 0) g_profile.echo_mode = 0;
  g_stdio_mode = 1;
  g_data_mode = 0;
  g_cur_scid = SCID_NONE;
  g_dmode_channel = 0;
  g_tx_len = 0;
  g_esc_count = 0;
  QVConsole_InitMutex();
  QVCmd_ResetReader();
  QVSerial_Init();
  Create_Queue_Timer();
  rtos_timed_event_stop(g_nagle_timer);
  rtos_timed_event_stop(g_autoesc_timer);
  if ((start & START_STATION_UP) != 0) fake_wifi_set_up(WIFI_STA_INTERFACE, true, "Net", 0x7F000102, PEER_IP);
  if ((start & START_AP_UP) != 0) fake_wifi_set_up(WIFI_AP_INTERFACE, true, "TarkoAP", 0x7F000202, 0x7F000201);
  // Every socket opened in this run: a client or server that accepts one
  // peer, and the packet, then the peer's end.
  for (int i = 0; i < 2 * SC_COUNT; ++i) {
    FakeTcpPlan tcp;
    tcp.accept_results = {NET_SUCCESS};
    tcp.peer_ip = PEER_IP;
    tcp.peer_port = PEER_PORT;
    if (!packet.empty()) tcp.rx.push_back(fake_packet(packet));
    fake_net_plan_tcp(tcp);
    FakeUdpPlan udp;
    if (!packet.empty()) udp.rx.push_back(fake_packet(packet, PEER_IP, PEER_PORT));
    fake_net_plan_udp(udp);
  }
}

// No socket was used after its deletion.
void check_sockets() {
  for (uint32_t i = 0; i < fake_net_tcp_count(); ++i) {
    if (fake_net_tcp(i)->uses_after_delete != 0) std::abort();
  }
  for (uint32_t i = 0; i < fake_net_udp_count(); ++i) {
    if (fake_net_udp(i)->uses_after_delete != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fake_rtos_set_single_threaded(true, idle);
  s_show = std::getenv("FUZZ_SHOW") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t start = data[0];
  size_t packet_length = data[1];
  if (packet_length > size - 2) packet_length = size - 2;
  start_state(start, std::string(reinterpret_cast<const char*>(data + 2), packet_length));
  s_run.stream = data + 2 + packet_length;
  s_run.left = size - 2 - packet_length;
  s_run.piece = (1u << (start >> START_PIECE_SHIFT)) - 1;
  if (s_run.piece == 0) s_run.piece = 1;
  s_run.fire_timers = (start & START_FIRE_TIMERS) != 0;
  s_run.active = true;
  try {
    QVApp_MainLoop();
  } catch (const FakeWaitForever&) {
    // The input is used up.
  } catch (const FakeSystemReset&) {
    // A command restarted the module.
  } catch (const FakeCpuHogged&) {
  }
  s_run.active = false;
  take_output();
  check_sockets();
  return 0;
}
