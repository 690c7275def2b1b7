#include "http/http2_session.h"

#include <boost/asio/post.hpp>

namespace quillon::http {

namespace {

class ClosedSession : public Session {
 public:
  void Shutdown() override {}
};

}  // namespace

// Placeholder until the nghttp2 session lands: refuses the connection.
std::shared_ptr<Session> StartHttp2Session(std::shared_ptr<TlsStream> stream, std::shared_ptr<Handler> /*handler*/,
                                           WorkerPool& /*workers*/, Http2Options /*options*/,
                                           std::function<void()> on_close) {
  boost::system::error_code ec;
  stream->lowest_layer().close(ec);
  boost::asio::post(stream->get_executor(), [stream, on_close = std::move(on_close)] {
    if (on_close) on_close();
  });
  return std::make_shared<ClosedSession>();
}

}  // namespace quillon::http
