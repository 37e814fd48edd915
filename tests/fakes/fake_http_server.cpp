// Fake HTTP server and DNS responder (see fake_http_server.h).
#include "fakes/fake_http_server.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The mutex guards all of this state, and s_changed is notified whenever s_serving or
// s_wait_returns changes, which wakes both http_server_wait and fake_http_server_wait_serving.
std::mutex s_lock;
std::condition_variable s_changed;
FakeHttpServerCalls s_calls;
int32_t s_start_result = HTTP_SUCCESS;
int32_t s_stop_result = HTTP_SUCCESS;
bool s_wait_returns = false;
bool s_serving = false;

}  // namespace

// The notify wakes a thread still blocked in http_server_wait; with s_serving now false it
// returns.
void fake_http_server_reset() {
  std::lock_guard lock(s_lock);
  s_calls = FakeHttpServerCalls{};
  s_start_result = HTTP_SUCCESS;
  s_stop_result = HTTP_SUCCESS;
  s_wait_returns = false;
  s_serving = false;
  s_changed.notify_all();
}

void fake_http_server_set_start_result(int32_t result) {
  std::lock_guard lock(s_lock);
  s_start_result = result;
}

void fake_http_server_set_stop_result(int32_t result) {
  std::lock_guard lock(s_lock);
  s_stop_result = result;
}

void fake_http_server_set_wait_returns(bool on) {
  std::lock_guard lock(s_lock);
  s_wait_returns = on;
  s_changed.notify_all();
}

FakeHttpServerCalls fake_http_server_calls() {
  std::lock_guard lock(s_lock);
  return s_calls;
}

bool fake_http_server_serving() {
  std::lock_guard lock(s_lock);
  return s_serving;
}

bool fake_http_server_wait_serving(uint32_t timeout_ms) {
  std::unique_lock lock(s_lock);
  // wait_for with a predicate rides out spurious wake-ups and returns the predicate's value, which
  // is false at the time-out.
  return s_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [] { return s_serving; });
}

int32_t http_server_start(HttpServer* server, uint16_t port, const HttpResource* table, WifiInterface interface) {
  std::lock_guard lock(s_lock);
  s_calls.starts++;
  s_calls.port = port;
  s_calls.table = table;
  s_calls.interface = interface;
  // The call is recorded even when refused. A stop that came while nothing was serving set
  // stop_requested, so a start after it returns HTTP_ERROR and never serves.
  if (s_start_result != HTTP_SUCCESS || server->stop_requested != 0) return HTTP_ERROR;
  s_serving = true;
  s_changed.notify_all();
  return HTTP_SUCCESS;
}

int32_t http_server_stop(HttpServer* server) {
  std::lock_guard lock(s_lock);
  s_calls.stops++;
  // A scripted stop failure returns before anything changes, so the server keeps serving and a
  // waiter stays blocked.
  if (s_stop_result != HTTP_SUCCESS) return s_stop_result;
  // Stopping before a serve marks the server, so a start that comes later is refused.
  if (!s_serving) server->stop_requested = 1;
  s_serving = false;
  s_changed.notify_all();
  return HTTP_SUCCESS;
}

int32_t http_server_wait(HttpServer*) {
  std::unique_lock lock(s_lock);
  s_calls.waits++;
  // It returns when a stop clears s_serving or the test sets wait_returns. The result is always
  // HTTP_SUCCESS.
  s_changed.wait(lock, [] { return !s_serving || s_wait_returns; });
  return HTTP_SUCCESS;
}

int32_t dns_responder_start(WifiInterface interface, const char* host_name) {
  std::lock_guard lock(s_lock);
  s_calls.dns_starts++;
  s_calls.dns_interface = interface;
  // A null host name is stored as an empty string.
  s_calls.dns_host_name = host_name != nullptr ? host_name : "";
  return HTTP_SUCCESS;
}

int32_t dns_responder_stop() {
  std::lock_guard lock(s_lock);
  s_calls.dns_stops++;
  return HTTP_SUCCESS;
}
