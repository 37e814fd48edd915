// Tests of the configuration HTTP server and DNS responder of the virtual SDK
// (src/platform/host/net/http_*, dns_*): request splitting, the DNS answers, and
// the server over real loopback sockets, including clients that misbehave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_sockets.h"
#include "platform/host/board/board_registers.h"
#include "platform/host/board/firmware_host.h"
#include "platform/host/net/dns_message.h"
#include "platform/host/net/http_request.h"
#include "platform/host/net/http_server_host.h"
#include "platform/host/net/netif_host.h"
#include "platform/host/radio/world.h"
#include "platform/http.h"
#include "platform/rtos.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- request splitting ---------------------------------------------------------------

struct Split {
  bool answered;
  std::string path, query, headers, body;
};

// Copies the request into a buffer one byte longer than the length passed, because the parser
// writes a terminator past the text. The filler is non-zero, so a missing write would not pass by
// accident. The fields are copied into strings before the buffer goes out of scope, and the body
// is copied by body_length.
Split split(const std::string& request) {
  std::vector<char> buffer(request.begin(), request.end());
  buffer.push_back('\x7f');  // the byte of room the parser terminates with
  HttpRequest out{};
  Split result{};
  result.answered = http_parse_request(buffer.data(), static_cast<uint32_t>(request.size()), &out);
  if (!result.answered) return result;
  result.path = out.path;
  result.query = out.query;
  result.headers = out.headers;
  if (out.body != nullptr) result.body.assign(reinterpret_cast<const char*>(out.body), out.body_length);
  return result;
}

TEST(HttpRequest, SplitsPathQueryHeadersAndBody) {
  struct Case {
    std::string request;
    Split expected;
  };
  using namespace std::string_literals;
  // Each case gives answered, path, query, headers and body. In the %00 case the decoded zero ends
  // the address, so "?q" is never split off and the query is the rest of the request line. A
  // double space after GET leaves an empty path.
  const Case cases[] = {
      {"GET /a?b=c HTTP/1.0\r\nHost: x\r\n\r\n", {true, "/a", "b=c", "Host: x\r\n", ""}},
      // Without "?" the handler gets the rest of the request line and the headers.
      {"GET /a HTTP/1.0\r\nHost: x\r\nA: b\r\n\r\n", {true, "/a", "HTTP/1.0\r\nHost: x\r\nA: b\r\n", "Host: x\r\nA: b\r\n", ""}},
      {"POST /p?x HTTP/1.0\r\nA: b\r\n\r\nbody=1", {true, "/p", "x", "A: b\r\n", "body=1"}},
      // Decoding: hex of either case, "%%", "+" kept, bad escapes kept.
      {"GET /s2wlogin?UN:a%2Fb/PW:%41%6a%%+%zz%4^ HTTP/1.0\r\n\r\n", {true, "/s2wlogin", "UN:a/b/PW:Aj%+%zz%4^", "", ""}},
      // A decoded "?" splits too; the address ends at a line feed or the end.
      {"GET /x%3Fy HTTP/1.0\r\n\r\n", {true, "/x", "y", "", ""}},
      {"GET /abc", {true, "/abc", "", "", ""}},
      {"GET /abc\nHost: h\n\nB", {true, "/abc", "Host: h\n", "Host: h\n", "B"}},
      {"GET /a\0junk"s, {true, "/a", "junk", "", ""}},
      {"GET /a%00b?q HTTP/1.0\r\n\r\n", {true, "/a", "HTTP/1.0\r\n", "", ""}},
      {"GET  /a HTTP/1.0\r\n\r\n", {true, "", "/a HTTP/1.0\r\n", "", ""}},
      {"GET /p?q HTTP/1.0\r\nNo-End: yes\r\n", {true, "/p", "q", "No-End: yes\r\n", ""}},
      // Only "GET " and "POST " are answered.
      {"get / HTTP/1.0\r\n\r\n", {false}},
      {"PUT / HTTP/1.0\r\n\r\n", {false}},
      {"GET", {false}},
      {"POST", {false}},
      {"", {false}},
      {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s, {false}},
  };
  for (const Case& c : cases) {
    Split got = split(c.request);
    EXPECT_EQ(got.answered, c.expected.answered) << c.request;
    EXPECT_EQ(got.path, c.expected.path) << c.request;
    EXPECT_EQ(got.query, c.expected.query) << c.request;
    EXPECT_EQ(got.headers, c.expected.headers) << c.request;
    EXPECT_EQ(got.body, c.expected.body) << c.request;
  }
}

// Writes the decoded query back as the whole body, so a response shows exactly what the parser
// gave the handler. The third parameter receives the resource's argument and is ignored here.
int32_t echo_query(const char* query, HttpStream* stream, uint32_t) {
  return http_stream_write(stream, query, static_cast<uint32_t>(strlen(query)));
}

// sizeof PAGE - 1 leaves the string literal's terminating zero out of the served length.
const uint8_t PAGE[] = "<html>page</html>";
const uint8_t BINARY[] = {0x89, 'P', 'N', 'G', 0x00, 0x0D, 0x0A, 0x1A};

// Ends with an all-null entry. The /raw entry serves only the first 6 bytes of PAGE, "<html>", and
// the RAW kinds send their content without a status line or headers, as the framed responses show.
const HttpResource TABLE[] = {
    {"/", "text/html", HTTP_CONTENT_STATIC, {.data = PAGE}, sizeof PAGE - 1},
    {"/img.png", "image/gif", HTTP_CONTENT_STATIC, {.data = BINARY}, sizeof BINARY},
    {"/echo", "text/html", HTTP_CONTENT_DYNAMIC, {.handler = echo_query}, 0},
    {"/raw", "text/plain", HTTP_CONTENT_STATIC_RAW, {.data = PAGE}, 6},
    {"/rawecho", "text/plain", HTTP_CONTENT_DYNAMIC_RAW, {.handler = echo_query}, 0},
    {nullptr, nullptr, HTTP_CONTENT_STATIC, {.data = nullptr}, 0},
};

// Lookups compare the whole path: a different case, a trailing slash and a prefix all miss. A null
// table finds nothing.
TEST(HttpRequest, PathsMatchExactlyAndCaseSensitively) {
  EXPECT_EQ(http_find_resource(TABLE, "/echo"), &TABLE[2]);
  EXPECT_EQ(http_find_resource(TABLE, "/ECHO"), nullptr);
  EXPECT_EQ(http_find_resource(TABLE, "/echo/"), nullptr);
  EXPECT_EQ(http_find_resource(TABLE, "/ech"), nullptr);
  EXPECT_EQ(http_find_resource(TABLE, ""), nullptr);
  EXPECT_EQ(http_find_resource(nullptr, "/"), nullptr);
}

// ---- DNS answers -----------------------------------------------------------------------

std::vector<uint8_t> dns_query(const std::string& name, uint16_t type, uint16_t klass = 1, uint16_t id = 0x1234,
                               uint8_t flags = 0x01) {
  // The 12-byte header: id, a flags byte (default 0x01, recursion desired), a zero second flags
  // byte, a question count of 1, and zero answer, authority and additional counts.
  std::vector<uint8_t> q = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), flags, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  // Each dot-separated label is written with its length byte first: "a.bc" becomes 1 'a' 2 'b'
  // 'c', then the final zero. An empty name skips the loop and writes only the root's zero byte.
  while (start <= name.size() && !name.empty()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  q.push_back(0);
  // Type and class follow the name, high byte first. Class 1 is IN.
  q.push_back(static_cast<uint8_t>(type >> 8));
  q.push_back(static_cast<uint8_t>(type));
  q.push_back(static_cast<uint8_t>(klass >> 8));
  q.push_back(static_cast<uint8_t>(klass));
  return q;
}

struct DnsAnswer {
  uint32_t length;
  uint8_t rcode;
  uint16_t answers;
  std::vector<uint8_t> bytes;
};

// Builds the answer into a DNS_MESSAGE_MAX buffer and trims it to the returned length. rcode (the
// low four bits of byte 3) and the answer count (bytes 6 and 7) are read only when a whole header
// came back, so a length of 0 leaves both at zero.
DnsAnswer answer_to(const std::vector<uint8_t>& query) {
  DnsAnswer a{};
  a.bytes.assign(DNS_MESSAGE_MAX, 0);
  a.length = dns_build_answer(query.data(), static_cast<uint32_t>(query.size()), "tarko310.config", 0xC0A80C01u,
                              a.bytes.data(), DNS_MESSAGE_MAX);
  a.bytes.resize(a.length);
  if (a.length >= 12) {
    a.rcode = a.bytes[3] & 0x0F;
    a.answers = static_cast<uint16_t>(a.bytes[6] << 8 | a.bytes[7]);
  }
  return a;
}

TEST(DnsMessage, TheHostNameGetsTheModuleAddressInAnyLetterCase) {
  for (const char* name : {"tarko310.config", "TARKO310.Config"}) {
    std::vector<uint8_t> query = dns_query(name, 1);
    DnsAnswer a = answer_to(query);
    // The answer is the query followed by one 16-byte record.
    ASSERT_EQ(a.length, query.size() + 16) << name;
    EXPECT_EQ(a.bytes[0], 0x12);
    EXPECT_EQ(a.bytes[1], 0x34);
    EXPECT_EQ(a.bytes[2], 0x85);  // answer, authoritative, recursion desired kept
    EXPECT_EQ(a.rcode, 0);
    EXPECT_EQ(a.answers, 1);
    EXPECT_TRUE(std::equal(query.begin() + 12, query.end(), a.bytes.begin() + 12));  // question echoed
    // The record is a compression pointer to offset 12 (the question's name), type A, class IN, a
    // TTL of 60 seconds, a data length of 4, and then the address passed to dns_build_answer.
    const uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 192, 168, 12, 1};
    EXPECT_TRUE(std::equal(std::begin(record), std::end(record), a.bytes.end() - 16)) << name;
  }
}

TEST(DnsMessage, OtherNamesAndTypesAndBrokenQueries) {
  struct Case {
    const char* what;
    std::vector<uint8_t> query;
    uint32_t length;  // 0: no answer at all
    uint8_t rcode;
    uint16_t answers;
  };
  // Cut off inside the name: 20 bytes are the 12-byte header plus only 8 bytes of the question.
  std::vector<uint8_t> truncated = dns_query("tarko310.config", 1);
  truncated.resize(20);
  std::vector<uint8_t> pointer = dns_query("x", 1);
  // A first label byte of 0xC0 marks a compression pointer; a question using one gets a format
  // error (rcode 1) here.
  pointer[12] = 0xC0;
  std::vector<uint8_t> two_questions = dns_query("tarko310.config", 1);
  // Byte 5 is the low byte of the question count.
  two_questions[5] = 2;
  // Flags 0x81 set the response bit along with recursion desired. A message that is already a
  // response gets no reply at all.
  std::vector<uint8_t> response = dns_query("tarko310.config", 1, 1, 1, 0x81);
  // A label longer than 63 bytes does not fit the 6-bit label length.
  std::vector<uint8_t> long_label = dns_query(std::string(64, 'a'), 1);
  const size_t q = dns_query("tarko310.config", 1).size();
  // AAAA and class CH queries for the name get an empty answer with rcode 0. Other names get rcode
  // 3, NXDOMAIN, at the query's own length. Malformed queries get a bare 12-byte header with rcode
  // 1, and an inverse query (opcode 1) gets rcode 4, not implemented.
  const Case cases[] = {
      {"AAAA of the name", dns_query("tarko310.config", 28), static_cast<uint32_t>(q), 0, 0},
      {"class CH", dns_query("tarko310.config", 1, 3), static_cast<uint32_t>(q), 0, 0},
      {"other name", dns_query("example.com", 1), 0xFFFF, 3, 0},
      {"longer name", dns_query("tarko310.config.x", 1), 0xFFFF, 3, 0},
      {"shorter name", dns_query("tarko310.confi", 1), 0xFFFF, 3, 0},
      {"sub-domain", dns_query("www.tarko310.config", 1), 0xFFFF, 3, 0},
      {"first label only", dns_query("tarko310", 1), 0xFFFF, 3, 0},
      {"root", dns_query("", 1), 0xFFFF, 3, 0},
      {"truncated", truncated, 12, 1, 0},
      {"compressed question", pointer, 12, 1, 0},
      {"label over 63", long_label, 12, 1, 0},
      {"two questions", two_questions, 12, 1, 0},
      {"inverse query", dns_query("tarko310.config", 1, 1, 1, 0x08), 12, 4, 0},
      {"a response", response, 0, 0, 0},
      {"too short", std::vector<uint8_t>(11, 0), 0, 0, 0},
  };
  for (const Case& c : cases) {
    DnsAnswer a = answer_to(c.query);
    // 0xFFFF means "as long as the query", since that length varies with each name.
    if (c.length == 0xFFFF) {
      EXPECT_EQ(a.length, c.query.size()) << c.what;
    } else {
      EXPECT_EQ(a.length, c.length) << c.what;
    }
    if (a.length == 0) continue;
    EXPECT_EQ(a.rcode, c.rcode) << c.what;
    EXPECT_EQ(a.answers, c.answers) << c.what;
    // Every answer that is sent has the response bit set.
    EXPECT_NE(a.bytes[2] & 0x80, 0) << c.what;
  }
}

// ---- the server on sockets -------------------------------------------------------------

struct Client {
  int fd = -1;
  // fd stays negative when connect_to fails. Tests check it before use and also use it to see that
  // nobody is listening any more.
  Client(uint32_t address, uint16_t port) : fd(connect_to(address, port)) {}
  ~Client() {
    if (fd >= 0) close(fd);
  }
  // MSG_NOSIGNAL makes a send to a closed peer return an error rather than raise SIGPIPE, which
  // would end the whole test process.
  void send_text(const std::string& text) const { ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }
  // Everything until the server closes (or timeout_ms of silence).
  std::string read_all(int timeout_ms = 5000) const {
    std::string data;
    char buffer[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // "<time-out>" and "<reset>" are appended as markers, so a test can tell silence and a
      // receive error apart from an orderly close, which returns only the data.
      if (poll(&p, 1, timeout_ms) != 1) return data + "<time-out>";
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got < 0) return data + "<reset>";
      if (got == 0) return data;
      data.append(buffer, static_cast<size_t>(got));
    }
  }
};

// The board registers the port keeps its listed services in, once per process.
void ensure_registers() {
  static BoardRegisters* block = [] {
    int fd = -1;
    BoardRegisters* created = board_registers_create(&fd);
    // Installs the new block as the current one; ServiceOnInterface later changes a field of it
    // through board_registers().
    board_registers_set(created);
    return created;
  }();
  (void)block;
}

// Dynamic resources get these no-cache headers before the handler's output. Static ones get only
// the status and Content-Type lines, and the RAW kinds get neither.
const std::string DYNAMIC_HEADER =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate, max-age=0, post-check=0, pre-check=0\r\n"
    "Pragma: no-cache\r\n\r\n";
// The answer to every unknown path, whether requested with GET or POST.
const std::string REDIRECT = "HTTP/1.0 301\r\nLocation: /\r\n\r\n";

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_registers();
    server_ = HttpServer{};
    // Port 0 lets the kernel pick a free port, returned in port_. Tests that need another table
    // call TearDown, change table_ and call SetUp again on the same HttpServer.
    ASSERT_EQ(http_server_start_at(&server_, HostEndpoint{LOOPBACK, 0}, table_, WIFI_STA_INTERFACE, 80, &port_),
              HTTP_SUCCESS);
  }
  void TearDown() override {
    http_server_stop(&server_);
    EXPECT_EQ(http_server_wait(&server_), HTTP_SUCCESS);
    // After stop and wait, the server's state must be null again, which is what lets SetUp start
    // the same object once more.
    EXPECT_EQ(server_.state, nullptr);
  }

  // One request per connection: send it, then read until the server closes.
  std::string get(const std::string& request) const {
    Client c(LOOPBACK, port_);
    EXPECT_GE(c.fd, 0);
    c.send_text(request);
    return c.read_all();
  }

  const HttpResource* table_ = TABLE;
  HttpServer server_{};
  uint16_t port_ = 0;
};

TEST_F(HttpServerTest, ResponsesAreFramedByteForByte) {
  struct Case {
    std::string request, response;
  };
  // Responses are compared byte for byte, so one header line too many or too few fails. The POST
  // to /echo shows the handler gets the query, not the body.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: m\r\n\r\n", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>page</html>"},
      {"GET /img.png HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\n" + std::string(reinterpret_cast<const char*>(BINARY), sizeof BINARY)},
      {"GET /echo?UN:a%2Fb/PW:c^ HTTP/1.0\r\n\r\n", DYNAMIC_HEADER + "UN:a/b/PW:c^"},
      {"POST /echo?x=1 HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", DYNAMIC_HEADER + "x=1"},
      {"GET /echo HTTP/1.0\r\nCookie: s=1\r\n\r\n", DYNAMIC_HEADER + "HTTP/1.0\r\nCookie: s=1\r\n"},
      {"GET /raw HTTP/1.0\r\n\r\n", "<html>"},
      {"GET /rawecho?q HTTP/1.0\r\n\r\n", "q"},
      {"GET /s2web/index.html HTTP/1.0\r\n\r\n", REDIRECT},
      {"GET /ECHO?x HTTP/1.0\r\n\r\n", REDIRECT},
      {"POST /nothing HTTP/1.0\r\n\r\n", REDIRECT},
      // Not answered: closed without a byte.
      {"PUT / HTTP/1.0\r\n\r\n", ""},
      {"\x16\x03\x01 hello", ""},
      {"HEAD / HTTP/1.0\r\n\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.request), c.response) << c.request;
}

// The request a handler sees, through http_stream_request.
// The handler runs in the server's thread; the socket's close orders it
// before the test reads, which a race detector cannot see, hence the lock.
std::mutex s_seen_lock;
std::string s_seen;
// Joins path, query, headers, body and the resource argument with "|", so the test can see where
// each field ends. The body is copied by body_length.
int32_t record_request(const char*, HttpStream* stream, uint32_t argument) {
  const HttpRequest* r = http_stream_request(stream);
  std::lock_guard lock(s_seen_lock);
  s_seen = std::string(r->path) + "|" + r->query + "|" + r->headers + "|" +
           std::string(reinterpret_cast<const char*>(r->body), r->body_length) + "|" + std::to_string(argument);
  return 0;
}

TEST_F(HttpServerTest, HandlersSeeTheRequestTheyServe) {
  static const HttpResource table[] = {
      {"/r", "text/html", HTTP_CONTENT_DYNAMIC, {.handler = record_request}, 7},
      {nullptr, nullptr, HTTP_CONTENT_STATIC, {.data = nullptr}, 0},
  };
  TearDown();
  table_ = table;
  SetUp();
  // The handler writes nothing, so the response is the dynamic header alone. The body is read even
  // though the request has no Content-Length header.
  EXPECT_EQ(get("POST /r?a=%41 HTTP/1.0\r\nCookie: sid=xyz\r\nX: y\r\n\r\nfield=1"), DYNAMIC_HEADER);
  std::lock_guard lock(s_seen_lock);
  // %41 arrives decoded, and the trailing 7 is the argument from the table entry.
  EXPECT_EQ(s_seen, "/r|a=A|Cookie: sid=xyz\r\nX: y\r\n|field=1|7");
}

TEST_F(HttpServerTest, OnlyTheFirstReceiveBufferOfAnOversizedRequestIsRead) {
  // The query alone is four receive buffers long, so the request overflows the first read many
  // times over.
  std::string query(HTTP_RECEIVE_MAX * 4, 'q');
  std::string response = get("GET /echo?" + query + " HTTP/1.0\r\n\r\n");
  ASSERT_EQ(response.substr(0, DYNAMIC_HEADER.size()), DYNAMIC_HEADER);
  // The address ends where the buffer does; the rest of the request is drained, not answered.
  EXPECT_EQ(response.substr(DYNAMIC_HEADER.size()), std::string(HTTP_RECEIVE_MAX - strlen("GET /echo?"), 'q'));
  // The next connection is served normally, so the drained remainder did not carry over into it.
  EXPECT_EQ(get("GET / HTTP/1.0\r\n\r\n").substr(0, 15), "HTTP/1.0 200 OK");
}

TEST_F(HttpServerTest, SilentClientsDoNotHoldUpOthersAndAreClosedLater) {
  std::vector<std::unique_ptr<Client>> silent;
  // Half of HTTP_PENDING_MAX connections that never send, which leaves the server room for the
  // real client.
  for (uint32_t i = 0; i < HTTP_PENDING_MAX / 2; ++i) silent.push_back(std::make_unique<Client>(LOOPBACK, port_));
  Clock::time_point before = Clock::now();
  EXPECT_EQ(get("GET /raw HTTP/1.0\r\n\r\n"), "<html>");
  // The real client is answered well within the first-segment time, so it did not wait for the
  // silent ones to time out.
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(HTTP_FIRST_SEGMENT_MS / 2));
  // The silent ones get no answer and are closed after the first-segment time-out.
  EXPECT_EQ(silent[0]->read_all(static_cast<int>(HTTP_FIRST_SEGMENT_MS + 3000)), "");
}

// Clients that connect at once and send their request at once, in threads;
// after_sent runs once the first `ready` of them have sent.
std::vector<std::string> burst(uint16_t port, uint32_t count, uint32_t ready,
                               const std::function<void()>& after_sent) {
  // Each answers[i] is written only by thread i and read after every join, while sent is atomic
  // because all threads update it.
  std::vector<std::string> answers(count);
  std::atomic<uint32_t> sent{0};
  std::vector<std::thread> clients;
  for (uint32_t i = 0; i < count; ++i) {
    clients.emplace_back([&answers, &sent, i, port] {
      Client c(LOOPBACK, port);
      // A failed connect leaves that answer empty, and count_answered then counts it as
      // unanswered.
      if (c.fd < 0) return;
      c.send_text("GET /raw HTTP/1.0\r\n\r\n");
      ++sent;
      answers[i] = c.read_all(30000);
    });
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (sent < ready && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  after_sent();
  for (std::thread& t : clients) t.join();
  return answers;
}

uint32_t count_answered(const std::vector<std::string>& answers) {
  uint32_t answered = 0;
  // Only an exact "<html>" counts; an error marker or a partial reply does not.
  for (const std::string& a : answers) answered += a == "<html>" ? 1 : 0;
  return answered;
}

// A handler that keeps the server busy until released.
std::atomic<bool> s_hold{false};
std::atomic<bool> s_holding{false};
// Sets s_holding while inside, so the test knows the server thread is held here. It spins until
// s_hold is cleared and writes nothing, which gives the holding client an empty raw response.
int32_t hold_server(const char*, HttpStream*, uint32_t) {
  s_holding = true;
  while (s_hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  s_holding = false;
  return 0;
}

// The whole burst has connected and sent while the server was busy: its
// requests have all arrived by the time it accepts them, more than it has
// places for; every one is answered.
const HttpResource HOLD_TABLE[] = {
    {"/hold", "text/plain", HTTP_CONTENT_DYNAMIC_RAW, {.handler = hold_server}, 0},
    {"/raw", "text/plain", HTTP_CONTENT_STATIC_RAW, {.data = PAGE}, 6},
    {nullptr, nullptr, HTTP_CONTENT_STATIC, {.data = nullptr}, 0},
};

// A client whose request keeps the server busy until s_hold is cleared.
std::unique_ptr<Client> hold(uint16_t port) {
  // s_hold is set before the request is sent, so the handler cannot return before the test sees it
  // holding.
  s_hold = true;
  auto holder = std::make_unique<Client>(LOOPBACK, port);
  holder->send_text("GET /hold HTTP/1.0\r\n\r\n");
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (!s_holding && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(s_holding);
  return holder;
}

TEST_F(HttpServerTest, BurstsOfConcurrentClientsAreAllAnswered) {
  TearDown();
  table_ = HOLD_TABLE;
  SetUp();
  for (uint32_t count : {64u, 256u}) {
    const std::unique_ptr<Client> holder = hold(port_);
    ASSERT_TRUE(s_holding);
    // Beyond the listen backlog the clients' connects wait in the kernel.
    const std::vector<std::string> answers = burst(port_, count, 48, [] { s_hold = false; });
    EXPECT_EQ(count_answered(answers), count);
    // The holder's request ends with an empty response and a close.
    EXPECT_EQ(holder->read_all(), "");
  }
}

// A client connects, is accepted and says nothing; the server gets busy,
// and the request comes meanwhile. When the server is free again the
// connection is older than the first-segment time, but its request has
// arrived: it is answered, not closed as a silent one.
TEST_F(HttpServerTest, ARequestThatArrivedIsServedHoweverLongItWaited) {
  TearDown();
  table_ = HOLD_TABLE;
  SetUp();
  // Connected before the hold and given time to be accepted, so its first-segment clock starts
  // while the server is idle.
  Client waiting(LOOPBACK, port_);
  const Clock::time_point connected = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // accepted while the server is idle
  const std::unique_ptr<Client> holder = hold(port_);
  waiting.send_text("GET /raw HTTP/1.0\r\n\r\n");
  // Keeps the server held until the connection is one second past the first-segment time.
  std::this_thread::sleep_until(connected + std::chrono::milliseconds(HTTP_FIRST_SEGMENT_MS + 1000));
  s_hold = false;
  EXPECT_EQ(waiting.read_all(), "<html>");
  EXPECT_EQ(holder->read_all(), "");
}

TEST_F(HttpServerTest, SilentClientsMakeRoomForABurstAndAreClosed) {
  std::vector<std::unique_ptr<Client>> silent;
  // A full HTTP_PENDING_MAX of silent connections, so the burst finds every place taken.
  for (uint32_t i = 0; i < HTTP_PENDING_MAX; ++i) silent.push_back(std::make_unique<Client>(LOOPBACK, port_));
  Clock::time_point before = Clock::now();
  // With ready set to 0, after_sent runs at once and does nothing.
  const std::vector<std::string> answers = burst(port_, 64, 0, [] {});
  EXPECT_EQ(count_answered(answers), 64u);
  // All 64 answered within the first-segment time, so room was made by closing silent clients
  // early, not by waiting for their time-out.
  EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(HTTP_FIRST_SEGMENT_MS));
  // Each silent one was closed without an answer to make room.
  for (const auto& c : silent) EXPECT_EQ(c->read_all(static_cast<int>(HTTP_FIRST_SEGMENT_MS)), "");
}

TEST_F(HttpServerTest, AFloodOfConnectionsLeavesTheServerServing) {
  std::vector<std::unique_ptr<Client>> flood;
  // 300 connections, with every third one (100 in all) sending text that is no request.
  // flood.clear() closes them all at once, and the server must still answer the next client.
  for (int i = 0; i < 300; ++i) {
    flood.push_back(std::make_unique<Client>(LOOPBACK, port_));
    if (i % 3 == 0 && flood.back()->fd >= 0) flood.back()->send_text("GARBAGE");
  }
  flood.clear();
  EXPECT_EQ(get("GET /raw HTTP/1.0\r\n\r\n"), "<html>");
}

// A handler that writes far more than a client that never reads can take.
std::atomic<int32_t> s_last_write{HTTP_SUCCESS};
int32_t flood_writer(const char*, HttpStream* stream, uint32_t) {
  static const std::string chunk(1 << 20, 'x');
  // 256 writes of 1 MiB to a client that reads nothing. s_last_write keeps the result of the last
  // write, which the test expects to be HTTP_ERROR once the server gives up on the stalled client.
  for (int i = 0; i < 256; ++i) s_last_write = http_stream_write(stream, chunk.data(), static_cast<uint32_t>(chunk.size()));
  return 0;
}

TEST_F(HttpServerTest, AClientThatStopsReadingIsDroppedAndTheNextIsServed) {
  static const HttpResource table[] = {
      {"/big", "text/html", HTTP_CONTENT_DYNAMIC, {.handler = flood_writer}, 0},
      {"/", "text/html", HTTP_CONTENT_STATIC, {.data = PAGE}, sizeof PAGE - 1},
      {nullptr, nullptr, HTTP_CONTENT_STATIC, {.data = nullptr}, 0},
  };
  TearDown();
  table_ = table;
  SetUp();
  Client stalled(LOOPBACK, port_);
  stalled.send_text("GET /big HTTP/1.0\r\n\r\n");
  // Meanwhile the next client queues and is answered once the writer gives up.
  std::string next = get("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(next.substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_EQ(s_last_write.load(), HTTP_ERROR);
}

TEST_F(HttpServerTest, AClientThatLeavesAtOnceDoesNotDisturbTheServer) {
  // Each of the 20 clients sends a whole request and then resets the connection as c goes out of
  // scope, before any answer is read.
  for (int i = 0; i < 20; ++i) {
    Client c(LOOPBACK, port_);
    c.send_text("GET / HTTP/1.0\r\n\r\n");
    linger hard{1, 0};  // reset instead of a close
    setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  EXPECT_EQ(get("GET /raw HTTP/1.0\r\n\r\n"), "<html>");
}

// ---- stopping ---------------------------------------------------------------------------

HttpServer* s_stopping = nullptr;
int32_t stop_inside(const char*, HttpStream* stream, uint32_t) {
  // Stops the server from its own thread in the middle of serving a request. The write that
  // follows must still reach the client.
  http_server_stop(s_stopping);
  return http_stream_write(stream, "bye", 3);
}

TEST_F(HttpServerTest, StopFromAHandlerEndsTheServerAfterThatRequest) {
  static const HttpResource table[] = {
      {"/stop", "text/html", HTTP_CONTENT_DYNAMIC, {.handler = stop_inside}, 0},
      {nullptr, nullptr, HTTP_CONTENT_STATIC, {.data = nullptr}, 0},
  };
  TearDown();
  table_ = table;
  SetUp();
  s_stopping = &server_;
  EXPECT_EQ(get("GET /stop HTTP/1.0\r\n\r\n"), DYNAMIC_HEADER + "bye");
  // The wait returns once the server has ended, and TearDown's later stop and wait on it must
  // succeed too.
  EXPECT_EQ(http_server_wait(&server_), HTTP_SUCCESS);
  EXPECT_LT(Client(LOOPBACK, port_).fd, 0);  // nobody listens any more
}

HttpServer* s_waited_server = nullptr;
std::atomic<bool> s_waited{false};
// Runs on a kernel thread and blocks in http_server_wait until the server has ended, then sets
// s_waited.
void wait_for_server(uint32_t) {
  http_server_wait(s_waited_server);
  s_waited = true;
}

TEST_F(HttpServerTest, StopFromAnotherThreadWaitsForTheServer) {
  Client idle(LOOPBACK, port_);  // a connection that never sends
  s_waited_server = &server_;
  s_waited = false;
  RtosThread* waiter = nullptr;  // a kernel thread, as the server's owner is
  ASSERT_EQ(rtos_thread_create(&waiter, 5, "waiter", wait_for_server, 4096, 0), RTOS_SUCCESS);
  // stop is called from the test thread while the waiter blocks. Once it returns, nobody accepts
  // connections, as the next line checks.
  EXPECT_EQ(http_server_stop(&server_), HTTP_SUCCESS);
  EXPECT_LT(Client(LOOPBACK, port_).fd, 0);
  // A successful join shows the waiter's call returned, and s_waited shows it got past the wait.
  EXPECT_EQ(rtos_thread_join(waiter), RTOS_SUCCESS);
  EXPECT_EQ(rtos_thread_delete(waiter), RTOS_SUCCESS);
  EXPECT_TRUE(s_waited);
  // Closed without an answer (a connection still in the listen queue is reset).
  std::string idle_answer = idle.read_all();
  EXPECT_TRUE(idle_answer == "" || idle_answer == "<reset>") << idle_answer;
  EXPECT_EQ(http_server_stop(&server_), HTTP_SUCCESS);  // a repeat stop is harmless
}

TEST(HttpServerLife, AStopBeforeTheStartMakesTheStartFail) {
  ensure_registers();
  HttpServer server{};
  EXPECT_EQ(http_server_wait(&server), HTTP_SUCCESS);  // never started
  EXPECT_EQ(http_server_stop(&server), HTTP_SUCCESS);
  uint16_t port = 0;
  // The stop recorded before any start makes this start fail, and state stays null.
  EXPECT_NE(http_server_start_at(&server, HostEndpoint{LOOPBACK, 0}, TABLE, WIFI_STA_INTERFACE, 80, &port),
            HTTP_SUCCESS);
  EXPECT_EQ(server.state, nullptr);
}

// ---- through the interfaces of the radio world ------------------------------------------

class ServiceOnInterface : public ::testing::Test {
 protected:
  // Runs once for the suite. It opens a flash file named with the process id, so parallel runs do
  // not collide, and attaches both interfaces.
  static void SetUpTestSuite() {
    ensure_registers();
    std::string flash = "/tmp/http-server-test-" + std::to_string(getpid()) + ".bin";
    dct_host_open(flash.c_str());
    // Low ports move out of the privileged range whoever runs the test.
    board_registers().world.low_port_offset = 20000;
    std::string reason;
    // Takes the low 16 bits of the process id with bit 0 forced on, so runs in parallel get
    // different station addresses.
    uint32_t pid = static_cast<uint32_t>(getpid()) & 0xFFFEu;
    ASSERT_TRUE(netif_host_attach(WIFI_STA_INTERFACE, 0x7F430000u | pid | 1u, &reason)) << reason;
    ASSERT_TRUE(netif_host_attach(WIFI_AP_INTERFACE, 0xC0A80C01u, &reason)) << reason;  // 192.168.12.1, mapped
  }
  static void TearDownTestSuite() {
    netif_host_detach(WIFI_STA_INTERFACE);
    netif_host_detach(WIFI_AP_INTERFACE);
  }
};

TEST_F(ServiceOnInterface, HttpServerListensOnPort80OfTheInterface) {
  HostEndpoint endpoint{};
  ASSERT_TRUE(netif_host_bind_endpoint(WIFI_STA_INTERFACE, 80, &endpoint));
  // The offset set in SetUpTestSuite moves low ports: 80 + 20000 = 20080.
  EXPECT_EQ(endpoint.port, 20080);
  HttpServer server{};
  ASSERT_EQ(http_server_start(&server, 80, TABLE, WIFI_STA_INTERFACE), HTTP_SUCCESS);
  {
    Client c(endpoint.address, endpoint.port);
    c.send_text("GET /raw HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.read_all(), "<html>");
  }
  EXPECT_EQ(http_server_stop(&server), HTTP_SUCCESS);
  EXPECT_EQ(http_server_wait(&server), HTTP_SUCCESS);
  // With the interface detached, the same start must now fail.
  netif_host_detach(WIFI_STA_INTERFACE);
  EXPECT_NE(http_server_start(&server, 80, TABLE, WIFI_STA_INTERFACE), HTTP_SUCCESS);  // interface down
}

TEST_F(ServiceOnInterface, DnsResponderAnswersWithTheModuleAddress) {
  HostEndpoint endpoint{};
  ASSERT_TRUE(netif_host_bind_endpoint(WIFI_AP_INTERFACE, 53, &endpoint));
  ASSERT_EQ(dns_responder_start(WIFI_AP_INTERFACE, "tarko310.config"), HTTP_SUCCESS);
  EXPECT_NE(dns_responder_start(WIFI_AP_INTERFACE, "again"), HTTP_SUCCESS);  // one at a time
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = address_of(endpoint.address, endpoint.port);
  // Sends one A query and waits up to timeout_ms. An empty vector means no reply came; otherwise
  // the answer is resized to the received length.
  auto ask = [&](const std::string& name, int timeout_ms = 3000) {
    std::vector<uint8_t> q = dns_query(name, 1);
    sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::vector<uint8_t> answer(512);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return std::vector<uint8_t>{};
    answer.resize(static_cast<size_t>(recv(fd, answer.data(), answer.size(), 0)));
    return answer;
  };
  // Mixed case still matches, and the last four bytes of the answer are the record's address.
  std::vector<uint8_t> ours = ask("Tarko310.config");
  ASSERT_GE(ours.size(), 16u);
  EXPECT_EQ(ours[3] & 0x0F, 0);
  EXPECT_EQ(std::vector<uint8_t>(ours.end() - 4, ours.end()), (std::vector<uint8_t>{192, 168, 12, 1}));
  std::vector<uint8_t> other = ask("example.org");
  ASSERT_GE(other.size(), 12u);
  // A name other than the configured one gets rcode 3.
  EXPECT_EQ(other[3] & 0x0F, 3);
  EXPECT_EQ(dns_responder_stop(), HTTP_SUCCESS);
  // Once stopped, nothing answers, and a short 300 ms wait comes back empty.
  EXPECT_TRUE(ask("tarko310.config", 300).empty());
  EXPECT_EQ(dns_responder_stop(), HTTP_SUCCESS);  // none running
  close(fd);
}

}  // namespace
