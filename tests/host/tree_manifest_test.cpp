// The signed manifest's text: what is read, what is refused with which line named, the
// writer's round trip, and the expiry and serial rules at their boundaries.
#include "security/tree_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kOther = "3b1f0000000000000000000000000000000000000000000000000000000000e0";

std::string Manifest(const std::string& lines) {
  return "pluvo-manifest 1\nserial 1767312000\nexpires 2027-01-09T02:40:00Z\n" + lines;
}

// File and revoked lines may alternate, and a size of 0 is accepted. Lookup is by the exact path:
// a capital V or a trailing slash finds nothing.
TEST(TreeManifest, ReadsEveryEntry) {
  TreeManifest::Contents contents;
  std::string fault;
  ASSERT_TRUE(TreeManifest::Parse(Manifest("file 1183 " + kDigest + " /pub/a/xml/version.xml\nrevoked " + kOther +
                                           "\nfile 0 " + kOther + " /pub/a/install/p.z\n"),
                                  contents, fault))
      << fault;
  EXPECT_EQ(contents.serial, 1767312000u);
  EXPECT_EQ(TreeManifest::FormatTime(contents.expires), "2027-01-09T02:40:00Z");
  ASSERT_EQ(contents.files.size(), 2u);
  const TreeManifest::Entry* entry = TreeManifest::Find(contents, "/pub/a/xml/version.xml");
  // Fatal, since the next checks dereference the entry.
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->size, 1183u);
  EXPECT_EQ(Sha256::Hex(entry->sha256), kDigest);
  EXPECT_EQ(TreeManifest::Find(contents, "/pub/a/xml/Version.xml"), nullptr);
  EXPECT_EQ(TreeManifest::Find(contents, "/pub/a/xml/version.xml/"), nullptr);
  ASSERT_EQ(contents.revoked.size(), 1u);
  EXPECT_EQ(Sha256::Hex(*contents.revoked.begin()), kOther);
}

TEST(TreeManifest, RefusesWhatIsNotExactlyTheFormat) {
  const struct {
    std::string text;
    std::string fault;
  } rows[] = {
      {"", "the manifest is empty"},
      {"pluvo-manifest 2\n", "line 1: is not \"pluvo-manifest 1\""},
      {"pluvo-manifest 1\r\nserial 1\n", "line 1: holds a character that is not printable ASCII"},
      {"pluvo-manifest 1\nserial 1\n", "line 3: is missing"},
      {"pluvo-manifest 1\nserial 1\nexpires 2027-01-09T02:40:00Z", "line 3: does not end with a line feed"},
      {"pluvo-manifest 1\nexpires 2027-01-09T02:40:00Z\nserial 1\n",
       "line 2: is not serial and a number from 1 to 9223372036854775807"},
      {"pluvo-manifest 1\nserial 0\nexpires 2027-01-09T02:40:00Z\n",
       "line 2: is not serial and a number from 1 to 9223372036854775807"},
      {"pluvo-manifest 1\nserial 01\nexpires 2027-01-09T02:40:00Z\n",
       "line 2: is not serial and a number from 1 to 9223372036854775807"},
      {"pluvo-manifest 1\nserial 9223372036854775808\nexpires 2027-01-09T02:40:00Z\n",
       "line 2: is not serial and a number from 1 to 9223372036854775807"},
      {"pluvo-manifest 1\nserial -1\nexpires 2027-01-09T02:40:00Z\n",
       "line 2: is not serial and a number from 1 to 9223372036854775807"},
      {"pluvo-manifest 1\nserial  1\nexpires 2027-01-09T02:40:00Z\n",
       "line 2: is not serial and a number from 1 to 9223372036854775807"},
      {"pluvo-manifest 1\nserial 1\nexpires 2027-02-29T00:00:00Z\n",
       "line 3: is not expires and a time YYYY-MM-DDTHH:MM:SSZ"},
      {"pluvo-manifest 1\nserial 1\nexpires 2027-01-09 02:40:00Z\n",
       "line 3: is not expires and a time YYYY-MM-DDTHH:MM:SSZ"},
      {"pluvo-manifest 1\nserial 1\nexpires 2027-01-09T02:40:00+00:00\n",
       "line 3: is not expires and a time YYYY-MM-DDTHH:MM:SSZ"},
      {"pluvo-manifest 1\nserial 1\nexpires 1969-12-31T23:59:59Z\n",
       "line 3: is not expires and a time YYYY-MM-DDTHH:MM:SSZ"},
      {Manifest("\n"), "line 4: is neither a file nor a revoked certificate"},
      {Manifest("File 1 " + kDigest + " /a\n"), "line 4: is neither a file nor a revoked certificate"},
      {Manifest("file 1 " + kDigest + "\n"),
       "line 4: has no path (\"/\" first, printable ASCII without blanks, at most 259)"},
      {Manifest("file 1 " + kDigest + " a\n"),
       "line 4: has no path (\"/\" first, printable ASCII without blanks, at most 259)"},
      {Manifest("file 1 " + kDigest + " /a b\n"),
       "line 4: has no path (\"/\" first, printable ASCII without blanks, at most 259)"},
      {Manifest("file 1 " + kDigest + " /a\t\n"), "line 4: holds a character that is not printable ASCII"},
      {Manifest("file 1 " + kDigest + " /" + std::string(259, 'a') + "\n"),
       "line 4: has no path (\"/\" first, printable ASCII without blanks, at most 259)"},
      {Manifest("file 1099511627777 " + kDigest + " /a\n"), "line 4: has no size in bytes (decimal, at most 2^40)"},
      {Manifest("file 0x10 " + kDigest + " /a\n"), "line 4: has no size in bytes (decimal, at most 2^40)"},
      {Manifest("file 1 " + std::string(63, 'a') + " /a\n"),
       "line 4: has no SHA-256 of 64 lowercase hexadecimal digits"},
      {Manifest("file 1 9F86" + kDigest.substr(4) + " /a\n"),
       "line 4: has no SHA-256 of 64 lowercase hexadecimal digits"},
      {Manifest("file 1 " + kDigest + " /a\nfile 2 " + kOther + " /a\n"), "line 5: lists a path a second time"},
      {Manifest("revoked " + kOther + "\nrevoked " + kOther + "\n"),
       "line 5: lists a revoked certificate a second time"},
      {Manifest("revoked " + kOther + " \n"), "line 4: has no SHA-256 of 64 lowercase hexadecimal digits"},
      {Manifest(std::string("file 1 ") + kDigest + " /a\x80\n"),
       "line 4: holds a character that is not printable ASCII"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    TreeManifest::Contents contents;
    contents.serial = 77;
    std::string fault;
    EXPECT_FALSE(TreeManifest::Parse(row.text, contents, fault));
    EXPECT_EQ(fault, row.fault);
    EXPECT_EQ(contents.serial, 77u);
  }
}

// Uses the ends of the ranges: the highest serial, the largest file size, an empty file and the
// last second of the year 9999. A limit that the writer and the reader applied differently would
// fail here.
TEST(TreeManifest, TheWriterIsReadBackAsItWas) {
  TreeManifest::Contents contents;
  contents.serial = TreeManifest::kMaxSerial;
  ASSERT_TRUE(TreeManifest::ParseTime("9999-12-31T23:59:59Z", contents.expires));
  contents.files["/z/last.xml"] = {TreeManifest::kMaxFileBytes, Sha256::Of("z")};
  contents.files["/a/first.z"] = {0, Sha256::Of("")};
  contents.revoked.insert(Sha256::Of("certificate"));
  const std::string text = TreeManifest::Format(contents);
  // Searching backwards from the path finds the start of its own line, which must also be where
  // the text with 2^40 begins. This ties the size to the right path and not merely to some line.
  EXPECT_EQ(text.rfind("file ", text.find("/z/last.xml")), text.find("file 1099511627776"));
  // The paths were added with /z first, so this order shows that the writer sorts by path and does
  // not keep the order of insertion.
  EXPECT_LT(text.find("/a/first.z"), text.find("/z/last.xml"));

  TreeManifest::Contents read;
  std::string fault;
  ASSERT_TRUE(TreeManifest::Parse(text, read, fault)) << fault;
  EXPECT_EQ(read.serial, contents.serial);
  EXPECT_EQ(read.expires, contents.expires);
  EXPECT_EQ(read.revoked, contents.revoked);
  ASSERT_EQ(read.files.size(), 2u);
  EXPECT_EQ(read.files["/z/last.xml"].size, TreeManifest::kMaxFileBytes);
  EXPECT_EQ(read.files["/a/first.z"].sha256, Sha256::Of(""));
  // Writing the parsed contents again must give the identical text, which also covers what the
  // checks above leave out, such as the digest of /z/last.xml.
  EXPECT_EQ(TreeManifest::Format(read), text);
}

// The rows cover both century rules: 2000 is a leap year and has a 29 February, while 2100 is not,
// so that date is refused and 1 March follows 28 February. The last check adds 9999999 units of
// 100 nanoseconds, one short of a full second, to a time counted from 1601. The part of a second
// must be dropped, not rounded up.
TEST(TreeManifest, TimesAreUtcCalendarSeconds) {
  const struct {
    const char* text;
    int64_t seconds;
  } rows[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2000-02-29T12:00:00Z", 951825600},
      {"2027-01-09T02:40:00Z", 1799462400},
      {"2100-03-01T00:00:00Z", 4107542400},
      {"9999-12-31T23:59:59Z", 253402300799},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // Starts at -1 because the first row expects 0, which an untouched zero would also satisfy.
    int64_t seconds = -1;
    ASSERT_TRUE(TreeManifest::ParseTime(row.text, seconds));
    EXPECT_EQ(seconds, row.seconds);
    EXPECT_EQ(TreeManifest::FormatTime(row.seconds), row.text);
  }
  int64_t seconds = 0;
  // Each text has one defect: a day, month, hour, minute or second out of range, or a month of one
  // digit. Second 60 is refused too, so a leap second cannot be written.
  for (const char* bad :
       {"2100-02-29T00:00:00Z", "2027-13-01T00:00:00Z", "2027-01-01T24:00:00Z", "2027-01-01T00:60:00Z",
        "2027-01-01T00:00:60Z", "2027-1-01T00:00:00Z", "2027-01-00T00:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TreeManifest::ParseTime(bad, seconds));
  }
  // A file time of 2027-01-09T02:40:00Z, and a part of a second after it.
  EXPECT_EQ(TreeManifest::UnixSecondsOf((1799462400ull + 11644473600ull) * 10000000ull + 9999999), 1799462400);
}

// An expiry is still accepted 300 seconds late and refused at 301. The serial of 100 is held
// against the highest one given: 99 and 100 pass, so the same list may be read again, while 101
// means a step back. In the last row both rules are broken and RolledBack is the answer, so the
// serial takes precedence over the expiry.
TEST(TreeManifest, ExpiryAllowsFiveMinutesOfSkewAndSerialsMayNotGoBack) {
  TreeManifest::Contents contents;
  contents.serial = 100;
  contents.expires = 1799462400;
  using TreeManifest::Standing;
  const struct {
    int64_t now;
    uint64_t highest;
    Standing standing;
  } rows[] = {
      {1799462400, 0, Standing::Current},            // at its expiry
      {1799462400 + 300, 99, Standing::Current},     // the skew allowed, to the second
      {1799462400 + 301, 100, Standing::Expired},    // one second past it
      {1799462400 - 86400, 100, Standing::Current},  // the same list again
      {1799462400 - 86400, 101, Standing::RolledBack},
      {1799462400 + 301, 101, Standing::RolledBack},
  };
  for (const auto& row : rows) {
    // Only the time is traced, and some rows share it, so the highest serial has to be looked up
    // in the table to tell those apart.
    SCOPED_TRACE(row.now);
    EXPECT_EQ(TreeManifest::Judge(contents, row.now, row.highest), row.standing);
  }
}

}  // namespace
