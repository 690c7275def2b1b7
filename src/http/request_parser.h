/*
 * Adapts Beast's callback parser to fill a Request in place. The request-line callback records
 * version, method and target; each header field is appended to the request's header list, and Host
 * fields are also counted, with the first one's value kept in request.host. Body bytes, plain or
 * de-chunked, pass through Take into the span given by SetOutput, so SetOutput must precede each
 * put() for copied() to report that call's bytes.
 */
#pragma once

// Incremental HTTP/1.x request parser over Beast's basic_parser: fills a
// Request from the head and copies body bytes (de-chunked) into the caller's
// buffer, never more than fits.

#include <boost/beast/http/basic_parser.hpp>

#include <cstring>
#include <span>

#include "http/handler.h"

namespace quillon::http {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  explicit RequestParser(Request& request) : request_(request) {}

  // Where body bytes go during the next put().
  void SetOutput(std::span<char> out) {
    out_ = out;
    copied_ = 0;
  }
  std::size_t copied() const { return copied_; }
  int host_count() const { return host_count_; }
  // 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version() const { return version_; }

 private:
  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override {
    version_ = version;
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
  }
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field field, string_view name, string_view value, error_code&) override {
    // Only the first Host sets request.host; later ones are counted and listed.
    if (field == boost::beast::http::field::host && host_count_++ == 0) request_.host.assign(value.data(), value.size());
    request_.headers.Add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return Take(body); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override { return Take(body); }
  void on_finish_impl(error_code&) override {}

  // The returned count tells basic_parser how many body bytes were consumed. Example: a 100-byte
  // span with 60 already copied and 70 offered gives n = 40, copied_ = 100; before any SetOutput
  // the span is empty and n is 0.
  std::size_t Take(string_view body) {
    const std::size_t n = std::min(body.size(), out_.size() - copied_);
    if (n > 0) std::memcpy(out_.data() + copied_, body.data(), n);
    copied_ += n;
    return n;
  }

  Request& request_;
  std::span<char> out_;
  std::size_t copied_ = 0;
  int host_count_ = 0;
  // Stays 11 until a request line has been parsed.
  int version_ = 11;
};

}  // namespace quillon::http
