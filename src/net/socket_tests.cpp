// AT+SOPT1 code 62: UART receive and transmit tests and the TCP throughput
// test on port 2000. They run in the command thread with the
// waiting-for-input flag set, so the main loop's monitor stays quiet.
#include <cstdint>

#include "app/monitor.h"
#include "console/console.h"
#include "net/channel_send.h"
#include "net/data_mode.h"
#include "net/socket_options.h"
#include "platform/net.h"
#include "platform/wifi.h"

namespace {

// Runs the AT+SOPT1 code 62 tests chosen by value. Test 1 counts UART bytes until 'x', test 2
// prints the test pattern a given number of times, and tests 3 and 4 listen on port 2000 for one
// TCP client, then receive or send about a megabyte. QVNetwork_RunTest sets g_input_wait around
// the test and updates the main monitor afterwards. The throughput tests use their own socket on
// the station interface, not the channel table.
constexpr uint32_t TEST_UART_RX = 1;
constexpr uint32_t TEST_UART_TX = 2;
constexpr uint32_t TEST_TCP_RX = 3;
constexpr uint32_t TEST_TCP_TX = 4;
constexpr uint16_t THROUGHPUT_PORT = 2000;
constexpr uint32_t RECV_TOTAL_LIMIT = 1000000;
constexpr uint32_t SEND_BLOCK = 1400;
constexpr uint32_t SEND_COUNT = 715;
constexpr uint32_t ACCEPT_WAIT_MS = 1000;

void uart_receive_test() {
  uint32_t count = 0;
  for (;;) {
    const uint8_t byte = QVConsole_GetChar();
    // The count includes the terminating 'x': "ab" followed by "x" gives 3.
    ++count;
    if (byte == 'x') break;
  }
  QVConsole_Print("UART Rx : %d \r\n", static_cast<int>(count));
}

void uart_transmit_test(uint32_t repeats) {
  uint8_t pattern[TEST_PATTERN_SIZE + 1];
  QVNetwork_FillTestPattern(pattern);
  pattern[TEST_PATTERN_SIZE] = '\0';
  for (uint32_t i = 0; i < repeats; ++i) QVConsole_Print("%s", reinterpret_cast<char*>(pattern));
  // The bytes reported are repeats times 100: 5 repeats give 500.
  QVConsole_Print("UART Tx : (%d, %d)\r\n", static_cast<int>(repeats),
                  static_cast<int>(repeats * TEST_PATTERN_SIZE));
}

void close_socket(NetTcpSocket* socket) {
  net_tcp_disconnect(socket);
  net_tcp_delete(socket);
}

void receive_test(NetTcpSocket* socket) {
  uint32_t total = 0;
  for (;;) {
    NetPacket* packet = nullptr;
    const int32_t result = net_tcp_receive(socket, &packet, NET_WAIT_FOREVER);
    if (result == NET_SUCCESS) {
      uint8_t* data = nullptr;
      uint16_t fragment = 0;
      uint16_t length = 0;
      net_packet_data(packet, 0, &data, &fragment, &length);
      QVConsole_Print("TCP Throughput : Recv Loop (%d, %d, %d)\r\n", static_cast<int>(fragment),
                      static_cast<int>(length), static_cast<int>(total));
      // total is printed before this fragment is added, so each line shows the bytes received
      // before that packet.
      total += fragment;
      net_packet_delete(packet);
      // The test ends once the total first passes 1,000,000 bytes.
      if (total <= RECV_TOTAL_LIMIT) continue;
      close_socket(socket);
      QVConsole_Print("TCP Throughput : Recv End (%d)\r\n", static_cast<int>(total));
      return;
    }
    if (result == NET_PENDING) {
      QVConsole_Print("TCP Throughput : Error Pending - 100 \r\n");
      // A pending result continues only while the connection is established; anything else closes
      // the socket and ends the test.
      if (net_tcp_state(socket) == NET_TCP_ESTABLISHED) {
        QVConsole_Print("TCP Throughput : Error Pending - 110 \r\n");
        continue;
      }
    }
    close_socket(socket);
    QVConsole_Print("TCP Throughput : Error 130 \r\n");
    QVConsole_Print("TCP Throughput : Recv End (%d)\r\n", static_cast<int>(total));
    return;
  }
}

// The transmit buffer is idle: commands run in command mode, and the lock
// keeps a late flush of data-mode bytes out of it meanwhile.
void send_test(NetTcpSocket* socket) {
  QVS2w_LockTx();
  // Fourteen copies of the 100-byte pattern fill the 1400-byte block.
  for (uint32_t offset = 0; offset < SEND_BLOCK; offset += TEST_PATTERN_SIZE) {
    QVNetwork_FillTestPattern(g_tx_buf + offset);
  }
  uint32_t count = 0;
  uint32_t total = 0;
  for (uint32_t i = 0; i < SEND_COUNT; ++i) {
    ++count;
    total += SEND_BLOCK;
    // A failed send is reported but still counted; the loop always runs all 715 sends, 1,001,000
    // bytes in total.
    if (wiced_tcp_send_buffer(socket, g_tx_buf, SEND_BLOCK) != NET_SUCCESS) {
      QVConsole_Print("TCP Throughput : Error 210 \r\n");
    }
    QVConsole_Print("TCP Throughput : Send Loop (%d, %d)\r\n", static_cast<int>(count),
                    static_cast<int>(total));
  }
  QVS2w_UnlockTx();
  QVConsole_Print("TCP Throughput : Send End (%d)\r\n", static_cast<int>(total));
  close_socket(socket);
}

void throughput_test(bool receive) {
  QVConsole_Print("TCP Throughput Start \r\n");
  NetTcpSocket* socket = nullptr;
  if (net_tcp_create(&socket, WIFI_STA_INTERFACE) != NET_SUCCESS) {
    QVConsole_Print("TCP Throughput : Error 101 \r\n");
    return;
  }
  if (net_tcp_listen(socket, THROUGHPUT_PORT) != NET_SUCCESS) {
    QVConsole_Print("TCP Throughput : Error 105 \r\n");
    net_tcp_delete(socket);
    return;
  }
  int32_t result;
  do {
    result = net_tcp_accept(socket, ACCEPT_WAIT_MS);
  } while (result == NET_TIMEOUT);
  if (result != NET_SUCCESS) {
    QVConsole_Print("TCP Throughput : Error 120 \r\n");
    net_tcp_delete(socket);
    return;
  }
  QVConsole_Print("TCP Throughput : Accepted \r\n");
  if (receive) {
    receive_test(socket);
  } else {
    send_test(socket);
  }
}

}  // namespace

void QVNetwork_RunTest(uint32_t value, uint32_t hex1) {
  g_input_wait.store(1);
  // Values other than 1 to 4 run nothing but still clear the flag and update the monitor.
  if (value == TEST_UART_RX) uart_receive_test();
  if (value == TEST_UART_TX) uart_transmit_test(hex1);
  if (value == TEST_TCP_RX) throughput_test(true);
  if (value == TEST_TCP_TX) throughput_test(false);
  g_input_wait.store(0);
  QVMonitor_Update(&g_main_monitor, MAIN_MONITOR_PERIOD_MS);
}
