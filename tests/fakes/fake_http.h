// Test side of the HTTP response stream: a handler under test writes into a
// FakeHttpStream, which records the body and carries the request it serves.
#pragma once

#include <string>

#include "platform/http.h"

struct HttpStream {
  std::string body;
  std::string path;
  std::string query;
  std::string headers;
  HttpRequest request;
  bool client_gone = false;  // writes fail (and are dropped) when set
};

// A stream for a request; headers are raw header lines ("Name: value\r\n").
void fake_http_prepare(HttpStream* stream, const std::string& path, const std::string& query,
                       const std::string& headers = "");
