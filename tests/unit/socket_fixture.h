// Fixture for the socket service tests: the command interpreter over the
// fakes, the data path created, the station link up, the serial receive
// path running. Socket threads are recorded by the fake kernel; a test runs
// a thread's body on its own thread (deterministic scripts) or on a
// std::thread (when it must wait). Every test must end with its channels
// closed and its threads deleted: the tear-down checks it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "at/cmd_table.h"
#include "net/queue_task.h"
#include "net/channel_send.h"
#include "net/data_mode_input.h"
#include "net/socket_channels.h"
#include "net/socket_threads.h"
#include "platform/board.h"
#include "unit/at_fixture.h"

class SocketTest : public AtTest {
 protected:
  void SetUp() override {
    AtTest::SetUp();
    Create_Queue_Timer();
    QVSerial_Init();
    stop_timers();
    g_esc_count = 0;
    g_sock_stack_kb = SOCK_STACK_KB_DEFAULT;
    fake_wifi_set_up(WIFI_STA_INTERFACE, true, "Net", 0x7F000102, 0x7F000101);
    board_gpio_output_high(BOARD_GPIO_DATA_LED);
    fake_uart_clear_output();
  }

  void TearDown() override {
    serve_queue();
    for (uint8_t scid = 0; scid < SC_COUNT; ++scid) {
      EXPECT_EQ(QVNetwork_IsValidSCID(scid), 0u) << "channel left open: " << int(scid);
      EXPECT_TRUE(QVNetwork_ThreadSlotAvailable(scid)) << "thread left running: " << int(scid);
    }
    stop_timers();
    g_data_mode = 0;
    g_dmode_channel = 0;
  }

  static void stop_timers() {
    rtos_timed_event_stop(g_nagle_timer);
    rtos_timed_event_stop(g_autoesc_timer);
  }

  // Handles every queued message (flushes, thread deletions).
  static void serve_queue() {
    while (QVNetwork_ServeQueue(0)) {
    }
  }

  // Runs a handler on a modifiable copy of args.
  static StatusCode run(AtCommandHandler handler, const std::string& args) {
    std::vector<char> buffer(args.begin(), args.end());
    buffer.push_back('\0');
    return handler(buffer.data(), "", 0);
  }

  // AT+SCON, then the index of the thread it recorded (-1 if none).
  static int open(const std::string& args, StatusCode* status = nullptr) {
    const uint32_t before = fake_rtos_thread_count();
    const StatusCode result = run(QVCmd_SCON, args);
    if (status != nullptr) *status = result;
    return fake_rtos_thread_count() > before ? int(fake_rtos_thread_count() - 1) : -1;
  }

  // The recorded thread's body on a std::thread; waits until it has
  // claimed channel scid (or ended).
  static std::thread run_async(int index, uint8_t scid) {
    std::thread thread([index] { fake_rtos_run_thread(uint32_t(index)); });
    wait_for([scid] { return QVNetwork_IsValidSCID(scid) == 1; });
    return thread;
  }

  template <typename Ready>
  static bool wait_for(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  static uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
  }

  // A channel entry filled directly (for table and path tests), with a
  // socket of the fake stack.
  static SocketChannel entry(uint8_t kind, uint8_t server, uint32_t remote_ip,
                             uint16_t remote_port, uint16_t local_port, uint8_t data_mode) {
    SocketChannel channel = {};
    channel.kind = kind;
    channel.server = server;
    channel.remote = NetIpAddress{4, remote_ip};
    channel.remote_port = remote_port;
    channel.local_port = local_port;
    channel.data_mode = data_mode;
    channel.security = SC_PLAIN;
    return channel;
  }

  static void claim_tcp(uint8_t scid, uint8_t server, uint32_t remote_ip, uint16_t remote_port,
                        uint16_t local_port, uint8_t data_mode = 0, char security = SC_PLAIN,
                        uint8_t peer_connected = 1) {
    SocketChannel channel = entry(SC_KIND_TCP, server, remote_ip, remote_port, local_port, data_mode);
    channel.security = security;
    channel.peer_connected = peer_connected;
    net_tcp_create(&channel.tcp, WIFI_STA_INTERFACE);
    QVNetwork_ClaimChannel(scid, channel);
  }

  static void claim_udp(uint8_t scid, uint8_t server, uint32_t remote_ip, uint16_t remote_port,
                        uint16_t local_port, uint8_t data_mode = 0) {
    SocketChannel channel = entry(SC_KIND_UDP, server, remote_ip, remote_port, local_port, data_mode);
    uint16_t bound = 0;
    net_udp_create(&channel.udp, local_port, WIFI_STA_INTERFACE, &bound);
    QVNetwork_ClaimChannel(scid, channel);
  }

  static void clear_all() {
    for (uint8_t scid = 0; scid < SC_COUNT; ++scid) QVNetwork_ClearChannel(scid);
  }
};

inline std::string connect_line(int scid) { return "\r\n[CONNECT " + std::to_string(scid) + "]\r\n"; }
inline std::string disconnect_line(int scid) {
  return "\r\n[DISCONNECT " + std::to_string(scid) + "]\r\n";
}
