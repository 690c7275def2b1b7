/*
 * Wraps a handler with CORS handling built from corsOptions. The constructor lowers origins and
 * headers and upper-cases methods once, so each request is compared against prepared lists. A
 * preflight is an OPTIONS request carrying Access-Control-Request-Method; it is answered with 204
 * here and never reaches the next handler. Any other request gets its CORS headers and is then
 * passed on, whether its origin is allowed or not. An origin, method or header that fails the
 * checks only leaves the Allow headers out.
 */
#include "handler/cors.h"

#include <algorithm>
#include <string_view>

#include "common/ascii.h"
#include "common/trim.h"

namespace quillon::handler {

namespace {


// ASCII-only upper case; other bytes stay as they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

struct originPattern {
  std::string prefix;
  std::string suffix;  // with a wildcard: the text after the "*"
  bool wildcard = false;

  bool matches(std::string_view origin) const {
    if (!wildcard) return origin == prefix;
    // The length test stops prefix and suffix from overlapping. Pattern "ab*ba" does not match
    // "aba", though "aba" starts with "ab" and ends with "ba". The star may still match empty
    // text.
    return origin.size() >= prefix.size() + suffix.size() && origin.starts_with(prefix) && origin.ends_with(suffix);
  }
};

class corsFilter final : public http::Handler {
 public:
  corsFilter(const corsOptions& o, std::shared_ptr<http::Handler> next)
      : next_(std::move(next)), credentials_(o.allowCredentials), privateNetwork_(o.allowPrivateNetwork) {
    // No configured origins means every origin is allowed.
    if (o.allowedOrigins.empty()) allOrigins_ = true;
    for (const auto& entry : o.allowedOrigins) {
      const std::string e = AsciiLowered(entry);
      if (e == "*") {
        allOrigins_ = true;
        break;
      }
      originPattern p;
      // Only the first "*" splits the pattern; any later one stays literal in the suffix.
      if (auto star = e.find('*'); star != std::string::npos) {
        p.prefix = e.substr(0, star);
        p.suffix = e.substr(star + 1);
        p.wildcard = true;
      } else {
        p.prefix = e;
      }
      origins_.push_back(std::move(p));
    }
    if (o.allowedMethods.empty()) {
      methods_ = {"GET", "POST", "HEAD"};
    } else {
      for (const auto& m : o.allowedMethods) methods_.push_back(upper(m));
    }
    if (o.allowedHeaders.empty()) {
      headers_ = {"accept", "content-type", "x-requested-with"};
    } else {
      for (const auto& h : o.allowedHeaders) {
        // A "*" entry allows all headers, and entries after it are ignored.
        if (h == "*") {
          allHeaders_ = true;
          break;
        }
        headers_.push_back(AsciiLowered(h));
      }
    }
    // The browser asks for Origin itself; it is always acceptable.
    headers_.push_back("origin");
    // Joined once into a single comma-separated header value.
    for (std::size_t i = 0; i < o.exposedHeaders.size(); ++i) {
      if (i > 0) exposed_.append(", ");
      exposed_.append(o.exposedHeaders[i]);
    }
  }

  void ServeHTTP(http::ResponseWriter& w, http::Request& r) override {
    // An OPTIONS request without Access-Control-Request-Method is an ordinary request and goes to
    // the next handler.
    if (r.method == "OPTIONS" && !r.headers.Get("Access-Control-Request-Method").empty()) {
      preflight(w, r);
      return;
    }
    actual(w, r);
    next_->ServeHTTP(w, r);
  }

 private:
  bool originAllowed(std::string_view origin) const {
    if (allOrigins_) return true;
    // The patterns were lowered in the constructor, so both sides compare in lower case.
    const std::string o = AsciiLowered(origin);
    return std::any_of(origins_.begin(), origins_.end(), [&](const originPattern& p) { return p.matches(o); });
  }

  bool methodAllowed(std::string_view method) const {
    // A preflight itself is always allowed.
    if (method == "OPTIONS") return true;
    return std::find(methods_.begin(), methods_.end(), upper(method)) != methods_.end();
  }

  // Every header of the comma-separated list must be allowed.
  bool headersAllowed(std::string_view list) const {
    if (allHeaders_) return true;
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view item = TrimOws(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      // Empty items from stray commas are skipped, and an empty list passes.
      if (item.empty()) continue;
      if (std::find(headers_.begin(), headers_.end(), AsciiLowered(item)) == headers_.end()) return false;
    }
    return true;
  }

  // The Allow-Origin value: "*" only when the answer is the same for every
  // origin and carries no credentials.
  std::string_view allowOrigin(std::string_view origin) const {
    // With credentials the real origin is echoed, since browsers reject "*" combined with
    // credentials.
    return allOrigins_ && !credentials_ ? std::string_view("*") : origin;
  }

  void preflight(http::ResponseWriter& w, http::Request& r) const {
    http::Headers& h = w.header();
    // Vary is sent on every preflight, allowed or not, because the answer depends on these request
    // headers.
    h.Add("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    if (privateNetwork_) h.Add("Vary", "Access-Control-Request-Private-Network");
    const std::string_view origin = r.headers.Get("Origin");
    const std::string_view method = r.headers.Get("Access-Control-Request-Method");
    const std::string_view requested = r.headers.Get("Access-Control-Request-Headers");
    if (!origin.empty() && originAllowed(origin) && methodAllowed(method) && headersAllowed(requested)) {
      h.Set("Access-Control-Allow-Origin", allowOrigin(origin));
      // Only the requested method is returned, not the whole allowed list; the requested headers
      // are echoed as sent.
      h.Set("Access-Control-Allow-Methods", upper(method));
      if (!requested.empty()) h.Set("Access-Control-Allow-Headers", requested);
      if (credentials_) h.Set("Access-Control-Allow-Credentials", "true");
      if (privateNetwork_ && r.headers.Get("Access-Control-Request-Private-Network") == "true") {
        h.Set("Access-Control-Allow-Private-Network", "true");
      }
    }
    // A refused preflight still gets 204, just without Allow headers, so the browser blocks the
    // real request.
    w.WriteHeader(204);
  }

  void actual(http::ResponseWriter& w, http::Request& r) const {
    http::Headers& h = w.header();
    // When every origin gets "*", the response does not vary with Origin, so Vary is added only
    // otherwise.
    if (!allOrigins_ || credentials_) h.Add("Vary", "Origin");
    const std::string_view origin = r.headers.Get("Origin");
    if (origin.empty() || !originAllowed(origin) || !methodAllowed(r.method)) return;
    h.Set("Access-Control-Allow-Origin", allowOrigin(origin));
    if (!exposed_.empty()) h.Set("Access-Control-Expose-Headers", exposed_);
    if (credentials_) h.Set("Access-Control-Allow-Credentials", "true");
  }

  // The wrapped handler, called after the CORS headers of an ordinary request are set.
  std::shared_ptr<http::Handler> next_;
  bool allOrigins_ = false;
  std::vector<originPattern> origins_;
  std::vector<std::string> methods_;
  bool allHeaders_ = false;
  std::vector<std::string> headers_;
  std::string exposed_;
  bool credentials_;
  bool privateNetwork_;
};

}  // namespace

std::shared_ptr<http::Handler> newCORSFilter(const corsOptions& options, std::shared_ptr<http::Handler> next) {
  // The filter builds its own lists from the options, so later changes to the options have no
  // effect on it.
  return std::make_shared<corsFilter>(options, std::move(next));
}

}  // namespace quillon::handler
