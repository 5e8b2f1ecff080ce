// Address parsing, path merging and request resolution.
#include <gtest/gtest.h>

#include "http/exceptions.h"
#include "http/httpclient.h"
#include "http/uri.h"

using namespace larkvale::http;

TEST(TextRoutines, SplitOffAndLastPos) {
  std::string t = "a b c";
  EXPECT_EQ(SplitOff(t), "a");
  EXPECT_EQ(t, "b c");
  EXPECT_EQ(SplitOff(t, "x"), "b c");
  EXPECT_EQ(t, "");
  std::string keep = "k=v";
  EXPECT_EQ(SplitOff(keep, "=", false), "k");
  EXPECT_EQ(keep, "k=v");
  EXPECT_EQ(LastPos("/", "a/b/c"), 4);
  EXPECT_EQ(LastPos("/", "a/b/c", 3), 2);
  EXPECT_EQ(LastPos("B", "abab"), 4);  // case-insensitive
  EXPECT_EQ(LastPos("/", "abc"), 0);
}

// What the network sends is shown, never obeyed: controls and bytes that are
// not UTF-8 come out as \xNN, readable text as it was, and a cut says so.
TEST(TextRoutines, EscapedText) {
  const struct {
    const char* name;
    std::string text;
    std::size_t max;
    std::string shown;
  } cases[] = {
      {"plain", "404 Not Found", std::string::npos, "404 Not Found"},
      {"ESC, BEL, DEL", "a\x1b[2Jb\x07" "c\x7f", std::string::npos, "a\\x1b[2Jb\\x07c\\x7f"},
      {"NUL, CR, LF, TAB", std::string("a\0b\r\n\tc", 7), std::string::npos, "a\\x00b\\x0d\\x0a\\x09c"},
      {"UTF-8 of two, three and four bytes", "\xc3\xbc \xe2\x82\xac \xf0\x9f\x8e\xac", std::string::npos,
       "\xc3\xbc \xe2\x82\xac \xf0\x9f\x8e\xac"},
      {"a C1 control", "\xc2\x9b" "31m", std::string::npos, "\\xc2\\x9b31m"},
      {"a lone continuation byte", "a\x80z", std::string::npos, "a\\x80z"},
      {"an overlong form", "\xc0\xaf", std::string::npos, "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", std::string::npos, "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", std::string::npos, "\\xf4\\x90\\x80\\x80"},
      {"a sequence cut at the end", "ok\xe2\x82", std::string::npos, "ok\\xe2\\x82"},
      {"cut to a length", "abcdefgh", 5, "abcde..."},
      {"exactly the length", "abcde", 5, "abcde"},
      {"cut inside a sequence", "ab\xc3\xbc", 3, "ab\\xc3..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapedText(c.text, c.max), c.shown);
  }
}

TEST(URI, ParseTable) {
  const struct {
    const char* text;
    const char *scheme, *user, *password, *host, *port, *dir, *res, *query, *frag;
  } cases[] = {
      {"http://h", "http", "", "", "h", "", "/", "", "", ""},
      {"http://h/watch?v=abc", "http", "", "", "h", "", "/", "watch", "?v=abc", ""},
      {"HTTP://h/", "HTTP", "", "", "h", "", "/", "", "", ""},
      {"http://ann@h/", "http", "ann", "", "h", "", "/", "", "", ""},
      {"http://ann:pw@h:8080/a/b/c.flv?x=1#top", "http", "ann", "pw", "h", "8080", "/a/b/", "c.flv", "?x=1", "top"},
      {"http://@h/x", "http", "", "", "h", "", "/", "x", "", ""},
      {"http://:pw@h/x", "http", "", "", "h", "", "/", "x", "", ""},
      {"http://h/a\\b\\c.flv", "http", "", "", "h", "", "/a/b/", "c.flv", "", ""},
      {"http://h/p#sec", "http", "", "", "h", "", "/", "p", "", "sec"},
      {"http://h/a/b=c/d", "http", "", "", "h", "", "/a/", "b", "=c/d", ""},
      {"http://h/a?q=1#f", "http", "", "", "h", "", "/", "a", "?q=1", "f"},
      {"x.flv", "", "", "", "", "", "", "x.flv", "", ""},
      {"../x.flv", "", "", "", "", "", "../", "x.flv", "", ""},
      {"www.site.com/watch?v=1", "", "", "", "", "", "www.site.com/", "watch", "?v=1", ""},
      {"a/b?x#y", "", "", "", "", "", "a/", "b", "?x", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TNetURI u(c.text);
    EXPECT_EQ(u.Scheme, c.scheme);
    EXPECT_EQ(u.User, c.user);
    EXPECT_EQ(u.Password, c.password);
    EXPECT_EQ(u.Host, c.host);
    EXPECT_EQ(u.Port, c.port);
    EXPECT_EQ(u.Directory, c.dir);
    EXPECT_EQ(u.Resource, c.res);
    EXPECT_EQ(u.Query, c.query);
    EXPECT_EQ(u.Fragment, c.frag);
  }
}

TEST(URI, Compose) {
  TNetURI u("http://ann:pw@h:8080/a/b.flv?x=1#top");
  EXPECT_EQ(u.Compose(), "http://ann:pw@h:8080/a/b.flv?x=1#top");
  EXPECT_EQ(u.Compose(false, false), "http://h:8080/a/b.flv?x=1");
  EXPECT_EQ(u.ComposeBare(), "http://h:8080/a/b.flv?x=1");
  EXPECT_EQ(u.Text, "http://ann:pw@h:8080/a/b.flv?x=1#top");
  TNetURI none("x.flv");
  EXPECT_THROW(
      {
        try {
          none.Compose();
        } catch (const ENetURIException& e) {
          EXPECT_STREQ(e.what(), "Protocol field is empty");
          throw;
        }
      },
      ENetURIException);
  none.Scheme = "http";
  try {
    none.Compose();
    FAIL();
  } catch (const ENetURIException& e) {
    EXPECT_STREQ(e.what(), "Host field is empty");
  }
}

TEST(URI, MergePathTable) {
  const struct {
    const char *base, *path, *want;
  } cases[] = {
      {"/a/b/", "", "/a/b/"},       {"/a/b/", "../", "/a/"},  {"/a/b/", "/x/", "/x/"},
      {"/a/b/", "./", "/a/b/./"},   {"/a//b/", "c", "/a/b/c"}, {"", "", ""},
      {"/a/b", "c/", "/a/b/c/"},    {"/", "../../x", "/x"},    {"/a/", "..", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    EXPECT_EQ(TNetURI::MergePath(c.base, c.path), c.want);
  }
}

TEST(URI, ResolveRequestAgainstTheCurrentUrl) {
  TNetURI current;
  current.Port = "80";  // a fresh client
  TNetHTTPRequest r;
  const struct {
    const char *address, *target, *host;
  } steps[] = {
      {"http://h/watch?v=abc", "/watch?v=abc", "h"},
      {"HTTP://h/", "/", "h"},
      {"http://h:8080/a", "/a", "h:8080"},
      {"http://h/c/", "/c/", "h:8080"},  // the earlier port stays in force for its host
      {"http://g/b/", "/b/", "g"},       // another host gets its scheme's default port
      {"x.flv", "/b/x.flv", "g"},
      {"../y.flv", "/y.flv", "g"},
      {"http://h:80/a/b/", "/a/b/", "h"},
      {"x.flv", "/a/b/x.flv", "h"},
      {"../x.flv", "/a/x.flv", "h"},
      {"/x/y.flv", "/x/y.flv", "h"},
      {"http://h/a/b/", "/a/b/", "h"},
      {"./x.flv", "/a/b/./x.flv", "h"},
      {"http://h/a b\xe9?%41", "/a b\xe9?%41", "h"},  // no encoding, no decoding
      {"https://s/", "/", "s:443"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.address);
    ResolveRequest(current, r, s.address);
    EXPECT_EQ(r.Target, s.target);
    EXPECT_EQ(r.Host, s.host);
  }
  EXPECT_EQ(current.Scheme, "https");
  TNetURI fresh;
  fresh.Port = "80";
  EXPECT_THROW(ResolveRequest(fresh, r, "ftp://h/x"), ENetUnknownProtocol);
  EXPECT_NO_THROW(ResolveRequest(fresh, r, "ftp://h:21/x"));
  TNetURI other;
  other.Port = "80";
  ResolveRequest(other, r, "www.site.com/watch?v=1");
  EXPECT_EQ(r.Target, "www.site.com/watch?v=1");
  EXPECT_EQ(other.Host, "");
  ResolveRequest(other, r, "http://ann:pw@h/");
  EXPECT_EQ(r.Username, "ann");
  EXPECT_EQ(other.Password, "pw");
}

namespace larkvale::http {
namespace {

TEST(AddressWithoutCredentials, TheUserAndPasswordNeverShow) {
  const struct {
    const char* address;
    const char* shown;
  } cases[] = {
      {"http://me:secret@example.org/a/b.mp4?x=1", "http://example.org/a/b.mp4?x=1"},
      {"https://me@host:8443/v", "https://host:8443/v"},
      {"http://me:p@ss@host/v", "http://host/v"},       // "@" in the password: up to the last one
      {"http://host/a@b.mp4", "http://host/a@b.mp4"},   // an "@" in the path is no user
      {"http://me:x@[::1]:8080", "http://[::1]:8080"},  // no path at all
      {"http://host/?q=a@b#c@d", "http://host/?q=a@b#c@d"},
      {"just words", "just words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(AddressWithoutCredentials(c.address), c.shown);
  }
}

}  // namespace
}  // namespace larkvale::http
