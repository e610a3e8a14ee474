#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "FoundationTestSupport.h"
#include "platform/foundation/NSURL.h"
#include "support/TestEnvironment.h"

namespace nsurl_test {

using NSURLTest = PlatformTest;

TEST_F(NSURLTest, ParsesEveryPart) {
  auto url = NSURL::URLWithString(
      "https://user:p%40ss@Example.com:8443/a%20b/photo.large.JPG?q=1&r=%2F#frag");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->user(), "user");
  EXPECT_EQ(url->password(), "p@ss");
  EXPECT_EQ(url->host(), "Example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a b/photo.large.JPG");
  EXPECT_EQ(url->percentEncodedPath(), "/a%20b/photo.large.JPG");
  EXPECT_EQ(url->query(), "q=1&r=%2F");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->lastPathComponent(), "photo.large.JPG");
  EXPECT_EQ(url->pathExtension(), "JPG");
  EXPECT_FALSE(url->isFileURL());
  EXPECT_EQ(url->absoluteString(),
            "https://user:p%40ss@Example.com:8443/a%20b/photo.large.JPG?q=1&r=%2F#frag");

  auto v6 = NSURL::URLWithString("http://[::1]:80/");
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->host(), "::1");
  EXPECT_EQ(v6->path(), "/");

  auto bare = NSURL::URLWithString("http://host");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->path(), "");
  EXPECT_EQ(bare->port(), std::nullopt);
  EXPECT_EQ(bare->query(), std::nullopt);

  auto mail = NSURL::URLWithString("mailto:someone@example.com");
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->scheme(), "mailto");
  EXPECT_EQ(mail->host(), std::nullopt);
  EXPECT_EQ(mail->path(), "someone@example.com");

  auto relative = NSURL::URLWithString("images/cat.png");
  ASSERT_NE(relative, nullptr);
  EXPECT_EQ(relative->scheme(), std::nullopt);
  EXPECT_EQ(relative->lastPathComponent(), "cat.png");

  auto emptyQuery = NSURL::URLWithString("http://h/p?");
  ASSERT_NE(emptyQuery, nullptr);
  EXPECT_EQ(emptyQuery->query(), "");
}

TEST_F(NSURLTest, RefusesMalformedText) {
  for (const char* bad :
       {"", "http://exa mple.com/", "http://example.com/a\tb", "http://e.com/%", "http://e.com/%4",
        "http://e.com/%zz", "http://e.com/a#b#c", "http://e.com:port/", "http://e.com:99999/",
        "http://[::1/", "http://e.com/[x]", "http://e.com/\"q\"", "http://e.com/a|b",
        "http://e.com/\xC3\xA9", "http://e.com/\x7f", "1a:b"}) {
    EXPECT_EQ(NSURL::URLWithString(bad), nullptr) << bad;
  }
  std::string huge = "http://e.com/" + std::string(NSURL::kMaxLength, 'a');
  EXPECT_EQ(NSURL::URLWithString(huge), nullptr);
  std::string limit = "http://e.com/";
  limit += std::string(NSURL::kMaxLength - limit.size(), 'a');
  EXPECT_NE(NSURL::URLWithString(limit), nullptr);
}

// Each byte in a path, a query and a fragment: letters, digits and the
// characters URL parts allow pass, anything else is refused; brackets only in
// a host.
TEST_F(NSURLTest, EveryByteIsTakenOrRefusedAsItsPartAllows) {
  const std::string_view punctuation = "-._~!$&'()*+,;=:/?@";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    if (c == '%' || c == '#') continue;  // an escape, a fragment: below
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const bool allowed = alphanumeric || punctuation.find(c) != std::string_view::npos;
    for (std::string text :
         {std::string("http://e.com/a") + c + "b", std::string("http://e.com/a?q") + c,
          std::string("http://e.com/a#f") + c}) {
      EXPECT_EQ(NSURL::URLWithString(text) != nullptr, allowed)
          << "byte " << byte << " in " << text;
    }
  }
  for (const char* text :
       {"http://e.com/%41", "http://e.com/a?q=%7e", "http://e.com/#%2F", "http://[::1]/"}) {
    EXPECT_NE(NSURL::URLWithString(text), nullptr) << text;
  }
  for (const char* text :
       {"http://e.com/a?[", "http://e.com/a#]", "http://e.com/%4g", "http://e.com/a?%"}) {
    EXPECT_EQ(NSURL::URLWithString(text), nullptr) << text;
  }
}

// The path read off a string in place agrees with the URL built from it,
// refusals included, for every kind of part that can end the path.
TEST_F(NSURLTest, PathOfStringAgreesWithTheParsedURL) {
  const struct {
    const char* text;
    const char* path;  // nullptr: refused
  } cases[] = {{"https://u:p@h:8/a%20b/c.png?q=/x.y#f/z.w", "/a%20b/c.png"},
               {"http://h", ""},
               {"http://h?q", ""},
               {"http://[::1]:80/v6.gif", "/v6.gif"},
               {"mailto:a@b.c", "a@b.c"},
               {"dir/x.jpg#frag", "dir/x.jpg"},
               {"//h/p", "/p"},
               {"http://h/a#b#c", nullptr},
               {"http://h:99999/x", nullptr},
               {"http://h/[x]", nullptr},
               {"a:b/c", "b/c"},
               {"1a:b", nullptr},
               {"", nullptr},
               {"http://h/%4", nullptr}};
  for (const auto& c : cases) {
    const auto path = NSURL::percentEncodedPathOfString(c.text);
    const auto url = NSURL::URLWithString(c.text);
    ASSERT_EQ(path.has_value(), url != nullptr) << c.text;
    ASSERT_EQ(path.has_value(), c.path != nullptr) << c.text;
    if (!path) continue;
    EXPECT_EQ(*path, c.path) << c.text;
    EXPECT_EQ(*path, url->percentEncodedPath()) << c.text;
  }
}

TEST_F(NSURLTest, PortsRunUpTo65535) {
  for (const char* text : {"http://e.com:65535/", "http://[::1]:65535/"}) {
    auto url = NSURL::URLWithString(text);
    ASSERT_NE(url, nullptr) << text;
    EXPECT_EQ(url->port(), 65535) << text;
  }
  auto zero = NSURL::URLWithString("http://e.com:0/");
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->port(), 0);
  auto none = NSURL::URLWithString("http://e.com:/");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->port(), std::nullopt);
  for (const char* text : {"http://e.com:65536/", "http://[::1]:65536/", "http://e.com:-1/"}) {
    EXPECT_EQ(NSURL::URLWithString(text), nullptr) << text;
  }
}

TEST_F(NSURLTest, FileURLsEncodeTheirPathAndKnowFolders) {
  TempDir dir;
  auto url = NSURL::fileURLWithPath("/tmp/My File #1%.txt");
  ASSERT_NE(url, nullptr);
  EXPECT_TRUE(url->isFileURL());
  EXPECT_EQ(url->absoluteString(), "file:///tmp/My%20File%20%231%25.txt");
  EXPECT_EQ(url->path(), "/tmp/My File #1%.txt");
  EXPECT_EQ(url->pathExtension(), "txt");

  auto folder = NSURL::fileURLWithPath(dir.path());
  EXPECT_TRUE(folder->hasDirectoryPath());
  EXPECT_EQ(folder->path(), dir.path());
  EXPECT_FALSE(NSURL::fileURLWithPath(dir / "missing")->hasDirectoryPath());
  EXPECT_TRUE(NSURL::fileURLWithPath(dir / "missing", true)->hasDirectoryPath());

  auto relative = NSURL::fileURLWithPath("some/file.bin");
  EXPECT_EQ(relative->path().front(), '/');
  EXPECT_EQ(relative->path().substr(relative->path().size() - 14), "/some/file.bin");
}

TEST_F(NSURLTest, AppendsAndDeletesPathComponents) {
  auto base = NSURL::URLWithString("https://h.com/a/b?x=1");
  auto appended = base->URLByAppendingPathComponent("c d.png");
  EXPECT_EQ(appended->absoluteString(), "https://h.com/a/b/c%20d.png?x=1");
  EXPECT_EQ(appended->lastPathComponent(), "c d.png");
  EXPECT_EQ(base->URLByAppendingPathComponent("sub", true)->absoluteString(),
            "https://h.com/a/b/sub/?x=1");
  EXPECT_EQ(
      NSURL::URLWithString("https://h.com")->URLByAppendingPathComponent("x")->absoluteString(),
      "https://h.com/x");

  EXPECT_EQ(appended->URLByDeletingLastPathComponent()->absoluteString(), "https://h.com/a/b/?x=1");
  EXPECT_EQ(NSURL::URLWithString("file:///a/b/c/")->URLByDeletingLastPathComponent()->path(),
            "/a/b");
  EXPECT_EQ(
      NSURL::URLWithString("file:///a/b/c/")->URLByDeletingLastPathComponent()->absoluteString(),
      "file:///a/b/");
  EXPECT_EQ(NSURL::URLWithString("file:///")->URLByDeletingLastPathComponent()->absoluteString(),
            "file:///../");

  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "inner").c_str(), 0755), 0);
  auto folder = NSURL::fileURLWithPath(dir.path());
  EXPECT_TRUE(folder->URLByAppendingPathComponent("inner")->hasDirectoryPath());
  EXPECT_FALSE(folder->URLByAppendingPathComponent("plain.txt")->hasDirectoryPath());
}

TEST_F(NSURLTest, NamesAndExtensions) {
  auto name = [](const char* s) { return NSURL::URLWithString(s)->lastPathComponent(); };
  auto ext = [](const char* s) { return NSURL::URLWithString(s)->pathExtension(); };
  EXPECT_EQ(name("file:///a/b/"), "b");
  EXPECT_EQ(name("file:///"), "/");
  EXPECT_EQ(ext("file:///a/archive.tar.gz"), "gz");
  EXPECT_EQ(ext("file:///a/.profile"), "");
  EXPECT_EQ(ext("file:///a/name."), "");
  EXPECT_EQ(ext("file:///a.d/name"), "");
}

TEST_F(NSURLTest, EqualityAndPercentEncoding) {
  auto a = NSURL::URLWithString("https://h.com/x");
  auto b = NSURL::URLWithString("https://h.com/x");
  auto c = NSURL::URLWithString("https://h.com/y");
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(*c));
  EXPECT_EQ(a->description(), "https://h.com/x");

  EXPECT_EQ(
      stringByAddingPercentEncodingWithAllowedCharacters("a b/c?d=é", NSURLAllowedCharacters::Path),
      "a%20b/c%3Fd=%C3%A9");
  EXPECT_EQ(stringByAddingPercentEncodingWithAllowedCharacters("a b/c?d=é",
                                                               NSURLAllowedCharacters::Query),
            "a%20b/c?d=%C3%A9");
  EXPECT_EQ(
      stringByAddingPercentEncodingWithAllowedCharacters("a:b@c", NSURLAllowedCharacters::User),
      "a%3Ab%40c");
  EXPECT_EQ(stringByRemovingPercentEncoding("a%20b%2fc%C3%A9"), "a b/c\xC3\xA9");
  EXPECT_EQ(stringByRemovingPercentEncoding("100%"), std::nullopt);
  EXPECT_EQ(stringByRemovingPercentEncoding("%G0"), std::nullopt);
}

}  // namespace nsurl_test
