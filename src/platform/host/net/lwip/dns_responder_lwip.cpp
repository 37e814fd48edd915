// The configuration-mode DNS responder on lwIP: a UDP pcb on port 53 of one
// interface that answers one host name with the interface's address. It
// answers in lwIP's callback, in the stack thread, as an embedded SDK's
// responder does.
#include <cstdio>

#include "lwip/udp.h"
#include "platform/host/net/dns_message.h"
#include "platform/host/net/lwip/lwip_socket.h"
#include "platform/http.h"

namespace {

constexpr uint16_t DNS_PORT = 53;

struct Responder {
  udp_pcb* pcb = nullptr;
  uint32_t address = 0;  // the module's own, answered for the name
  char host_name[256] = {};
  int32_t service = -1;
};

Responder s_responder;

void on_query(void*, udp_pcb* pcb, pbuf* p, const ip_addr_t* address, u16_t port) {
  uint8_t query[DNS_MESSAGE_MAX];
  uint8_t answer[DNS_MESSAGE_MAX];
  u16_t got = pbuf_copy_partial(p, query, sizeof query, 0);
  pbuf_free(p);
  uint32_t length = dns_build_answer(query, got, s_responder.host_name, s_responder.address, answer, sizeof answer);
  if (length == 0) return;
  pbuf* reply = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(length), PBUF_RAM);
  if (reply == nullptr) return;
  pbuf_take(reply, answer, static_cast<u16_t>(length));
  udp_sendto(pcb, reply, address, port);
  pbuf_free(reply);
}

}  // namespace

int32_t dns_responder_start(WifiInterface interface, const char* host_name) {
  if (host_name == nullptr) return HTTP_ERROR;
  LwipCall call;
  ip4_addr_t address;
  if (s_responder.pcb != nullptr || !lwip_socket_interface_address(interface, &address)) return HTTP_ERROR;
  udp_pcb* pcb = udp_new_ip_type(IPADDR_TYPE_V4);
  if (pcb == nullptr) return HTTP_ERROR;
  ip_addr_t local;
  ip_addr_copy_from_ip4(local, address);
  if (udp_bind(pcb, &local, DNS_PORT) != ERR_OK) {
    udp_remove(pcb);
    return HTTP_ERROR;
  }
  s_responder.pcb = pcb;
  s_responder.address = lwip_ntohl(ip4_addr_get_u32(&address));
  snprintf(s_responder.host_name, sizeof s_responder.host_name, "%s", host_name);
  udp_recv(pcb, on_query, nullptr);
  s_responder.service = lwip_socket_service_opened(interface, false, DNS_PORT);
  return HTTP_SUCCESS;
}

int32_t dns_responder_stop() {
  LwipCall call;
  if (s_responder.pcb == nullptr) return HTTP_SUCCESS;
  udp_remove(s_responder.pcb);
  lwip_socket_service_closed(s_responder.service);
  s_responder = Responder{};
  return HTTP_SUCCESS;
}
