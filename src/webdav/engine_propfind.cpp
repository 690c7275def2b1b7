// PROPFIND: the multistatus is written while the tree is walked, in big
// chunks, so that memory stays bounded by the collections on the current path.

#include <algorithm>
#include <array>
#include <charconv>

#include "webdav/conditional.h"
#include "webdav/engine_internal.h"
#include "webdav/mime.h"
#include "webdav/path.h"
#include "webdav/temporary_name.h"
#include "webdav/xml_request.h"

namespace quillon::webdav::detail {
namespace {

// The depth value for "infinity"; Walk compares against it before any level test.
constexpr int kInfinite = -1;
// Collections this many levels below the start are reported but not listed, even under infinite
// depth.
constexpr int kMaxNesting = 1000;
// Output is written to the client once the buffer reaches 64 KiB.
constexpr std::size_t kFlushAt = 64 * 1024;

// The order must match kLiveNames: LiveProp turns an index into this enum. kCount sizes the want_
// array.
enum class Live { kResourcetype, kDisplayname, kContentLength, kContentType, kETag, kLastModified,
                  kSupportedLock, kLockDiscovery, kCount };

constexpr std::string_view kLiveNames[] = {"resourcetype",   "displayname",     "getcontentlength",
                                           "getcontenttype", "getetag",         "getlastmodified",
                                           "supportedlock",  "lockdiscovery"};

// Collections have no body, so no length, type or entity tag.
bool AppliesTo(Live p, bool is_dir) {
  return !is_dir || (p != Live::kContentLength && p != Live::kContentType && p != Live::kETag);
}

// A listed member name that joins to its collection without cleaning.
bool IsPlainMember(std::string_view m) {
  // "b" is plain. "", ".", "..", and "a/b" go through JoinName instead.
  return !m.empty() && m != "." && m != ".." && m.find('/') == std::string_view::npos;
}

// Only the DAV: namespace holds live properties. The eight names are searched in order.
std::optional<Live> LiveProp(const XmlName& n) {
  if (n.space != "DAV:") return std::nullopt;
  for (std::size_t i = 0; i < std::size(kLiveNames); ++i) {
    if (n.local == kLiveNames[i]) return static_cast<Live>(i);
  }
  return std::nullopt;
}

// The values that vary between the responses of one PROPFIND.
enum class Field { kNone, kHref, kDisplayname, kContentLength, kContentType, kETag, kLastModified, kLockDiscovery };

// Constant text, then a value.
struct Piece {
  std::string text;
  Field field;
};
using Layout = std::vector<Piece>;

// Use Begin, then Walk, then End. Output builds up in out_ and goes to the writer in chunks. The
// per-kind layouts are fixed at construction.
class Propfind {
 public:
  Propfind(Call& c, PropfindRequest req) : c_(c), req_(std::move(req)) {
    // Extra room above the flush threshold lets the response that crosses it be appended without
    // growing the buffer in most cases.
    out_.reserve(kFlushAt + 16 * 1024);
    // allprop wants every live property. prop wants only the live ones it names. propname wants
    // none, since BuildLayouts writes its names without consulting want_.
    want_.fill(req_.kind == PropfindRequest::kAllprop);
    if (req_.kind == PropfindRequest::kProp) {
      for (const auto& n : req_.props) {
        if (auto p = LiveProp(n)) want_[static_cast<std::size_t>(*p)] = true;
      }
    }
    BuildLayouts();
  }

  Status Begin() {
    c_.w.header().Set("Content-Type", "application/xml; charset=utf-8");
    // The 207 status goes out before the walk. Later failures can only cut the stream short, and
    // no Content-Length is set.
    c_.w.WriteHeader(207);
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
    return {};
  }

  Status End() {
    out_ += "</D:multistatus>\n";
    return Flush();
  }

  // Reports `name` and, within `depth`, everything below it.
  Status Walk(const std::string& name, int depth) {
    struct Frame {
      std::string dir;
      std::string href;  // the escaped href of dir, ending in "/"
      std::vector<FileStatPtr> members;
      std::size_t next = 0;
      int level = 0;
    };
    std::vector<Frame> stack;

    // `href_base`: the escaped href of the parent collection, or nullptr to
    // escape the whole name.
    auto visit = [&](const std::string& n, int level, const std::string* href_base) -> Status {
      // An open or stat that fails skips the resource silently, not the request.
      auto opened = c_.cfg.fs->OpenFile(c_.ctx, n, O_RDONLY | kOpenDeferrable, 0);
      if (!opened) return {};  // gone or hidden since it was listed
      EngineFilePtr f = std::move(*opened);
      auto st = f->Stat();
      if (!st) {
        (void)f->Close();
        return {};
      }
      const FileStat& info = **st;
      Response(n, info, *f, href_base);
      // With depth 1, the start (level 0) is expanded, but its members (level 1) are not.
      bool expand = info.is_dir && (depth == kInfinite || level < depth) && level < kMaxNesting;
      // A collection reached again by another path (a link to an ancestor,
      // or two links to one tree) is reported but not walked again.
      if (expand && info.sys.valid) expand = entered_.Enter(info.sys);
      if (expand) {
        // Readdir(0) returns every entry at once. If listing fails, the collection is still
        // reported but not walked.
        if (auto members = f->Readdir(0)) {
          std::string href;
          AppendHref(href, c_.cfg.prefix, n, true);
          stack.push_back(Frame{n, std::move(href), std::move(*members), 0, level});
        }
      }
      (void)f->Close();
      if (out_.size() >= kFlushAt) return Flush();
      return {};
    };

    if (auto ok = visit(name, 0, nullptr); !ok) return ok;
    std::string child;
    while (!stack.empty()) {
      // Cancellation is checked once per member taken from a listing.
      if (c_.ctx.Cancelled()) return Fail(ErrorKind::kCancelled);
      Frame& top = stack.back();
      if (top.next == top.members.size()) {
        stack.pop_back();
        continue;
      }
      const std::string& member = top.members[top.next]->name;
      // Temporary names, such as PUT's pending files, are never reported.
      if (IsTemporaryName(member)) {
        ++top.next;
        continue;
      }
      const bool plain = IsPlainMember(member);
      if (plain) {
        // The root "/" has size 1, so its members become "/b" and not "//b". Under "/a", member
        // "b" becomes "/a/b".
        child.assign(top.dir.size() == 1 ? std::string_view() : std::string_view(top.dir));
        child.push_back('/');
        child.append(member);
      } else {
        child = JoinName(top.dir, member);
      }
      top.members[top.next++].reset();  // done with the listing's entry
      const int level = top.level + 1;
      // Stat follows links, so a member that vanished, or whose link leads nowhere, is skipped.
      if (!c_.cfg.fs->Stat(c_.ctx, child)) continue;
      // visit may grow the stack, so the base is copied out of the frame.
      href_base_ = top.href;
      // Plain members reuse the parent's escaped href. Any other member has its whole name
      // escaped.
      if (auto ok = visit(child, level, plain ? &href_base_ : nullptr); !ok) return ok;
    }
    return {};
  }

 private:
  bool Want(Live p) const { return want_[static_cast<std::size_t>(p)]; }

  void Response(const std::string& name, const FileStat& info, EngineFile& f, const std::string* href_base) {
    // Each piece's text is written, then its varying value.
    const Layout& layout = layouts_[info.is_dir ? 1 : 0];
    for (const Piece& piece : layout) {
      out_ += piece.text;
      switch (piece.field) {
        case Field::kNone: break;
        case Field::kHref:
          if (href_base != nullptr) {
            // A plain member of a listed collection: its href is the
            // collection's followed by the escaped member name.
            out_ += *href_base;
            // With base "/dav/a/" and name "/a/b", a collection gives "/dav/a/b/".
            AppendEscapedPath(out_, BaseName(name));
            if (info.is_dir) out_.push_back('/');
          } else {
            AppendHref(out_, c_.cfg.prefix, name, info.is_dir);
          }
          break;
        case Field::kDisplayname: AppendXmlText(out_, BaseName(name)); break;
        case Field::kContentLength: {
          // 24 bytes holds any int64 in decimal, sign included.
          char buf[24];
          const auto r = std::to_chars(buf, buf + sizeof buf, info.size);
          out_.append(buf, r.ptr);
          break;
        }
        case Field::kContentType: AppendContentType(name, info, f); break;
        case Field::kETag: AppendETag(info); break;
        case Field::kLastModified: AppendDate(info.modified); break;
        case Field::kLockDiscovery: AppendLocks(name); break;
      }
    }
  }

  // Precomputes, for files and for collections, the response of one resource
  // as constant text between the values that vary.
  void BuildLayouts() {
    // layouts_[0] is for files and layouts_[1] for collections.
    for (const bool is_dir : {false, true}) {
      Layout& layout = layouts_[is_dir ? 1 : 0];
      std::string text = "<D:response><D:href>";
      // Closes the pending text into a piece followed by the value f, then starts new text.
      auto field = [&](Field f) {
        layout.push_back(Piece{std::move(text), f});
        text.clear();
      };
      field(Field::kHref);
      text += "</D:href><D:propstat><D:prop>";
      // propname lists the names that apply, with no values, as one constant piece.
      if (req_.kind == PropfindRequest::kPropname) {
        for (std::size_t i = 0; i < std::size(kLiveNames); ++i) {
          if (!AppliesTo(static_cast<Live>(i), is_dir)) continue;
          text += "<D:";
          text += kLiveNames[i];
          text += "/>";
        }
        text += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
        field(Field::kNone);
        continue;
      }
      for (std::size_t i = 0; i < std::size(kLiveNames); ++i) {
        const auto p = static_cast<Live>(i);
        if (!Want(p) || !AppliesTo(p, is_dir)) continue;
        switch (p) {
          case Live::kResourcetype:
            text += is_dir ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
            break;
          case Live::kDisplayname:
            text += "<D:displayname>";
            field(Field::kDisplayname);
            text += "</D:displayname>";
            break;
          case Live::kContentLength:
            text += "<D:getcontentlength>";
            field(Field::kContentLength);
            text += "</D:getcontentlength>";
            break;
          case Live::kContentType:
            text += "<D:getcontenttype>";
            field(Field::kContentType);
            text += "</D:getcontenttype>";
            break;
          case Live::kETag:
            text += "<D:getetag>";
            field(Field::kETag);
            text += "</D:getetag>";
            break;
          case Live::kLastModified:
            text += "<D:getlastmodified>";
            field(Field::kLastModified);
            text += "</D:getlastmodified>";
            break;
          case Live::kSupportedLock:
            text +=
                "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope>"
                "<D:locktype><D:write/></D:locktype></D:lockentry></D:supportedlock>";
            break;
          // The whole lockdiscovery element comes from AppendLocks.
          case Live::kLockDiscovery: field(Field::kLockDiscovery); break;
          case Live::kCount: break;
        }
      }
      text += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>";
      // Named properties that are not live, or do not apply to this kind, go into a 404 propstat.
      // For example, getetag asked of a collection lands there.
      if (req_.kind == PropfindRequest::kProp) {
        bool any = false;
        for (const auto& n : req_.props) {
          auto p = LiveProp(n);
          if (p && AppliesTo(*p, is_dir)) continue;
          if (!any) text += "<D:propstat><D:prop>";
          any = true;
          AppendEmptyElement(text, n.space, n.local);
        }
        if (any) text += "</D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>";
      }
      text += "</D:response>";
      // The last piece carries the closing text and no value.
      field(Field::kNone);
    }
  }

  void AppendETag(const FileStat& info) {
    if (HasHooks(info)) {
      if (auto tag = info.ETag(c_.ctx)) {
        AppendXmlText(out_, *tag);
        return;
      }
    }
    // Without a hook, the tag is the modification time in nanoseconds, then the size, in hex
    // between escaped quotes.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(info.modified.time_since_epoch()).count();
    out_ += "&quot;";
    AppendHex(out_, static_cast<std::uint64_t>(ns));
    AppendHex(out_, static_cast<std::uint64_t>(info.size));
    out_ += "&quot;";
  }

  void AppendLocks(const std::string& name) {
    // After one failed Discover, every later resource gets an empty lockdiscovery.
    if (discover_) {
      auto found = c_.cfg.locks->Discover(Clock::now(), name);
      if (!found) {
        discover_ = false;  // the store cannot tell; don't ask again
      } else if (!found->empty()) {
        AppendLockDiscovery(out_, c_.cfg.prefix, *found);
        return;
      }
    }
    out_ += "<D:lockdiscovery/>";
  }

  // The stat's hook, then the extension (the last one looked up is kept
  // escaped, since a collection's members mostly share a few), then the
  // first bytes, as ContentTypeOf decides.
  void AppendContentType(const std::string& name, const FileStat& info, EngineFile& f) {
    if (HasHooks(info)) {
      if (auto ct = info.ContentType(c_.ctx)) {
        AppendXmlText(out_, *ct);
        return;
      }
    }
    const std::string_view ext = Extension(name);
    if (!ext.empty()) {
      if (ext_valid_ && ext == ext_) {
        out_ += ext_type_xml_;
        return;
      }
      std::string type = TypeByExtension(ext);
      if (!type.empty()) {
        ext_.assign(ext);
        ext_type_xml_.clear();
        AppendXmlText(ext_type_xml_, type);
        ext_valid_ = true;
        out_ += ext_type_xml_;
        return;
      }
    }
    // This may read the file's first bytes, which is where a deferred open becomes real.
    AppendXmlText(out_, ContentTypeOf(c_.ctx, f, info, name));
  }

  // Dates repeat within a directory; format each second once.
  void AppendDate(Clock::time_point t) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // date_.empty() catches the first call, when secs can equal the initial 0.
    if (secs != date_secs_ || date_.empty()) {
      date_secs_ = secs;
      date_ = HttpDate(t);
    }
    out_ += date_;
  }

  Status Flush() {
    if (out_.empty()) return {};
    auto ok = c_.w.WriteString(out_);
    // The buffer is cleared even when the write fails.
    out_.clear();
    if (!ok) return Fail(ok.error());
    return {};
  }

  Call& c_;
  // Identities of collections already entered during this walk.
  EnteredCollections entered_;
  PropfindRequest req_;
  std::array<bool, static_cast<std::size_t>(Live::kCount)> want_{};
  std::string out_;
  bool discover_ = true;
  std::int64_t date_secs_ = 0;
  std::string date_;
  // Scratch copy of a frame's href, kept outside the stack.
  std::string href_base_;
  std::array<Layout, 2> layouts_;  // [is_dir]
  // A one-entry cache of the last extension that had a type, with that type already escaped.
  bool ext_valid_ = false;
  std::string ext_;
  std::string ext_type_xml_;
};

}  // namespace

Reply HandlePropfind(Call& c) {
  auto st = c.cfg.fs->Stat(c.ctx, c.name);
  // A missing name gives 404; any other stat failure gives 405.
  if (!st) return Answer(IsMissing(st.error()) ? 404 : 405, st.error());
  const std::string_view d = c.r.headers.Get("Depth");
  int depth = kInfinite;
  // Unlike LOCK, PROPFIND accepts "1". A missing Depth means infinity.
  if (d == "0") {
    depth = 0;
  } else if (d == "1") {
    depth = 1;
  } else if (!d.empty() && d != "infinity") {
    return Answer(400, Error("invalid depth"));
  }
  auto body = ReadBody(c.r);
  if (!body) return Answer(body.error().Is(ErrorKind::kInvalidArgument) ? 413 : 400, body.error());
  auto req = ParsePropfind(*body);
  if (!req) return Answer(400, req.error());

  Propfind pf(c, std::move(*req));
  // Once Begin has sent the 207, failures are returned with status 0.
  if (auto ok = pf.Begin(); !ok) return {0, ok.error()};
  if (auto ok = pf.Walk(c.name, depth); !ok) return {0, ok.error()};
  if (auto ok = pf.End(); !ok) return {0, ok.error()};
  return Done();
}

}  // namespace quillon::webdav::detail
