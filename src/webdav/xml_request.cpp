/*
 * Parses WebDAV XML request bodies into a flat tree with expat, then reads the few elements each
 * method needs. OnStart and OnEnd append Nodes to a vector and link them by index through parent
 * and children, tracking the open element in current. OnDoctype aborts the parse. Each node keeps
 * the byte range of its content, so the lock owner can be copied verbatim.
 */
#include "webdav/xml_request.h"

#include <expat.h>

#include <memory>

namespace quillon::webdav {
namespace {

constexpr char kSep = '\n';  // attribute normalisation keeps it out of namespace URIs

struct Node {
  XmlName name;
  // Index of the enclosing element in Tree::nodes, or -1 for the root.
  int parent = -1;
  std::vector<int> children;
  // Byte offsets of the element's content in the document.
  std::size_t inner_begin = 0;
  std::size_t inner_end = 0;
};

struct Tree {
  std::vector<Node> nodes;  // nodes[0] is the root element
  int current = -1;
  bool refused = false;
  XML_Parser parser = nullptr;
};

XmlName SplitName(const XML_Char* raw) {
  std::string_view s(raw);
  const auto sep = s.find(kSep);
  if (sep == std::string_view::npos) return {"", std::string(s)};
  return {std::string(s.substr(0, sep)), std::string(s.substr(sep + 1))};
}

void OnStart(void* data, const XML_Char* name, const XML_Char**) {
  auto* t = static_cast<Tree*>(data);
  Node n;
  n.name = SplitName(name);
  n.parent = t->current;
  // The start-tag event's index plus its byte count points just past the start tag, where the
  // content begins.
  n.inner_begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(t->parser) + XML_GetCurrentByteCount(t->parser));
  const int id = static_cast<int>(t->nodes.size());
  if (t->current >= 0) t->nodes[static_cast<std::size_t>(t->current)].children.push_back(id);
  t->nodes.push_back(std::move(n));
  t->current = id;
}

void OnEnd(void* data, const XML_Char*) {
  auto* t = static_cast<Tree*>(data);
  Node& n = t->nodes[static_cast<std::size_t>(t->current)];
  // For an end tag, this is where "</" begins, so the content stops just before it.
  const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(t->parser));
  // An empty-element tag reports its end at its own start.
  n.inner_end = at < n.inner_begin ? n.inner_begin : at;
  t->current = n.parent;
}

void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* t = static_cast<Tree*>(data);
  t->refused = true;
  // Stopping makes XML_Parse fail, and Parse then reports the refusal rather than malformed XML.
  XML_StopParser(t->parser, XML_FALSE);
}

Error Invalid(std::string what) { return Error(ErrorKind::kInvalidArgument, std::move(what)); }

Result<Tree> Parse(std::string_view body) {
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, kSep), &XML_ParserFree);
  if (!parser) return Fail(Error("xml parser unavailable"));
  Tree t;
  t.parser = parser.get();
  XML_SetUserData(parser.get(), &t);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  const auto ok = XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
  if (t.refused) return Fail(Invalid("document type declarations are not accepted"));
  if (ok != XML_STATUS_OK) {
    return Fail(Invalid(std::string("malformed xml: ") + XML_ErrorString(XML_GetErrorCode(parser.get()))));
  }
  if (t.nodes.empty()) return Fail(Invalid("malformed xml: no element"));
  // The parser is freed on return, so the handle is cleared and the returned tree keeps no
  // dangling pointer.
  t.parser = nullptr;
  return t;
}

bool IsDav(const XmlName& n, std::string_view local) { return n.space == "DAV:" && n.local == local; }

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

Result<std::string> ReadBody(http::Request& r, std::size_t limit) {
  // A declared length over the limit is refused before any byte is read. A body without one is
  // bounded by the running check below, which refuses before appending, so the string never
  // exceeds limit.
  if (r.content_length && *r.content_length > limit) {
    return Fail(Invalid("request body too large"));
  }
  std::string body;
  char buf[16384];
  for (;;) {
    auto n = r.body->Read(std::span<char>(buf, sizeof buf));
    if (!n) return Fail(n.error());
    if (*n == 0) return body;
    if (body.size() + *n > limit) return Fail(Invalid("request body too large"));
    body.append(buf, *n);
  }
}

Result<PropfindRequest> ParsePropfind(std::string_view body) {
  PropfindRequest out;
  // An empty or whitespace-only body means allprop.
  if (Blank(body)) return out;
  auto t = Parse(body);
  if (!t) return Fail(t.error());
  const Node& root = t->nodes[0];
  if (!IsDav(root.name, "propfind")) return Fail(Invalid("expected DAV:propfind"));
  int kinds = 0;
  bool include = false;
  for (int c : root.children) {
    const Node& n = t->nodes[static_cast<std::size_t>(c)];
    if (IsDav(n.name, "allprop")) {
      out.kind = PropfindRequest::kAllprop;
      ++kinds;
    } else if (IsDav(n.name, "propname")) {
      out.kind = PropfindRequest::kPropname;
      ++kinds;
    } else if (IsDav(n.name, "prop")) {
      out.kind = PropfindRequest::kProp;
      ++kinds;
      // Only the names of the property elements are kept; their content is ignored.
      for (int p : n.children) out.props.push_back(t->nodes[static_cast<std::size_t>(p)].name);
    } else if (IsDav(n.name, "include")) {
      include = true;
    }
  }
  // The count catches both none and repeats: two prop elements, or prop together with allprop,
  // give 2 and fail.
  if (kinds != 1) return Fail(Invalid("propfind needs exactly one of allprop, propname, prop"));
  if (include && out.kind != PropfindRequest::kAllprop) return Fail(Invalid("include without allprop"));
  return out;
}

Result<std::vector<XmlName>> ParseProppatch(std::string_view body) {
  auto t = Parse(body);
  if (!t) return Fail(t.error());
  const Node& root = t->nodes[0];
  if (!IsDav(root.name, "propertyupdate")) return Fail(Invalid("expected DAV:propertyupdate"));
  std::vector<XmlName> props;
  for (int c : root.children) {
    const Node& op = t->nodes[static_cast<std::size_t>(c)];
    // Names from set and remove go into one list in document order, without telling the two apart.
    if (!IsDav(op.name, "set") && !IsDav(op.name, "remove")) continue;
    bool has_prop = false;
    for (int p : op.children) {
      const Node& prop = t->nodes[static_cast<std::size_t>(p)];
      if (!IsDav(prop.name, "prop")) continue;
      has_prop = true;
      for (int q : prop.children) props.push_back(t->nodes[static_cast<std::size_t>(q)].name);
    }
    // Each set or remove needs at least one DAV:prop child, even an empty one. A body where every
    // prop is empty is caught after the loop.
    if (!has_prop) return Fail(Invalid("set or remove without prop"));
  }
  if (props.empty()) return Fail(Invalid("propertyupdate names no property"));
  return props;
}

Result<LockInfo> ParseLockInfo(std::string_view body) {
  auto t = Parse(body);
  if (!t) return Fail(t.error());
  const Node& root = t->nodes[0];
  if (!IsDav(root.name, "lockinfo")) return Fail(Invalid("expected DAV:lockinfo"));
  LockInfo out;
  for (int c : root.children) {
    const Node& n = t->nodes[static_cast<std::size_t>(c)];
    // Children of lockscope and of locktype alike set the flags by their own names.
    if (IsDav(n.name, "lockscope") || IsDav(n.name, "locktype")) {
      for (int k : n.children) {
        const XmlName& v = t->nodes[static_cast<std::size_t>(k)].name;
        if (IsDav(v, "exclusive")) out.exclusive = true;
        if (IsDav(v, "shared")) out.shared = true;
        if (IsDav(v, "write")) out.write = true;
      }
    } else if (IsDav(n.name, "owner")) {
      // The size is checked before copying. The copy is the raw bytes between the owner's tags,
      // with prefixes and nested markup as written. A later owner element replaces an earlier one.
      if (n.inner_end - n.inner_begin > kMaxLockOwner) return Fail(Invalid("lock owner too large"));
      out.owner_xml = std::string(body.substr(n.inner_begin, n.inner_end - n.inner_begin));
    }
  }
  return out;
}

}  // namespace quillon::webdav
