// Fake HTTP response stream for unit tests (see fake_http.h).
#include "fakes/fake_http.h"

void fake_http_prepare(HttpStream* stream, const std::string& path, const std::string& query,
                       const std::string& headers) {
  stream->body.clear();
  stream->path = path;
  stream->query = query;
  stream->headers = headers;
  // The request points into this stream's own strings, so it is valid only while those strings
  // stay unchanged; each prepare call rebuilds it.
  stream->request = {stream->path.c_str(), stream->query.c_str(), stream->headers.c_str(),
                     nullptr, 0};
  stream->client_gone = false;
}

int32_t http_stream_write(HttpStream* stream, const void* data, uint32_t length) {
  // The data is dropped and the body stays as it was.
  if (stream->client_gone) return HTTP_ERROR;
  stream->body.append(static_cast<const char*>(data), length);
  return HTTP_SUCCESS;
}

const HttpRequest* http_stream_request(HttpStream* stream) { return &stream->request; }
