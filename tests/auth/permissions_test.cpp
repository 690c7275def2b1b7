/*
 * Tests Permissions in three ways: parsing of CRUD flag text, the method table in Allowed that
 * maps HTTP and WebDAV methods to the flags they need, and AllowedDestination for the target of a
 * copy or move. The existence callback checks which path it is asked about and counts its calls.
 * This shows which methods depend on whether the target exists.
 */
#include "auth/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::auth {
namespace {

constexpr Permissions kNone{};
constexpr Permissions kR{.Read = true};
constexpr Permissions kCRUD{.Create = true, .Read = true, .Update = true, .Delete = true};

TEST(PermissionsText, Parses) {
  struct Case {
    std::string text;
    Permissions want;
    std::string error;  // empty: success
  };
  // Letters are case-insensitive and may repeat. "none" in any case and the empty string give no
  // flags. "none" is accepted only as the whole text, so "nonee" fails on its first 'n'.
  // Non-printable bytes, the quote and a non-breaking space appear escaped in the message, while a
  // printable non-ASCII letter is shown lower-cased.
  const std::vector<Case> cases = {
      {"none", kNone, ""},
      {"NONE", kNone, ""},
      {"", kNone, ""},
      {"R", kR, ""},
      {"CrUd", kCRUD, ""},
      {"dr", {.Read = true, .Delete = true}, ""},
      {"rrr", kR, ""},
      {"rw", {}, "invalid permission: 'w'"},
      {"r d", {}, "invalid permission: ' '"},
      {"nonee", {}, "invalid permission: 'n'"},
      {"r\x01", {}, "invalid permission: '\\x01'"},
      {"r\t", {}, "invalid permission: '\\t'"},
      {"r'", {}, "invalid permission: '\\''"},
      {"\xC3\x89", {}, "invalid permission: '\xC3\xA9'"},  // É lower-cased to é
      {"r\xC2\xA0", {}, "invalid permission: '\\u00a0'"},
  };
  for (const auto& c : cases) {
    Permissions p;
    auto st = p.UnmarshalText(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(st.has_value()) << c.text << ": " << st.error().message();
      EXPECT_EQ(p, c.want) << c.text;
    } else {
      ASSERT_FALSE(st.has_value()) << c.text;
      // The message is compared in full, so its quoting and escaping are part of the contract.
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

TEST(PermissionsMethodTable, Allowed) {
  struct Case {
    std::string method;
    Permissions perms;
    bool exists;
    bool want;
  };
  const Permissions c{.Create = true};
  const Permissions u{.Update = true};
  const Permissions rd{.Read = true, .Delete = true};
  const Permissions d{.Delete = true};
  // Read-only methods need read. Method names are case-sensitive, so "get" is refused, and an
  // unknown method is refused even with every flag. PUT needs create when the target is absent and
  // update when it exists. MKCOL and LOCK need create, PROPPATCH and PATCH need update, and MOVE
  // needs both read and delete. UNLOCK accepts create or update but not read with delete.
  const std::vector<Case> cases = {
      {"GET", kR, false, true},          {"HEAD", kR, false, true},
      {"POST", kR, false, true},         {"OPTIONS", kR, false, true},
      {"PROPFIND", kR, false, true},     {"GET", kNone, false, false},
      {"get", kCRUD, false, false},      {"BREW", kCRUD, true, false},
      {"COPY", kR, false, true},         {"COPY", c, false, false},
      {"MOVE", rd, false, true},         {"MOVE", d, false, false},
      {"PUT", c, false, true},           {"PUT", c, true, false},
      {"PUT", u, true, true},            {"PUT", u, false, false},
      {"PATCH", u, true, true},          {"LOCK", c, false, true},
      {"MKCOL", c, false, true},         {"MKCOL", u, false, false},
      {"DELETE", d, false, true},        {"DELETE", kR, false, false},
      {"PROPPATCH", u, false, true},     {"PROPPATCH", c, false, false},
      {"UNLOCK", c, false, true},        {"UNLOCK", u, false, true},
      {"UNLOCK", rd, false, false},
  };
  for (const auto& tc : cases) {
    int calls = 0;
    // The callback counts its calls and confirms it only ever sees the request path, never the
    // destination.
    const ExistsFn exists = [&](std::string_view p) {
      ++calls;
      EXPECT_EQ(p, "/target");
      return tc.exists;
    };
    const RequestTarget req{.method = tc.method, .path = "/target", .destination = "/dest"};
    EXPECT_EQ(tc.perms.Allowed(req, exists), tc.want) << tc.method;
    // Only PUT, PATCH and LOCK consult existence, each exactly once. Every other method is decided
    // from the flags alone.
    const bool asks = tc.method == "PUT" || tc.method == "PATCH" || tc.method == "LOCK";
    EXPECT_EQ(calls, asks ? 1 : 0) << tc.method;
  }
}

TEST(PermissionsMethodTable, AllowedDestination) {
  struct Case {
    std::string method;
    Permissions perms;
    bool exists;
    bool want;
  };
  // COPY to a new destination needs create, and onto an existing one needs update. MOVE with only
  // create cannot replace an existing destination. PUT has no destination role and is refused even
  // with all flags.
  const std::vector<Case> cases = {
      {"COPY", {.Create = true}, false, true},
      {"COPY", {.Update = true}, false, false},
      {"COPY", {.Update = true}, true, true},
      {"MOVE", {.Create = true}, true, false},
      {"PUT", kCRUD, false, false},
  };
  for (const auto& tc : cases) {
    const ExistsFn exists = [&](std::string_view p) {
      // Here the callback must be asked about the destination, not the source.
      EXPECT_EQ(p, "/dest");
      return tc.exists;
    };
    const RequestTarget req{.method = tc.method, .path = "/src", .destination = "/dest"};
    EXPECT_EQ(tc.perms.AllowedDestination(req, exists), tc.want) << tc.method << " exists=" << tc.exists;
  }
}

}  // namespace
}  // namespace quillon::auth
