// Fake HTTP server and DNS responder (see fake_http_server.h).
#include "fakes/fake_http_server.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
FakeHttpServerCalls g_calls;
int32_t g_start_result = HTTP_SUCCESS;
int32_t g_stop_result = HTTP_SUCCESS;
bool g_wait_returns = false;
bool g_serving = false;

}  // namespace

void fake_http_server_reset() {
  std::lock_guard lock(g_lock);
  g_calls = FakeHttpServerCalls{};
  g_start_result = HTTP_SUCCESS;
  g_stop_result = HTTP_SUCCESS;
  g_wait_returns = false;
  g_serving = false;
  g_changed.notify_all();
}

void fake_http_server_set_start_result(int32_t result) {
  std::lock_guard lock(g_lock);
  g_start_result = result;
}

void fake_http_server_set_stop_result(int32_t result) {
  std::lock_guard lock(g_lock);
  g_stop_result = result;
}

void fake_http_server_set_wait_returns(bool on) {
  std::lock_guard lock(g_lock);
  g_wait_returns = on;
  g_changed.notify_all();
}

FakeHttpServerCalls fake_http_server_calls() {
  std::lock_guard lock(g_lock);
  return g_calls;
}

bool fake_http_server_serving() {
  std::lock_guard lock(g_lock);
  return g_serving;
}

bool fake_http_server_wait_serving(uint32_t timeout_ms) {
  std::unique_lock lock(g_lock);
  return g_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return g_serving; });
}

int32_t http_server_start(HttpServer* server, uint16_t port, const HttpResource* table, WifiInterface interface) {
  std::lock_guard lock(g_lock);
  g_calls.starts++;
  g_calls.port = port;
  g_calls.table = table;
  g_calls.interface = interface;
  if (g_start_result != HTTP_SUCCESS || server->stop_requested != 0) return HTTP_ERROR;
  g_serving = true;
  g_changed.notify_all();
  return HTTP_SUCCESS;
}

int32_t http_server_stop(HttpServer* server) {
  std::lock_guard lock(g_lock);
  g_calls.stops++;
  if (g_stop_result != HTTP_SUCCESS) return g_stop_result;
  if (!g_serving) server->stop_requested = 1;
  g_serving = false;
  g_changed.notify_all();
  return HTTP_SUCCESS;
}

int32_t http_server_wait(HttpServer*) {
  std::unique_lock lock(g_lock);
  g_calls.waits++;
  g_changed.wait(lock, [] { return !g_serving || g_wait_returns; });
  return HTTP_SUCCESS;
}

int32_t dns_responder_start(WifiInterface interface, const char* host_name) {
  std::lock_guard lock(g_lock);
  g_calls.dns_starts++;
  g_calls.dns_interface = interface;
  g_calls.dns_host_name = host_name != nullptr ? host_name : "";
  return HTTP_SUCCESS;
}

int32_t dns_responder_stop() {
  std::lock_guard lock(g_lock);
  g_calls.dns_stops++;
  return HTTP_SUCCESS;
}
