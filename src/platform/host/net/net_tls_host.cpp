// TLS of the virtual network stack, on mbedTLS.
//
// A client context does not authenticate the server: the firmware's simple
// context carries no trusted certificates. The certificate is still checked
// against none and the outcome logged, so a host log shows that the peer was
// not verified. A server context presents the certificate and key texts it
// was given and asks clients for no certificate.
//
// Sessions run over the socket's transport (net_host.h), which never blocks;
// every wait goes through the transport's wait, so a disconnect or delete
// from another thread ends a handshake as promptly as it ends a receive.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/host/host_log.h"
#include "platform/host/net/net_host.h"

struct NetTlsContext {
  std::atomic<uint32_t> references{1};
  bool server = false;
  mbedtls_ssl_config config;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context random;
  std::mutex random_lock;  // sessions of one context may run in several threads
  mbedtls_x509_crt certificate;
  mbedtls_pk_context key;
};

struct NetTlsSession {
  NetTlsContext* context;
  mbedtls_ssl_context ssl;
  NetTlsTransport transport;
};

namespace {

const char PERSONALISATION[] = "tarko310-sim tls";

int random_bytes(void* context, unsigned char* output, size_t length) {
  auto* tls = static_cast<NetTlsContext*>(context);
  std::lock_guard<std::mutex> lock(tls->random_lock);
  return mbedtls_ctr_drbg_random(&tls->random, output, length);
}

int bio_send(void* session, const unsigned char* data, size_t length) {
  const NetTlsTransport& t = static_cast<NetTlsSession*>(session)->transport;
  int32_t sent = t.send(t.socket, data, length);
  if (sent >= 0) return static_cast<int>(sent);
  return sent == NET_TLS_IO_AGAIN ? MBEDTLS_ERR_SSL_WANT_WRITE : MBEDTLS_ERR_NET_SEND_FAILED;
}

int bio_receive(void* session, unsigned char* data, size_t length) {
  const NetTlsTransport& t = static_cast<NetTlsSession*>(session)->transport;
  int32_t got = t.receive(t.socket, data, length);
  if (got >= 0) return static_cast<int>(got);  // 0: the peer closed
  return got == NET_TLS_IO_AGAIN ? MBEDTLS_ERR_SSL_WANT_READ : MBEDTLS_ERR_NET_RECV_FAILED;
}

void log_error(const char* what, int code) {
  char text[128];
  mbedtls_strerror(code, text, sizeof text);
  host_log("tls: %s: %s (-0x%04x)", what, text, static_cast<unsigned>(-code));
}

void context_free(NetTlsContext* context) {
  mbedtls_ssl_config_free(&context->config);
  mbedtls_ctr_drbg_free(&context->random);
  mbedtls_entropy_free(&context->entropy);
  mbedtls_x509_crt_free(&context->certificate);
  mbedtls_pk_free(&context->key);
  delete context;
}

// A context with its random generator and the defaults of an endpoint.
NetTlsContext* context_new(bool server) {
  auto* context = new NetTlsContext();
  context->server = server;
  mbedtls_ssl_config_init(&context->config);
  mbedtls_entropy_init(&context->entropy);
  mbedtls_ctr_drbg_init(&context->random);
  mbedtls_x509_crt_init(&context->certificate);
  mbedtls_pk_init(&context->key);
  int result = mbedtls_ctr_drbg_seed(&context->random, mbedtls_entropy_func, &context->entropy,
                                     reinterpret_cast<const unsigned char*>(PERSONALISATION),
                                     sizeof PERSONALISATION - 1);
  if (result == 0) {
    result = mbedtls_ssl_config_defaults(&context->config, server ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                                         MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
  }
  if (result != 0) {
    log_error("context set-up", result);
    context_free(context);
    return nullptr;
  }
  mbedtls_ssl_conf_rng(&context->config, random_bytes, context);
  return context;
}

// Parses a zero-terminated PEM text (mbedTLS wants the terminator counted).
int parse_certificate(NetTlsContext* context, const char* text) {
  return mbedtls_x509_crt_parse(&context->certificate, reinterpret_cast<const unsigned char*>(text),
                                strlen(text) + 1);
}

int parse_key(NetTlsContext* context, const char* text) {
  return mbedtls_pk_parse_key(&context->key, reinterpret_cast<const unsigned char*>(text), strlen(text) + 1,
                              nullptr, 0);
}

// The events a session waits for after a WANT_READ or WANT_WRITE.
short wanted_events(int result) { return result == MBEDTLS_ERR_SSL_WANT_WRITE ? POLLOUT : POLLIN; }

bool is_want(int result) { return result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE; }

}  // namespace

int32_t net_tls_client_context_init(NetTlsContext** context) {
  if (context == nullptr) return NET_BAD_ARGUMENT;
  *context = context_new(false);
  if (*context == nullptr) return NET_TLS_ERROR;
  // Verify against no trusted certificate, only to log the outcome.
  mbedtls_ssl_conf_authmode(&(*context)->config, MBEDTLS_SSL_VERIFY_OPTIONAL);
  return NET_SUCCESS;
}

int32_t net_tls_server_context_init(NetTlsContext** context, const char* certificate, const char* private_key) {
  if (context == nullptr) return NET_BAD_ARGUMENT;
  *context = nullptr;
  if (certificate == nullptr || private_key == nullptr) return NET_BAD_ARGUMENT;
  NetTlsContext* created = context_new(true);
  if (created == nullptr) return NET_TLS_ERROR;
  int result = parse_certificate(created, certificate);
  if (result != 0) {
    log_error("server certificate", result);
  } else if ((result = parse_key(created, private_key)) != 0) {
    log_error("server private key", result);
  } else if ((result = mbedtls_ssl_conf_own_cert(&created->config, &created->certificate, &created->key)) != 0) {
    log_error("server certificate and key", result);
  }
  if (result != 0) {
    context_free(created);
    return NET_TLS_ERROR;
  }
  mbedtls_ssl_conf_authmode(&created->config, MBEDTLS_SSL_VERIFY_NONE);
  *context = created;
  return NET_SUCCESS;
}

int32_t net_tls_context_deinit(NetTlsContext* context) {
  if (context == nullptr) return NET_BAD_ARGUMENT;
  net_host_tls_context_release(context);
  return NET_SUCCESS;
}

void net_host_tls_context_hold(NetTlsContext* context) { ++context->references; }

void net_host_tls_context_release(NetTlsContext* context) {
  if (--context->references == 0) context_free(context);
}

NetTlsSession* net_host_tls_start(NetTlsContext* context, const NetTlsTransport& transport, uint64_t deadline_ms) {
  auto* session = new NetTlsSession();
  session->context = context;
  session->transport = transport;
  net_host_tls_context_hold(context);
  mbedtls_ssl_init(&session->ssl);
  int result = mbedtls_ssl_setup(&session->ssl, &context->config);
  if (result != 0) {
    log_error("session set-up", result);
    net_host_tls_end(session);
    return nullptr;
  }
  mbedtls_ssl_set_bio(&session->ssl, session, bio_send, bio_receive, nullptr);
  while ((result = mbedtls_ssl_handshake(&session->ssl)) != 0) {
    if (!is_want(result)) {
      log_error("handshake", result);
      break;
    }
    NetWait wait = transport.wait(transport.socket, wanted_events(result), deadline_ms);
    if (wait == NetWait::READY) continue;
    host_log("tls: handshake %s", wait == NetWait::TIMEOUT ? "timed out" : "abandoned");
    break;
  }
  if (result != 0) {
    net_host_tls_end(session);
    return nullptr;
  }
  if (!context->server) {
    uint32_t flags = mbedtls_ssl_get_verify_result(&session->ssl);
    if (flags != 0) host_log("tls: server certificate not verified (flags 0x%x): no trusted certificates", flags);
  }
  return session;
}

int32_t net_host_tls_read(NetTlsSession* session, uint8_t* data, uint16_t length, short* events) {
  int result = mbedtls_ssl_read(&session->ssl, data, length);
  if (result > 0) return result;
  if (is_want(result)) {
    *events = wanted_events(result);
    return 0;
  }
  // 0 or a closing alert: the peer ended the session.
  if (result != 0 && result != MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) log_error("read", result);
  return -1;
}

int32_t net_host_tls_write(NetTlsSession* session, const uint8_t* data, uint16_t length, short* events) {
  int result = mbedtls_ssl_write(&session->ssl, data, length);
  if (result > 0) return result;
  if (result == 0 || is_want(result)) {
    *events = wanted_events(result);
    return 0;
  }
  log_error("write", result);
  return -1;
}

void net_host_tls_close_notify(NetTlsSession* session) {
  // One attempt: a peer that does not read must not hold the disconnect.
  mbedtls_ssl_close_notify(&session->ssl);
}

void net_host_tls_end(NetTlsSession* session) {
  if (session == nullptr) return;
  mbedtls_ssl_free(&session->ssl);
  net_host_tls_context_release(session->context);
  delete session;
}
