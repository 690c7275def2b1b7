/*
 * Drives the WebDAV engine end to end through the EngineTest fixture and checks status codes,
 * headers, bodies and the resulting in-memory tree. Table tests cover each method's status on
 * success and refusal. The later tests each follow one concern: prefix handling, tree copies and
 * moves, Allow lists, full storage, broken bodies, the order of replacement steps, atomic PUT,
 * symlinks, ranges, and lock and If-header checks. Several inspect fs->calls, the MemFS record of
 * operations, to prove steps happened in the required order.
 */
#include <gtest/gtest.h>

#include "webdav/engine_fixture.h"
#include "webdav/temporary_name.h"

namespace quillon::webdav::testing {
namespace {

// An exclusive write lock request with an href owner, which the lock reply echoes back.
constexpr const char* kLockBody =
    "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype><D:owner><D:href>mailto:me@example.com</D:href></D:owner></D:lockinfo>";

TEST_F(EngineTest, MethodStatuses) {
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    HeaderList headers;
    std::string body;
    int want;
  };
  // 2 << 20 is 2,097,152 bytes of spaces, enough for a PROPFIND body to be refused with 413.
  const std::string big(2 << 20, ' ');
  // A Destination may be a full URL on the request host or a bare path, and a foreign host gives
  // 502. Without an Overwrite header, COPY replaces the destination but MOVE answers 412.
  // Over-long names read as missing for lookups but as bad requests for PUT and MKCOL. Names
  // shaped like the server's temporaries are hidden, while .quillon-put-notes.txt is an ordinary
  // name.
  const Case cases[] = {
      {"get file", "GET", "/a.txt", {}, "", 200},
      {"get missing", "GET", "/missing", {}, "", 404},
      {"get collection", "GET", "/dir", {}, "", 405},
      {"get nul byte", "GET", "/a%00b", {}, "", 400},
      {"put into missing collection", "PUT", "/nope/x.txt", {}, "x", 409},
      {"put new", "PUT", "/new.txt", {}, "x", 201},
      {"put existing", "PUT", "/a.txt", {}, "x", 204},
      {"put onto collection", "PUT", "/dir", {}, "x", 405},
      {"mkcol", "MKCOL", "/newdir", {}, "", 201},
      {"mkcol existing", "MKCOL", "/dir", {}, "", 405},
      {"mkcol missing parent", "MKCOL", "/nope/x", {}, "", 409},
      {"mkcol with body", "MKCOL", "/newdir", {}, "<x/>", 415},
      {"delete", "DELETE", "/a.txt", {}, "", 204},
      {"delete missing", "DELETE", "/missing", {}, "", 404},
      {"copy without destination", "COPY", "/a.txt", {}, "", 400},
      {"copy to foreign host", "COPY", "/a.txt", {{"Destination", "http://other.org/c.txt"}}, "", 502},
      {"copy onto itself", "COPY", "/a.txt", {{"Destination", "http://example.com/a.txt"}}, "", 403},
      {"copy into own subtree", "COPY", "/dir", {{"Destination", "/dir/sub/x"}}, "", 403},
      {"copy replaces", "COPY", "/a.txt", {{"Destination", "/dir/b.txt"}}, "", 204},
      {"copy no overwrite", "COPY", "/a.txt", {{"Destination", "/dir/b.txt"}, {"Overwrite", "F"}}, "", 412},
      {"copy new", "COPY", "/dir", {{"Destination", "/dir2"}}, "", 201},
      {"copy missing source", "COPY", "/missing", {{"Destination", "/x"}}, "", 404},
      {"copy bad depth", "COPY", "/dir", {{"Destination", "/d2"}, {"Depth", "1"}}, "", 400},
      {"copy missing parent", "COPY", "/a.txt", {{"Destination", "/nope/x"}}, "", 409},
      {"move without overwrite", "MOVE", "/a.txt", {{"Destination", "/dir/b.txt"}}, "", 412},
      {"move overwrite", "MOVE", "/a.txt", {{"Destination", "/dir/b.txt"}, {"Overwrite", "T"}}, "", 204},
      {"move new", "MOVE", "/a.txt", {{"Destination", "/c%20d.txt"}}, "", 201},
      {"move depth 0", "MOVE", "/dir", {{"Destination", "/d2"}, {"Depth", "0"}}, "", 400},
      {"move over ancestor", "MOVE", "/dir/b.txt", {{"Destination", "/dir"}, {"Overwrite", "T"}}, "", 403},
      {"propfind", "PROPFIND", "/dir", {{"Depth", "1"}}, "", 207},
      {"propfind missing", "PROPFIND", "/missing", {}, "", 404},
      {"propfind bad depth", "PROPFIND", "/dir", {{"Depth", "2"}}, "", 400},
      {"propfind malformed", "PROPFIND", "/dir", {}, "<D:propfind xmlns:D=\"DAV:\">", 400},
      {"propfind wrong root", "PROPFIND", "/dir", {}, "<D:foo xmlns:D=\"DAV:\"/>", 400},
      {"propfind doctype", "PROPFIND", "/dir", {},
       "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>", 400},
      {"propfind undeclared prefix", "PROPFIND", "/dir", {},
       "<propfind xmlns=\"DAV:\"><prop><bar:foo xmlns:bar=\"\"/></prop></propfind>", 400},
      {"propfind huge body", "PROPFIND", "/dir", {}, big, 413},
      {"proppatch", "PROPPATCH", "/a.txt", {},
       "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><x:a xmlns:x=\"urn:x\">1</x:a></D:prop></D:set>"
       "</D:propertyupdate>",
       207},
      {"proppatch missing", "PROPPATCH", "/missing", {}, "", 404},
      {"lock bad timeout", "LOCK", "/a.txt", {{"Timeout", "Second-99999999999"}}, kLockBody, 400},
      {"lock bad depth", "LOCK", "/a.txt", {{"Depth", "1"}}, kLockBody, 400},
      {"lock refresh without If", "LOCK", "/a.txt", {}, "", 400},
      {"lock refresh unknown token", "LOCK", "/a.txt", {{"If", "(<opaquelocktoken:x>)"}}, "", 412},
      {"lock shared", "LOCK", "/a.txt", {},
       "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/></D:locktype>"
       "</D:lockinfo>",
       501},
      {"lock existing", "LOCK", "/a.txt", {}, kLockBody, 200},
      {"lock owner too large", "LOCK", "/a.txt", {},
       "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype>"
       "<D:owner>" + std::string(70000, 'x') + "</D:owner></D:lockinfo>",
       400},
      {"lock unmapped", "LOCK", "/new.txt", {}, kLockBody, 201},
      {"unlock of a bare unknown token", "UNLOCK", "/a.txt", {{"Lock-Token", "opaquelocktoken:x"}}, "", 409},
      {"unlock without a token", "UNLOCK", "/a.txt", {{"Lock-Token", "<>"}}, "", 400},
      {"unlock unknown", "UNLOCK", "/a.txt", {{"Lock-Token", "<opaquelocktoken:x>"}}, "", 409},
      {"options", "OPTIONS", "/a.txt", {}, "", 200},
      {"options of the server", "OPTIONS", "*", {}, "", 200},
      {"unknown method", "BREW", "/a.txt", {}, "", 400},
      // A name longer than a file system can hold names nothing.
      {"propfind long name", "PROPFIND", "/" + std::string(300, 'n'), {}, "", 404},
      {"get long name", "GET", "/" + std::string(300, 'n'), {}, "", 404},
      {"delete long name", "DELETE", "/dir/" + std::string(300, 'n'), {}, "", 404},
      {"put long name", "PUT", "/" + std::string(300, 'n'), {}, "x", 400},
      {"mkcol long name", "MKCOL", "/" + std::string(300, 'n'), {}, "", 400},
      // The server's temporaries are never served nor written by clients.
      {"get temporary", "GET", "/.quillon-put-abcdefghijk1", {}, "", 404},
      {"put temporary", "PUT", "/dir/.quillon-copy-abcdefghijk1/x", {}, "x", 404},
      {"copy to temporary", "COPY", "/a.txt", {{"Destination", "/.quillon-old-abcdefghijk1"}}, "", 404},
      {"look-alike is no temporary", "PUT", "/.quillon-put-notes.txt", {}, "x", 201},
  };
  for (const auto& c : cases) {
    // Each case starts from the same four-entry tree and an empty lock system, since earlier cases
    // delete, create or lock entries.
    EngineTest::SetUp();
    *fs = MemFS();
    fs->AddFile("/a.txt", "hello world");
    fs->AddDir("/dir");
    fs->AddFile("/dir/b.txt", "bbb");
    fs->AddDir("/dir/sub");
    locks = NewMemLockSystem();
    // Every request, refused or not, must reach the completion callback exactly once.
    const int before = callbacks;
    const Response r = Do(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.want) << c.what << ": " << r.body;
    EXPECT_EQ(callbacks, before + 1) << c.what;
  }
}

// A refusal with no body of its own gets the reason phrase and a newline, while a 204 gets no
// body. The callback's error text follows the latest request.
TEST_F(EngineTest, PlainRepliesCarryTheReasonPhrase) {
  EXPECT_EQ(Do("GET", "/missing").body, "Not Found\n");
  const Response r = Do("DELETE", "/a.txt");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(last_error, "");
  Do("GET", "/missing");
  EXPECT_EQ(last_error, "file does not exist");
}

// With prefix /dav, targets and Destinations outside it are not found, and a Destination inside it
// is stored without the prefix. Hrefs in PROPFIND replies put the prefix back.
TEST_F(EngineTest, PrefixIsStripped) {
  prefix = "/dav";
  EXPECT_EQ(Do("GET", "/dav/a.txt").status, 200);
  EXPECT_EQ(Do("GET", "/other/a.txt").status, 404);
  EXPECT_EQ(Do("COPY", "/dav/a.txt", {{"Destination", "http://example.com/elsewhere/x"}}).status, 404);
  EXPECT_EQ(Do("COPY", "/dav/a.txt", {{"Destination", "http://example.com/dav/x"}}).status, 201);
  EXPECT_TRUE(fs->nodes.contains("/x"));
  const Response pf = Do("PROPFIND", "/dav/dir", {{"Depth", "0"}});
  EXPECT_NE(pf.body.find("<D:href>/dav/dir/</D:href>"), std::string::npos) << pf.body;
}

TEST_F(EngineTest, CopyAndMoveTrees) {
  ASSERT_EQ(Do("COPY", "/dir", {{"Destination", "/copy"}}).status, 201);
  EXPECT_EQ(fs->nodes.at("/copy/b.txt").data, "bbb");
  EXPECT_TRUE(fs->nodes.at("/copy/sub").dir);

  // Depth 0 copies only the collection itself, not its members.
  ASSERT_EQ(Do("COPY", "/dir", {{"Destination", "/shallow"}, {"Depth", "0"}}).status, 201);
  EXPECT_TRUE(fs->nodes.at("/shallow").dir);
  EXPECT_FALSE(fs->nodes.contains("/shallow/b.txt"));

  // The move replaces the earlier /copy tree and leaves no /dir behind.
  ASSERT_EQ(Do("MOVE", "/dir", {{"Destination", "/copy"}, {"Overwrite", "T"}}).status, 204);
  EXPECT_FALSE(fs->nodes.contains("/dir"));
  EXPECT_EQ(fs->nodes.at("/copy/b.txt").data, "bbb");
}

// Each 405 lists only the methods valid for that target. A collection lacks GET, HEAD, POST, PUT
// and MKCOL, the root also lacks DELETE and MOVE, and a file lacks only MKCOL.
TEST_F(EngineTest, EveryRefusedMethodNamesTheAllowedOnes) {
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    std::string body;
    std::string_view allow;
  };
  const Case cases[] = {
      {"get collection", "GET", "/dir", "", "OPTIONS, LOCK, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND"},
      {"delete root", "DELETE", "/", "", "OPTIONS, LOCK, PROPPATCH, COPY, UNLOCK, PROPFIND"},
      {"put onto collection", "PUT", "/dir", "x", "OPTIONS, LOCK, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND"},
      {"mkcol onto file", "MKCOL", "/a.txt", "",
       "OPTIONS, LOCK, GET, HEAD, POST, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND, PUT"},
  };
  for (const auto& c : cases) {
    const Response r = Do(c.method, c.target, {}, c.body);
    EXPECT_EQ(r.status, 405) << c.what;
    EXPECT_EQ(r.headers.Get("Allow"), c.allow) << c.what;
  }
  // OPTIONS * names every method, MKCOL included, and reports DAV classes 1 and 2.
  const Response server = Do("OPTIONS", "*");
  EXPECT_EQ(server.headers.Get("Allow"),
            "OPTIONS, LOCK, GET, HEAD, POST, DELETE, PROPPATCH, COPY, MOVE, UNLOCK, PROPFIND, PUT, MKCOL");
  EXPECT_EQ(server.headers.Get("DAV"), "1, 2");
}

TEST_F(EngineTest, FullStorageAnswers507AndKeepsWhatWasThere) {
  fs->AddDir("/tree");
  fs->AddFile("/tree/old.txt", "old tree");
  fs->AddFile("/big.txt", std::string(100, 'b'));
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    HeaderList headers;
    std::string body;
  };
  const Case cases[] = {
      {"put over a file", "PUT", "/a.txt", {}, std::string(100, 'x')},
      {"copy over a file", "COPY", "/big.txt", {{"Destination", "/a.txt"}}, ""},
      {"copy a tree over a tree", "COPY", "/dir", {{"Destination", "/tree"}}, ""},
      {"copy a file over a tree", "COPY", "/big.txt", {{"Destination", "/tree"}}, ""},
      {"mkcol", "MKCOL", "/newdir", {}, ""},
  };
  for (const auto& c : cases) {
    // Space is set to zero before every case. fs keeps its state between cases, so each later case
    // also shows that earlier ones left nothing behind.
    fs->space = 0;
    const Response r = Do(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, 507) << c.what;
    EXPECT_EQ(r.body, "Insufficient Storage\n") << c.what;
    EXPECT_EQ(fs->nodes.at("/a.txt").data, "hello world") << c.what;
    EXPECT_EQ(fs->nodes.at("/tree/old.txt").data, "old tree") << c.what;
    EXPECT_FALSE(fs->nodes.contains("/newdir")) << c.what;
    // No path may still contain a temporary element after the failure.
    for (const auto& [name, node] : fs->nodes) EXPECT_FALSE(HasTemporaryElement(name)) << c.what << ": " << name;
  }
}

// The body fails after four bytes with the given error kind. Both a vanished client and a
// malformed chunked body count as client errors and leave /a.txt as it was. The callback is null
// here, and the engine runs without one.
TEST_F(EngineTest, BrokenBodiesAreTheClientsFault) {
  const std::pair<const char*, ErrorKind> cases[] = {
      {"client went away", ErrorKind::kCancelled},
      {"malformed chunked body", ErrorKind::kInvalidArgument},
  };
  for (const auto& [what, kind] : cases) {
    EngineConfig cfg{prefix, fs, locks, nullptr};
    Engine engine(cfg);
    StringBody body("a body that breaks off", 4, kind);
    http::Request r;
    r.method = "PUT";
    r.target = "/a.txt";
    r.host = "example.com";
    r.body = &body;
    RecordingWriter w;
    engine.ServeHTTP(w, r);
    EXPECT_EQ(w.status(), 400) << what;
    EXPECT_EQ(fs->nodes.at("/a.txt").data, "hello world") << what;
  }
}

TEST_F(EngineTest, ReplacedDestinationGoesOnlyAfterTheNewContentIsInPlace) {
  struct Case {
    const char* what;
    std::string method;
    std::string src;
    std::string dst;
  };
  const Case cases[] = {
      {"copy file over file", "COPY", "/a.txt", "/dir/b.txt"},
      {"copy tree over tree", "COPY", "/dir", "/other"},
      {"move file over file", "MOVE", "/a.txt", "/dir/b.txt"},
      {"move tree over tree", "MOVE", "/dir", "/other"},
      {"move file over tree", "MOVE", "/a.txt", "/other"},
  };
  // Each case rebuilds a tree with a second collection /other and clears the call log, so only
  // this request's operations are checked.
  for (const auto& c : cases) {
    *fs = MemFS();
    fs->AddFile("/a.txt", "hello world");
    fs->AddDir("/dir");
    fs->AddFile("/dir/b.txt", "bbb");
    fs->AddDir("/other");
    fs->AddFile("/other/o.txt", "ooo");
    fs->calls.clear();
    ASSERT_EQ(Do(c.method, c.src, {{"Destination", c.dst}, {"Overwrite", "T"}}).status, 204) << c.what;
    // Nothing removed the destination while it still had its old content.
    for (const auto& call : fs->calls) EXPECT_NE(call, "RemoveAll " + c.dst) << c.what;
    // /other/o.txt survives unless /other was the destination and got replaced.
    EXPECT_EQ(fs->nodes.contains("/other/o.txt"), c.dst != "/other") << c.what;
    for (const auto& [name, node] : fs->nodes) EXPECT_FALSE(HasTemporaryElement(name)) << c.what << ": " << name;
  }
}

TEST_F(EngineTest, PutReplacesAtomically) {
  // This AddFile replaces /a.txt with mode 0600, which the later successful PUT must keep.
  fs->AddFile("/a.txt", "old content", 0600);
  const std::string old_tag(Do("GET", "/a.txt").headers.Get("ETag"));

  // The body breaks off: the old content stays, no temporary file remains.
  const Response broken = Do("PUT", "/a.txt", {}, "new content that never completes", 5);
  // Only the status class is checked, since a broken body may be reported with any non-2xx code.
  EXPECT_NE(broken.status / 100, 2);
  EXPECT_EQ(fs->nodes.at("/a.txt").data, "old content");
  for (const auto& [name, node] : fs->nodes) EXPECT_EQ(name.find(".quillon-put-"), std::string::npos) << name;

  const Response ok = Do("PUT", "/a.txt", {}, "brand new");
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(fs->nodes.at("/a.txt").data, "brand new");
  EXPECT_EQ(fs->nodes.at("/a.txt").perm, 0600u);
  EXPECT_FALSE(ok.headers.Get("ETag").empty());
  // A new tag follows the new content, and a GET straight after reports the same tag.
  EXPECT_NE(ok.headers.Get("ETag"), old_tag);
  EXPECT_EQ(ok.headers.Get("ETag"), Do("GET", "/a.txt").headers.Get("ETag"));
  EXPECT_EQ(fs->nodes.size(), 5u);  // "/", a.txt, dir, dir/b.txt, dir/sub: nothing left over
}

TEST_F(EngineTest, PutThroughSymlinkKeepsTheLink) {
  fs->AddLink("/link.txt", "/dir/b.txt");
  ASSERT_EQ(Do("PUT", "/link.txt", {}, "via link").status, 204);
  // The link still points at its target rather than being replaced by a regular file.
  EXPECT_EQ(fs->links.at("/link.txt"), "/dir/b.txt");
  EXPECT_EQ(fs->nodes.at("/dir/b.txt").data, "via link");
  // The temporary file was written beside the link's target.
  bool renamed = false;
  for (const auto& call : fs->calls) renamed = renamed || call.starts_with("Rename /dir/.quillon-put-");
  EXPECT_TRUE(renamed);
}

TEST_F(EngineTest, GetRangesAndConditions) {
  const Response full = Do("GET", "/a.txt");
  ASSERT_EQ(full.status, 200);
  EXPECT_EQ(full.body, "hello world");
  EXPECT_EQ(full.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  const std::string etag(full.headers.Get("ETag"));
  // The ETag is two hex numbers joined and quoted; the second, 11, is the byte length of "hello
  // world".
  EXPECT_EQ(etag, "\"" + [] {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%llx%llx", 1'600'000'000'000'000'000ull, 11ull);
    return std::string(buf);
  }() + "\"");

  const Response one = Do("GET", "/a.txt", {{"Range", "bytes=0-4"}});
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.body, "hello");
  EXPECT_EQ(one.headers.Get("Content-Range"), "bytes 0-4/11");

  // bytes=0-0,-1 asks for the first and the last byte, so the reply is multipart. The last byte is
  // index 10, the "d".
  const Response multi = Do("GET", "/a.txt", {{"Range", "bytes=0-0,-1"}});
  EXPECT_EQ(multi.status, 206);
  EXPECT_TRUE(multi.headers.Get("Content-Type").starts_with("multipart/byteranges; boundary="));
  EXPECT_NE(multi.body.find("Content-Range: bytes 10-10/11\r\n\r\nd"), std::string::npos);
  // Content-Length must count the whole multipart body, boundaries and part headers included.
  EXPECT_EQ(std::to_string(multi.body.size()), multi.headers.Get("Content-Length"));

  const Response none = Do("GET", "/a.txt", {{"Range", "bytes=20-"}});
  EXPECT_EQ(none.status, 416);
  EXPECT_EQ(none.headers.Get("Content-Range"), "bytes */11");

  EXPECT_EQ(Do("GET", "/a.txt", {{"If-None-Match", etag}}).status, 304);
  EXPECT_EQ(Do("GET", "/a.txt", {{"If-Match", "\"other\""}}).status, 412);
  EXPECT_EQ(Do("HEAD", "/a.txt").body, "");
}

TEST_F(EngineTest, LocksGuardChanges) {
  const Response lock = Do("LOCK", "/a.txt", {{"Timeout", "Second-600"}}, kLockBody);
  ASSERT_EQ(lock.status, 200);
  const std::string token(lock.headers.Get("Lock-Token"));
  ASSERT_TRUE(token.starts_with("<opaquelocktoken:") && token.ends_with(">")) << token;
  EXPECT_NE(lock.body.find("<D:owner><D:href>mailto:me@example.com</D:href></D:owner>"), std::string::npos);
  EXPECT_NE(lock.body.find("<D:timeout>Second-600</D:timeout>"), std::string::npos);
  // The tag is taken after locking so the If cases below can pair it with the token.
  const std::string etag(Do("GET", "/a.txt").headers.Get("ETag"));

  struct Case {
    const char* what;
    std::string if_header;
    int want;
  };
  // An If header passes when any parenthesized list holds fully. A wrong token, a tag for another
  // host or a wrong ETag fails with 412, an unclosed list is 400, and no If header on a locked
  // file is 423. A tagged list may name the resource by a bare path.
  const Case cases[] = {
      {"no If header", "", 423},
      {"wrong token", "(<opaquelocktoken:nope>)", 412},
      {"token and wrong etag", "(" + token + " [\"nope\"]) (Not <DAV:no-lock> [\"nope\"])", 412},
      {"malformed", "(" + token, 400},
      {"tag on another host", "<http://other.org/a.txt> (" + token + ")", 412},
      {"token and etag", "(" + token + " [" + etag + "])", 204},
      {"tag as a bare path", "</a.txt> (" + token + ")", 204},
      {"second list holds", "(<opaquelocktoken:nope>) (" + token + ")", 204},
  };
  for (const auto& c : cases) {
    HeaderList h;
    if (!c.if_header.empty()) h.push_back({"If", c.if_header});
    EXPECT_EQ(Do("PUT", "/a.txt", h, "x").status, c.want) << c.what;
  }
  // Refresh through the If header.
  const Response refresh = Do("LOCK", "/a.txt", {{"If", "(" + token + ")"}, {"Timeout", "Second-60"}});
  // The refreshed lock reports the new 60-second timeout.
  EXPECT_EQ(refresh.status, 200);
  EXPECT_NE(refresh.body.find("Second-60"), std::string::npos);

  // A token presented for a resource it does not lock is a conflict.
  EXPECT_EQ(Do("UNLOCK", "/dir/b.txt", {{"Lock-Token", token}}).status, 409);
  EXPECT_EQ(Do("UNLOCK", "/a.txt", {{"Lock-Token", token}}).status, 204);
  // Once unlocked, a PUT needs no If header.
  EXPECT_EQ(Do("PUT", "/a.txt", {}, "x").status, 204);
}

// <DAV:no-lock> never names a held lock, so a list holding only it fails and its negation holds. A
// tagged resource outside the /dav prefix is not found.
TEST_F(EngineTest, ConditionsWithoutLocks) {
  const std::string etag(Do("GET", "/a.txt").headers.Get("ETag"));
  EXPECT_EQ(Do("PUT", "/a.txt", {{"If", "(<DAV:no-lock>)"}}, "x").status, 412);
  EXPECT_EQ(Do("PUT", "/a.txt", {{"If", "(Not <DAV:no-lock> [" + etag + "])"}}, "x").status, 204);
  prefix = "/dav";
  EXPECT_EQ(Do("PUT", "/dav/a.txt", {{"If", "<http://example.com/x/a.txt> (<t>)"}}, "x").status, 404);
}

TEST_F(EngineTest, DeepLocksConflict) {
  ASSERT_EQ(Do("LOCK", "/dir/b.txt", {}, kLockBody).status, 200);
  // A depth-infinity lock on /dir would cover the already locked member, so it conflicts. A
  // depth-0 lock covers only /dir and is granted.
  EXPECT_EQ(Do("LOCK", "/dir", {{"Depth", "infinity"}}, kLockBody).status, 423);
  EXPECT_EQ(Do("LOCK", "/dir", {{"Depth", "0"}}, kLockBody).status, 200);
  // Deleting or replacing the collection would take the locked member with it.
  EXPECT_EQ(Do("DELETE", "/dir").status, 423);
  EXPECT_EQ(Do("MOVE", "/a.txt", {{"Destination", "/dir"}, {"Overwrite", "T"}}).status, 423);
  // Both refusals left the locked member in place.
  EXPECT_TRUE(fs->nodes.contains("/dir/b.txt"));
}

// LOCK on a name with nothing there creates an empty file and answers 201 with a token.
TEST_F(EngineTest, LockOfUnmappedNameCreatesEmptyFile) {
  const Response r = Do("LOCK", "/fresh.txt", {}, kLockBody);
  EXPECT_EQ(r.status, 201);
  EXPECT_FALSE(r.headers.Get("Lock-Token").empty());
  EXPECT_EQ(fs->nodes.at("/fresh.txt").data, "");
}

}  // namespace
}  // namespace quillon::webdav::testing
