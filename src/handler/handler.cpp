/*
 * Turns the configuration into one Handler and runs each request through authentication, path
 * normalisation and permission checks before any WebDAV engine sees it. Build makes one
 * handlerUser per configured user, plus an anonymous one holding the top-level permissions; all of
 * them lock through one in-memory store and log through one callback. ServeHTTP authenticates only
 * when users are configured, then checks the method at the target, any lock token presented and
 * the subtrees a collection-wide request touches. Collection reads become a listing page or a
 * PROPFIND, OPTIONS and partial updates are answered here, and the rest goes to the user's engine.
 */
#include "handler/handler.h"

#include <openssl/evp.h>

#include <optional>
#include <vector>

#include "access/propfind_fs.h"
#include "handler/cors.h"
#include "handler/request.h"
#include "handler/request_log.h"
#include "listing/listing.h"
#include "log/field.h"
#include "log/logger.h"
#include "partial/options.h"
#include "partial/update.h"
#include "storage/dir.h"
#include "storage/lock_paths.h"
#include "storage/multi_dir.h"
#include "webdav/if_header.h"
#include "webdav/mem_lock_system.h"
#include "webdav/temporary_name.h"

namespace quillon::handler {

namespace {

// Set by authenticate before it decides anything, so once users are configured every answer
// carries this challenge, successful ones included.
constexpr std::string_view kRealm = "Basic realm=\"Restricted\"";

struct basicCredentials {
  std::string username;
  std::string password;
};

// "Basic <base64 of user:password>", the scheme in any letter case; the user
// name ends at the first ":".
std::optional<basicCredentials> parseBasicAuth(std::string_view header) {
  // The trailing space is part of the prefix: exactly one space must follow the scheme, and a bare
  // "Basic" is refused.
  constexpr std::string_view kScheme = "basic ";
  if (header.size() < kScheme.size() || !EqualsIgnoreCase(header.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view encoded = header.substr(kScheme.size());
  // Only padded base64 is taken, so the length is a multiple of four, and each group of four
  // characters yields three bytes: 12 characters give a 9-byte buffer.
  if (encoded.empty() || encoded.size() % 4 != 0) return std::nullopt;
  std::string decoded(encoded.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  // A negative count means characters outside the base64 alphabet; the header is then treated like
  // a missing one, which ends in 401.
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(n);
  // For 12 characters ending in "==" the call reports 9 bytes, of which 7 are real.
  if (encoded.ends_with("==")) {
    size -= 2;
  } else if (encoded.ends_with('=')) {
    size -= 1;
  }
  decoded.resize(size);
  // Only the first colon splits, so the password may itself contain colons; a credential with no
  // colon is refused like a malformed header.
  const auto colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return basicCredentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

bool isCollection(webdav::EngineFileSystem& fs, webdav::Context& ctx, std::string_view path) {
  auto st = fs.Stat(ctx, path);
  return st && (*st)->is_dir;
}

// A request that acts on a whole collection must be allowed on everything
// below it as well: DELETE, MOVE and deep LOCK on what they take along,
// MOVE and COPY on an existing destination collection they replace, COPY on
// every place it creates. Answers whether the request was refused.
bool subtreeRefused(handlerUser& user, webdav::Context& ctx, const http::Request& r, const request& req,
                    const requestLogger& rlog, const auth::ExistsFn& exists) {
  const std::string_view m = req.method;
  const auth::RequestTarget target{req.method, req.path, req.destination};
  // The method table asks whether the target exists for every member; the
  // answer cannot change during the walk.
  std::optional<bool> targetExists;
  // Memoises only the request's own path; every other path, such as a descendant, is asked afresh.
  const auth::ExistsFn existsOnce = [&](std::string_view p) {
    if (p != req.path) return exists(p);
    if (!targetExists) targetExists = exists(p);
    return *targetExists;
  };
  // Each member's permissions are judged against the request as a whole. A replaced destination
  // needs only Delete, since it is removed.
  const auth::PermissionTest methodAllows = [&](const auth::Permissions& p) { return p.Allowed(target, existsOnce); };
  const auth::PermissionTest deleteAllows = [](const auth::Permissions& p) { return p.Delete; };

  // An absent Depth, or any Depth but "0", counts as deep, and a zero-length LOCK is a refresh
  // that takes nothing new along. A chunked LOCK, whose length is unknown, counts as deep.
  const bool deepLock = m == "LOCK" && r.headers.Get("Depth") != "0" && r.content_length != std::uint64_t{0};
  if (m == "MOVE" || m == "DELETE" || deepLock) {
    auto ok = user.fs->allowedThroughout(ctx, req.path, m == "MOVE" ? req.destination : "", methodAllows);
    // A failed walk refuses just as a refusing rule does, but it is logged as an error rather than
    // as a denial.
    if (!ok) {
      rlog->Error("could not authorize subtree", {log::String("path", req.path), log::Err(ok.error())});
      return true;
    }
    if (!*ok) {
      rlog->Info("denied by a rule on a descendant", {log::String("method", req.method), log::String("path", req.path)});
      return true;
    }
  }
  if ((m == "MOVE" || m == "COPY") && !req.destination.empty() && isCollection(*user.storage, ctx, req.destination)) {
    bool ok = user.user.allowedAt(req.destination, deleteAllows);
    if (ok) {
      auto below = user.fs->allowedThroughout(ctx, req.destination, "", deleteAllows);
      if (!below) {
        rlog->Error("could not authorize destination subtree",
                    {log::String("destination", req.destination), log::Err(below.error())});
        return true;
      }
      ok = *below;
    }
    if (!ok) {
      rlog->Info("denied by a rule on the destination collection",
                 {log::String("method", req.method), log::String("destination", req.destination)});
      return true;
    }
  }
  // Depth "0" copies the collection alone, so only then is the walk under the destination skipped;
  // an absent Depth means the whole tree.
  if (m == "COPY" && r.headers.Get("Depth") != "0" && !req.destination.empty()) {
    auto ok = user.fs->creatableThroughout(ctx, req.path, req.destination);
    if (!ok) {
      rlog->Error("could not authorize destination descendants",
                  {log::String("destination", req.destination), log::Err(ok.error())});
      return true;
    }
    if (!*ok) {
      rlog->Info("denied by a rule under the destination",
                 {log::String("method", req.method), log::String("destination", req.destination)});
      return true;
    }
  }
  return false;
}

// The raw query of the request target, without the "?".
std::string_view rawQuery(const http::Request& r) {
  const auto q = r.target.find('?');
  return q == std::string::npos ? std::string_view{} : std::string_view(r.target).substr(q + 1);
}

// "./" + the last segment of the escaped URL path + "/", and the query.
std::string listingRedirect(const http::Request& r) {
  // Works on the path as the client sent it, prefix and escapes included, so the segment needs no
  // re-escaping. With "/dav/docs?sort=name" the result is "./docs/?sort=name". Without any "/",
  // npos + 1 wraps to 0 and the whole path is taken.
  std::string_view path = receivedPath(r);
  std::string_view last = path.substr(path.rfind('/') + 1);
  std::string target = "./";
  target.append(last);
  target.push_back('/');
  if (auto q = r.target.find('?'); q != std::string::npos) target.append(r.target, q, std::string::npos);
  return target;
}

// Each bundle gets its own storage and lock system, but every lock system sits on the one shared
// store passed in.
std::unique_ptr<handlerUser> newHandlerUser(const config::Config& config,
                                            const std::shared_ptr<webdav::EngineLockSystem>& store,
                                            const std::function<void(const http::Request&, const Error*)>& callback,
                                            config::User user) {
  auto hu = std::make_unique<handlerUser>();
  if (user.useDirectories) {
    storage::DirectoryMounts mounts;
    for (const auto& m : user.Directories) mounts.push_back({m.Name, m.Path});
    hu->storage = std::make_shared<storage::multiDir>(mounts, config.NoSniff);
    hu->handler.locks = storage::newMultiDirLockSystem(store, std::move(mounts));
  } else {
    hu->storage = std::make_shared<storage::Dir>(user.Directory, config.NoSniff);
    hu->handler.locks = storage::newLockSystem(store, user.Directory);
  }
  // Must stay above the move at the end, which leaves `user` in a moved-from state.
  hu->fs = std::make_shared<access::permissionsFS>(hu->storage, user);
  hu->handler.prefix = config.Prefix;
  hu->handler.fs = hu->fs;
  hu->handler.callback = callback;
  hu->engine = std::make_unique<webdav::Engine>(hu->handler);
  hu->user = std::move(user);
  return hu;
}

}  // namespace

auth::PasswordCheck handlerUser::checkPassword(std::string_view given) {
  const auth::Digest d = auth::sha256(given);
  // A repeat of the last accepted password, compared by its SHA-256 digest, skips the
  // stored-password check entirely. Refused and busy answers are never remembered, so every
  // refused attempt pays the full check again.
  if (verified.matches(d)) return auth::PasswordCheck::kAccepted;
  const auth::PasswordCheck check = auth::checkStoredPassword(user.Password, given);
  if (check == auth::PasswordCheck::kAccepted) verified.remember(d);
  return check;
}

std::string lockToken(const http::Request& r) {
  if (r.method == "UNLOCK") {
    std::string_view token = r.headers.Get("Lock-Token");
    if (token.starts_with('<')) token.remove_prefix(1);
    if (token.ends_with('>')) token.remove_suffix(1);
    return std::string(token);
  }
  // Only a bodiless LOCK, which is a refresh, names its token in If. An unknown length, as with a
  // chunked body, counts as zero here.
  if (r.method == "LOCK" && r.content_length.value_or(0) == 0) {
    auto lists = webdav::ParseIfHeader(r.headers.Get("If"));
    // Anything other than exactly one list holding exactly one condition yields no token, and then
    // no token check is made.
    if (lists && lists->size() == 1 && (*lists)[0].conditions.size() == 1) {
      return (*lists)[0].conditions[0].token;
    }
  }
  return {};
}

Result<std::unique_ptr<Handler>> Handler::Build(const config::Config& config) {
  std::unique_ptr<Handler> h(new Handler());
  auto store = webdav::NewMemLockSystem();
  const bool behindProxy = config.BehindProxy;
  auto callback = [behindProxy](const http::Request& r, const Error* err) { logWebdavRequest(r, err, behindProxy); };

  config::User anonymous;
  // Copies only the UserPermissions part of the configuration, so anonymous service gets the
  // top-level permission rules.
  static_cast<config::UserPermissions&>(anonymous) = config;
  h->user_ = newHandlerUser(config, store, callback, std::move(anonymous));
  h->noPassword_ = config.NoPassword;
  h->behindProxy_ = config.BehindProxy;
  h->hsts_ = config.HSTS;
  h->listing_ = config.Listing;
  auto tmpl = listing::listingTemplate::Compile();
  if (!tmpl) return Fail(std::move(tmpl.error()));
  h->listingTemplate_ = std::move(*tmpl);
  for (const auto& u : config.Users) {
    // Each bcrypt-hashed user overwrites the decoy, so the last one in configuration order is
    // kept, stored without its marker prefix. With passwords unchecked there is no decoy.
    if (!config.NoPassword && auth::isBcryptPassword(u.Password)) {
      h->decoyHash_ = u.Password.substr(auth::kBcryptMarker.size());
    }
    // A repeated user name replaces the earlier bundle in the map.
    h->users_[u.Username] = newHandlerUser(config, store, callback, u);
  }
  return h;
}

handlerUser* Handler::authenticate(http::ResponseWriter& w, const http::Request& r, const requestLogger& rlog) {
  w.header().Set("WWW-Authenticate", kRealm);
  auto creds = parseBasicAuth(r.headers.Get("Authorization"));
  if (!creds) {
    http::Error(w, "Not authorized", 401);
    return nullptr;
  }
  auto it = users_.find(creds->username);
  if (it == users_.end()) {
    // The same bcrypt cost as a known name, so timing does not tell names apart.
    if (!decoyHash_.empty()) (void)auth::compareBcrypt(decoyHash_, creds->password);
    rlog->Info("invalid username", {log::String("username", creds->username)});
    http::Error(w, "Not authorized", 401);
    return nullptr;
  }
  handlerUser& user = *it->second;
  // With passwords disabled, a known user name alone is enough.
  if (!noPassword_) {
    const auth::PasswordCheck check = user.checkPassword(creds->password);
    if (check == auth::PasswordCheck::kBusy) {
      // Too many password checks at once: a flood, most likely. Nothing was
      // decided about this password, so say so instead of refusing it.
      w.header().Set("Retry-After", "1");
      http::Error(w, "Too many password checks at once, try again", 503);
      return nullptr;
    }
    if (check == auth::PasswordCheck::kRefused) {
      // Without this, a refused plaintext password would be answered faster than a refused bcrypt
      // one, so it pays for one bcrypt comparison too.
      if (!decoyHash_.empty() && !auth::isBcryptPassword(user.user.Password)) {
        (void)auth::compareBcrypt(decoyHash_, creds->password);
      }
      rlog->Info("invalid password", {log::String("username", creds->username)});
      http::Error(w, "Not authorized", 401);
      return nullptr;
    }
  }
  rlog->Info("user authorized", {log::String("username", creds->username)});
  return &user;
}

void Handler::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  requestLogger rlog(r, behindProxy_);
  if (!hsts_.empty() && r.tls) w.header().Set("Strict-Transport-Security", hsts_);

  handlerUser* user = user_.get();
  if (!users_.empty()) {
    user = authenticate(w, r, rlog);
    if (user == nullptr) return;
  }

  // The server as a whole, not a resource (RFC 9110 section 9.3.7).
  if (r.method == "OPTIONS" && r.target == "*") return partial::handleServerOptions(w);

  // Every bundle carries the same configured prefix, so the default bundle's prefix serves any
  // user. With prefix "/dav", the target "/dav/a/./b" gives the path "/a/b".
  auto req = newRequest(r, user_->handler.prefix);
  if (!req) {
    rlog->Info("invalid request path or destination", {log::Err(req.error())});
    http::Error(w, "Invalid request path or destination", 400);
    return;
  }
  // The server's own temporary files are never listed or served, whatever
  // name a client guesses.
  if (webdav::HasTemporaryElement(req->path) || webdav::HasTemporaryElement(req->destination)) {
    http::Error(w, http::StatusText(404), 404);
    return;
  }

  webdav::Context& ctx = *r.context;
  // Only a not-found answer makes a path absent; any other Stat failure counts as existing.
  auto exists = [&](std::string_view path) {
    auto st = user->storage->Stat(ctx, path);
    return st.has_value() || !st.error().Is(ErrorKind::kNotFound);
  };
  const bool allowed = user->user.Allowed(auth::RequestTarget{req->method, req->path, req->destination}, exists);
  if (rlog.Enabled(log::Level::kDebug)) {
    rlog->Debug("allowed & method & path", {log::Bool("allowed", allowed), log::String("method", r.method),
                                           log::String("path", std::string(receivedPath(r)))});
  }
  if (!allowed) {
    w.WriteHeader(403);
    return;
  }

  if (const std::string token = lockToken(r); !token.empty()) {
    const webdav::EngineCondition condition{false, token, {}};
    // The release is called at once. This only proves that the token holds at the path; nothing
    // confirmed is kept for the rest of the request.
    auto release = user->handler.locks->Confirm(webdav::Clock::now(), req->path, {}, std::span(&condition, 1));
    if (!release) {
      // A refresh with a wrong token is a failed precondition (412); an UNLOCK with one is a
      // conflict (409).
      w.WriteHeader(r.method == "LOCK" ? 412 : 409);
      return;
    }
    (*release)();
  }

  if (subtreeRefused(*user, ctx, r, *req, rlog, exists)) {
    w.WriteHeader(403);
    return;
  }

  // Every answer from here on goes through `out`, so a HEAD request gets its status and headers
  // with the body dropped.
  responseWriterNoBody headOnly(w);
  http::ResponseWriter& out = r.method == "HEAD" ? static_cast<http::ResponseWriter&>(headOnly) : w;

  if ((r.method == "GET" || r.method == "HEAD") && isCollection(*user->storage, ctx, req->path)) {
    if (listing_.Enabled) {
      if (!receivedPath(r).ends_with('/')) {
        out.header().Set("Location", listingRedirect(r));
        out.WriteHeader(301);
        return;
      }
      // The members are read and sorted before the status goes out, so that a
      // failed read is still a 500; the page is then written in pieces.
      auto page = listing::RenderListing(ctx, *user->fs, req->path, listing::ParseListingSortQuery(rawQuery(r)),
                                         listing_, listingTemplate_);
      if (!page) {
        rlog->Error("failed to render directory listing", {log::Err(page.error())});
        http::Error(out, "Failed to render directory listing", 500);
        return;
      }
      out.header().Set("Content-Type", "text/html; charset=utf-8");
      out.WriteHeader(200);
      // HEAD stops after the headers. The page was still rendered, so a failed read gives the same
      // 500 as it does for GET.
      if (r.method == "HEAD") return;
      auto written = page->WriteTo([&out](std::string_view piece) -> Status {
        auto n = out.WriteString(piece);
        if (!n) return Fail(std::move(n.error()));
        return {};
      });
      if (!written) rlog->Error("failed to write directory listing", {log::Err(written.error())});
      return;
    }
    // Without the page, a browser gets the members of the collection.
    r.method = "PROPFIND";
    if (r.headers.Get("Depth").empty()) r.headers.Set("Depth", "1");
  }

  // OPTIONS advertises partial updates, which the program applies itself.
  if (r.method == "OPTIONS") return partial::handleOptions(out, r, req->path, *user->storage);
  // Partial updates go to the program's own code and never reach the engine; they use the same
  // permission filesystem, storage and lock system.
  if (r.method == "PATCH" || (r.method == "PUT" && !r.headers.Get("Content-Range").empty())) {
    const partial::PartialUser target{*user->fs, *user->storage, *user->handler.locks, user->handler.prefix};
    return partial::handlePartialUpdate(out, r, req->path, target);
  }
  // Set only for what the engines answer below. A browser then treats the served content as
  // sandboxed and runs none of its scripts in the server's origin.
  out.header().Set("Content-Security-Policy", "sandbox");
  if (r.method == "PROPFIND") {
    // Its own engine, over a stat cache that lives as long as this request.
    webdav::EngineConfig propfind = user->handler;
    propfind.fs = std::make_shared<access::propfindFS>(user->fs);
    webdav::Engine(std::move(propfind)).ServeHTTP(out, r);
    return;
  }
  user->engine->ServeHTTP(out, r);
}

Result<std::shared_ptr<http::Handler>> NewHandler(const config::Config& config) {
  auto built = Handler::Build(config);
  if (!built) return Fail(std::move(built.error()));
  auto logger = log::Global();
  if (config.Users.empty()) {
    logger->Warn("unprotected config: no users have been set, so no authentication will be used");
  }
  if (config.NoPassword) {
    logger->Warn(
        "unprotected config: password check is disabled, only intended when delegating authentication to another "
        "service");
  }
  std::shared_ptr<http::Handler> handler = std::move(*built);
  if (!config.CORS.Enabled) return handler;
  corsOptions options;
  options.allowedOrigins = config.CORS.AllowedHosts;
  options.allowedMethods = config.CORS.AllowedMethods;
  options.allowedHeaders = config.CORS.AllowedHeaders;
  options.exposedHeaders = config.CORS.ExposedHeaders;
  options.allowCredentials = config.CORS.Credentials;
  options.allowPrivateNetwork = config.CORS.AllowPrivateNetwork;
  return newCORSFilter(options, std::move(handler));
}

}  // namespace quillon::handler
