#pragma once

// The server's TLS configuration: certificate chain and key from PEM files,
// TLS 1.2 or newer, and ALPN offering "h2" before "http/1.1".

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

#include "common/error.h"

namespace quillon::http {

Result<std::unique_ptr<boost::asio::ssl::context>> MakeServerTlsContext(const std::string& cert_file,
                                                                         const std::string& key_file);

}  // namespace quillon::http
