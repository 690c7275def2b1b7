/*
 * Sends whole requests through the handler pipeline with the PipelineTest fixture. Each test fills
 * cfg with users and rules, writes files through dir, and sends requests with Do. It then checks
 * status, headers, body, the files on disk and the JSON lines captured in logs. Together the tests
 * fix the order in which a request's checks run: credentials, then request path and destination,
 * then rules, then lock tokens. They also cover how password checks count bcrypt comparisons,
 * which replies carry sandbox or HSTS headers, how locks are keyed and how WebDAV requests are
 * logged. A final table calls lockToken directly on bare http::Request values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "auth/password.h"
#include "handler/pipeline_fixture.h"

namespace quillon::handler {
namespace {

using testing::Basic;
using testing::BcryptPassword;
using testing::PipelineTest;

TEST_F(PipelineTest, AuthenticationOutcomes) {
  // Swaps in a JSON logger at info level and installs it globally, so the per-case checks can
  // search raw JSON text such as a quoted message or a "remote_address" field.
  logs = log::testing::MakeTestLogger(log::Encoding::kJson, false, log::Level::kInfo);
  log::SetGlobal(logs.logger);
  // The three users cover a plain stored password, a bcrypt digest and a plain password containing
  // colons. Carol's case passes only if the Basic credentials are split at the first colon,
  // leaving the rest of the password whole.
  cfg.Users.push_back(MakeUser("alice", "secret"));
  cfg.Users.push_back(MakeUser("bob", BcryptPassword("bob's")));
  cfg.Users.push_back(MakeUser("carol", "pass:with:colons"));
  dir.Write("/a.txt", "hello");
  struct Case {
    std::string label;
    std::string authorization;
    int want;
    std::string wantLog;  // "" when nothing is logged
  };
  // Cases refused before any user lookup log nothing: a missing header, another scheme,
  // undecodable base64 or no colon. Cases that reach the user table log exactly one line naming
  // the reason. Plain passwords must match in full, as secreT and secret2 show. The scheme name
  // matches in any case.
  const Case cases[] = {
      {"no credentials", "", 401, ""},
      {"another scheme", "Bearer abc", 401, ""},
      {"not base64", "Basic !!!!", 401, ""},
      {"no colon", "Basic " + testing::Base64("alice"), 401, ""},
      {"unknown name", Basic("mallory", "secret"), 401, "invalid username"},
      {"name is case-sensitive", Basic("Alice", "secret"), 401, "invalid username"},
      {"wrong plain password", Basic("alice", "secreT"), 401, "invalid password"},
      {"longer plain password", Basic("alice", "secret2"), 401, "invalid password"},
      {"wrong bcrypt password", Basic("bob", "bob"), 401, "invalid password"},
      {"plain password", Basic("alice", "secret"), 200, "user authorized"},
      {"scheme in any case", "bAsIc " + testing::Base64("alice:secret"), 200, "user authorized"},
      {"bcrypt password", Basic("bob", "bob's"), 200, "user authorized"},
      {"colons in the password", Basic("carol", "pass:with:colons"), 200, "user authorized"},
  };
  for (const auto& c : cases) {
    // The line count is taken before each request, so each case checks only the lines it adds
    // itself.
    const int before = static_cast<int>(logs.sink->Lines().size());
    testing::HeaderList headers;
    // An empty authorization means the header is left out entirely, not sent with an empty value.
    if (!c.authorization.empty()) headers.emplace_back("Authorization", c.authorization);
    auto res = Do("GET", "/a.txt", headers);
    EXPECT_EQ(res.status, c.want) << c.label;
    // The challenge header is expected on every reply, the 200 ones included.
    EXPECT_EQ(res.headers.Get("WWW-Authenticate"), "Basic realm=\"Restricted\"") << c.label;
    if (c.want == 401) {
      EXPECT_EQ(res.body, "Not authorized\n") << c.label;
    }
    const auto lines = logs.sink->Lines();
    if (c.wantLog.empty()) {
      EXPECT_EQ(static_cast<int>(lines.size()), before) << c.label;
    } else {
      // ASSERT stops the case on a wrong count, so the checks below never inspect a line this case
      // did not add.
      ASSERT_EQ(static_cast<int>(lines.size()), before + 1) << c.label;
      EXPECT_NE(lines.back().find("\"" + c.wantLog + "\""), std::string::npos) << c.label << ": " << lines.back();
      EXPECT_NE(lines.back().find("\"remote_address\":\"192.0.2.1:4000\""), std::string::npos) << lines.back();
      // No logged line may contain "secret". That text would appear if alice's or mallory's
      // password, submitted or stored, were written to the log.
      EXPECT_EQ(lines.back().find("secret"), std::string::npos) << "password logged: " << lines.back();
    }
  }
}

TEST_F(PipelineTest, RememberedPasswordCostsNoBcrypt) {
  cfg.Users.push_back(MakeUser("bob", BcryptPassword("right")));
  cfg.Users.push_back(MakeUser("alice", "plain"));
  dir.Write("/a.txt", "x");
  // Returns how many bcrypt comparisons one request made, read as the change in the global counter
  // around it, after checking the request's status.
  auto cost = [&](const std::string& user, const std::string& password, int wantStatus) {
    const auto before = auth::bcryptComparisons();
    EXPECT_EQ(Do("GET", "/a.txt", {{"Authorization", Basic(user, password)}}).status, wantStatus);
    return auth::bcryptComparisons() - before;
  };
  // The first successful bcrypt login costs one comparison. Repeating it costs none, because the
  // accepted password is remembered.
  EXPECT_EQ(cost("bob", "right", 200), 1u);
  EXPECT_EQ(cost("bob", "right", 200), 0u) << "the digest is remembered";
  // A wrong password costs one comparison and does not evict the remembered one, as the next 0
  // shows.
  EXPECT_EQ(cost("bob", "wrong", 401), 1u);
  EXPECT_EQ(cost("bob", "right", 200), 0u) << "a refused password leaves the digest";
  // Every refusal in this test costs exactly one comparison, whether the name is unknown, plain or
  // bcrypt. Successful plain logins cost none.
  EXPECT_EQ(cost("nobody", "x", 401), 1u) << "unknown names cost the decoy";
  EXPECT_EQ(cost("alice", "wrong", 401), 1u) << "wrong plain passwords cost the decoy";
  EXPECT_EQ(cost("alice", "plain", 200), 0u);
}

// The decoy digest is taken from the bcrypt users in order, and the last one wins.
TEST_F(PipelineTest, DecoyHashIsTheLastBcryptUser) {
  cfg.Users.push_back(MakeUser("alice", "plain"));
  cfg.Users.push_back(MakeUser("bob", BcryptPassword("b")));
  const std::string carol = BcryptPassword("c");
  cfg.Users.push_back(MakeUser("carol", carol));
  cfg.Users.push_back(MakeUser("dave", "{BCRYPT}not-a-marker"));
  // The configuration must validate before Handler::Build is called on it.
  ASSERT_TRUE(cfg.Validate());
  auto built = Handler::Build(cfg);
  ASSERT_TRUE(built);
  // The expected decoy is carol's stored value without its first eight characters. Dave comes
  // after carol and carries the {BCRYPT} prefix, yet he is not picked, so the prefix alone does
  // not make a user count as bcrypt.
  EXPECT_EQ((*built)->decoyHash(), carol.substr(8));

  // With NoPassword set the decoy is empty, even though the same bcrypt users are still
  // configured.
  cfg.NoPassword = true;
  built = Handler::Build(cfg);
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->decoyHash(), "");
}

TEST_F(PipelineTest, NoPasswordAcceptsKnownNamesOnly) {
  cfg.NoPassword = true;
  cfg.Users.push_back(MakeUser("alice", ""));
  dir.Write("/a.txt", "x");
  // With the password check off, any password for a known name is accepted, the empty one
  // included.
  EXPECT_EQ(Do("GET", "/a.txt", {{"Authorization", Basic("alice", "")}}).status, 200);
  EXPECT_EQ(Do("GET", "/a.txt", {{"Authorization", Basic("alice", "anything")}}).status, 200);
  EXPECT_EQ(Do("GET", "/a.txt", {{"Authorization", Basic("bob", "")}}).status, 401);
  // Only the unknown name is refused and logged. The disabled-check warning appears once over the
  // whole test, not once per request.
  EXPECT_EQ(LinesWith("invalid username"), 1);
  EXPECT_EQ(LinesWith("password check is disabled"), 1);
}

// With no users at all, building logs the unprotected warning once. It logs no disabled-check
// warning, because NoPassword is unset.
TEST_F(PipelineTest, StartupWarnings) {
  Build();
  EXPECT_EQ(LinesWith("unprotected config: no users have been set, so no authentication will be used"), 1);
  EXPECT_EQ(LinesWith("password check is disabled"), 0);
}

TEST_F(PipelineTest, FirstFailingCheckAnswers) {
  cfg.Users.push_back(MakeUser("alice", "pw"));
  // Alice gets read-only access under /ro/, so writes there fail on rules once every earlier check
  // has passed.
  cfg.Users.back().Rules = {testing::PathRule("/ro/", "R")};
  dir.Write("/ro/f.txt", "x");
  const std::string ok = Basic("alice", "pw");
  struct Case {
    std::string label;
    std::string method, target;
    testing::HeaderList headers;
    int want;
    std::string wantBody;
  };
  // Each case fails two checks, and the expected status shows which one runs first. A trailing
  // dot, as in "/ro/x." or "/y.", is an invalid path. 409 answers an UNLOCK whose token matches no
  // lock, and 412 a LOCK refresh whose If names an unknown token.
  const Case cases[] = {
      {"credentials before the path", "PUT", "/ro/x.", {}, 401, "Not authorized\n"},
      {"path before the rules", "PUT", "/ro/x.", {{"Authorization", ok}}, 400,
       "Invalid request path or destination\n"},
      {"destination before the path", "MOVE", "/ro/x.", {{"Authorization", ok}, {"Destination", "/y."}}, 400,
       "Invalid request path or destination\n"},
      {"rules before the lock token", "UNLOCK", "/ro/f.txt", {{"Authorization", ok}, {"Lock-Token", "<nope>"}}, 403,
       ""},
      {"denied write", "PUT", "/ro/f.txt", {{"Authorization", ok}}, 403, ""},
      {"lock token that confirms nothing", "UNLOCK", "/f.txt", {{"Authorization", ok}, {"Lock-Token", "<nope>"}},
       409, ""},
      {"refresh that confirms nothing", "LOCK", "/f.txt", {{"Authorization", ok}, {"If", "(<nope>)"}}, 412, ""},
  };
  for (const auto& c : cases) {
    auto res = Do(c.method, c.target, c.headers);
    EXPECT_EQ(res.status, c.want) << c.label;
    EXPECT_EQ(res.body, c.wantBody) << c.label;
  }
  // Only the two 400 cases log the path error. The first case is refused on credentials before its
  // path is examined.
  EXPECT_EQ(LinesWith("invalid request path or destination"), 2);
}

TEST_F(PipelineTest, HSTSOnlyOverTLS) {
  cfg.HSTS = "max-age=31536000";
  cfg.Users.push_back(MakeUser("alice", "pw"));
  // Both requests carry no credentials while a user exists, so the header is expected even on a
  // refusal, but only when the request came over TLS.
  EXPECT_EQ(Do("GET", "/", {}, "", /*tls=*/true).headers.Get("Strict-Transport-Security"), "max-age=31536000");
  EXPECT_EQ(Do("GET", "/", {}, "", /*tls=*/false).headers.Get("Strict-Transport-Security"), "");
}

// No users are configured, so no credentials are needed. A GET on a collection answers 207 with a
// member listing one level deep.
TEST_F(PipelineTest, CollectionReadWithoutListingIsAMemberListing) {
  dir.Write("/docs/a.txt", "a");
  dir.Write("/docs/sub/b.txt", "b");
  auto res = Do("GET", "/docs/");
  EXPECT_EQ(res.status, 207);
  EXPECT_NE(res.body.find("/docs/a.txt"), std::string::npos);
  EXPECT_NE(res.body.find("/docs/sub/"), std::string::npos);
  EXPECT_EQ(res.body.find("/docs/sub/b.txt"), std::string::npos) << "depth 1 only";

  // Without the trailing slash, and with Depth 0, only the collection itself is listed.
  res = Do("GET", "/docs", {{"Depth", "0"}});
  EXPECT_EQ(res.status, 207);
  EXPECT_EQ(res.body.find("/docs/a.txt"), std::string::npos);

  // HEAD keeps the 207 status but sends no body.
  res = Do("HEAD", "/docs/");
  EXPECT_EQ(res.status, 207);
  EXPECT_EQ(res.body, "");
}

TEST_F(PipelineTest, EngineRepliesAreSandboxed) {
  // A PUT of a new file is answered by the engine with 201, and the reply carries the sandbox
  // policy.
  auto res = Do("PUT", "/new.txt", {}, "data");
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.headers.Get("Content-Security-Policy"), "sandbox");
}

// OPTIONS and partial updates are answered by the program, after the same
// authentication and rules as everything else, and without the sandbox header
// of engine replies; the partial update respects locks of other users.
TEST_F(PipelineTest, OptionsAndPartialUpdatesBypassTheEngine) {
  cfg.Users.push_back(MakeUser("alice", "pa"));
  // Alice reads only under /ro/ and gets no access under /hidden/. Bob has no rules, so he can
  // write anywhere unless a lock stops him.
  cfg.Users.back().Rules = {testing::PathRule("/ro/", "R"), testing::PathRule("/hidden/", "none")};
  cfg.Users.push_back(MakeUser("bob", "pb"));
  dir.Write("/f.txt", "0123456789");
  dir.Write("/ro/f.txt", "0123456789");
  dir.Write("/hidden/f.txt", "0123456789");
  const std::string alice = Basic("alice", "pa");
  const std::string type = "application/x-sabredav-partialupdate";

  auto options = Do("OPTIONS", "/f.txt", {{"Authorization", alice}});
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.headers.Get("DAV"), "1, 2, sabredav-partialupdate");
  // Allow must end with PUT, PATCH. No sandbox header is expected on this reply.
  EXPECT_TRUE(options.headers.Get("Allow").ends_with("PUT, PATCH"));
  EXPECT_EQ(options.headers.Get("Content-Security-Policy"), "");
  // OPTIONS is refused without credentials and for a path alice's rules hide, as any other method
  // would be.
  EXPECT_EQ(Do("OPTIONS", "/f.txt").status, 401);
  EXPECT_EQ(Do("OPTIONS", "/hidden/f.txt", {{"Authorization", alice}}).status, 403);

  auto patched = Do("PATCH", "/f.txt", {{"Authorization", alice}, {"Content-Type", type}, {"X-Update-Range", "bytes=0-1"}},
                    "AB");
  EXPECT_EQ(patched.status, 204);
  EXPECT_EQ(patched.headers.Get("Content-Security-Policy"), "");
  auto ranged = Do("PUT", "/f.txt", {{"Authorization", alice}, {"Content-Range", "bytes 8-9/*"}}, "YZ");
  EXPECT_EQ(ranged.status, 204);
  EXPECT_EQ(ranged.headers.Get("Content-Security-Policy"), "");
  std::ifstream in(dir.Path("/f.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "AB234567YZ");
  // An append under /ro/ is refused by alice's read-only rule.
  EXPECT_EQ(Do("PATCH", "/ro/f.txt", {{"Authorization", alice}, {"Content-Type", type}, {"X-Update-Range", "append"}},
               "x")
                .status,
            403);

  const std::string lockBody =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<D:locktype><D:write/></D:locktype></D:lockinfo>";
  auto locked = Do("LOCK", "/f.txt", {{"Authorization", alice}, {"Depth", "0"}}, lockBody);
  ASSERT_EQ(locked.status, 200);
  const std::string token(locked.headers.Get("Lock-Token"));
  const testing::HeaderList bobAppends = {
      {"Authorization", Basic("bob", "pb")}, {"Content-Type", type}, {"X-Update-Range", "append"}};
  // Alice holds an exclusive lock, so bob's append is refused with 423 and a plain-text body.
  auto refused = Do("PATCH", "/f.txt", bobAppends, "x");
  EXPECT_EQ(refused.status, 423);
  EXPECT_EQ(refused.body, "webdav: locked\n");
  testing::HeaderList withToken = bobAppends;
  // Once bob names alice's token in If, his append is accepted: the lock is checked by token, not
  // by who sends it.
  withToken.emplace_back("If", "(" + token + ")");
  EXPECT_EQ(Do("PATCH", "/f.txt", withToken, "x").status, 204);
}

// A rule judges the resource, whatever spelling of its path reaches it.
TEST_F(PipelineTest, RegexRuleCoversEverySpelling) {
  // Anything whose name ends in .secret is denied entirely. No users are set, so only rules apply.
  cfg.Rules = {testing::RegexRule("\\.secret$", "none")};
  dir.Write("/x.secret", "hidden");
  dir.Write("/plain.txt", "open");
  // Only the first spelling ends in .secret as written. The others are refused only if the rule is
  // applied to the resource they resolve to.
  const std::string spellings[] = {"/x.secret", "/x.secret/", "/x.secret/.", "/x.secret//"};
  for (const auto& s : spellings) {
    EXPECT_EQ(Do("GET", s).status, 403) << "GET " << s;
    EXPECT_EQ(Do("PUT", s, {}, "overwritten").status, 403) << "PUT " << s;
    EXPECT_EQ(Do("DELETE", s).status, 403) << "DELETE " << s;
    EXPECT_EQ(Do("COPY", s, {{"Destination", "/copy.txt"}}).status, 403) << "COPY from " << s;
    // The same holds when the hidden file is the destination of a copy or a move.
    EXPECT_EQ(Do("COPY", "/plain.txt", {{"Destination", s}}).status, 403) << "COPY to " << s;
    EXPECT_EQ(Do("MOVE", "/plain.txt", {{"Destination", s}}).status, 403) << "MOVE to " << s;
  }
  // The hidden file keeps its content and no copy was made, so no refused request touched the
  // disk.
  std::ifstream in(dir.Path("/x.secret"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hidden");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("/copy.txt")));
}

TEST_F(PipelineTest, NamesThatAreOrdinaryOnLinux) {
  // Colons, device names, square brackets and braces are all accepted as ordinary file names.
  const std::string names[] = {"/meeting%2010:30.txt", "/CON", "/dir-[1]", "/br[ack]et.txt", "/a{b}.txt"};
  for (const auto& n : names) {
    EXPECT_EQ(Do("PUT", n, {}, "x").status, 201) << n;
    EXPECT_EQ(Do("GET", n).status, 200) << n;
  }
  // The escaped space is decoded before the name reaches the disk.
  EXPECT_TRUE(std::filesystem::exists(dir.Path("/meeting 10:30.txt")));
  EXPECT_TRUE(std::filesystem::exists(dir.Path("/br[ack]et.txt")));
  // An escaped backslash is still refused as an invalid path.
  EXPECT_EQ(Do("PUT", "/a%5Cb", {}, "x").status, 400) << "a backslash stays refused";
}

TEST_F(PipelineTest, GetSniffsEvenWithNoSniff) {
  // NoSniff is set, yet the GET reply still reports a type detected from the content, which starts
  // with a PDF signature and has no extension.
  cfg.NoSniff = true;
  dir.Write("/noext", "%PDF-1.7 rest of it");
  EXPECT_EQ(Do("GET", "/noext").headers.Get("Content-Type"), "application/pdf");
}

// Locks are kept by real path: two users reaching one file through different
// roots respect each other's locks; different files of equal names do not
// collide.
TEST_F(PipelineTest, LocksAreSharedByRealPath) {
  dir.Write("/shared/a.txt", "a");
  dir.Write("/b/a.txt", "b");
  cfg.Users.push_back(MakeUser("alice", "pa"));
  cfg.Users.push_back(MakeUser("bob", "pb"));
  // Bob's root is the /shared directory, so his /a.txt is the same file as alice's /shared/a.txt.
  // Carol's root is /b, where another a.txt lives.
  cfg.Users.back().Directory = dir.Path("/shared");
  cfg.Users.push_back(MakeUser("carol", "pc"));
  cfg.Users.back().Directory = dir.Path("/b");
  const std::string lockBody =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<D:locktype><D:write/></D:locktype></D:lockinfo>";
  auto locked = Do("LOCK", "/shared/a.txt", {{"Authorization", Basic("alice", "pa")}, {"Depth", "0"}}, lockBody);
  ASSERT_EQ(locked.status, 200);
  const std::string token(locked.headers.Get("Lock-Token"));
  ASSERT_FALSE(token.empty());

  // Bob's write and bob's own lock request on that file both meet alice's lock.
  EXPECT_EQ(Do("PUT", "/a.txt", {{"Authorization", Basic("bob", "pb")}}, "x").status, 423);
  EXPECT_EQ(Do("LOCK", "/a.txt", {{"Authorization", Basic("bob", "pb")}, {"Depth", "0"}}, lockBody).status, 423);
  EXPECT_EQ(Do("PUT", "/a.txt", {{"Authorization", Basic("carol", "pc")}}, "x").status, 204)
      << "another file of the same name";

  // The owner releases it with a bare token, as some clients send it.
  std::string bare = token.substr(1, token.size() - 2);
  // bare is the Lock-Token value without its first and last characters. The release with it must
  // succeed, and bob's PUT afterwards confirms the lock is gone.
  EXPECT_EQ(Do("UNLOCK", "/shared/a.txt", {{"Authorization", Basic("alice", "pa")}, {"Lock-Token", bare}}).status,
            204);
  EXPECT_EQ(Do("PUT", "/a.txt", {{"Authorization", Basic("bob", "pb")}}, "x").status, 204);
}

// A MOVE that proves its lock on the source may replace an unlocked
// destination its If list does not name (editors save this way), but not one
// that someone else holds.
TEST_F(PipelineTest, MoveOfALockedFileToAnUnlockedName) {
  dir.Write("/doc.txt", "old");
  dir.Write("/tmp.txt", "new");
  dir.Write("/held.txt", "held");
  const std::string lockBody =
      "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
      "<D:locktype><D:write/></D:locktype></D:lockinfo>";
  // Both locks are taken without credentials, since no users are set. Only the first token is sent
  // later.
  auto mine = Do("LOCK", "/tmp.txt", {{"Depth", "0"}}, lockBody);
  auto theirs = Do("LOCK", "/held.txt", {{"Depth", "0"}}, lockBody);
  ASSERT_EQ(mine.status, 200);
  ASSERT_EQ(theirs.status, 200);
  const std::string ifHeader = "(" + std::string(mine.headers.Get("Lock-Token")) + ")";

  // The destination is held by a lock the If list does not name, so the move fails its
  // precondition.
  EXPECT_EQ(Do("MOVE", "/tmp.txt", {{"Destination", "/held.txt"}, {"Overwrite", "T"}, {"If", ifHeader}}).status, 412);
  // An unlocked destination may be replaced, and it takes the source's content.
  EXPECT_EQ(Do("MOVE", "/tmp.txt", {{"Destination", "/doc.txt"}, {"Overwrite", "T"}, {"If", ifHeader}}).status, 204);
  std::ifstream in(dir.Path("/doc.txt"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  // The destination's temporary lock is gone with the request.
  EXPECT_EQ(Do("PUT", "/doc.txt", {}, "later").status, 204);
}

TEST_F(PipelineTest, WebdavRequestLine) {
  cfg.Debug = true;
  // A debug-level JSON logger makes the per-request debug lines visible.
  logs = log::testing::MakeTestLogger(log::Encoding::kJson, false, log::Level::kDebug);
  log::SetGlobal(logs.logger);
  dir.Write("/docs/a.txt", "a");
  // A GET on a collection is logged as a PROPFIND with its path and no error field. The PUT into a
  // missing directory is logged with an error.
  Do("GET", "/docs");
  Do("PUT", "/missing/x.txt", {}, "x");
  const auto lines = logs.sink->Lines();
  int seen = 0;
  for (const auto& line : lines) {
    if (line.find("handle webdav request") == std::string::npos) continue;
    ++seen;
    if (line.find("\"PROPFIND\"") != std::string::npos) {
      EXPECT_NE(line.find("\"path\":\"/docs\""), std::string::npos) << line;
      EXPECT_EQ(line.find("\"error\""), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find("\"method\":\"PUT\""), std::string::npos) << line;
      EXPECT_NE(line.find("\"error\""), std::string::npos) << line;
    }
    EXPECT_NE(line.find("\"remote_address\""), std::string::npos) << line;
  }
  // Exactly one such line is expected per request, and each carries the remote address.
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(LinesWith("allowed & method & path"), 2);
}

// lockToken yields a bare token in two cases. For UNLOCK it comes from Lock-Token, with or without
// brackets. For LOCK it comes from an If header holding exactly one list with exactly one token,
// when the body length is zero or unknown. Every other request yields "".
TEST(LockToken, Table) {
  struct Case {
    std::string label, method;
    testing::HeaderList headers;
    std::optional<std::uint64_t> length;
    std::string want;
  };
  const Case cases[] = {
      {"unlock with brackets", "UNLOCK", {{"Lock-Token", "<t1>"}}, 0, "t1"},
      {"unlock bare", "UNLOCK", {{"Lock-Token", "t1"}}, 0, "t1"},
      {"unlock without header", "UNLOCK", {}, 0, ""},
      {"refresh", "LOCK", {{"If", "(<t2>)"}}, 0, "t2"},
      {"refresh of unknown length", "LOCK", {{"If", "(<t2>)"}}, std::nullopt, "t2"},
      {"lock with a body", "LOCK", {{"If", "(<t2>)"}}, 10, ""},
      {"two conditions", "LOCK", {{"If", "(<t2> <t3>)"}}, 0, ""},
      {"two lists", "LOCK", {{"If", "(<t2>) (<t3>)"}}, 0, ""},
      {"bad If", "LOCK", {{"If", "(<t2>"}}, 0, ""},
      {"other method", "PUT", {{"If", "(<t2>)"}}, 0, ""},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = c.method;
    for (const auto& [k, v] : c.headers) r.headers.Add(k, v);
    // content_length is optional, and std::nullopt stands for a body of unknown length.
    r.content_length = c.length;
    EXPECT_EQ(lockToken(r), c.want) << c.label;
  }
}

}  // namespace
}  // namespace quillon::handler
