/*
 * Serves one WebDAV request: ServeHTTP decodes the target, strips the prefix, refuses temporary
 * names and hands a Call to Dispatch, which picks a handler by method. A handler returns a Reply:
 * status 0 when it wrote the response itself; otherwise ServeHTTP writes that status as a plain
 * error if no header has gone out yet. Handlers that change a resource run ConfirmChange first,
 * and its LockGuard holds the lock confirmation until they return. The Append helpers escape hrefs
 * and XML text for multistatus and lock discovery bodies.
 */
#include "webdav/engine.h"


#include <algorithm>
#include <cerrno>

#include "common/utf8.h"
#include "webdav/conditional.h"
#include "webdav/engine_internal.h"
#include "webdav/mime.h"
#include "webdav/path.h"
#include "webdav/temporary_name.h"
#include "webdav/url_ref.h"
#include "webdav/xml_request.h"

namespace quillon::webdav {
namespace detail {
namespace {

// A path character that stands for itself: unreserved, sub-delims, ":", "@"
// and "/" ("%" is left out: it starts an escape).
bool PlainPathChar(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(ch)) != std::string_view::npos;
}

// A decoded URL path, or nothing when it cannot name a resource here.
std::optional<std::string> DecodedPath(std::string_view target) {
  // The usual target is a bare path with nothing to decode.
  if (target.starts_with('/') && !target.starts_with("//") &&
      std::all_of(target.begin(), target.end(), [](char ch) { return PlainPathChar(static_cast<unsigned char>(ch)); })) {
    // Taken as is: every byte is in PlainPathChar's set, so there is no '%' to decode. A target
    // that is not rooted, or starts with "//", goes to the full parse below.
    return std::string(target);
  }
  auto url = ParseURLRef(target, true);
  if (!url) return std::nullopt;
  // A decoded %00 would put a NUL in the name, which no file path can hold.
  if (url->path.find('\0') != std::string::npos) return std::nullopt;
  return std::move(url->path);
}

// Strips the prefix; nullopt when the path is outside it.
std::optional<std::string> StripPrefix(std::string path, std::string_view prefix) {
  // A plain string-prefix test; with prefix "/dav", the path "/dav/a/./b" hands "/a/./b" to
  // CleanName.
  if (!path.starts_with(prefix)) return std::nullopt;
  return CleanName(std::string_view(path).substr(prefix.size()));
}

// Narrower than PlainPathChar: AppendEscapedPath percent-encodes sub-delims, ":" and "@" in hrefs.
bool Unreserved(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
         ch == '.' || ch == '_' || ch == '~' || ch == '/';
}

// Length of the UTF-8 sequence at s[i] when it is a character XML may carry,
// or 0: U+FFFE and U+FFFF are well formed but no XML character.
std::size_t XmlCharLength(std::string_view s, std::size_t i) {
  char32_t cp = 0;
  const std::size_t n = Utf8SequenceLength(s.substr(i), &cp);
  // AppendXmlText replaces one byte whenever this gives 0.
  return (cp == 0xFFFE || cp == 0xFFFF) ? 0 : n;
}

std::string Timeout(std::chrono::nanoseconds d) {
  // A negative duration means the lock never expires; otherwise whole seconds, truncated, so 90.7
  // seconds gives "Second-90".
  if (d < std::chrono::nanoseconds::zero()) return "Infinite";
  return "Second-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

bool HasBody(http::Request& r) {
  // Content-Length answers without touching the stream; otherwise one byte is read and consumed. A
  // read error counts as a body, so MKCOL refuses rather than proceed.
  if (r.content_length) return *r.content_length > 0;
  char probe[1];
  auto n = r.body->Read(std::span<char>(probe, 1));
  return !n || *n > 0;
}

// Everything the engine answers; what `OPTIONS *` advertises.
constexpr std::string_view kAllMethods =
    "OPTIONS, LOCK, GET, HEAD, POST, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND, PUT, MKCOL";

// The methods the resource at the request name allows.
std::string_view AllowFor(Call& c) {
  auto st = c.cfg.fs->Stat(c.ctx, c.name);
  // Any Stat failure is taken as a free name, where only creating methods apply.
  if (!st) return "OPTIONS, LOCK, PUT, MKCOL";
  // The root can be neither deleted nor moved.
  if (c.name == "/") return "OPTIONS, LOCK, PROPPATCH, COPY, UNLOCK, PROPFIND";
  return (*st)->is_dir ? "OPTIONS, LOCK, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND"
                       : "OPTIONS, LOCK, GET, HEAD, POST, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND, PUT";
}

void WriteOptions(http::ResponseWriter& w, std::string_view allow) {
  auto& h = w.header();
  h.Set("Allow", allow);
  h.Set("DAV", "1, 2");
  h.Set("MS-Author-Via", "DAV");
  h.Set("Content-Length", "0");
  w.WriteHeader(200);
}

Reply HandleOptions(Call& c) {
  WriteOptions(c.w, AllowFor(c));
  return Done();
}

Reply HandleMkcol(Call& c) {
  LockGuard guard;
  if (auto fail = ConfirmChange(c, c.name, "", false, false, guard)) return *fail;
  if (HasBody(c.r)) return Answer(415);
  if (auto ok = c.cfg.fs->Mkdir(c.ctx, c.name, 0777); !ok) {
    const Error& e = ok.error();
    // A name too long for the file system is a bad request, not a conflict.
    if (IsNameTooLong(e)) return Answer(400, e);
    // A missing parent is a conflict, full storage 507, and any other failure, such as an existing
    // name, 405.
    return Answer(e.Is(ErrorKind::kNotFound) ? 409 : IsNoSpace(e) ? 507 : 405, e);
  }
  return Answer(201);
}

Reply HandleDelete(Call& c) {
  auto st = c.cfg.fs->Stat(c.ctx, c.name);
  // Missing and overlong names answer 404; other Stat failures answer 405.
  if (!st) return Answer(IsMissing(st.error()) ? 404 : 405, st.error());
  // A collection goes with everything in it, so nothing below may be locked.
  LockGuard guard;
  if (auto fail = ConfirmChange(c, c.name, "", (*st)->is_dir, false, guard)) return *fail;
  if (auto ok = c.cfg.fs->RemoveAll(c.ctx, c.name); !ok) return Answer(405, ok.error());
  return Answer(204);
}

Reply HandleUnlock(Call& c) {
  // Some clients send the token without its angle brackets; a lock they
  // could not release would stay until it expires, perhaps never.
  std::string_view token = c.r.headers.Get("Lock-Token");
  // "<tok>" and "tok" both give "tok"; a token of nothing or only brackets answers 400.
  if (token.starts_with('<')) token.remove_prefix(1);
  if (token.ends_with('>')) token.remove_suffix(1);
  if (token.empty()) return Answer(400);
  const auto now = Clock::now();
  // Only through a name the lock covers.
  const EngineCondition cond{false, std::string(token), {}};
  // Confirms the request name against the token as its only If condition. Only kConfirmationFailed
  // stops the unlock with 409; other Confirm errors fall through to Unlock.
  auto covered = c.cfg.locks->Confirm(now, c.name, {}, std::span(&cond, 1));
  if (covered) {
    (*covered)();
  } else if (covered.error().Is(ErrorKind::kConfirmationFailed)) {
    return Answer(409, covered.error());
  }
  auto ok = c.cfg.locks->Unlock(now, token);
  if (ok) return Answer(204);
  const Error& e = ok.error();
  if (e.Is(ErrorKind::kForbidden)) return Answer(403, e);
  if (e.Is(ErrorKind::kLocked) || e.Is(ErrorKind::kBusy)) return Answer(423, e);
  if (e.Is(ErrorKind::kNoSuchLock)) return Answer(409, e);
  return Answer(500, e);
}

Reply Dispatch(Call& c) {
  // Methods match case-sensitively; any other method answers 400.
  const std::string& m = c.r.method;
  if (m == "OPTIONS") return HandleOptions(c);
  if (m == "GET" || m == "HEAD" || m == "POST") return HandleGet(c);
  if (m == "PUT") return HandlePut(c);
  if (m == "DELETE") return HandleDelete(c);
  if (m == "MKCOL") return HandleMkcol(c);
  if (m == "COPY") return HandleCopyMove(c, false);
  if (m == "MOVE") return HandleCopyMove(c, true);
  if (m == "LOCK") return HandleLock(c);
  if (m == "UNLOCK") return HandleUnlock(c);
  if (m == "PROPFIND") return HandlePropfind(c);
  if (m == "PROPPATCH") return HandleProppatch(c);
  return Answer(400, Error("unsupported method " + m));
}

}  // namespace

// Builds one LockRequest from the If header, host, prefix and the two names with their depths for
// ConfirmLocks. etag_of stats a name only when ConfirmLocks calls it, giving "" when Stat fails,
// and it captures `c` by reference. On refusal, ConfirmLocks' status and error are returned. On
// success `guard` takes the release function, first releasing whatever it held, so the locks stay
// confirmed until the caller's guard goes.
std::optional<Reply> ConfirmChange(Call& c, std::string name0, std::string name1, bool deep0, bool deep1,
                                   LockGuard& guard) {
  LockRequest req;
  req.now = Clock::now();
  req.if_header = c.r.headers.Get("If");
  req.host = c.r.host;
  req.prefix = c.cfg.prefix;
  req.request_name = c.name;
  req.name0 = std::move(name0);
  req.name1 = std::move(name1);
  req.deep0 = deep0;
  req.deep1 = deep1;
  req.etag_of = [&c](std::string_view name) -> std::string {
    auto st = c.cfg.fs->Stat(c.ctx, name);
    return st ? ETagOf(c.ctx, **st) : std::string();
  };
  LockOutcome out = ConfirmLocks(*c.cfg.locks, req);
  if (out.status != 0) return Reply{out.status, std::move(out.error)};
  guard.Reset(std::move(out.release));
  return std::nullopt;
}

bool IsNoSpace(const Error& e) {
  // EDQUOT counts as full storage: an exhausted quota is answered like a full disk.
  const int n = e.sys_errno();
  return n == ENOSPC || n == EDQUOT;
}

bool IsNameTooLong(const Error& e) { return e.sys_errno() == ENAMETOOLONG; }

std::string ETagOf(Context& ctx, const FileStat& st) {
  if (HasHooks(st)) {
    if (auto tag = st.ETag(ctx)) return *tag;
  }
  return DefaultETag(st);
}

std::string ContentTypeOf(Context& ctx, EngineFile& f, const FileStat& st, std::string_view name, bool ask_hook) {
  if (ask_hook && HasHooks(st)) {
    if (auto ct = st.ContentType(ctx)) return *ct;
  }
  std::string ct = TypeByExtension(name);
  if (!ct.empty()) return ct;
  char buf[kSniffLength];
  std::size_t have = 0;
  // Read may return fewer bytes than asked, so this loops until kSniffLength bytes, end of file or
  // a read error; the sniff uses what arrived.
  while (have < sizeof buf) {
    auto n = f.Read(std::span<char>(buf + have, sizeof buf - have));
    if (!n || *n == 0) break;
    have += *n;
  }
  (void)f.Seek(0, Whence::kStart);
  return SniffContentType(std::span<const char>(buf, have));
}

// Copies runs of unreserved bytes whole and escapes every other byte as %XX in uppercase hex: "a
// b/é" gives "a%20b/%C3%A9", with each UTF-8 byte of é escaped.
void AppendEscapedPath(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;  // start of the pending run of bytes that stay as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (Unreserved(b)) continue;
    out.append(s.data() + run, i - run);
    const char esc[3] = {'%', kHex[b >> 4], kHex[b & 15]};
    out.append(esc, 3);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

// Prefix "/dav/", name "/x y" and a collection give "/dav/x%20y/".
void AppendHref(std::string& out, std::string_view prefix, std::string_view name, bool collection) {
  // The prefix ends where the name begins: no doubled slash in between.
  if (!prefix.empty() && prefix.back() == '/' && name.starts_with('/')) prefix.remove_suffix(1);
  AppendEscapedPath(out, prefix);
  AppendEscapedPath(out, name);
  // Added only when missing, so name "/" under "/dav/" gives "/dav/", not "/dav//".
  if (collection && (out.empty() || out.back() != '/')) out.push_back('/');
}

void AppendEmptyElement(std::string& out, std::string_view space, std::string_view local) {
  // DAV: names use the D prefix bound on the enclosing multistatus; any other namespace becomes
  // the element's default, escaped as attribute text.
  if (space == "DAV:") {
    out += "<D:";
    out += local;
    out += "/>";
    return;
  }
  out += '<';
  out += local;
  out += " xmlns=\"";
  AppendXmlText(out, space);
  out += "\"/>";
}

void AppendXmlText(std::string& out, std::string_view text) {
  // Most text is printable ASCII without markup characters: copied in runs.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char ch = text[i];
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x80 && ch != '&' && ch != '<' && ch != '>' && ch != '"') {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (ch) {
      case '&': out += "&amp;"; ++i; run = i; continue;
      case '<': out += "&lt;"; ++i; run = i; continue;
      case '>': out += "&gt;"; ++i; run = i; continue;
      case '"': out += "&quot;"; ++i; run = i; continue;
      default: break;
    }
    // Control bytes other than tab, LF and CR cannot appear in XML 1.0 even as references, so they
    // become U+FFFD.
    if (b < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') {
      out += "\xEF\xBF\xBD";
      ++i;
    } else if (const std::size_t n = XmlCharLength(text, i); n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
}

std::optional<Reply> DestinationName(Call& c, std::string& out) {
  const std::string_view dest = c.r.headers.Get("Destination");
  if (dest.empty()) return Answer(400, Error("missing destination"));
  auto url = ParseURLRef(dest, false);
  if (!url) return Answer(400, Error("invalid destination"));
  // An absolute Destination must name the request's host and port, compared as strings; a relative
  // one is on this host. Another host answers 502.
  if (url->has_authority && url->host_and_port != c.r.host) {
    return Answer(502, Error("destination on another host"));
  }
  std::string path = std::move(url->path);
  if (path.find('\0') != std::string::npos) return Answer(400, Error("invalid destination"));
  auto name = StripPrefix(std::move(path), c.cfg.prefix);
  if (!name) return Answer(404, Error("invalid url prefix"));
  if (HasTemporaryElement(*name)) return Answer(404, Error("destination names a temporary file"));
  out = std::move(*name);
  return std::nullopt;
}

void AppendActiveLock(std::string& out, std::string_view prefix, const ActiveLock& lock) {
  // Every lock is reported as an exclusive write lock; only depth, owner, timeout, token and root
  // vary.
  out += "<D:activelock><D:locktype><D:write/></D:locktype><D:lockscope><D:exclusive/></D:lockscope><D:depth>";
  out += lock.details.zero_depth ? "0" : "infinity";
  out += "</D:depth>";
  if (!lock.details.owner_xml.empty()) {
    out += "<D:owner>";
    out += lock.details.owner_xml;
    out += "</D:owner>";
  }
  out += "<D:timeout>";
  out += Timeout(lock.details.duration);
  out += "</D:timeout><D:locktoken><D:href>";
  AppendXmlText(out, lock.token);
  out += "</D:href></D:locktoken><D:lockroot><D:href>";
  AppendHref(out, prefix, lock.details.root, false);
  out += "</D:href></D:lockroot></D:activelock>";
}

void AppendLockDiscovery(std::string& out, std::string_view prefix, const std::vector<ActiveLock>& locks) {
  if (locks.empty()) {
    out += "<D:lockdiscovery/>";
    return;
  }
  out += "<D:lockdiscovery>";
  for (const auto& l : locks) AppendActiveLock(out, prefix, l);
  out += "</D:lockdiscovery>";
}

// Stores no property: after the lock, existence, body and writability checks, every requested
// property is refused. With none protected, all answer 403; otherwise protected ones answer 403
// and the rest 424, failing with them. A set of getetag and a custom "color" gives getetag 403 and
// color 424; an empty list gives no propstat.
Reply HandleProppatch(Call& c) {
  LockGuard guard;
  if (auto fail = ConfirmChange(c, c.name, "", false, false, guard)) return *fail;
  auto st = c.cfg.fs->Stat(c.ctx, c.name);
  if (!st) return Answer(st.error().Is(ErrorKind::kNotFound) ? 404 : 405, st.error());
  auto body = ReadBody(c.r);
  if (!body) {
    if (body.error().Is(ErrorKind::kInvalidArgument)) return Answer(413, body.error());
    return Answer(400, body.error());
  }
  auto props = ParseProppatch(*body);
  if (!props) return Answer(400, props.error());
  // Proves the resource writable; a collection cannot be opened for writing.
  auto f = c.cfg.fs->OpenFile(c.ctx, c.name, (*st)->is_dir ? O_RDONLY : O_RDWR, 0);
  // Any open failure answers 500 before anything is sent.
  if (!f) return Answer(500, f.error());
  (void)(*f)->Close();

  static constexpr std::string_view kProtected[] = {"creationdate",    "getcontentlength", "getcontenttype",
                                                    "getetag",         "getlastmodified",  "lockdiscovery",
                                                    "resourcetype",    "supportedlock"};
  auto is_protected = [](const XmlName& n) {
    if (n.space != "DAV:") return false;
    for (auto p : kProtected) {
      if (n.local == p) return true;
    }
    return false;
  };
  bool any_protected = false;
  for (const auto& p : *props) any_protected = any_protected || is_protected(p);

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>";
  AppendHref(out, c.cfg.prefix, c.name, (*st)->is_dir);
  out += "</D:href>";
  auto propstat = [&](bool protected_ones, int status) {
    std::string props_xml;
    for (const auto& p : *props) {
      if (any_protected && is_protected(p) != protected_ones) continue;
      AppendEmptyElement(props_xml, p.space, p.local);
    }
    if (props_xml.empty()) return;
    out += "<D:propstat><D:prop>";
    out += props_xml;
    out += "</D:prop><D:status>HTTP/1.1 ";
    out += std::to_string(status) + " ";
    out += http::StatusText(status);
    out += "</D:status></D:propstat>";
  };
  propstat(true, 403);
  if (any_protected) propstat(false, 424);
  out += "</D:response></D:multistatus>\n";
  c.w.header().Set("Content-Type", "application/xml; charset=utf-8");
  c.w.WriteHeader(207);
  // After WriteHeader a failure cannot be answered: status 0 with the error leaves the response
  // alone and passes the error to the callback.
  if (auto ok = c.w.WriteString(out); !ok) return {0, ok.error()};
  return Done();
}

}  // namespace detail

void Engine::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  using namespace detail;
  std::shared_ptr<Context> owned;
  // A request without a context gets one owned here for the call.
  Context* ctx = r.context.get();
  if (ctx == nullptr) {
    owned = std::make_shared<Context>();
    ctx = owned.get();
  }
  Reply rep;
  auto path = DecodedPath(r.target);
  std::optional<std::string> name;
  // Tested before the path result, since "*" is no path; the decoded path goes unused here.
  if (r.method == "OPTIONS" && r.target == "*") {
    // The server as a whole (RFC 9110 section 9.3.7).
    WriteOptions(w, kAllMethods);
  } else if (!path) {
    rep = Answer(400, Error("invalid request path"));
  } else if (name = StripPrefix(std::move(*path), config_.prefix); !name) {
    rep = Answer(404, Error("invalid url prefix"));
  } else if (HasTemporaryElement(*name)) {
    // The server's own temporaries are never served, whoever guesses a name.
    rep = Answer(404, Error("request names a temporary file"));
  } else {
    Call c{config_, w, r, *ctx, std::move(*name)};
    rep = Dispatch(c);
    // A 405 names the methods that are allowed (RFC 9110 section 15.5.6).
    if (rep.status == 405 && !w.HeaderWritten() && w.header().Get("Allow").empty()) {
      w.header().Set("Allow", AllowFor(c));
    }
  }
  // A nonzero status after the headers went out cannot change them; its error reaches only the
  // callback.
  if (rep.status != 0 && !w.HeaderWritten()) {
    if (rep.status == 204 || rep.status == 304) {
      w.WriteHeader(rep.status);
    } else {
      http::Error(w, http::StatusText(rep.status), rep.status);
    }
  }
  // Runs for every request, including those refused before dispatch; the Error pointer lives only
  // during the call.
  if (config_.callback) config_.callback(r, rep.err ? &*rep.err : nullptr);
}

}  // namespace quillon::webdav
