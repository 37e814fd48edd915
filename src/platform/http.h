// HTTP server and DNS responder of the SDK, used by the configuration web
// server.
//
// The HTTP server speaks HTTP/1.0 on one interface: one request per
// connection, taken from the first received segment; the connection closes
// after the response. Only "GET " and "POST " requests are answered. The
// address (up to the first space, line feed or NUL) is percent-decoded in
// place; the path is the part before the first "?", and a dynamic page's
// handler gets the text after it, or, when the address has no "?", the text
// that follows the address (rest of the request line and the header lines).
// Answers:
//   stored resource: "HTTP/1.0 200 OK\r\nContent-Type: <mime>\r\n\r\n" + bytes
//   dynamic page:    "HTTP/1.0 200 OK\r\nContent-Type: <mime>\r\nExpires: ...
//                    \r\nCache-Control: ...\r\nPragma: no-cache\r\n\r\n",
//                    sent before the handler runs, then what it writes
//   no such path:    "HTTP/1.0 301\r\nLocation: /\r\n\r\n"
// No Content-Length: the end of the body is the end of the connection.
//
// Results: 0 success, anything else failure.
#pragma once

#include <cstdint>

#include "platform/wifi.h"

constexpr int32_t HTTP_SUCCESS = 0;
constexpr int32_t HTTP_ERROR = 1;
constexpr uint16_t HTTP_PORT = 80;

// The response of the request being served; owned by the server.
struct HttpStream;

// Kinds of resource: stored bytes or a handler, with or without the
// response header the server writes first.
enum HttpContentKind : uint32_t {
  HTTP_CONTENT_STATIC = 0,
  HTTP_CONTENT_DYNAMIC = 1,
  HTTP_CONTENT_STATIC_RAW = 2,
  HTTP_CONTENT_DYNAMIC_RAW = 3,
};

// A dynamic page writes its body with http_stream_write. query is the
// decoded text described above (zero-terminated); argument is the row's
// length_or_argument. The result is not used.
using HttpHandler = int32_t (*)(const char* query, HttpStream* stream, uint32_t argument);

// One row of a page table; a row whose url is null ends the table.
struct HttpResource {
  const char* url;        // exact, case-sensitive path
  const char* mime_type;  // written after "Content-Type: "
  HttpContentKind content_kind;
  union {
    const uint8_t* data;  // stored resource bytes
    HttpHandler handler;  // dynamic page
  } content;
  uint32_t length_or_argument;  // resource size, or the handler's argument
};

// Write part of the response body. Fails once the client has gone; the
// handler may go on writing (the bytes are dropped).
int32_t http_stream_write(HttpStream* stream, const void* data, uint32_t length);

// The request being served, as the server split it. Every text is
// zero-terminated and lives until the handler returns.
struct HttpRequest {
  const char* path;      // decoded path, before any "?"
  const char* query;     // what the handler got as query
  const char* headers;   // header lines as received (not decoded), "" if none
  const uint8_t* body;   // bytes after the blank line in the first segment
  uint32_t body_length;
};
const HttpRequest* http_stream_request(HttpStream* stream);

// One HTTP server run. The caller keeps the object (zeroed before the run)
// until http_server_wait has returned.
struct HttpServerState;
struct HttpServer {
  HttpServerState* state;  // the SDK's
  uint32_t stop_requested;  // set by a stop that came before the start
};

// Serve the table on port 80 of the interface in a thread "HTTPserver".
// Fails when the interface is down, the port cannot be bound, or a stop was
// requested before the start.
int32_t http_server_start(HttpServer* server, uint16_t port, const HttpResource* table,
                          WifiInterface interface);
// End the server. From another thread: closes it and waits for its thread.
// From inside a handler: the server ends after the current request. A server
// that has ended (or not started yet) is marked so a later start fails.
int32_t http_server_stop(HttpServer* server);
// Wait until the server's thread has ended and release what it held. A
// server that never started returns at once.
int32_t http_server_wait(HttpServer* server);

// DNS responder of configuration mode: answers queries for host_name (class
// IN, type A) with the interface's address and every other name with "name
// error". One responder at a time; stop does nothing when none runs.
int32_t dns_responder_start(WifiInterface interface, const char* host_name);
int32_t dns_responder_stop();
