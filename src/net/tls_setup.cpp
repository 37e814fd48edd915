// TLS contexts of the socket channels. The server's certificate and key are
// copied out of the DCT security section into work buffers that are
// terminated whatever the flash holds, and the key's copy is wiped before
// it is freed.
#include "net/tls_setup.h"

#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "platform/dct.h"
#include "platform/security_section.h"

namespace {

constexpr int32_t NO_MEMORY = -1;

void log_init_failure(int32_t result) {
  QVConsole_Log("SocketProcess : wiced_tls_init_context failed (%d)", static_cast<int>(result));
}

// The text of an area with a terminator after its last byte.
char* read_area(uint32_t offset, uint32_t size) {
  auto* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) return nullptr;
  if (dct_read_section(DCT_SECURITY_SECTION, offset, text, size) != 0) text[0] = '\0';
  text[size] = '\0';
  return text;
}

void wipe_and_free(char* text, uint32_t size) {
  if (text == nullptr) return;
  std::memset(text, 0, size);
  std::free(text);
}

}  // namespace

NetTlsContext* QVNetwork_TlsClientContext() {
  NetTlsContext* context = nullptr;
  const int32_t result = net_tls_client_context_init(&context);
  if (result == NET_SUCCESS) return context;
  log_init_failure(result);
  return nullptr;
}

NetTlsContext* QVNetwork_TlsServerContext() {
  char* certificate = read_area(SECURITY_CERT_OFFSET, SECURITY_CERT_AREA_SIZE);
  char* key = read_area(SECURITY_KEY_OFFSET, SECURITY_KEY_AREA_SIZE);
  NetTlsContext* context = nullptr;
  int32_t result = NO_MEMORY;
  if (certificate != nullptr && key != nullptr) {
    result = net_tls_server_context_init(&context, certificate, key);
  }
  wipe_and_free(key, SECURITY_KEY_AREA_SIZE + 1);
  wipe_and_free(certificate, SECURITY_CERT_AREA_SIZE + 1);
  if (result == NET_SUCCESS) return context;
  log_init_failure(result);
  return nullptr;
}
