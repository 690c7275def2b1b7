/*
 * Builds the server's TLS context. Both PEM files are first opened, so that a missing or
 * unreadable file reports the system error. The context is then limited to TLS 1.2 or newer, with
 * compression and renegotiation off and the server's cipher order preferred; the chain and key are
 * loaded and checked to match, and an ALPN callback is installed. OpenSslReason turns OpenSSL's
 * error queue into a single reason text.
 */
#include "http/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

namespace quillon::http {

namespace {

int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
               void*) {
  // SSL_select_next_proto picks the first protocol in the server's list that the client also
  // offers; sizeof - 1 leaves out the literal's terminating NUL.
  static const unsigned char kProtocols[] = "\x02h2\x08http/1.1";
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kProtocols, sizeof kProtocols - 1, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    // No common protocol: carry on without ALPN, as HTTP/1.1.
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::string OpenSslReason() {
  // The first error is the cause; later ones only say where it surfaced.
  const unsigned long code = ERR_peek_error();
  // Clearing the queue keeps leftover errors from showing up in a later call on this thread.
  ERR_clear_error();
  if (code == 0) return "invalid data";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "invalid data";
}

// The file must exist and be readable; errors read "open <path>: <reason>".
Status CheckReadable(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    const quillon::Error e = quillon::Error::FromErrno(errno);
    std::string text = e.message();
    // Only the first letter is lowercased, so the system text reads on after "open <path>: "; the
    // errno's kind is kept.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return Fail(e.kind(), "open " + path + ": " + text);
  }
  std::fclose(f);
  return {};
}

}  // namespace

Result<std::unique_ptr<boost::asio::ssl::context>> MakeServerTlsContext(const std::string& cert_file,
                                                                         const std::string& key_file) {
  if (auto ok = CheckReadable(cert_file); !ok) return std::unexpected(ok.error());
  if (auto ok = CheckReadable(key_file); !ok) return std::unexpected(ok.error());
  auto ctx = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Idle connections should not pin 2 x 16 KiB of record buffers each.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  // Cleared first, so OpenSslReason reports an error from these loads, not an older one.
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(native, cert_file.c_str()) != 1) {
    return Fail("tls: failed to load certificate " + cert_file + ": " + OpenSslReason());
  }
  if (SSL_CTX_use_PrivateKey_file(native, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Fail("tls: failed to load private key " + key_file + ": " + OpenSslReason());
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    // The message here is fixed, so the queued error is discarded.
    ERR_clear_error();
    return Fail("tls: private key does not match public key");
  }
  SSL_CTX_set_alpn_select_cb(native, SelectAlpn, nullptr);
  return ctx;
}

}  // namespace quillon::http
