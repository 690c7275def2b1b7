/*
 * Runs an HTTP/2-over-TLS server on an OS-chosen loopback port with two io_context threads. The
 * constructor installs a process-wide self-signed certificate and an ALPN callback that accepts
 * only "h2", binds, starts the accept loop and then the threads. Each accepted socket is counted
 * in accepted_, given a TLS handshake and passed to StartHttp2Session with a close callback that
 * counts closed_; a failed handshake counts as closed at once, so closed_ reaches accepted_ once
 * every connection is over. The destructor closes the acceptor, shuts sessions down, waits up to
 * 20 s for them to close, drains the handler pool, and only then stops the io_context and joins.
 */
#pragma once

// A TLS acceptor that negotiates "h2" and hands every connection to
// StartHttp2Session, with a self-signed certificate made at start-up. Tests
// drive it with their own client or with curl/nghttp/h2load.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http2_session.h"
#include "http/handler_pool.h"

namespace quillon::http::testing {

struct PemPair {
  std::string cert;
  std::string key;
};

// BIO_get_mem_data exposes the memory BIO's own buffer and length; it is copied into a string
// before the BIO is freed.
inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The certificate has CN localhost, is its own issuer, is valid from one minute ago to 24 hours
// ahead and is signed with its own P-256 key; both are returned as PEM text.
inline PemPair SelfSignedCertificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Versions are zero-based, so 2 selects X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  BIO* cert_bio = BIO_new(BIO_s_mem());
  BIO* key_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, cert);
  PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  PemPair pem{BioText(cert_bio), BioText(key_bio)};
  BIO_free(cert_bio);
  BIO_free(key_bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return pem;
}

class Http2TestServer {
 public:
  explicit Http2TestServer(std::shared_ptr<Handler> handler, Http2Options options = {})
      : handler_(std::move(handler)),
        options_(std::move(options)),
        ssl_(boost::asio::ssl::context::tls_server),
        acceptor_(io_),
        work_(io_.get_executor()) {
    // A function-local static, so the key is generated once per process and shared by every
    // server.
    static const PemPair pem = SelfSignedCertificate();
    ssl_.use_certificate_chain(boost::asio::buffer(pem.cert));
    ssl_.use_private_key(boost::asio::buffer(pem.key), boost::asio::ssl::context::pem);
    SSL_CTX_set_alpn_select_cb(ssl_.native_handle(), &SelectH2, nullptr);
    // Port 0 lets the OS pick; the TCP endpoint is wrapped in a generic stream endpoint because
    // the acceptor uses the generic protocol.
    const boost::asio::ip::tcp::endpoint local(boost::asio::ip::make_address("127.0.0.1"), 0);
    const boost::asio::generic::stream_protocol::endpoint endpoint(local);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    boost::asio::ip::tcp::endpoint bound;
    // local_endpoint is generic, so its raw socket address is copied into a TCP endpoint to read
    // the port.
    std::memcpy(bound.data(), acceptor_.local_endpoint().data(), acceptor_.local_endpoint().size());
    port_ = bound.port();
    // The first accept is queued before the threads start; work_ keeps run from returning while
    // nothing else is pending.
    Accept();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  ~Http2TestServer() {
    // Closing happens on an io thread so it does not race the accept handler, whose pending accept
    // then fails and stops the loop.
    boost::asio::post(io_, [this] { acceptor_.close(); });
    ShutdownAll();
    WaitAllClosed(std::chrono::seconds(20));
    // The pool is drained only after connections closed, so no handler is still running when the
    // io_context stops.
    pool_->WaitIdle();
    pool_->Stop();
    // Dropping the work guard lets run return once work is done; stop makes it return at once.
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  void ShutdownAll() {
    std::lock_guard lock(mu_);
    for (auto& s : sessions_) s->Shutdown();
  }

  // Whether every accepted connection has reported on_close.
  bool WaitAllClosed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // False if some connection is still open when the timeout expires.
    return cv_.wait_for(lock, timeout, [&] { return closed_ == accepted_; });
  }
  bool WaitClosedCount(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return closed_ >= n; });
  }
  int closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  static int SelectH2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                      unsigned int inlen, void*) {
    // ALPN wire format is length-prefixed: one byte 2, then "h2".
    static const unsigned char kH2[] = {2, 'h', '2'};
    unsigned char* selected = nullptr;
    // Succeeds only if the client offered "h2"; otherwise the fatal alert fails the handshake.
    if (SSL_select_next_proto(&selected, outlen, kH2, sizeof kH2, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
      return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
  }

  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, Socket socket) {
      // Any accept error, including the one from closing the acceptor, ends the loop.
      if (ec) return;
      auto stream = std::make_shared<TlsStream>(std::move(socket), ssl_);
      {
        std::lock_guard lock(mu_);
        // Counted before the handshake, so a handshake still in progress keeps WaitAllClosed
        // waiting.
        ++accepted_;
      }
      stream->async_handshake(boost::asio::ssl::stream_base::server, [this, stream](boost::system::error_code hec) {
        if (hec) {
          Closed();
          return;
        }
        auto session = StartHttp2Session(stream, handler_, pool_, options_, [this] { Closed(); });
        std::lock_guard lock(mu_);
        // Kept so ShutdownAll can reach every started session.
        sessions_.push_back(session);
      });
      // Re-armed at once, without waiting for this handshake.
      Accept();
    });
  }

  void Closed() {
    std::lock_guard lock(mu_);
    ++closed_;
    cv_.notify_all();
  }

  std::shared_ptr<Handler> handler_;
  Http2Options options_;
  boost::asio::io_context io_;
  boost::asio::ssl::context ssl_;
  boost::asio::basic_socket_acceptor<boost::asio::generic::stream_protocol> acceptor_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  // Members initialise in declaration order, so io_ exists before the pool takes its executor.
  std::shared_ptr<HandlerPool> pool_ = std::make_shared<HandlerPool>(io_.get_executor());
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Session>> sessions_;
  int accepted_ = 0;
  int closed_ = 0;
};

}  // namespace quillon::http::testing
