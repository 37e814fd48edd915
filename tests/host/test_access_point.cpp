// Tests of the board's access point model: the frame channel's checks, ARP
// answers, the DHCP server's lease rules, the link scheduler (loss, latency,
// jitter, rate, queue) with a fixed seed, and the whole path with hand-made
// frames written into a frame channel as the module's stack would: DHCP,
// ARP, a TCP connection out through the uplink from the module's host
// address, and a host program reaching a listening module service.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "host_sockets.h"
#include "platform/host/ap/arp_answer.h"
#include "platform/host/ap/dhcp_server.h"
#include "platform/host/ap/frame.h"
#include "platform/host/ap/frame_network.h"
#include "platform/host/ap/link_schedule.h"
#include "platform/host/board/link_board.h"
#include "platform/host/kernel/host_clock.h"
#include "platform/host/net/host_claim.h"
#include "platform/host/radio/world.h"

namespace {

// Both MACs have the locally administered bit set in their first byte, so they cannot clash with a
// real card's address.
const uint8_t MODULE_MAC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t AP_MAC[6] = {0x02, 0x54, 0x41, 0x00, 0x00, 0x02};
const uint8_t BROADCAST[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The access point's own address: the target of the ARP requests, and the router the channel
// fixture's DHCP acknowledgement must name.
constexpr uint32_t GATEWAY = 0x7F0B0001u;  // 127.11.0.1

Frame ipv4_frame(uint16_t ethertype = ETHERTYPE_IPV4) {
  Frame f = frame_build_udp(AP_MAC, MODULE_MAC, 0x7F0B0105u, 4000, GATEWAY, 53, nullptr, 0);
  frame_put16(&f[12], ethertype);
  return f;
}

// A frame channel message is one interface byte, then the Ethernet frame.
std::vector<uint8_t> message_of(uint8_t interface, const Frame& f) {
  std::vector<uint8_t> m{interface};
  m.insert(m.end(), f.begin(), f.end());
  return m;
}

TEST(FrameChannel, ChecksLengthInterfaceAndEthertype) {
  struct Case {
    std::vector<uint8_t> message;
    FrameMessageCheck expected;
  };
  Frame arp = arp_build(ARP_REQUEST, BROADCAST, MODULE_MAC, 1, BROADCAST, 2);
  std::vector<uint8_t> too_long = message_of(0, ipv4_frame());
  // too_long is one byte past ETH_FRAME_MAX, and longest sits exactly at it; together they pin the
  // boundary from both sides.
  too_long.resize(1 + ETH_FRAME_MAX + 1);
  std::vector<uint8_t> longest = too_long;
  longest.resize(1 + ETH_FRAME_MAX);
  // A 14-byte message carries only 13 frame bytes, one short of an Ethernet header. Interfaces 0
  // and 1 pass and 2 is refused, and the length is checked before the interface and the type.
  const Case cases[] = {
      {{}, FrameMessageCheck::SHORT},
      {std::vector<uint8_t>(14, 0), FrameMessageCheck::SHORT},  // interface byte and 13 bytes
      {too_long, FrameMessageCheck::LONG},
      {longest, FrameMessageCheck::OK},
      {message_of(2, arp), FrameMessageCheck::INTERFACE},
      {message_of(0, ipv4_frame(0x86DD)), FrameMessageCheck::ETHERTYPE},
      {message_of(1, arp), FrameMessageCheck::OK},
      {message_of(0, ipv4_frame()), FrameMessageCheck::OK},
  };
  for (const Case& c : cases) {
    // The message size is streamed so that a failing case can be told apart from the others.
    EXPECT_EQ(frame_message_check(c.message.data(), c.message.size()), c.expected) << c.message.size();
  }
}

TEST(FrameChannel, MalformedFramesAreCountedNeverFollowed) {
  FrameNetwork network(1);
  Frame truncated_ip = ipv4_frame();
  // Offset 16 is the IP total length (a 14-byte Ethernet header plus 2). 1400 claims more than the
  // frame holds, which frame_message_check does not look at, so only the network's own parsing can
  // catch it.
  frame_put16(&truncated_ip[16], 1400);  // an IP total length beyond the frame
  std::vector<uint8_t> messages[] = {{0, 1, 2}, message_of(3, ipv4_frame()), message_of(0, ipv4_frame(0x86DD)),
                                     message_of(0, truncated_ip)};
  for (const auto& m : messages) network.take_message(m.data(), m.size());
  std::string netstat = network.netstat();
  // Each counter is searched with a space on both sides so that, for example, sta.sent=2 cannot
  // match sta.sent=20.
  EXPECT_NE(netstat.find("OK malformed=2 "), std::string::npos) << netstat;
  EXPECT_NE(netstat.find(" sta.sent=2 "), std::string::npos) << netstat;
  EXPECT_NE(netstat.find(" sta.ethertype=1 "), std::string::npos) << netstat;
  // The interface is down: the well-formed frame is dropped as such.
  EXPECT_NE(netstat.find(" sta.down=1 "), std::string::npos) << netstat;
}

TEST(ArpAnswer, AnswersForOthersNeverProbesOrAnnouncements) {
  const uint32_t module = 0x7F0B0105u;
  Frame reply;
  // The module asks for the gateway and gets a reply naming the AP's MAC as the gateway's.
  ASSERT_TRUE(arp_answer(arp_build(ARP_REQUEST, BROADCAST, MODULE_MAC, module, BROADCAST, GATEWAY), AP_MAC, &reply));
  ArpMessage m;
  ASSERT_TRUE(arp_parse(reply, &m));
  EXPECT_EQ(m.op, ARP_REPLY);
  EXPECT_EQ(m.sender, GATEWAY);
  EXPECT_EQ(0, memcmp(m.sender_mac, AP_MAC, 6));
  EXPECT_EQ(m.target, module);
  EXPECT_EQ(0, memcmp(m.target_mac, MODULE_MAC, 6));
  // The first six bytes are the Ethernet destination: the reply goes back to the asker alone, not
  // to the broadcast address.
  EXPECT_EQ(0, memcmp(&reply[0], MODULE_MAC, 6));
  // Another station's address is reached through the access point too.
  EXPECT_TRUE(arp_answer(arp_build(ARP_REQUEST, BROADCAST, MODULE_MAC, module, BROADCAST, 0x7F0B0909u), AP_MAC, &reply));
  // A probe (sender 0.0.0.0), an announcement, a reply and a short frame get nothing.
  EXPECT_FALSE(arp_answer(arp_build(ARP_REQUEST, BROADCAST, MODULE_MAC, 0, BROADCAST, module), AP_MAC, &reply));
  // An announcement has the same address as sender and target.
  EXPECT_FALSE(arp_answer(arp_build(ARP_REQUEST, BROADCAST, MODULE_MAC, module, BROADCAST, module), AP_MAC, &reply));
  EXPECT_FALSE(arp_answer(arp_build(ARP_REPLY, AP_MAC, MODULE_MAC, module, AP_MAC, GATEWAY), AP_MAC, &reply));
  Frame short_arp = arp_build(ARP_REQUEST, BROADCAST, MODULE_MAC, module, BROADCAST, GATEWAY);
  // 30 bytes is less than the 14-byte header plus the 28-byte ARP body.
  short_arp.resize(30);
  EXPECT_FALSE(arp_answer(short_arp, AP_MAC, &reply));
}

// ---- DHCP ----------------------------------------------------------------------------

std::vector<uint8_t> dhcp_message(uint8_t type, const uint8_t mac[6], uint32_t xid, uint32_t requested = 0,
                                  uint32_t server = 0) {
  // The BOOTP fixed part is 236 bytes, plus the 4-byte magic cookie at 236. Byte 0 = 1 is a
  // request, bytes 1 and 2 are the Ethernet hardware type and the MAC length, the transaction id
  // is at 4, and the client MAC at 28.
  std::vector<uint8_t> m(240, 0);
  m[0] = 1;
  m[1] = 1;
  m[2] = 6;
  frame_put32(&m[4], xid);
  memcpy(&m[28], mac, 6);
  frame_put32(&m[236], 0x63825363);
  // Option 53 is the message type, 50 the requested address, 54 the server identifier, and 255
  // ends the options.
  m.insert(m.end(), {53, 1, type});
  if (requested != 0) {
    m.insert(m.end(), {50, 4, 0, 0, 0, 0});
    frame_put32(&m[m.size() - 4], requested);
  }
  if (server != 0) {
    m.insert(m.end(), {54, 4, 0, 0, 0, 0});
    frame_put32(&m[m.size() - 4], server);
  }
  m.push_back(255);
  return m;
}

struct DhcpReply {
  uint8_t type = 0;
  uint32_t yiaddr = 0;
  uint32_t xid = 0;
  uint32_t netmask = 0;
  uint32_t router = 0;
  std::vector<uint32_t> dns;
  uint32_t server = 0;
  uint32_t lease_s = 0;
};

// Byte 0 must be 2 (a reply); yiaddr, the offered address, is at 16. The option walk skips pad
// bytes (0) and stops at the end option 255 or when fewer than two bytes remain. It keeps 1
// netmask, 3 router, 54 server, 51 lease seconds, and from 6 one DNS address per four bytes.
DhcpReply read_reply(const std::vector<uint8_t>& r) {
  DhcpReply out;
  EXPECT_GE(r.size(), 240u);
  EXPECT_EQ(r[0], 2);
  out.xid = frame_get32(&r[4]);
  out.yiaddr = frame_get32(&r[16]);
  for (size_t at = 240; at + 1 < r.size() && r[at] != 255;) {
    if (r[at] == 0) {
      ++at;
      continue;
    }
    uint8_t code = r[at];
    uint8_t size = r[at + 1];
    const uint8_t* v = &r[at + 2];
    if (code == 53) out.type = v[0];
    if (code == 1) out.netmask = frame_get32(v);
    if (code == 3) out.router = frame_get32(v);
    if (code == 54) out.server = frame_get32(v);
    if (code == 51) out.lease_s = frame_get32(v);
    if (code == 6) {
      for (uint8_t i = 0; i + 4 <= size; i += 4) out.dns.push_back(frame_get32(v + i));
    }
    at += 2 + size;
  }
  return out;
}

// refused holds addresses that another holder has taken; dropped records each address the server
// reports as given up.
struct DhcpFixture : ::testing::Test {
  DhcpServer server;
  std::vector<uint32_t> refused;
  std::vector<uint32_t> dropped;

  void SetUp() override {
    DhcpPool pool;
    pool.network.dhcp_first = 0xC0A80764u;  // 192.168.7.100
    pool.network.dhcp_last = 0xC0A807C7u;   // 192.168.7.199
    pool.network.netmask = 0xFFFFFF00u;
    pool.network.gateway = 0xC0A80701u;
    pool.network.dns[0] = 0xC0A80701u;
    pool.network.dns[1] = 0x09090909u;
    pool.network.dns_count = 2;
    // The server identifier is the gateway; lease() sends it back in its REQUEST, as a client does
    // to pick this server.
    pool.server = pool.network.gateway;
    server.configure(pool);
  }
  // The first callback tells the server whether an address may be handed out: every address except
  // those in refused. The second logs each dropped address. reply is written only when the server
  // answered.
  bool ask(const std::vector<uint8_t>& message, DhcpReply* reply) {
    std::vector<uint8_t> bytes;
    uint8_t type = 0;
    bool answered = server.answer(
        message.data(), message.size(),
        [this](uint32_t a) { return std::find(refused.begin(), refused.end(), a) == refused.end(); },
        [this](uint32_t a) { dropped.push_back(a); }, &bytes, &type);
    if (answered) *reply = read_reply(bytes);
    return answered;
  }
  // A full DISCOVER, then a REQUEST for the offered address with transaction ids 1 and 2. It
  // returns the acknowledged address, or 0 when a step gets no answer or the reply is not an ACK.
  uint32_t lease(const uint8_t mac[6]) {
    DhcpReply offer, ack;
    if (!ask(dhcp_message(DHCP_DISCOVER, mac, 1), &offer)) return 0;
    if (!ask(dhcp_message(DHCP_REQUEST, mac, 2, offer.yiaddr, server.pool().server), &ack)) return 0;
    return ack.type == DHCP_ACK ? ack.yiaddr : 0;
  }
};

TEST_F(DhcpFixture, OfferAndAckCarryTheNetworksSettings) {
  DhcpReply offer;
  ASSERT_TRUE(ask(dhcp_message(DHCP_DISCOVER, MODULE_MAC, 0xABCD), &offer));
  EXPECT_EQ(offer.type, DHCP_OFFER);
  // The reply echoes the client's transaction id, which is how a client matches a reply to its
  // request.
  EXPECT_EQ(offer.xid, 0xABCDu);
  EXPECT_GE(offer.yiaddr, 0xC0A80764u);
  EXPECT_LE(offer.yiaddr, 0xC0A807C7u);
  EXPECT_EQ(offer.server, 0xC0A80701u);
  DhcpReply ack;
  ASSERT_TRUE(ask(dhcp_message(DHCP_REQUEST, MODULE_MAC, 0xABCE, offer.yiaddr, offer.server), &ack));
  EXPECT_EQ(ack.type, DHCP_ACK);
  EXPECT_EQ(ack.yiaddr, offer.yiaddr);
  EXPECT_EQ(ack.netmask, 0xFFFFFF00u);
  EXPECT_EQ(ack.router, 0xC0A80701u);
  EXPECT_EQ(ack.dns, (std::vector<uint32_t>{0xC0A80701u, 0x09090909u}));
  EXPECT_EQ(ack.lease_s, DHCP_LEASE_SECONDS);
  // After the ACK the server has the lease on record for that MAC.
  EXPECT_EQ(server.lease_of(MODULE_MAC), offer.yiaddr);
}

TEST_F(DhcpFixture, LeaseFollowsTheMacAndPassesOverHeldAddresses) {
  uint32_t first = lease(MODULE_MAC);
  ASSERT_NE(first, 0u);
  // The same MAC gets the same lease from a fresh server (a new join).
  SetUp();
  EXPECT_EQ(lease(MODULE_MAC), first);
  // Another module holds that address: the next candidate of the rule.
  SetUp();
  refused.push_back(first);
  uint32_t second = lease(MODULE_MAC);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  // Two clients of one server never share an address.
  SetUp();
  refused.clear();
  uint8_t other[6] = {0x02, 0, 0, 0, 0, 9};
  uint32_t a = lease(MODULE_MAC);
  uint32_t b = lease(other);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
}

TEST_F(DhcpFixture, RequestsItDidNotOfferAreRefused) {
  DhcpReply reply;
  uint32_t leased = lease(MODULE_MAC);
  ASSERT_NE(leased, 0u);
  // leased + 1 was never offered to this MAC, so the server answers with a NAK rather than staying
  // silent.
  ASSERT_TRUE(ask(dhcp_message(DHCP_REQUEST, MODULE_MAC, 3, leased + 1), &reply));
  EXPECT_EQ(reply.type, DHCP_NAK);
  // A request for another server's offer is not answered.
  EXPECT_FALSE(ask(dhcp_message(DHCP_REQUEST, MODULE_MAC, 4, leased, 0x0A000001u), &reply));
  // A full range: no offer at all.
  for (uint32_t a = 0xC0A80764u; a <= 0xC0A807C7u; ++a) refused.push_back(a);
  uint8_t other[6] = {0x02, 0, 0, 0, 0, 7};
  EXPECT_FALSE(ask(dhcp_message(DHCP_DISCOVER, other, 5), &reply));
  // Malformed: not a request, no magic cookie, a zero MAC.
  std::vector<uint8_t> bad = dhcp_message(DHCP_DISCOVER, MODULE_MAC, 6);
  // Op 2 marks the message as a reply, which a server does not take as a request.
  bad[0] = 2;
  EXPECT_FALSE(ask(bad, &reply));
  bad = dhcp_message(DHCP_DISCOVER, MODULE_MAC, 6);
  // A zeroed first byte breaks the magic cookie.
  bad[236] = 0;
  EXPECT_FALSE(ask(bad, &reply));
  const uint8_t zero[6] = {};
  EXPECT_FALSE(ask(dhcp_message(DHCP_DISCOVER, zero, 6), &reply));
}

// A RELEASE gets no answer, yet it clears the lease and reports the address once through the drop
// callback.
TEST_F(DhcpFixture, ReleaseGivesTheAddressBack) {
  uint32_t leased = lease(MODULE_MAC);
  ASSERT_NE(leased, 0u);
  DhcpReply reply;
  EXPECT_FALSE(ask(dhcp_message(DHCP_RELEASE, MODULE_MAC, 7), &reply));
  EXPECT_EQ(server.lease_of(MODULE_MAC), 0u);
  EXPECT_EQ(dropped, std::vector<uint32_t>{leased});
}

// ---- the link --------------------------------------------------------------------------

Frame sized_frame(size_t bytes, uint8_t tag) {
  // The tag in byte 0 tells the frames apart when the test checks their order.
  Frame f(bytes, 0);
  f[0] = tag;
  return f;
}

// loss_hundredths counts hundredths of a percent, so 1000 is 10 %: about 1000 of 10000 frames,
// with 850 to 1150 allowed. A second link with the same seed must lose exactly as many.
TEST(LinkSchedule, LossDropsItsShareWithAFixedSeed) {
  LinkDirection link(42);
  LinkSettings settings;
  settings.loss_hundredths = 1000;  // 10 %
  int lost = 0;
  for (int i = 0; i < 10000; ++i) lost += link.offer(sized_frame(100, 0), settings, 0) == LinkOffer::LOST;
  EXPECT_GT(lost, 850);
  EXPECT_LT(lost, 1150);
  LinkDirection again(42);
  int lost_again = 0;
  for (int i = 0; i < 10000; ++i) lost_again += again.offer(sized_frame(100, 0), settings, 0) == LinkOffer::LOST;
  EXPECT_EQ(lost, lost_again);  // the seed decides
}

// Times are in microseconds: frames offered at 1000 to 1009 with 40 ms latency fall due from
// 41000, so nothing is due at 40999. With 20 ms of jitter every due time must lie 20 to 60 ms
// after the offer, and at least one frame must come out before an earlier one.
TEST(LinkSchedule, LatencyDelaysInOrderJitterSpreads) {
  LinkDirection link(7);
  LinkSettings settings;
  settings.latency_ms = 40;
  for (uint8_t i = 0; i < 10; ++i) ASSERT_EQ(link.offer(sized_frame(60, i), settings, 1000 + i), LinkOffer::QUEUED);
  Frame f;
  EXPECT_FALSE(link.take_due(1000 + 39999, &f));
  EXPECT_EQ(link.next_due_us(), 41000u);
  for (uint8_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(link.take_due(1000 + 40000 + 9, &f));
    EXPECT_EQ(f[0], i);
  }
  settings.jitter_ms = 20;
  bool reordered = false;
  uint64_t min_due = UINT64_MAX, max_due = 0;
  for (uint8_t i = 0; i < 100; ++i) link.offer(sized_frame(60, i), settings, 1000000);
  uint8_t last = 0;
  for (uint8_t i = 0; i < 100; ++i) {
    uint64_t due = link.next_due_us();
    min_due = std::min(min_due, due);
    max_due = std::max(max_due, due);
    ASSERT_TRUE(link.take_due(UINT64_MAX - 1, &f));
    reordered = reordered || f[0] < last;
    last = f[0];
  }
  EXPECT_TRUE(reordered);
  EXPECT_GE(min_due, 1000000u + 20000);
  EXPECT_LE(max_due, 1000000u + 60000);
}

TEST(LinkSchedule, RatePacesAndItsQueueIsBounded) {
  LinkDirection link(3);
  LinkSettings settings;
  // 1000 bytes is 8000 bits, which at 1000 kbit/s takes 8000 µs; frames queued together go out one
  // after another, so frame i is due at 8000 × (i + 1).
  settings.rate_kbps = 1000;  // 1000-byte frames take 8 ms each
  for (uint8_t i = 0; i < 5; ++i) ASSERT_EQ(link.offer(sized_frame(1000, i), settings, 0), LinkOffer::QUEUED);
  Frame f;
  for (uint8_t i = 0; i < 5; ++i) {
    EXPECT_EQ(link.next_due_us(), 8000u * (i + 1));
    ASSERT_TRUE(link.take_due(8000u * (i + 1), &f));
  }
  // A sender far faster than the rate: the queue holds LINK_QUEUE_BYTES, then drops.
  LinkDirection slow(3);
  settings.rate_kbps = 100;
  size_t queued = 0, full = 0;
  for (int i = 0; i < 100; ++i) {
    LinkOffer offer = slow.offer(sized_frame(1500, 0), settings, 0);
    queued += offer == LinkOffer::QUEUED;
    full += offer == LinkOffer::FULL;
  }
  // Integer division: only whole 1500-byte frames fit in the queue, and every later offer is
  // refused as FULL.
  EXPECT_EQ(queued, LINK_QUEUE_BYTES / 1500);
  EXPECT_EQ(full, 100 - queued);
}

TEST(Frames, MssOfSynsIsClampedAndChecksumsHold) {
  // A bare SYN from port 5000 to port 80 with sequence number 100, which has no options yet.
  Frame syn = frame_build_tcp(AP_MAC, MODULE_MAC, 0x7F0B0105u, 5000, GATEWAY, 80, 100, 0, TCP_SYN);
  // Add an MSS option of 1460: header of 24 bytes.
  Ipv4Packet p;
  ASSERT_TRUE(frame_ipv4(syn, &p));
  // The option is kind 2, length 4, value 0x05B4 = 1460. The data offset byte becomes 6 words,
  // which is 24 bytes, and the IP total length becomes 20 + 24; the checksums are then recomputed
  // for the longer frame.
  syn.insert(syn.begin() + static_cast<long>(p.l4 + 20), {2, 4, 0x05, 0xB4});
  syn[p.l4 + 12] = 6 << 4;
  frame_put16(&syn[p.ip + 2], static_cast<uint16_t>(20 + 24));
  frame_fix_checksums(syn);
  ASSERT_TRUE(frame_ipv4(syn, &p));
  EXPECT_TRUE(frame_clamp_mss(syn, p, 536));
  // The MSS value sits 22 bytes into the TCP header: the 20-byte fixed header, then the kind and
  // length bytes.
  EXPECT_EQ(frame_get16(&syn[p.l4 + 22]), 536);
  EXPECT_FALSE(frame_clamp_mss(syn, p, 1000));  // already below
  // Both checksums verify (a correct sum over the whole is 0).
  EXPECT_EQ(frame_checksum(&syn[p.ip], 20), 0);
  // The TCP pseudo-header sum: both addresses as 16-bit halves, the protocol and the TCP length of
  // 24 bytes.
  uint32_t pseudo = (p.src >> 16) + (p.src & 0xFFFF) + (p.dst >> 16) + (p.dst & 0xFFFF) + IP_PROTO_TCP + 24;
  EXPECT_EQ(frame_checksum(&syn[p.l4], 24, pseudo), 0);
}

// ---- the whole path, through a real frame channel -------------------------------------

// A host program's listening socket on 127.0.0.1 and a port of the host's choice.
int listen_on_loopback(uint16_t* port) {
  // Binding port 0 lets the kernel choose a port; getsockname then reads back which one it chose.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in any = address_of(LOOPBACK, 0);
  socklen_t length = sizeof any;
  if (bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&any), &length) != 0) {
    close(listener);
    return -1;
  }
  *port = ntohs(any.sin_port);
  return listener;
}

struct ChannelFixture : ::testing::Test {
  std::unique_ptr<WorldRegisters> world = std::make_unique<WorldRegisters>();
  FrameNetwork network{5};
  int module_fd = -1;
  uint8_t mac[6] = {0x02, 0x7A, 0, 0, 0, 0};

  void SetUp() override {
    std::string error;
    // A low port offset of 10000 sends a service on module port 80 to host port 10080.
    ASSERT_TRUE(world_load_text(world_default_text(), "built-in", *world, error)) << error;
    world->low_port_offset = 10000;
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one send or recv is one interface byte and one
    // frame. pair[0] is the firmware's end, given to the network; module_fd is the test's end,
    // which stands in for the module's stack.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    network.firmware_started(pair[0]);
    module_fd = pair[1];
    // A MAC of its own per test process, so parallel runs lease apart.
    uint32_t pid = static_cast<uint32_t>(getpid());
    // Four bytes of the pid fill mac[2..5], so runs in separate processes ask for leases with
    // separate MACs.
    memcpy(mac + 2, &pid, 4);
    world->module.pid = getpid();
    // The module is joining access point 1, so replies are expected to come from aps[1]'s BSSID.
    world->module.sta_ap = 1;  // OpenCafe, 127.11.0.0/16
    world->module.sta_state = STA_JOINING;
  }
  void TearDown() override {
    network.firmware_ended();
    if (module_fd >= 0) close(module_fd);
  }
  // One round: register the network's descriptors, wait no longer than the network's next deadline
  // or timeout_ms, dispatch, then let the network finish the round.
  void pump_once(int timeout_ms = 2) {
    PollSet poll_set;
    network.collect(poll_set, *world, getpid());
    int64_t wait = std::min<int64_t>(network.wait_us(), timeout_ms * 1000);
    poll_set.poll_and_dispatch(wait);
    network.after_poll();
  }
  void send_frame(const Frame& f, uint8_t interface = 0) {
    std::vector<uint8_t> m = message_of(interface, f);
    ASSERT_EQ(send(module_fd, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
  }
  // The next frame for the module that passes want, within ms.
  bool receive(Frame* out, const std::function<bool(const Frame&)>& want, int ms = 3000) {
    uint64_t until = host_monotonic_ms() + ms;
    while (host_monotonic_ms() < until) {
      pump_once();
      uint8_t m[2000];
      ssize_t got;
      while ((got = recv(module_fd, m, sizeof m, MSG_DONTWAIT)) > 0) {
        Frame f(m + 1, m + got);
        if (want(f)) {
          *out = f;
          return true;
        }
      }
    }
    return false;
  }
  uint32_t dhcp_lease() {
    auto discover = dhcp_message(DHCP_DISCOVER, mac, 11);
    send_frame(frame_build_udp(BROADCAST, mac, 0, 68, 0xFFFFFFFFu, 67, discover.data(), discover.size()));
    Frame f;
    auto dhcp_reply = [](const Frame& frame) {
      Ipv4Packet p;
      return frame_ipv4(frame, &p) && p.proto == IP_PROTO_UDP && p.dst_port == 68;
    };
    if (!receive(&f, dhcp_reply)) return 0;
    Ipv4Packet p;
    frame_ipv4(f, &p);
    // The DHCP message starts after the 8-byte UDP header.
    DhcpReply offer = read_reply(std::vector<uint8_t>(f.begin() + static_cast<long>(p.l4 + 8), f.end()));
    EXPECT_EQ(offer.type, DHCP_OFFER);
    EXPECT_EQ(0, memcmp(&f[0], mac, 6));
    EXPECT_EQ(0, memcmp(&f[6], world->aps[1].bssid, 6));
    auto request = dhcp_message(DHCP_REQUEST, mac, 12, offer.yiaddr, offer.server);
    send_frame(frame_build_udp(BROADCAST, mac, 0, 68, 0xFFFFFFFFu, 67, request.data(), request.size()));
    if (!receive(&f, dhcp_reply)) return 0;
    frame_ipv4(f, &p);
    DhcpReply ack = read_reply(std::vector<uint8_t>(f.begin() + static_cast<long>(p.l4 + 8), f.end()));
    EXPECT_EQ(ack.type, DHCP_ACK);
    EXPECT_EQ(ack.router, GATEWAY);
    return ack.yiaddr;
  }
};

TEST_F(ChannelFixture, DhcpArpAndATcpConnectionOutThroughTheUplink) {
  uint32_t address = dhcp_lease();
  ASSERT_NE(address, 0u);
  EXPECT_EQ(address >> 16, 0x7F0Bu);
  // The board claims the lease on the host: no other module may hold it.
  EXPECT_LT(host_claim_address(address), 0);

  send_frame(arp_build(ARP_REQUEST, BROADCAST, mac, address, BROADCAST, GATEWAY));
  Frame f;
  ASSERT_TRUE(receive(&f, [](const Frame& frame) { return frame_ethertype(frame) == ETHERTYPE_ARP; }));
  ArpMessage arp;
  ASSERT_TRUE(arp_parse(f, &arp));
  EXPECT_EQ(arp.sender, GATEWAY);
  EXPECT_EQ(0, memcmp(arp.sender_mac, world->aps[1].bssid, 6));

  // A host program listening on 127.0.0.1; the module connects to it.
  uint16_t port = 0;
  int listener = listen_on_loopback(&port);
  ASSERT_GE(listener, 0);
  send_frame(frame_build_tcp(world->aps[1].bssid, mac, address, 40001, LOOPBACK, port, 1000, 0, TCP_SYN));
  auto syn_ack = [&](const Frame& frame) {
    Ipv4Packet p;
    return frame_ipv4(frame, &p) && p.proto == IP_PROTO_TCP && p.src_port == port && p.dst_port == 40001 &&
           (p.tcp_flags & (TCP_SYN | TCP_ACK)) == (TCP_SYN | TCP_ACK);
  };
  ASSERT_TRUE(receive(&f, syn_ack));
  Ipv4Packet p;
  ASSERT_TRUE(frame_ipv4(f, &p));
  EXPECT_EQ(p.src, LOOPBACK);
  EXPECT_EQ(p.dst, address);
  // The SYN used sequence number 1000, so the SYN-ACK must acknowledge 1001.
  EXPECT_EQ(p.tcp_ack, 1001u);
  // The host program sees the connection come from the module's host address.
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  ASSERT_GE(accepted, 0);
  // On the host the accepted connection comes from the leased address itself, not from 127.0.0.1.
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), address);
  close(accepted);
  close(listener);
  std::string netstat = network.netstat();
  EXPECT_NE(netstat.find(" sta=up "), std::string::npos) << netstat;
  // Two DHCP frames (the DISCOVER and the REQUEST) and one ARP request went out on the station
  // interface.
  EXPECT_NE(netstat.find(" sta.dhcp=2 "), std::string::npos) << netstat;
  EXPECT_NE(netstat.find(" sta.arp=1 "), std::string::npos) << netstat;
}

TEST_F(ChannelFixture, AResetFaultResetsBothSidesOfAConnection) {
  uint32_t address = dhcp_lease();
  ASSERT_NE(address, 0u);
  uint16_t port = 0;
  int listener = listen_on_loopback(&port);
  ASSERT_GE(listener, 0);
  const uint8_t* bssid = world->aps[1].bssid;
  send_frame(frame_build_tcp(bssid, mac, address, 40002, LOOPBACK, port, 5000, 0, TCP_SYN));
  Frame f;
  auto from_peer = [&](uint8_t flags) {
    return [&, flags](const Frame& frame) {
      Ipv4Packet p;
      return frame_ipv4(frame, &p) && p.proto == IP_PROTO_TCP && p.src_port == port && p.dst_port == 40002 &&
             (p.tcp_flags & flags) == flags;
    };
  };
  ASSERT_TRUE(receive(&f, from_peer(TCP_SYN | TCP_ACK)));
  Ipv4Packet p;
  ASSERT_TRUE(frame_ipv4(f, &p));
  // The final ACK of the handshake: sequence 5001 after the SYN's 5000, acknowledging the peer's
  // sequence plus one.
  send_frame(frame_build_tcp(bssid, mac, address, 40002, LOOPBACK, port, 5001, p.tcp_seq + 1, TCP_ACK));
  int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  pump_once();
  std::string answer;
  std::vector<std::string_view> words{"all", "reset"};
  // The words "all reset" are handed to link_board_fault, which must accept them.
  ASSERT_TRUE(link_board_fault(*world, words, answer)) << answer;
  ASSERT_TRUE(receive(&f, from_peer(TCP_RST)));
  ASSERT_TRUE(frame_ipv4(f, &p));
  // Checks the parsed sequence number against the raw bytes 4 to 7 of the TCP header.
  EXPECT_EQ(p.tcp_seq, frame_get32(&f[p.l4 + 4]));
  // The host program sees a reset, not an orderly end.
  timeval wait{5, 0};
  // The five-second receive timeout keeps the recv below from blocking forever if no reset comes;
  // the 50 pumps give the network time to reset the host side.
  setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  for (int i = 0; i < 50; ++i) pump_once();
  char byte;
  errno = 0;
  EXPECT_LT(recv(accepted, &byte, 1, 0), 0);
  EXPECT_EQ(errno, ECONNRESET);
  close(accepted);
  close(listener);
}

TEST_F(ChannelFixture, AListeningServiceIsReachedAtTheHostAddress) {
  uint32_t address = dhcp_lease();
  ASSERT_NE(address, 0u);
  WorldService& service = world->module.services[0];
  // Service 0 listens on TCP port 80 of interface 0; the next pump must give it a host address and
  // port.
  service.interface = 0;
  service.module_port = 80;  // a low port: carried at port + the offset
  service.proto = SERVICE_TCP;
  pump_once();
  EXPECT_EQ(service.host_address, address);
  // 80 plus the offset of 10000.
  EXPECT_EQ(service.host_port, 10080);
  int client = connect_to(address, 10080);
  ASSERT_GE(client, 0);
  Frame f;
  auto syn = [](const Frame& frame) {
    Ipv4Packet p;
    return frame_ipv4(frame, &p) && p.proto == IP_PROTO_TCP && p.dst_port == 80 && (p.tcp_flags & TCP_SYN);
  };
  ASSERT_TRUE(receive(&f, syn));
  Ipv4Packet p;
  ASSERT_TRUE(frame_ipv4(f, &p));
  EXPECT_EQ(p.dst, address);
  EXPECT_EQ(p.src, LOOPBACK);  // a loopback peer is seen as slirp's host
  close(client);
  // The service closes: the host port is free again.
  service.proto = SERVICE_NONE;
  pump_once();
  EXPECT_LT(connect_to(address, 10080), 0);
}

TEST_F(ChannelFixture, TheLinkDownDropsFramesAndTheLeaseIsGivenBack) {
  uint32_t address = dhcp_lease();
  ASSERT_NE(address, 0u);
  // Taking the station down must, after a single pump, free the lease's claim on the host, so a
  // fresh claim succeeds and is released again at once.
  world->module.sta_state = STA_DOWN;
  pump_once();
  int fd = host_claim_address(address);
  EXPECT_GE(fd, 0);  // freed
  host_claim_release(fd);
  // An ARP request sent while the link is down is dropped and counted as sta.down, and no reply
  // comes.
  send_frame(arp_build(ARP_REQUEST, BROADCAST, mac, address, BROADCAST, GATEWAY));
  pump_once();
  pump_once();
  std::string netstat = network.netstat();
  EXPECT_NE(netstat.find(" sta=down "), std::string::npos) << netstat;
  EXPECT_NE(netstat.find(" sta.down=1 "), std::string::npos) << netstat;
}

}  // namespace
