// The configuration-mode DNS responder: any bytes as a query. An answer fits
// its buffer, carries the query's id with the answer bit set, and repeats
// the question; an A record for the responder's name holds its address.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/host/net/dns_message.h"
#include "web/web_server.h"

namespace {

constexpr uint32_t ADDRESS = 0xC0A80001;  // 192.168.0.1
constexpr const char* NAME = WEB_DNS_HOST_NAME;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t answer[DNS_MESSAGE_MAX];
  // The query in a buffer of its own size, so a read past it is caught.
  auto* query = new uint8_t[size > 0 ? size : 1];
  if (size > 0) std::memcpy(query, data, size);
  uint32_t length = dns_build_answer(query, static_cast<uint32_t>(size), NAME, ADDRESS, answer, sizeof answer);
  check(length <= sizeof answer);
  if (length > 0) {
    check(length >= 12 && size >= 12);
    check(answer[0] == query[0] && answer[1] == query[1]);  // the id
    check((answer[2] & 0x80) != 0);                         // an answer
    check((query[2] & 0x80) == 0);                          // to a query
    if (answer[6] == 0 && answer[7] == 1) {
      const uint8_t* rdata = answer + length - 4;
      check(length > 28 && rdata[0] == 192 && rdata[1] == 168 && rdata[2] == 0 && rdata[3] == 1);
    }
  }
  // A smaller buffer never overflows either.
  uint8_t small[20];
  check(dns_build_answer(query, static_cast<uint32_t>(size), NAME, ADDRESS, small, sizeof small) <= sizeof small);
  delete[] query;
  return 0;
}
