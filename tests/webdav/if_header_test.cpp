/*
 * Tests the If header parser, the entity-tag check on one parsed list, and ConfirmLocks against an
 * in-memory lock system. Parse results are compared as compact strings built by Describe. Each
 * successful ConfirmLocks outcome is released, so the test can check at the end that no temporary
 * lock or hold remains. The last test runs a second thread that unlocks after a delay, to see
 * whether ConfirmLocks waits.
 */
#include "webdav/if_header.h"

#include <gtest/gtest.h>

#include <thread>

#include "webdav/mem_lock_system.h"

namespace quillon::webdav {
namespace {

// Renders each list as <tag>( ... ) with one entry per condition: "!" for negation, then "t:" and
// the token, or the etag in brackets when the token is empty. Untagged lists show as <>.
std::string Describe(const std::vector<IfList>& lists) {
  std::string out;
  for (const auto& l : lists) {
    out += "<" + l.resource_tag + ">(";
    for (const auto& c : l.conditions) {
      out += c.negate ? "!" : "";
      out += c.token.empty() ? "[" + c.etag + "]" : "t:" + c.token;
      out += ";";
    }
    out += ")";
  }
  return out;
}

TEST(IfHeader, Parse) {
  // The expected strings show that a tag carries over to the untagged lists after it, that "Not"
  // negates only when whitespace and a condition follow, and that bare words count as tokens. An
  // untagged list after a tagged one is malformed. A null expectation means parsing must fail.
  const std::pair<const char*, const char*> cases[] = {
      {"(<a>)", "<>(t:a;)"},
      {"  (<a> [\"e\"]) (Not <b>)  ", "<>(t:a;[\"e\"];)<>(!t:b;)"},
      {"<http://h/x> (<a>) (<b>) </y> ([W/\"w\"])", "<http://h/x>(t:a;)<http://h/x>(t:b;)</y>([W/\"w\"];)"},
      {"(t1 t2)", "<>(t:t1;t:t2;)"},
      {"(Not)", "<>(t:Not;)"},
      {"(Not )", "<>(t:Not;)"},
      {"(Not\t<a>)", "<>(!t:a;)"},
      {"(Not  Not <a>)", "<>(!t:Not;t:a;)"},
      {"(<a>)(<b>)", "<>(t:a;)<>(t:b;)"},
      {"(< a >[x y])", "<>(t: a ;[x y];)"},
      {"<http://h/x>(<a>)", "<http://h/x>(t:a;)"},
      // Malformed.
      {"", nullptr},
      {"()", nullptr},
      {"(<a>", nullptr},
      {"(<a>) <http://h/x> (<b>)", nullptr},
      {"<http://h/x>", nullptr},
      {"(Not<a>)", nullptr},
      {"(<a>) junk", nullptr},
      {"([\"e\")", nullptr},
      {"(a(b)", nullptr},
      {"(<a>) (", nullptr},
      {"(Not[\"e\"])", nullptr},
      {"<http://h/x> <http://h/y> (<a>)", nullptr},
  };
  for (const auto& [in, want] : cases) {
    auto got = ParseIfHeader(in);
    if (want == nullptr) {
      EXPECT_FALSE(got) << in;
      if (!got) {
        // Every malformed input gives the same message.
        EXPECT_EQ(got.error().message(), "webdav: invalid If header");
      }
    } else {
      ASSERT_TRUE(got) << in;
      EXPECT_EQ(Describe(*got), want) << in;
    }
  }
}

TEST(IfHeader, EntityTags) {
  struct Case {
    const char* header;
    const char* current;
    bool holds;
  };
  // A negated etag holds on a mismatch, an empty current etag matches no positive etag, and a list
  // of tokens only holds whatever the current etag is.
  const Case cases[] = {
      {"([\"a\"])", "\"a\"", true},     {"([\"a\"])", "\"b\"", false},  {"(Not [\"a\"])", "\"b\"", true},
      {"(Not [\"a\"])", "\"a\"", false}, {"([\"a\"])", "", false},       {"(Not [\"a\"])", "", true},
      {"(<tok>)", "\"x\"", true},
  };
  for (const auto& c : cases) {
    auto lists = ParseIfHeader(c.header);
    ASSERT_TRUE(lists) << c.header;
    EXPECT_EQ(EntityTagsHold(lists->front(), c.current), c.holds) << c.header << " vs " << c.current;
  }
}

TEST(IfHeader, ConfirmLocks) {
  auto locks = NewMemLockSystem();
  const auto now = Clock::now();
  EngineLockDetails d;
  d.root = "/locked";
  d.zero_depth = true;
  // A zero-depth client lock on /locked, which all cases below meet.
  auto token = locks->Create(now, d);
  ASSERT_TRUE(token);
  const std::string t = "<" + *token + ">";

  struct Case {
    const char* what;
    std::string name;
    std::string header;
    int status;
  };
  const Case cases[] = {
      {"free name without If", "/free", "", 0},
      {"locked name without If", "/locked", "", 423},
      {"token confirms", "/locked", "(" + t + ")", 0},
      {"token of another name", "/free", "(" + t + ")", 412},
      {"not of a foreign token", "/free", "(Not " + t + ")", 0},
      {"not of the covering token", "/locked", "(Not " + t + ")", 412},
      {"not alone on a locked name", "/locked", "(Not <DAV:no-lock>)", 423},
      {"etag mismatch", "/locked", "(" + t + " [\"x\"])", 412},
      {"etag match", "/locked", "(" + t + " [\"e\"])", 0},
      {"tag outside prefix", "/locked", "<http://h/other/locked> (" + t + ")", 404},
      {"tag with prefix", "/x", "<http://h/p/locked> (" + t + ")", 0},
      {"malformed", "/locked", "(", 400},
  };
  for (const auto& c : cases) {
    LockRequest req;
    req.now = now;
    req.if_header = c.header;
    req.host = "h";
    req.prefix = "/p";
    req.request_name = c.name;
    req.name0 = c.name;
    // Every name has the etag "e", which decides the etag-match cases.
    req.etag_of = [](std::string_view) { return std::string("\"e\""); };
    LockOutcome out = ConfirmLocks(*locks, req);
    EXPECT_EQ(out.status, c.status) << c.what;
    if (out.status == 0) {
      ASSERT_TRUE(out.release) << c.what;
      // Releasing drops whatever ConfirmLocks took, so each case starts from the same state.
      out.release();
    }
  }
  // Every temporary lock and hold is gone again.
  EXPECT_TRUE(locks->Unlock(now, *token));
  EXPECT_TRUE(locks->Create(now, EngineLockDetails{"/", std::chrono::nanoseconds(-1), "", false}));
}

// A request that meets only another request's temporary lock waits for it to
// go; one that meets a client's lock is refused at once.
TEST(IfHeader, TemporaryLocksOfOtherRequestsAreWaitedOut) {
  auto locks = NewMemLockSystem();
  const auto now = Clock::now();
  // Runs once with a lock marked temporary and once with a client's lock on the same name.
  for (const bool temporary : {true, false}) {
    SCOPED_TRACE(temporary ? "another request's lock" : "a client's lock");
    EngineLockDetails held;
    held.root = "/dir";
    held.zero_depth = true;
    held.temporary = temporary;
    auto token = locks->Create(now, held);
    ASSERT_TRUE(token);
    // Removes the lock after 20 ms, while ConfirmLocks may still be running on this thread.
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)locks->Unlock(now, *token);
    });
    LockRequest req;
    req.now = now;
    req.request_name = "/dir";
    req.name0 = "/dir";
    LockOutcome out = ConfirmLocks(*locks, req);
    other.join();
    // For the temporary lock, ConfirmLocks returns 0 only after the other thread has unlocked. For
    // a client's lock it returns 423 without waiting, and join lets the unlock finish before the
    // next round.
    EXPECT_EQ(out.status, temporary ? 0 : 423);
    if (out.status == 0) out.release();
  }
}

}  // namespace
}  // namespace quillon::webdav
