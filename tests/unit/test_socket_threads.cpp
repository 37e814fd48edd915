// SocketOpenProcess: TCP client and server, UDP client and server, TLS, the
// data-mode channel, closing from outside, and the deletion of ended
// threads by the queue task.
#include <cstring>

#include "net/data_mode.h"
#include "platform/security_section.h"
#include "unit/socket_fixture.h"

namespace {

// Thread bodies run either on the test thread through fake_rtos_run_thread or on a std::thread
// through run_async. The fake stack hands out the queued plans to sockets in the order they are
// created.
class SocketThreadTest : public SocketTest {
 protected:
  // Tests that need the error lines raise this to 3 themselves.
  void SetUp() override {
    SocketTest::SetUp();
    g_profile.msg_level = 2;  // CONNECT shows from level 2
  }

  // The data LED is driven low to light it.
  static bool data_led_lit() { return fake_board_gpio_level(BOARD_GPIO_DATA_LED) == 0; }

  // AT+SCON, then the thread's body on this thread with the plans queued.
  static void open_and_run(const std::string& args) {
    // The ASSERT returns only from this helper, not from the test. serve_queue then handles the
    // thread's end message, so the record is free for the next open.
    const int thread = open(args);
    ASSERT_GE(thread, 0) << args;
    fake_rtos_run_thread(uint32_t(thread));
    serve_queue();
  }
};

// Each packet is printed as {SCID,remote IP,remote port,length} before its bytes. The -1 result
// ends the receive loop, and the socket is deleted once and not used after that.
TEST_F(SocketThreadTest, TcpClientReceivesUntilThePeerCloses) {
  FakeTcpPlan plan;
  plan.rx = {fake_packet("hello"), fake_packet("world!"), fake_result(-1)};
  fake_net_plan_tcp(plan);
  open_and_run("O,TCN,192.168.0.2,5000,,0");
  EXPECT_EQ(output(), connect_line(0) + "{0,192.168.0.2,5000,5}hello\r\n" +
                          "{0,192.168.0.2,5000,6}world!\r\n" + disconnect_line(0));
  NetTcpSocket* socket = fake_net_tcp(0);
  EXPECT_EQ(socket->connect_address.ipv4, ip(192, 168, 0, 2));
  EXPECT_EQ(socket->connect_port, 5000);
  EXPECT_EQ(socket->connect_timeout_ms, 5000u);
  EXPECT_EQ(socket->interface, WIFI_STA_INTERFACE);
  EXPECT_EQ(socket->deletes, 1u);
  EXPECT_EQ(socket->uses_after_delete, 0u);
  EXPECT_EQ(fake_net_live_packets(), 0u);
  EXPECT_EQ(fake_net_tcp_count(), 1u);  // a client does not connect again
}

TEST_F(SocketThreadTest, TcpClientStoresThePortItWasBoundTo) {
  FakeTcpPlan plan;
  plan.bind_port = 49999;
  fake_net_plan_tcp(plan);
  const int thread = open("O,TCN,10.0.0.5,80,,0");
  std::thread body = run_async(thread, 0);
  // The thread is still in its receive loop here. The entry's L-Port of 0 has been replaced by the
  // port the fake stack bound, and the pushed -1 below lets the thread end.
  ASSERT_TRUE(wait_for([] { return QVNetwork_ChannelCopy(0).local_port == 49999; }));
  fake_uart_clear_output();
  run(QVCmd_SMGMT, "?");
  EXPECT_NE(output().find("0/TCN/10.0.0.5:80/49999/0\r\n"), std::string::npos);
  fake_net_push_tcp(fake_net_tcp(0), fake_result(-1));
  body.join();
}

// The error line shows the remote address and the L-Port given, 4000. No CONNECT line appears, but
// the DISCONNECT line still does.
TEST_F(SocketThreadTest, RefusedConnectReportsOnlyTheDisconnect) {
  FakeTcpPlan plan;
  plan.connect_result = -1;
  fake_net_plan_tcp(plan);
  g_profile.msg_level = 3;
  open_and_run("O,TCN,10.0.0.5,80,4000,0");
  EXPECT_EQ(output(), "SocketOpenProcess : connect error 10.0.0.5, 4000\r\n" + disconnect_line(0));
  EXPECT_EQ(fake_net_tcp(0)->deletes, 1u);
}

// A creation result of 7, not only a negative one, counts as a failure. The thread ends without a
// CONNECT or DISCONNECT line.
TEST_F(SocketThreadTest, FailedSocketCreationEndsTheThreadWithoutANotification) {
  FakeUdpPlan plan;
  plan.create_result = 7;
  fake_net_plan_udp(plan);
  g_profile.msg_level = 3;
  open_and_run("O,UCN,10.0.0.7,7000,5001,0");
  EXPECT_EQ(output(), "SocketProcess : socket creation failed (7)\r\n");
}

// After the client leaves, the server creates a new socket and listens on 5000 again. The second
// plan's failing listen ends the service with an error line and a second DISCONNECT.
TEST_F(SocketThreadTest, TcpServerShowsItsClientAndListensAgain) {
  FakeTcpPlan first;
  first.accept_results = {NET_TIMEOUT, NET_TIMEOUT, NET_SUCCESS};  // time-outs repeat the accept
  first.peer_ip = ip(192, 168, 0, 10);
  first.peer_port = 49152;
  first.rx = {fake_packet("hello"), fake_result(-1)};
  fake_net_plan_tcp(first);
  FakeTcpPlan second;
  second.listen_result = -1;  // ends the service
  fake_net_plan_tcp(second);
  g_profile.msg_level = 3;
  open_and_run("O,TSN,,,5000,0");
  EXPECT_EQ(output(), connect_line(0) + "{0,192.168.0.10,49152,5}hello\r\n" + disconnect_line(0) +
                          "SocketOpenProcess : listen error 0, 5000\r\n" + disconnect_line(0));
  ASSERT_EQ(fake_net_tcp_count(), 2u);
  EXPECT_EQ(fake_net_tcp(0)->listen_port, 5000);
  EXPECT_EQ(fake_net_tcp(1)->listen_port, 5000);
  EXPECT_EQ(fake_net_tcp(0)->deletes + fake_net_tcp(1)->deletes, 2u);
}

TEST_F(SocketThreadTest, FailedPeerQueryKeepsTheEntrysRemote) {
  FakeTcpPlan plan;
  plan.accept_results = {NET_SUCCESS};
  plan.peer_result = -1;
  plan.rx = {fake_packet("x"), fake_result(-1)};
  fake_net_plan_tcp(plan);
  FakeTcpPlan stop;
  stop.create_result = -1;
  fake_net_plan_tcp(stop);
  g_profile.msg_level = 3;
  open_and_run("O,TSN,,,5000,0");
  EXPECT_EQ(output(), "SocketProcess : nx_tcp_socket_peer_info_get error\r\n" + connect_line(0) +
                          "{0,0.0.0.0,0,1}x\r\n" + disconnect_line(0) +
                          "SocketProcess : socket creation failed (-1)\r\n");
}

// When the server is closed by AT+SMGMT while a client is connected, it creates no second socket.
TEST_F(SocketThreadTest, ServerClosedFromThisSideDoesNotListenAgain) {
  FakeTcpPlan plan;
  plan.accept_results = {NET_SUCCESS};
  plan.peer_ip = ip(10, 0, 0, 9);
  plan.peer_port = 40000;
  fake_net_plan_tcp(plan);
  const int thread = open("O,TSN,,,5000,0");
  std::thread body = run_async(thread, 0);
  ASSERT_TRUE(wait_for([] { return output().find("[CONNECT 0]") != std::string::npos; }));
  EXPECT_EQ(run(QVCmd_SMGMT, "0"), ST_OK);
  body.join();
  EXPECT_EQ(fake_net_tcp_count(), 1u);
  EXPECT_EQ(fake_net_tcp(0)->deletes, 1u);
  EXPECT_NE(output().find(disconnect_line(0)), std::string::npos);
}

// Closing the server while it waits in accept prints only the DISCONNECT line: no client ever
// connected.
TEST_F(SocketThreadTest, ServerWaitingForAClientIsClosedByCloseAll) {
  const int thread = open("O,TSN,,,5000,0");
  std::thread body = run_async(thread, 0);
  EXPECT_EQ(run(QVCmd_SMGMT, "ALL"), ST_OK);
  body.join();
  EXPECT_EQ(fake_net_tcp_count(), 1u);
  EXPECT_EQ(output(), disconnect_line(0));
}

TEST_F(SocketThreadTest, UdpClientShowsTheSenderAndKeepsItsPeer) {
  FakeUdpPlan plan;
  plan.bind_port = 50123;
  plan.rx = {fake_packet("ping", ip(10, 0, 0, 8), 9000)};
  fake_net_plan_udp(plan);
  const int thread = open("O,UCN,10.0.0.7,7000,,0");
  std::thread body = run_async(thread, 0);
  ASSERT_TRUE(wait_for([] { return output().find("ping") != std::string::npos; }));
  EXPECT_EQ(output(), connect_line(0) + "{0,10.0.0.8,9000,4}ping\r\n");
  const SocketChannel entry = QVNetwork_ChannelCopy(0);
  EXPECT_EQ(entry.remote.ipv4, ip(10, 0, 0, 7));
  EXPECT_EQ(entry.remote_port, 7000);
  EXPECT_EQ(entry.local_port, 50123);  // the port the stack chose
  EXPECT_EQ(run(QVCmd_SMGMT, "0"), ST_OK);
  body.join();
  EXPECT_EQ(fake_net_udp(0)->shutdowns, 1u);
  EXPECT_EQ(fake_net_udp(0)->deletes, 1u);
  EXPECT_NE(output().find(disconnect_line(0)), std::string::npos);
}

TEST_F(SocketThreadTest, UdpServerAnswersTheLastSender) {
  FakeUdpPlan plan;
  plan.rx = {fake_packet("a", ip(10, 0, 0, 1), 1111), fake_packet("bb", ip(10, 0, 0, 2), 2222)};
  fake_net_plan_udp(plan);
  const int thread = open("O,USN,,,6000,0");
  std::thread body = run_async(thread, 0);
  ASSERT_TRUE(wait_for([] { return output().find("bb") != std::string::npos; }));
  EXPECT_EQ(output(), connect_line(0) + "{0,10.0.0.1,1111,1}a\r\n{0,10.0.0.2,2222,2}bb\r\n");
  EXPECT_EQ(QVNetwork_NetTx(0, reinterpret_cast<const uint8_t*>("reply"), 5), ST_OK);
  ASSERT_EQ(fake_net_udp_sends().size(), 1u);
  EXPECT_EQ(fake_net_udp_sends()[0].address.ipv4, ip(10, 0, 0, 2));
  EXPECT_EQ(fake_net_udp_sends()[0].port, 2222);
  EXPECT_EQ(fake_net_udp_sends()[0].data, "reply");
  run(QVCmd_SMGMT, "0");
  body.join();
}

// A wifi_mode of 1 puts the socket on the access-point interface instead of the station.
TEST_F(SocketThreadTest, ApModeUsesTheAccessPointInterface) {
  g_profile.wifi_mode = 1;
  FakeUdpPlan plan;
  plan.rx = {fake_result(-1)};
  fake_net_plan_udp(plan);
  open_and_run("O,USN,,,6000,0");
  EXPECT_EQ(fake_net_udp(0)->interface, WIFI_AP_INTERFACE);
}

// The client gets a non-server TLS context, attached to its socket and released when it ends. The
// server context reads its key and certificate from the security section at their offsets. Filling
// the section with 0xFF first shows each one ends at its terminator.
TEST_F(SocketThreadTest, TlsClientAndServerContexts) {
  FakeTcpPlan client;
  client.rx = {fake_result(-1)};
  fake_net_plan_tcp(client);
  open_and_run("O,TCS,10.0.0.5,443,,0");
  ASSERT_EQ(fake_net_tls().size(), 1u);
  EXPECT_FALSE(fake_net_tls()[0].server);
  EXPECT_TRUE(fake_net_tls()[0].released);
  EXPECT_NE(fake_net_tcp(0)->tls, nullptr);

  uint8_t* section = fake_dct_section(DCT_SECURITY_SECTION);
  std::memset(section, 0xFF, DCT_SECURITY_SECTION_SIZE);
  std::strcpy(reinterpret_cast<char*>(section + SECURITY_KEY_OFFSET), "KEY-PEM");
  std::strcpy(reinterpret_cast<char*>(section + SECURITY_CERT_OFFSET), "CERT-PEM");
  FakeTcpPlan server;
  server.accept_results = {NET_SUCCESS};
  server.rx = {fake_result(-1)};
  fake_net_plan_tcp(server);
  FakeTcpPlan stop;
  stop.listen_result = -1;
  fake_net_plan_tcp(stop);
  open_and_run("O,TSS,,,4433,0");
  const std::vector<FakeTlsRecord> tls = fake_net_tls();
  ASSERT_EQ(tls.size(), 2u);  // the second cycle ends before its TLS set-up
  EXPECT_TRUE(tls[1].server);
  EXPECT_EQ(tls[1].certificate, "CERT-PEM");
  EXPECT_EQ(tls[1].private_key, "KEY-PEM");
  EXPECT_TRUE(tls[1].released);
}

TEST_F(SocketThreadTest, TlsSetUpFailureNeverFallsBackToPlainText) {
  // The three results go to the TLS calls in order. A failing first or third call ends the thread
  // before any connect, and the context is still released.
  fake_net_tls_results(5, NET_SUCCESS, NET_SUCCESS);
  g_profile.msg_level = 3;
  open_and_run("O,TCS,10.0.0.5,443,,0");
  EXPECT_EQ(output(), "SocketProcess : wiced_tls_init_context failed (5)\r\n" + disconnect_line(0));
  EXPECT_EQ(fake_net_tcp(0)->connect_port, 0);  // no connect attempted

  fake_net_tls_results(NET_SUCCESS, NET_SUCCESS, 6);
  fake_uart_clear_output();
  open_and_run("O,TCS,10.0.0.5,443,,0");
  EXPECT_EQ(output(), "SocketProcess : wiced_tcp_enable_tls failed (6)\r\n" + disconnect_line(0));
  EXPECT_TRUE(fake_net_tls().back().released);
}

// In data mode the bytes come out raw, with no header or line end. The mode flags and the data LED
// are set while connected. When the peer closes, they are cleared.
TEST_F(SocketThreadTest, DataModeChannelEntersAndLeavesDataMode) {
  FakeTcpPlan plan;
  plan.rx = {fake_packet("raw{}")};
  fake_net_plan_tcp(plan);
  const int thread = open("O,TCN,10.0.0.5,80,,1");
  std::thread body = run_async(thread, 0);
  ASSERT_TRUE(wait_for([] { return output().find("raw{}") != std::string::npos; }));
  EXPECT_EQ(g_data_mode.load(), 1);
  EXPECT_EQ(g_dmode_channel.load(), 1);
  EXPECT_EQ(g_cur_scid.load(), 0);
  EXPECT_TRUE(data_led_lit());
  EXPECT_EQ(output(), connect_line(0) + "raw{}");  // no header in data mode
  fake_net_push_tcp(fake_net_tcp(0), fake_result(-1));
  body.join();
  EXPECT_EQ(g_data_mode.load(), 0);
  EXPECT_EQ(g_dmode_channel.load(), 0);
  EXPECT_FALSE(data_led_lit());
}

// If the host leaves data mode while a client is connected, the server's next cycle does not set
// g_data_mode again. g_dmode_channel stays 1 in both runs. The wait ends once the second socket
// exists and SCID 0 is back in use.
TEST_F(SocketThreadTest, DataModeServerResumesDataModeOnlyIfTheHostStayedInIt) {
  for (bool host_left : {false, true}) {
    FakeTcpPlan first;
    first.accept_results = {NET_SUCCESS};
    fake_net_plan_tcp(first);
    FakeTcpPlan second;  // waits for its next client
    fake_net_plan_tcp(second);
    const uint32_t base = fake_net_tcp_count();
    const int thread = open("O,TSN,,,5000,1");
    std::thread body = run_async(thread, 0);
    ASSERT_TRUE(wait_for([] { return output().find("[CONNECT 0]") != std::string::npos; }));
    EXPECT_EQ(g_data_mode.load(), 1);
    if (host_left) g_data_mode = 0;  // "+++" meanwhile
    fake_net_push_tcp(fake_net_tcp(base), fake_result(-1));
    ASSERT_TRUE(wait_for([base] { return fake_net_tcp_count() == base + 2 && QVNetwork_IsValidSCID(0); }));
    EXPECT_EQ(g_data_mode.load(), host_left ? 0 : 1) << host_left;
    EXPECT_EQ(g_dmode_channel.load(), 1);
    run(QVCmd_SMGMT, "0");
    body.join();
    // Deletes the ended thread, so the next run's open finds its record free.
    serve_queue();
    fake_uart_clear_output();
  }
}

// Once the thread's body returns, the SCID and the thread record are free before serve_queue runs.
// The second open then reuses the name "Socket-0".
TEST_F(SocketThreadTest, EndedThreadIsDeletedAndItsRecordReused) {
  FakeUdpPlan plan;
  plan.rx = {fake_result(-1)};
  fake_net_plan_udp(plan);
  const int first = open("O,UCN,10.0.0.7,7000,,0");
  fake_rtos_run_thread(uint32_t(first));
  // Ended but not yet deleted: the SCID is free again.
  EXPECT_TRUE(QVNetwork_ThreadSlotAvailable(0));
  EXPECT_EQ(QVNetwork_GetFreeSCID(), 0);
  serve_queue();
  EXPECT_TRUE(QVNetwork_ThreadSlotAvailable(0));
  fake_net_plan_udp(plan);
  const int second = open("O,UCN,10.0.0.7,7000,,0");
  EXPECT_EQ(fake_rtos_thread(uint32_t(second)).name, "Socket-0");
  fake_rtos_run_thread(uint32_t(second));
  serve_queue();
}

TEST_F(SocketThreadTest, LostThreadEndMessageDoesNotBlockTheRecord) {
  FakeUdpPlan plan;
  plan.rx = {fake_result(-1)};
  fake_net_plan_udp(plan);
  const int first = open("O,UCN,10.0.0.7,7000,,0");
  // A full queue drops the thread's end message.
  constexpr uint16_t IGNORED_CODE = 1;
  uint32_t posted = 0;
  while (QVNetwork_PostQueue(IGNORED_CODE, 0)) posted++;
  // The queue holds 20 messages, so the end message posted by the thread is dropped.
  EXPECT_EQ(posted, 20u);
  fake_rtos_run_thread(uint32_t(first));
  serve_queue();
  // The next open of SCID 0 waits for the deletion, then deletes it itself.
  fake_net_plan_udp(plan);
  const uint32_t start = rtos_time_ms();
  const int second = open("O,UCN,10.0.0.7,7000,,0");
  ASSERT_GE(second, 0);
  // With no end message handled, the second open waits at least 500 ms for the deletion before
  // starting its thread.
  EXPECT_GE(rtos_time_ms() - start, 500u);
  fake_rtos_run_thread(uint32_t(second));
  serve_queue();
}

}  // namespace
