// Control of the configuration web server: AT+FWEBS, the thread that runs
// the server, and its state.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/http.h"
#include "platform/rtos.h"
#include "web/web_control.h"

// The name the DNS responder answers in access-point mode.
inline constexpr const char WEB_DNS_HOST_NAME[] = "tarko310.config";

// 1 from an accepted start until the server thread ends or a stop succeeds.
extern std::atomic<uint8_t> g_web_running;
// The last server thread's record (freed at the next start, once it ended)
// and the pointer to it, set at a start and cleared when the thread ends.
extern RtosThread* g_web_thread;
extern std::atomic<RtosThread**> g_web_thread_ptr;
// The HTTP server of the current run (zeroed at each start).
extern HttpServer g_http_server;

// Body of the thread "AP_Sta_Mode_Webserver".
void QVWeb_ServerThread(uint32_t arg);
// Runs the server once on interface 0 (station) or 1 (access point).
void QVWeb_RunConfigServer(uint32_t interface);
// Asks the running HTTP server to end; the SDK's result.
int32_t QVWeb_StopConfigServer();
