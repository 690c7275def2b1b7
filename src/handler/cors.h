#pragma once

// The cross-origin filter in front of the request pipeline. A preflight
// (OPTIONS carrying Access-Control-Request-Method) is answered here with 204
// and never reaches the pipeline, so it needs no credentials; the
// Access-Control headers are on it only when its origin, method and headers
// are all allowed. Every other request gets the headers for its Origin and
// goes on. "Vary" names the request headers an answer depended on, so caches
// keep the answers for different origins apart.

#include <memory>
#include <string>
#include <vector>

#include "http/handler.h"

namespace quillon::handler {

struct corsOptions {
  // Entries compared without letter case: "*" allows every origin; one "*"
  // inside an entry stands for any text ("https://*.example.org").
  std::vector<std::string> allowedOrigins;
  std::vector<std::string> allowedMethods;
  // "*" allows every header.
  std::vector<std::string> allowedHeaders;
  std::vector<std::string> exposedHeaders;
  bool allowCredentials = false;
  bool allowPrivateNetwork = false;
};

// Wraps `next`. Empty lists fall back to every origin, the methods GET, POST
// and HEAD, and the headers Accept, Content-Type and X-Requested-With.
std::shared_ptr<http::Handler> newCORSFilter(const corsOptions& options, std::shared_ptr<http::Handler> next);

}  // namespace quillon::handler
