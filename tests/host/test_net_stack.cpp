// Tests of the virtual network stack (src/platform/host/net/): TCP, UDP,
// packets and TLS against real peers on loopback, with the module's station
// interface carried by a loopback address as the Wi-Fi driver would set it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_sockets.h"
#include "platform/host/board/board_registers.h"
#include "platform/host/board/firmware_host.h"
#include "platform/host/net/net_host.h"
#include "platform/host/net/netif_host.h"
#include "platform/net.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since a point, used to bound how long a blocking call took. Tests reset the
// point just before the event they time.
uint32_t elapsed_ms(Clock::time_point since) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Asks the kernel which port fd is bound to and returns it in host byte order. Sockets here bind
// to port 0, so this is how a test learns the port the kernel actually chose.
uint16_t local_port(int fd) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  return ntohs(in.sin_port);
}

// A peer on the host: a plain POSIX socket of the test.
struct Peer {
  // -1 means nothing is owned. The destructor closes only a real descriptor, so a Peer can hold
  // the -1 of a failed call. Tests that close by hand set fd back to -1 so the destructor does not
  // close it a second time.
  int fd = -1;
  ~Peer() {
    if (fd >= 0) close(fd);
  }
};

// A version-4 NetIpAddress for LOOPBACK, the address the test's own listeners and peers bind to.
// The stack's sockets use it to reach them.
constexpr NetIpAddress LOOPBACK_ADDRESS{4, LOOPBACK};

// A TCP listener on LOOPBACK at a port the kernel picks. On any failure the descriptor is closed
// and -1 is returned; a failed socket() also falls through here, because bind on -1 fails.
int listener(int backlog = 4) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in in = address_of(LOOPBACK, 0);
  // A backlog of 0 is passed through unchanged; the unanswered-connect tests rely on it to make
  // the accept queue fill at once.
  if (bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A port nobody listens on right now.
uint16_t free_port() {
  // The probe gets a kernel-chosen port and closes when it goes out of scope, so the returned port
  // has no listener at the time of return.
  Peer probe{listener()};
  return local_port(probe.fd);
}

// Fills the accept queue of a listener with backlog 0: later SYNs are dropped.
std::vector<int> fill_accept_queue(uint16_t port) {
  // Three connects are started without waiting. Being non-blocking, their results only say "in
  // progress" and are ignored. After them, a listener with backlog 0 has a full queue, so a later
  // SYN goes unanswered rather than refused. The caller owns the returned descriptors and must
  // close them.
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in in = address_of(LOOPBACK, port);
    connect(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    fillers.push_back(fd);
  }
  // Gives the filler handshakes time to complete, so the queue is full before the test's own
  // connect starts.
  usleep(100 * 1000);
  return fillers;
}

// poll returns the number of descriptors with any event. A hangup or error therefore counts as
// readable too, and a later recv then reports it. A time-out or a poll failure gives false.
bool readable_within(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, timeout_ms) == 1;
}

// Each recv asks for at most the bytes still missing, so nothing past length is taken from the
// stream. For example, length 5 asks for min(4096, 5) = 5. The loop stops early on a 5 s silence,
// end of stream or error, and returns what it has, so a following comparison fails.
std::string read_exactly(int fd, size_t length) {
  std::string data;
  char buffer[4096];
  while (data.size() < length && readable_within(fd, 5000)) {
    ssize_t got = recv(fd, buffer, std::min(sizeof buffer, length - data.size()), 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(got));
  }
  return data;
}

// Only the first fragment is copied, which is enough for the single-fragment packets it is used
// on. The "<no data>" marker makes a failed lookup show up as a mismatching string.
std::string packet_text(NetPacket* packet) {
  uint8_t* data = nullptr;
  uint16_t fragment = 0;
  uint16_t total = 0;
  if (net_packet_data(packet, 0, &data, &fragment, &total) != NET_SUCCESS) return "<no data>";
  return std::string(reinterpret_cast<char*>(data), fragment);
}

// Receives until the bytes add up to length (a stream may split them).
std::string receive_exactly(NetTcpSocket* socket, size_t length) {
  std::string data;
  while (data.size() < length) {
    NetPacket* packet = nullptr;
    if (net_tcp_receive(socket, &packet, 5000) != NET_SUCCESS) break;
    data += packet_text(packet);
    net_packet_delete(packet);
  }
  return data;
}

// The whole suite shares one attached station interface, set up once.
class NetStack : public ::testing::Test {
 protected:
  // The flash file name includes the pid so concurrent runs do not share a file. The module
  // address keeps 127.66 and forces the low bit on. For example, pid 0x1234 gives 0x7F421235, that
  // is 127.66.18.53. The interface is attached with it, then both addresses the interface reports
  // are read back for the tests.
  static void SetUpTestSuite() {
    int fd = -1;
    board_registers_set(board_registers_create(&fd));
    std::string flash = "/tmp/net-stack-test-" + std::to_string(getpid()) + ".bin";
    dct_host_open(flash.c_str());
    std::string reason;
    uint32_t module = 0x7F420000u | (static_cast<uint32_t>(getpid()) & 0xFFFEu) | 1u;  // 127.66.x.y
    ASSERT_TRUE(netif_host_attach(WIFI_STA_INTERFACE, module, &reason)) << reason;
    ASSERT_TRUE(netif_host_interface_address(WIFI_STA_INTERFACE, &module_address_, &host_address_));
  }

  // Send time-outs are process-wide settings. Resetting them to 0, 0 keeps one test's limits out
  // of the next.
  void TearDown() override { net_tcp_set_send_timeouts(0, 0); }

  // A connected client socket of the stack and the test's end of it.
  void connect_client(NetTcpSocket** socket, Peer* peer) {
    // The listener closes when this helper returns. The accepted connection lives on in peer->fd,
    // because accept returned a separate descriptor.
    Peer server{listener()};
    ASSERT_GE(server.fd, 0);
    ASSERT_EQ(net_tcp_create(socket, WIFI_STA_INTERFACE), NET_SUCCESS);
    ASSERT_EQ(net_tcp_connect(*socket, LOOPBACK_ADDRESS, local_port(server.fd), 2000), NET_SUCCESS);
    peer->fd = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer->fd, 0);
  }

  // The address the stack's own interface has; TLS clients connect to it directly.
  static uint32_t module_address_;
  // The address host peers see a module socket come from, and the one they connect to to reach a
  // module listener.
  static uint32_t host_address_;
};

uint32_t NetStack::module_address_ = 0;
uint32_t NetStack::host_address_ = 0;

// ---- TCP client ------------------------------------------------------------------------------

TEST_F(NetStack, InterfaceDownRefusesSockets) {
  // The AP interface is never attached in this suite. Creating a socket on it must report
  // WIFI_NOT_UP and leave the handle null.
  NetTcpSocket* tcp = nullptr;
  NetUdpSocket* udp = nullptr;
  EXPECT_EQ(net_tcp_create(&tcp, WIFI_AP_INTERFACE), WIFI_NOT_UP);
  EXPECT_EQ(tcp, nullptr);
  EXPECT_EQ(net_udp_create(&udp, 0, WIFI_AP_INTERFACE, nullptr), WIFI_NOT_UP);
  EXPECT_EQ(udp, nullptr);
}

TEST_F(NetStack, RefusedConnectFailsAtOnce) {
  // No listener is on this port, so the kernel answers with a reset. The connect must fail with an
  // error other than time-out, far sooner than its 5000 ms limit, and the socket must return to
  // CLOSED and still be deletable.
  uint16_t closed_port = free_port();
  NetTcpSocket* socket = nullptr;
  ASSERT_EQ(net_tcp_create(&socket, WIFI_STA_INTERFACE), NET_SUCCESS);
  auto start = Clock::now();
  int32_t result = net_tcp_connect(socket, LOOPBACK_ADDRESS, closed_port, 5000);
  EXPECT_NE(result, NET_SUCCESS);
  EXPECT_NE(result, NET_TIMEOUT);
  EXPECT_LT(elapsed_ms(start), 1000u);
  EXPECT_EQ(net_tcp_state(socket), NET_TCP_CLOSED);
  EXPECT_EQ(net_tcp_delete(socket), NET_SUCCESS);
}

TEST_F(NetStack, UnansweredConnectEndsWithItsTimeout) {
  // With backlog 0 and a full queue, the SYN is dropped. The 400 ms connect must end by its own
  // time-out: no sooner than 390 ms (10 ms slack for the clock) and well before any retry limit of
  // the kernel.
  Peer server{listener(0)};
  uint16_t port = local_port(server.fd);
  std::vector<int> fillers = fill_accept_queue(port);
  NetTcpSocket* socket = nullptr;
  ASSERT_EQ(net_tcp_create(&socket, WIFI_STA_INTERFACE), NET_SUCCESS);
  auto start = Clock::now();
  EXPECT_EQ(net_tcp_connect(socket, LOOPBACK_ADDRESS, port, 400), NET_TIMEOUT);
  uint32_t waited = elapsed_ms(start);
  EXPECT_GE(waited, 390u);
  EXPECT_LT(waited, 2000u);
  EXPECT_EQ(net_tcp_delete(socket), NET_SUCCESS);
  // The fillers stay open until after the connect, so the queue is full throughout.
  for (int fd : fillers) close(fd);
}

TEST_F(NetStack, ClientExchangesDataFromTheInterfaceAddress) {
  Peer server{listener()};
  NetTcpSocket* socket = nullptr;
  ASSERT_EQ(net_tcp_create(&socket, WIFI_STA_INTERFACE), NET_SUCCESS);
  EXPECT_EQ(net_tcp_state(socket), NET_TCP_CLOSED);
  uint16_t bound = 0;
  // Port 0 lets the stack choose. The peer must later see exactly the port reported here as the
  // source.
  ASSERT_EQ(net_tcp_bind(socket, 0, &bound), NET_SUCCESS);
  EXPECT_NE(bound, 0);
  ASSERT_EQ(net_tcp_connect(socket, LOOPBACK_ADDRESS, local_port(server.fd), 2000), NET_SUCCESS);
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // Passing from to accept4 captures the connection's source address and port as the host sees
  // them.
  Peer peer{accept4(server.fd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC)};
  ASSERT_GE(peer.fd, 0);
  // The peer sees the module's host address and the port bind reported.
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), host_address_);
  EXPECT_EQ(ntohs(from.sin_port), bound);
  EXPECT_EQ(net_tcp_state(socket), NET_TCP_ESTABLISHED);

  uint32_t peer_ip = 0;
  uint32_t peer_port = 0;
  // Peer info reports the remote end: the loopback listener's address and port.
  ASSERT_EQ(nx_tcp_socket_peer_info_get(socket, &peer_ip, &peer_port), NET_SUCCESS);
  EXPECT_EQ(peer_ip, LOOPBACK);
  EXPECT_EQ(peer_port, local_port(server.fd));

  ASSERT_EQ(wiced_tcp_send_buffer(socket, "hello", 5), NET_SUCCESS);
  EXPECT_EQ(read_exactly(peer.fd, 5), "hello");
  ASSERT_EQ(send(peer.fd, "world!", 6, 0), 6);
  EXPECT_EQ(receive_exactly(socket, 6), "world!");
  EXPECT_EQ(net_tcp_disconnect(socket), NET_SUCCESS);
  EXPECT_EQ(net_tcp_delete(socket), NET_SUCCESS);
}

TEST_F(NetStack, ReceiveSplitsAStreamIntoPacketsOfOneFragment) {
  NetTcpSocket* socket = nullptr;
  Peer peer;
  connect_client(&socket, &peer);
  // 5000 bytes with the pattern 'a' + i % 26, so a dropped or reordered byte changes the content.
  // Since each packet must hold one fragment of at most 1460 bytes, at least four packets are
  // needed (3 × 1460 = 4380 < 5000).
  std::string sent(5000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(send(peer.fd, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  std::string received;
  while (received.size() < sent.size()) {
    NetPacket* packet = nullptr;
    ASSERT_EQ(net_tcp_receive(socket, &packet, 5000), NET_SUCCESS);
    uint8_t* data = nullptr;
    uint16_t fragment = 0;
    uint16_t total = 0;
    ASSERT_EQ(net_packet_data(packet, 0, &data, &fragment, &total), NET_SUCCESS);
    EXPECT_EQ(fragment, total);
    EXPECT_LE(total, 1460);
    received.append(reinterpret_cast<char*>(data), fragment);
    net_packet_delete(packet);
  }
  EXPECT_EQ(received, sent);
  net_tcp_delete(socket);
}

TEST_F(NetStack, ReceiveStates) {
  NetTcpSocket* socket = nullptr;
  Peer peer;
  connect_client(&socket, &peer);
  // Nothing arrived within the time-out: pending, still established.
  NetPacket* packet = nullptr;
  auto start = Clock::now();
  // With nothing sent, a TCP receive that runs out its time reports NET_PENDING rather than
  // NET_TIMEOUT. The lower bound shows it really waited.
  EXPECT_EQ(net_tcp_receive(socket, &packet, 200), NET_PENDING);
  EXPECT_GE(elapsed_ms(start), 190u);
  EXPECT_EQ(packet, nullptr);
  EXPECT_EQ(net_tcp_state(socket), NET_TCP_ESTABLISHED);
  // The peer closes: the receive fails and the socket waits for our close.
  close(peer.fd);
  peer.fd = -1;
  // After the peer's close, the receive must fail with an error other than pending or time-out,
  // and the state moves to CLOSE_WAIT.
  int32_t result = net_tcp_receive(socket, &packet, 2000);
  EXPECT_NE(result, NET_SUCCESS);
  EXPECT_NE(result, NET_PENDING);
  EXPECT_NE(result, NET_TIMEOUT);
  EXPECT_EQ(net_tcp_state(socket), NET_TCP_CLOSE_WAIT);
  EXPECT_EQ(net_tcp_disconnect(socket), NET_SUCCESS);
  EXPECT_EQ(net_tcp_delete(socket), NET_SUCCESS);
  // A freed handle is refused, not used.
  EXPECT_EQ(net_tcp_state(socket), NET_TCP_CLOSED);
  EXPECT_NE(net_tcp_receive(socket, &packet, 0), NET_SUCCESS);
  EXPECT_NE(net_tcp_delete(socket), NET_SUCCESS);
}

// Another thread closes the connection while the owner is blocked in a
// receive without time-out, as a channel close from the command line does.
TEST_F(NetStack, CloseFromAnotherThreadEndsABlockedReceive) {
  // expected holds the exact result wanted, or -1 to take the branch that accepts any failure
  // except time-out and pending.
  struct Case {
    const char* name;
    bool disconnect;
    bool remove;
    int32_t expected;
  };
  const Case cases[] = {
      {"disconnect and delete", true, true, NET_TIMEOUT},
      {"disconnect only", true, false, NET_TIMEOUT},
      {"delete only", false, true, -1},  // any failure but time-out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetTcpSocket* socket = nullptr;
    Peer peer;
    connect_client(&socket, &peer);
    int32_t result = NET_SUCCESS;
    NetTcpState state = NET_TCP_CLOSED;
    uint32_t returned_after = 0;
    // start is reset inside the closer just before it acts. That way returned_after measures the
    // time from the close, not from the start of the receive. The 200 ms sleep lets the receive
    // block first.
    auto start = Clock::now();
    std::thread closer([&] {
      usleep(200 * 1000);
      start = Clock::now();
      if (c.disconnect) {
        EXPECT_EQ(net_tcp_disconnect(socket), NET_SUCCESS);
      }
      if (c.remove) {
        EXPECT_EQ(net_tcp_delete(socket), NET_SUCCESS);
      }
    });
    NetPacket* packet = nullptr;
    // With no time-out, only the other thread's close can end this call within the 500 ms bound.
    result = net_tcp_receive(socket, &packet, NET_WAIT_FOREVER);
    returned_after = elapsed_ms(start);
    state = net_tcp_state(socket);
    closer.join();
    if (c.expected >= 0) {
      EXPECT_EQ(result, c.expected);
    } else {
      EXPECT_NE(result, NET_SUCCESS);
      EXPECT_NE(result, NET_TIMEOUT);
      EXPECT_NE(result, NET_PENDING);
    }
    EXPECT_LT(returned_after, 500u);
    if (c.disconnect) {
      // This side started closing.
      EXPECT_TRUE(state == NET_TCP_FIN_WAIT_1 || state == NET_TCP_FIN_WAIT_2) << state;
      EXPECT_TRUE(readable_within(peer.fd, 2000));
      char byte = 0;
      // recv returning 0 is the orderly end of stream.
      EXPECT_EQ(recv(peer.fd, &byte, 1, 0), 0);  // the peer sees the end of the stream
    }
    // The owner still disconnects and frees its socket.
    net_tcp_disconnect(socket);
    // In the delete-only case, the closer's delete already succeeded, yet the owner's delete is
    // still expected to succeed once and a further one to fail.
    EXPECT_EQ(net_tcp_delete(socket), NET_SUCCESS);
    EXPECT_NE(net_tcp_delete(socket), NET_SUCCESS);
  }
}

// ---- TCP server ------------------------------------------------------------------------------

TEST_F(NetStack, ServerAcceptsOneClientAndListensAgain) {
  NetTcpSocket* server = nullptr;
  ASSERT_EQ(net_tcp_create(&server, WIFI_STA_INTERFACE), NET_SUCCESS);
  // Listening needs an explicit port: 0 is rejected with NET_BAD_ARGUMENT.
  ASSERT_EQ(net_tcp_listen(server, 0), NET_BAD_ARGUMENT);
  // The module asks for its port by number: take one the host has free.
  uint16_t port = free_port();
  ASSERT_EQ(net_tcp_listen(server, port), NET_SUCCESS);
  EXPECT_EQ(net_tcp_state(server), NET_TCP_LISTEN);
  // No client has connected yet, so a 100 ms accept runs out with NET_TIMEOUT.
  EXPECT_EQ(net_tcp_accept(server, 100), NET_TIMEOUT);

  Peer first{connect_to(host_address_, port)};
  ASSERT_GE(first.fd, 0);
  ASSERT_EQ(net_tcp_accept(server, 2000), NET_SUCCESS);
  // After accept, the listening socket itself carries the connection and is ESTABLISHED; no new
  // socket handle appears.
  EXPECT_EQ(net_tcp_state(server), NET_TCP_ESTABLISHED);
  uint32_t peer_ip = 0;
  uint32_t peer_port = 0;
  ASSERT_EQ(nx_tcp_socket_peer_info_get(server, &peer_ip, &peer_port), NET_SUCCESS);
  EXPECT_EQ(peer_ip, LOOPBACK);
  EXPECT_EQ(peer_port, local_port(first.fd));
  // One client at a time: the port refuses others meanwhile.
  EXPECT_LT(connect_to(host_address_, port), 0);

  ASSERT_EQ(send(first.fd, "hi", 2, 0), 2);
  EXPECT_EQ(receive_exactly(server, 2), "hi");
  close(first.fd);
  first.fd = -1;
  NetPacket* packet = nullptr;
  // Once the peer has closed and its data has been read, this receive is expected to report
  // NET_NOT_CONNECTED specifically.
  EXPECT_EQ(net_tcp_receive(server, &packet, 2000), NET_NOT_CONNECTED);
  net_tcp_disconnect(server);
  ASSERT_EQ(net_tcp_delete(server), NET_SUCCESS);

  // The next socket listens on the same port and accepts the next client.
  ASSERT_EQ(net_tcp_create(&server, WIFI_STA_INTERFACE), NET_SUCCESS);
  ASSERT_EQ(net_tcp_listen(server, port), NET_SUCCESS);
  Peer second{connect_to(host_address_, port)};
  ASSERT_GE(second.fd, 0);
  ASSERT_EQ(net_tcp_accept(server, 2000), NET_SUCCESS);
  ASSERT_EQ(wiced_tcp_send_buffer(server, "next", 4), NET_SUCCESS);
  EXPECT_EQ(read_exactly(second.fd, 4), "next");
  EXPECT_EQ(net_tcp_delete(server), NET_SUCCESS);
}

// A close from the command line while the owner waits for a client.
TEST_F(NetStack, CloseFromAnotherThreadEndsABlockedAccept) {
  for (bool by_disconnect : {true, false}) {
    SCOPED_TRACE(by_disconnect ? "disconnect" : "delete");
    NetTcpSocket* server = nullptr;
    ASSERT_EQ(net_tcp_create(&server, WIFI_STA_INTERFACE), NET_SUCCESS);
    uint16_t port = free_port();
    ASSERT_EQ(net_tcp_listen(server, port), NET_SUCCESS);
    auto start = Clock::now();
    std::thread closer([&] {
      usleep(200 * 1000);
      start = Clock::now();
      if (by_disconnect) {
        net_tcp_disconnect(server);  // no connection to end: its result does not matter
      } else {
        EXPECT_EQ(net_tcp_delete(server), NET_SUCCESS);
      }
    });
    int32_t result = net_tcp_accept(server, NET_WAIT_FOREVER);
    uint32_t returned_after = elapsed_ms(start);
    closer.join();
    EXPECT_NE(result, NET_SUCCESS);
    EXPECT_NE(result, NET_TIMEOUT);  // a time-out would make the server accept again
    EXPECT_LT(returned_after, 500u);
    // A still-listening socket would give NET_TIMEOUT on a zero wait. Any other answer shows the
    // close ended listening for good.
    EXPECT_NE(net_tcp_accept(server, 0), NET_TIMEOUT);
    // The port is no longer served.
    EXPECT_LT(connect_to(host_address_, port), 0);
    // Even where the closer already deleted, the owner's delete is expected to succeed.
    EXPECT_EQ(net_tcp_delete(server), NET_SUCCESS);
  }
}

TEST_F(NetStack, DisconnectFromAnotherThreadEndsAConnectInProgress) {
  // This is the same dropped-SYN setup as the connect time-out test, but with a 10 s limit, so
  // only the closer's disconnect can end the connect within 500 ms.
  Peer server{listener(0)};
  uint16_t port = local_port(server.fd);
  std::vector<int> fillers = fill_accept_queue(port);
  NetTcpSocket* socket = nullptr;
  ASSERT_EQ(net_tcp_create(&socket, WIFI_STA_INTERFACE), NET_SUCCESS);
  auto start = Clock::now();
  std::thread closer([&] {
    usleep(200 * 1000);
    start = Clock::now();
    net_tcp_disconnect(socket);
  });
  int32_t result = net_tcp_connect(socket, LOOPBACK_ADDRESS, port, 10000);
  uint32_t returned_after = elapsed_ms(start);
  closer.join();
  EXPECT_NE(result, NET_SUCCESS);
  EXPECT_LT(returned_after, 500u);
  EXPECT_EQ(net_tcp_delete(socket), NET_SUCCESS);
  for (int fd : fillers) close(fd);
}

// ---- send time-outs -----------------------------------------------------------------------

TEST_F(NetStack, SendTimeoutsBoundASendToAPeerThatDoesNotRead) {
  // The two limits are passed to net_tcp_set_send_timeouts. In each case the failing call must
  // return after 290 to 2000 ms. With 300 and 5000, this means the 300 ms limit is the one that
  // ends it.
  struct Case {
    uint32_t send_ms;
    uint32_t packet_ms;
  };
  const Case cases[] = {{300, 0}, {0, 300}, {300, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "send " << c.send_ms << " packet " << c.packet_ms);
    net_tcp_set_send_timeouts(c.send_ms, c.packet_ms);
    NetTcpSocket* socket = nullptr;
    Peer peer;
    connect_client(&socket, &peer);
    // The peer never reads, so the kernel's buffers fill and a send eventually blocks until a
    // limit ends it. The 100000-block cap stops the loop if sends never block.
    std::vector<uint8_t> block(1461, 'x');
    int32_t result = NET_SUCCESS;
    uint32_t last_call_ms = 0;
    size_t blocks = 0;
    for (; blocks < 100000 && result == NET_SUCCESS; ++blocks) {
      auto start = Clock::now();
      result = wiced_tcp_send_buffer(socket, block.data(), static_cast<uint16_t>(block.size()));
      last_call_ms = elapsed_ms(start);
    }
    EXPECT_EQ(result, NET_TIMEOUT);
    EXPECT_GE(last_call_ms, 290u);
    EXPECT_LT(last_call_ms, 2000u);
    // blocks also counts the failing call. 8 MiB / 1461 bytes allows at most 5741 blocks (5741 ×
    // 1461 = 8387601 bytes).
    EXPECT_LT(blocks * block.size(), 8u * 1024 * 1024);  // the host does not buffer without bound
    net_tcp_delete(socket);
  }
}

// A send without a limit to a peer that does not read ends when the
// connection is closed (by a disconnect, or by the owner's delete).
TEST_F(NetStack, CloseEndsASendWithoutLimit) {
  for (bool by_disconnect : {true, false}) {
    SCOPED_TRACE(by_disconnect ? "disconnect" : "delete");
    // 0, 0 removes both limits, so only a close can end the blocked send.
    net_tcp_set_send_timeouts(0, 0);
    NetTcpSocket* socket = nullptr;
    Peer peer;
    connect_client(&socket, &peer);
    std::vector<uint8_t> block(1400, 'y');
    // The sender loops until a send fails. With no limit set, the failure must come from the
    // close, not from a time-out.
    std::thread sender([&] {
      int32_t result = NET_SUCCESS;
      while (result == NET_SUCCESS) result = wiced_tcp_send_buffer(socket, block.data(), 1400);
      EXPECT_NE(result, NET_TIMEOUT);
    });
    // Gives the sender time to fill the buffers and block before the close.
    usleep(300 * 1000);
    auto start = Clock::now();
    if (by_disconnect) {
      EXPECT_EQ(net_tcp_disconnect(socket), NET_SUCCESS);
    }
    EXPECT_EQ(net_tcp_delete(socket), NET_SUCCESS);  // waits until the sender has let go
    sender.join();
    EXPECT_LT(elapsed_ms(start), 1000u);
  }
}

// ---- UDP ---------------------------------------------------------------------------------------

TEST_F(NetStack, UdpReceivesWithSenderAndSendsToAPeer) {
  NetUdpSocket* socket = nullptr;
  uint16_t bound = 0;
  // Port 0 lets the stack choose; bound reports the choice.
  ASSERT_EQ(net_udp_create(&socket, 0, WIFI_STA_INTERFACE, &bound), NET_SUCCESS);
  ASSERT_NE(bound, 0);
  // ::socket is needed because the local variable socket hides the POSIX function.
  Peer peer{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  sockaddr_in here = address_of(LOOPBACK, 0);
  ASSERT_EQ(bind(peer.fd, reinterpret_cast<sockaddr*>(&here), sizeof here), 0);
  // A datagram to host_address_ at the bound port is delivered to the module's socket.
  sockaddr_in module = address_of(host_address_, bound);
  ASSERT_EQ(sendto(peer.fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&module), sizeof module), 4);

  NetPacket* packet = nullptr;
  ASSERT_EQ(net_udp_receive(socket, &packet, 2000), NET_SUCCESS);
  EXPECT_EQ(packet_text(packet), "ping");
  NetIpAddress sender{};
  uint16_t sender_port = 0;
  // The sender is reported as LOOPBACK and the peer's own port, so the reply can go straight back
  // to it.
  ASSERT_EQ(net_udp_packet_sender(packet, &sender, &sender_port), NET_SUCCESS);
  EXPECT_EQ(sender.version, 4u);
  EXPECT_EQ(sender.ipv4, LOOPBACK);
  EXPECT_EQ(sender_port, local_port(peer.fd));
  net_packet_delete(packet);

  ASSERT_EQ(net_udp_send(socket, sender, sender_port, "pong", 4), NET_SUCCESS);
  // The zeroed buffer gives the unterminated "pong" a terminator for EXPECT_STREQ.
  char reply[16] = {};
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ASSERT_TRUE(readable_within(peer.fd, 2000));
  EXPECT_EQ(recvfrom(peer.fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &length), 4);
  EXPECT_STREQ(reply, "pong");
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), host_address_);
  EXPECT_EQ(ntohs(from.sin_port), bound);
  // With nothing queued, a UDP receive ends with NET_TIMEOUT, where TCP reports NET_PENDING.
  EXPECT_EQ(net_udp_receive(socket, &packet, 100), NET_TIMEOUT);
  EXPECT_EQ(net_udp_delete(socket), NET_SUCCESS);
}

TEST_F(NetStack, UdpDatagramsLargerThanOneFragmentArriveWhole) {
  NetUdpSocket* socket = nullptr;
  uint16_t bound = 0;
  ASSERT_EQ(net_udp_create(&socket, 0, WIFI_STA_INTERFACE, &bound), NET_SUCCESS);
  // The peer is left unbound, so the kernel picks its source port at sendto.
  Peer peer{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  sockaddr_in module = address_of(host_address_, bound);
  // The sizes are an empty datagram, exactly one 1472-byte fragment, one byte over, three
  // fragments (2 × 1472 = 2944 < 4000), and 65507, the largest IPv4 UDP payload (65535 - 20 - 8),
  // which spans 45 fragments.
  for (size_t size : {size_t{0}, size_t{1472}, size_t{1473}, size_t{4000}, size_t{65507}}) {
    SCOPED_TRACE(size);
    std::string sent(size, '\0');
    // The content depends on both the index and the size, so a fragment placed at the wrong
    // offset, or left over from an earlier datagram, shows up.
    for (size_t i = 0; i < size; ++i) sent[i] = static_cast<char>(i * 7 + size);
    ASSERT_EQ(sendto(peer.fd, sent.data(), size, 0, reinterpret_cast<sockaddr*>(&module), sizeof module),
              static_cast<ssize_t>(size));
    NetPacket* packet = nullptr;
    ASSERT_EQ(net_udp_receive(socket, &packet, 2000), NET_SUCCESS);
    std::string received;
    uint16_t offset = 0;
    uint16_t total = 0;
    // Fragments are walked by offset until total. For size 0 the body runs once and the loop ends
    // at once. The zero-fragment break keeps a short fragment list from looping forever.
    do {
      uint8_t* data = nullptr;
      uint16_t fragment = 0;
      ASSERT_EQ(net_packet_data(packet, offset, &data, &fragment, &total), NET_SUCCESS);
      EXPECT_EQ(total, size);
      EXPECT_LE(fragment, 1472);
      if (offset == 0) {
        EXPECT_EQ(fragment, std::min<size_t>(size, 1472));
      }
      received.append(reinterpret_cast<char*>(data), fragment);
      // The offset fits in 16 bits, since the largest datagram here is 65507 bytes.
      offset = static_cast<uint16_t>(offset + fragment);
      if (fragment == 0) break;
    } while (offset < total);
    EXPECT_EQ(received, sent);
    net_packet_delete(packet);
  }
  net_udp_delete(socket);
}

TEST_F(NetStack, UdpShutdownFromAnotherThreadEndsABlockedReceive) {
  for (bool by_shutdown : {true, false}) {
    SCOPED_TRACE(by_shutdown ? "shutdown" : "delete");
    NetUdpSocket* socket = nullptr;
    ASSERT_EQ(net_udp_create(&socket, 0, WIFI_STA_INTERFACE, nullptr), NET_SUCCESS);
    auto start = Clock::now();
    std::thread closer([&] {
      usleep(200 * 1000);
      start = Clock::now();
      EXPECT_EQ(by_shutdown ? net_udp_shutdown(socket) : net_udp_delete(socket), NET_SUCCESS);
    });
    NetPacket* packet = nullptr;
    EXPECT_NE(net_udp_receive(socket, &packet, NET_WAIT_FOREVER), NET_SUCCESS);
    EXPECT_LT(elapsed_ms(start), 500u);
    closer.join();
    // Every later receive fails too; the owner still frees the socket, once.
    EXPECT_NE(net_udp_receive(socket, &packet, NET_WAIT_FOREVER), NET_SUCCESS);
    EXPECT_EQ(net_udp_delete(socket), NET_SUCCESS);
    EXPECT_NE(net_udp_delete(socket), NET_SUCCESS);
  }
}

// ---- TLS ---------------------------------------------------------------------------------------

std::string file_text(const std::string& path) {
  // Gives an empty string when the file cannot be opened, which make_certificate treats as
  // failure.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A self-signed certificate and its key, made by the openssl tool.
bool make_certificate(std::string* certificate, std::string* key) {
  // The path is per pid. -nodes leaves the key unencrypted so it loads without a passphrase. The
  // tool's errors are discarded; a non-zero exit makes the caller skip the test. Both files are
  // removed once read.
  std::string base = "/tmp/net-stack-tls-" + std::to_string(getpid());
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                        "-subj /CN=tarko-test -keyout " + base + ".key -out " + base + ".crt 2>/dev/null";
  if (std::system(command.c_str()) != 0) return false;
  *certificate = file_text(base + ".crt");
  *key = file_text(base + ".key");
  std::remove((base + ".crt").c_str());
  std::remove((base + ".key").c_str());
  return !certificate->empty() && !key->empty();
}

TEST_F(NetStack, TlsClientAndServerRoundTrip) {
  std::string certificate;
  std::string key;
  if (!make_certificate(&certificate, &key)) GTEST_SKIP() << "openssl tool not available";
  // A non-null marker shows that a failed init writes nullptr to the handle rather than leaving it
  // untouched.
  NetTlsContext* bad = reinterpret_cast<NetTlsContext*>(1);
  EXPECT_NE(net_tls_server_context_init(&bad, "not a certificate", key.c_str()), NET_SUCCESS);
  EXPECT_EQ(bad, nullptr);

  NetTlsContext* server_context = nullptr;
  ASSERT_EQ(net_tls_server_context_init(&server_context, certificate.c_str(), key.c_str()), NET_SUCCESS);
  uint16_t port = free_port();
  std::string server_got;
  // The server end runs in its own thread so its accept can wait while the client connects. An
  // ASSERT in the lambda ends only the thread.
  std::thread server_thread([&] {
    NetTcpSocket* server = nullptr;
    ASSERT_EQ(net_tcp_create(&server, WIFI_STA_INTERFACE), NET_SUCCESS);
    ASSERT_EQ(net_tcp_listen(server, port), NET_SUCCESS);
    ASSERT_EQ(wiced_tcp_enable_tls(server, server_context), NET_SUCCESS);
    ASSERT_EQ(net_tcp_accept(server, 10000), NET_SUCCESS);
    // 12 bytes is the length of "from client!".
    server_got = receive_exactly(server, 12);
    EXPECT_EQ(wiced_tcp_send_buffer(server, "from server", 11), NET_SUCCESS);
    NetPacket* packet = nullptr;
    // The client's close ends the session.
    EXPECT_NE(net_tcp_receive(server, &packet, 5000), NET_SUCCESS);
    net_tcp_disconnect(server);
    EXPECT_EQ(net_tcp_delete(server), NET_SUCCESS);
  });
  // The context may go before the socket that uses it.
  usleep(100 * 1000);
  // This deinit happens while the server thread's socket still holds the context. The 100 ms sleep
  // lets the thread enable TLS with it first.
  net_tls_context_deinit(server_context);

  NetTlsContext* client_context = nullptr;
  ASSERT_EQ(net_tls_client_context_init(&client_context), NET_SUCCESS);
  NetTcpSocket* client = nullptr;
  ASSERT_EQ(net_tcp_create(&client, WIFI_STA_INTERFACE), NET_SUCCESS);
  ASSERT_EQ(wiced_tcp_enable_tls(client, client_context), NET_SUCCESS);
  // The client connects to the interface's own address, so both ends of the session are stack
  // sockets.
  NetIpAddress module{4, module_address_};
  ASSERT_EQ(net_tcp_connect(client, module, port, 10000), NET_SUCCESS);
  EXPECT_EQ(wiced_tcp_send_buffer(client, "from client!", 12), NET_SUCCESS);
  EXPECT_EQ(receive_exactly(client, 11), "from server");
  // The disconnect ends the session that the server's last receive waits on. The join follows, so
  // the server thread is done before its result is read.
  EXPECT_EQ(net_tcp_disconnect(client), NET_SUCCESS);
  server_thread.join();
  EXPECT_EQ(server_got, "from client!");
  EXPECT_EQ(net_tcp_delete(client), NET_SUCCESS);
  EXPECT_EQ(net_tls_context_deinit(client_context), NET_SUCCESS);
}

TEST_F(NetStack, TlsServerDropsAPlainClientAndServesTheNext) {
  std::string certificate;
  std::string key;
  if (!make_certificate(&certificate, &key)) GTEST_SKIP() << "openssl tool not available";
  NetTlsContext* context = nullptr;
  ASSERT_EQ(net_tls_server_context_init(&context, certificate.c_str(), key.c_str()), NET_SUCCESS);
  NetTcpSocket* server = nullptr;
  ASSERT_EQ(net_tcp_create(&server, WIFI_STA_INTERFACE), NET_SUCCESS);
  uint16_t port = free_port();
  ASSERT_EQ(net_tcp_listen(server, port), NET_SUCCESS);
  ASSERT_EQ(wiced_tcp_enable_tls(server, context), NET_SUCCESS);
  std::thread clients([&] {
    // Plain HTTP text is sent where a TLS handshake is expected. MSG_NOSIGNAL keeps a reset
    // connection from raising SIGPIPE and ending the test process.
    Peer plain{connect_to(host_address_, port)};
    send(plain.fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
    readable_within(plain.fd, 5000);  // the server answers with an alert or closes
    close(plain.fd);
    plain.fd = -1;
    NetTlsContext* client_context = nullptr;
    ASSERT_EQ(net_tls_client_context_init(&client_context), NET_SUCCESS);
    NetTcpSocket* client = nullptr;
    ASSERT_EQ(net_tcp_create(&client, WIFI_STA_INTERFACE), NET_SUCCESS);
    ASSERT_EQ(wiced_tcp_enable_tls(client, client_context), NET_SUCCESS);
    EXPECT_EQ(net_tcp_connect(client, NetIpAddress{4, module_address_}, port, 10000), NET_SUCCESS);
    EXPECT_EQ(wiced_tcp_send_buffer(client, "ok", 2), NET_SUCCESS);
    // Gives "ok" time to reach the server before the client is deleted.
    usleep(200 * 1000);
    net_tcp_delete(client);
    net_tls_context_deinit(client_context);
  });
  // A single accept must succeed for the TLS client. The plain client's failed handshake must not
  // end this call; the server keeps waiting for the next client.
  ASSERT_EQ(net_tcp_accept(server, 15000), NET_SUCCESS);
  EXPECT_EQ(receive_exactly(server, 2), "ok");
  clients.join();
  net_tcp_delete(server);
  net_tls_context_deinit(context);
}

}  // namespace
