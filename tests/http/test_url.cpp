// URL splitting of the HTTP client: what goes on the request line, and what is refused.
#include <gtest/gtest.h>

#include "HttpUrl.h"

namespace {

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

TEST(HttpUrl, SplitsHostPortAndEscapedTarget) {
  struct Case {
    const wchar_t* url;
    const wchar_t* host;
    // The scheme's default, 80 or 443, is expected both without a colon and when no digits follow
    // it, as in "h:/x".
    int port;
    // Non-ASCII text is expected as escaped UTF-8 and a lone surrogate as U+FFFD (%EF%BF%BD). An
    // existing %41 is not escaped twice, and the fragment is dropped.
    const char* target;
    bool secure = false;
  } cases[] = {
      {L"https://127.0.0.1:8443/a/b.exet", L"127.0.0.1", 8443, "/a/b.exet", true},
      {L"HTTPS://h", L"h", 443, "/", true},
      {L"http://127.0.0.1:8080/a/b.exet", L"127.0.0.1", 8080, "/a/b.exet"},
      {L"HTTP://Example.org", L"Example.org", 80, "/"},
      {L"http://h:/x?y=1#frag", L"h", 80, "/x?y=1"},
      {L"http://h?q", L"h", 80, "/?q"},
      {L"http://h/a b/\u4e2d.gif", L"h", 80, "/a%20b/%E4%B8%AD.gif"},
      {L"http://h/%41\"<>|^`{}\\", L"h", 80, "/%41%22%3C%3E%7C%5E%60%7B%7D%5C"},
      {L"http://h/\U0001F600", L"h", 80, "/%F0%9F%98%80"},
      {L"http://h/\xD800x", L"h", 80, "/%EF%BF%BDx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.url));
    http::Url url;
    std::wstring error;
    // ASSERT leaves the whole test, so one URL that fails to parse also skips the rows after it.
    ASSERT_TRUE(http::ParseUrl(c.url, &url, &error)) << Narrow(error);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
    EXPECT_EQ(url.secure, c.secure);
  }
}

TEST(HttpUrl, RefusesWhatItCannotFetch) {
  // Ports 0 and 65536 sit just outside the accepted range at either end.
  for (const wchar_t* text :
       {L"", L"httpss://h/x", L"ftp://h/x", L"file:///c:/x", L"h/x", L"http:/h/x", L"http:///x",
        L"http://:80/x", L"http://h:0/", L"http://h:65536/", L"http://h:8a/",
        L"http://user:pw@h/", L"http://h\u4e2d/", L"http://h h/", L"http://[::1]/"}) {
    SCOPED_TRACE(Narrow(text));
    http::Url url;
    std::wstring error;
    EXPECT_FALSE(http::ParseUrl(text, &url, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(HttpUrl, ResolvesRedirectLocations) {
  // From https a scheme-relative location stays on TLS, and plain http is refused.
  const wchar_t kPlain[] = L"http://h:81/dir/file.exet?v=1";
  // The port is not the default, so the rows show when it carries over: "/top" keeps 8443,
  // "//other/y" does not.
  const wchar_t kSecure[] = L"https://h:8443/dir/f";
  struct Case {
    const wchar_t* base;
    // "next.exet" replaces the last path segment and drops the base's query, while "?v=2" replaces
    // only the query.
    const wchar_t* location;
    const char* text;  // empty: refused
  } cases[] = {
      {kPlain, L"http://other/x", "http://other/x"},
      {kPlain, L"//other:82/y", "http://other:82/y"},
      {kPlain, L"/top?z", "http://h:81/top?z"},
      {kPlain, L"next.exet", "http://h:81/dir/next.exet"},
      {kPlain, L"sub/a b", "http://h:81/dir/sub/a%20b"},
      {kPlain, L"?v=2", "http://h:81/dir/file.exet?v=2"},
      {kPlain, L"https://h/x", "https://h/x"},
      {kPlain, L"", ""},
      {kSecure, L"//other/y", "https://other/y"},
      {kSecure, L"/top", "https://h:8443/top"},
      {kSecure, L"https://other:443/z", "https://other/z"},
      {kSecure, L"http://h:8443/dir/f", ""},
      {kSecure, L"HTTP://other/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.base) + " + " + Narrow(c.location));
    http::Url base, url;
    std::wstring error;
    ASSERT_TRUE(http::ParseUrl(c.base, &base, &error));
    bool ok = http::ResolveLocation(base, c.location, &url, &error);
    // An empty expected text stands for a refusal, so url is read only after success.
    EXPECT_EQ(ok, *c.text != 0);
    if (ok) EXPECT_EQ(Narrow(http::ToText(url)), c.text);
  }
}

}  // namespace
