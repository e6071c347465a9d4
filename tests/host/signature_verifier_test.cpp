// The platform-free rules of the package check: DER framing, the signed digest, and the
// chain walk over a source of made-up certificates.
#include "security/signature_verifier.h"

#include <gtest/gtest.h>

#include "security/certificate_policy.h"
#include "host/support/der_builder.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace SignatureVerifier;

// Runs the package checks on hand-made bytes and made-up certificates, with no real keys or system
// store. Most tests walk a table of rows, where a row gives an input, the expected verdict and
// often a trace of the work done to reach it. The early tests feed raw DER to the framing,
// splitting and digest functions through borrowed views, so the vectors behind a view must outlive
// it. The chain tests build a vector of fake certificates, alter it, and hand it to a FakeSource,
// which encodes the profiles at construction and records the calls the walk makes. Alterations
// therefore have to come before the source is built.
ByteView View(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

// --- DER framing ------------------------------------------------------------------

struct FramingRow {
  const char* name;
  std::vector<uint8_t> bytes;
  // When this is false the two lengths below are not compared, and the test checks instead that
  // the output element was not written.
  bool readable;  // ReadDerElement
  size_t header, content;
  // Stricter than readable: the element must also end where the buffer ends. TrailingByte has a
  // 2-byte header and 1 byte of content in a 4-byte buffer, so it can be read but is not one
  // element.
  bool oneElement;  // IsOneDerElement
};

// The rows cover both forms of the length field. LongLengthFourOctets is read although its length
// of 1 would fit the short form, so leading zero octets are accepted; its header is 1 tag byte, 1
// form byte and 4 length octets, 6 in all. HugeLength guards the bounds check: 6 + 0xFFFFFFFF
// wraps to 5 in 32-bit arithmetic, which would seem to fit the 7-byte buffer.
TEST(DerFraming, Rows) {
  const std::vector<FramingRow> rows = {
      {"ShortLength", {0x30, 0x02, 0xAA, 0xBB}, true, 2, 2, true},
      {"EmptyContent", {0x04, 0x00}, true, 2, 0, true},
      {"LongLengthOneOctet",
       [] {
         // 0x80, or 128, is the smallest length that the short form cannot hold. 0x81 announces
         // one length octet, so the header takes 3 bytes and the resize below adds exactly 128
         // zero bytes of content.
         std::vector<uint8_t> b{0x30, 0x81, 0x80};
         b.resize(3 + 0x80);
         return b;
       }(),
       true, 3, 0x80, true},
      {"LongLengthFourOctets", {0x30, 0x84, 0x00, 0x00, 0x00, 0x01, 0xFF}, true, 6, 1, true},
      {"TrailingByte", {0x30, 0x01, 0xAA, 0x00}, true, 2, 1, false},
      {"ContentCutShort", {0x30, 0x03, 0xAA, 0xBB}, false, 0, 0, false},
      {"LengthCutShort", {0x30, 0x82, 0x01}, false, 0, 0, false},
      {"IndefiniteLength", {0x30, 0x80, 0x00, 0x00}, false, 0, 0, false},
      {"FiveLengthOctets", {0x30, 0x85, 0, 0, 0, 0, 1, 0xAA}, false, 0, 0, false},
      {"HighTagNumber", {0x1F, 0x81, 0x01, 0x00}, false, 0, 0, false},
      {"HugeLength", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, false, 0, 0, false},
      {"OneByte", {0x30}, false, 0, 0, false},
      {"Nothing", {}, false, 0, 0, false},
      {"HtmlPage", {'<', '!', 'D', 'O', 'C'}, false, 0, 0, false},
  };
  for (const FramingRow& row : rows) {
    SCOPED_TRACE(row.name);
    DerElement element;
    // A marker no row expects as a header length, so that a refused read which still wrote its
    // output would show up.
    element.headerLength = 99;
    EXPECT_EQ(ReadDerElement(View(row.bytes), element), row.readable);
    if (row.readable) {
      EXPECT_EQ(element.tag, row.bytes[0]);
      EXPECT_EQ(element.headerLength, row.header);
      EXPECT_EQ(element.contentLength, row.content);
    } else {
      EXPECT_EQ(element.headerLength, 99u) << "left untouched";
    }
    EXPECT_EQ(IsOneDerElement(View(row.bytes)), row.oneElement);
  }
}

// The result is a view into the input, not a copy, which the pointer comparison pins down: the
// content starts 2 bytes in, after tag and length. The refused inputs are a wrong tag, a byte
// after the string, a length one larger than the data, and no bytes at all.
TEST(DerFraming, OctetStringSpansTheWholeValue) {
  const std::vector<uint8_t> digest = {0x04, 0x03, 1, 2, 3};
  ByteView content;
  ASSERT_TRUE(ReadOctetString(View(digest), content));
  EXPECT_EQ(content.size, 3u);
  EXPECT_EQ(content.data, digest.data() + 2);
  for (const std::vector<uint8_t>& bad :
       std::vector<std::vector<uint8_t>>{{0x30, 0x03, 1, 2, 3}, {0x04, 0x03, 1, 2, 3, 4}, {0x04, 0x04, 1, 2, 3}, {}}) {
    EXPECT_FALSE(ReadOctetString(View(bad), content)) << bad.size();
  }
}

// --- taking a package apart -------------------------------------------------------

using der::Bytes;
using der::Cat;
using der::Tlv;

// This and the next identifier differ in their last byte alone. Message puts this one at the front
// by default; the OtherContentType row passes the other in its place, to get a well-formed message
// of the wrong kind.
const Bytes kSignedDataOid = Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
const Bytes kDataOid = Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
const Bytes kVersion = Tlv(0x02, {0x01});
const Bytes kDigestAlgorithms = Tlv(0x31, Tlv(0x30, Tlv(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01})));
// Filler inside valid framing, as is the signer information below. The splitting tests compare
// these bytes as carried through, and need no real certificate or signature for it.
const Bytes kCertificates = Tlv(0xA0, Tlv(0x30, Bytes(40, 0xCC)));
const Bytes kSignerInfos = Tlv(0x31, Tlv(0x30, Bytes(60, 0x5A)));

// A signed-data message around encapsulated (the EncapsulatedContentInfo's content).
Bytes Message(const Bytes& encapsulated, const Bytes& oid = kSignedDataOid) {
  // The field order matters, since the expected detached message is built here too and compared
  // byte for byte. When encapsulated is the data identifier alone, the result is a message without
  // content, which is what SplitSignedData should leave behind.
  const Bytes signedData =
      Tlv(0x30, Cat({kVersion, kDigestAlgorithms, Tlv(0x30, encapsulated), kCertificates, kSignerInfos}));
  return Tlv(0x30, Cat({oid, Tlv(0xA0, signedData)}));
}
// The content sits in an octet string (0x04) inside an explicit wrapper (0xA0). Several rows
// further down break just one of these two layers.
Bytes Attached(const Bytes& content) { return Message(Cat({kDataOid, Tlv(0xA0, Tlv(0x04, content))})); }

// The sizes exercise different length encodings: 0 and 7 fit the short form, 200 takes one extra
// length octet and 70000 takes three. Removing the content shrinks the enclosing elements as well,
// so their lengths cannot be copied over; the comparison with a freshly built message would catch
// a stale one.
TEST(SplitSignedData, ContentAndTheSameMessageWithoutIt) {
  for (size_t size : {size_t{0}, size_t{7}, size_t{200}, size_t{70000}}) {
    SCOPED_TRACE(size);
    Bytes content(size);
    // A step of 7 visits all 256 byte values before repeating, so a view that starts a few bytes
    // too early or too late does not compare equal by chance.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 7 + 1);
    const Bytes package = Attached(content);
    Bytes detached;
    ByteView view;
    uint32_t error = 0;
    ASSERT_TRUE(SplitSignedData(View(package), detached, view, error)) << std::hex << error;
    EXPECT_TRUE(SameBytes(view, View(content)));
    EXPECT_GE(view.data, package.data());
    EXPECT_LE(view.data + view.size, package.data() + package.size()) << "a view into the package";
    // Every length is written anew, in the shortest form.
    EXPECT_EQ(detached, Message(kDataOid));

    // Splitting the result again must report missing content, which shows that the wrapper went
    // along with the octet string. An empty content, as in the size 0 round, is still content and
    // is accepted.
    Bytes again;
    ByteView none;
    EXPECT_FALSE(SplitSignedData(View(detached), again, none, error));
    EXPECT_EQ(error, kErrorNoContent);
  }
}

TEST(SplitSignedData, WhatIsNoAttachedSignedDataMessage) {
  const Bytes good = Attached({1, 2, 3});
  // The outer length now promises one byte more than the buffer holds.
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes indefinite = good;
  // The byte after the outer tag says how the length is written. 0x80 there means an indefinite
  // length, the form ReadDerElement refuses in the framing rows above.
  indefinite[1] = 0x80;
  // The sound counterpart of the rows that carry the single content byte 1.
  const Bytes one = Attached({1});
  // kErrorNotOneDerMessage and kErrorMalformed are one code, and crypt32 gives several of
  // these codes too: each row also names the package with its one fault undone, which
  // splits, so the rejection is that fault's and no other's.
  const struct {
    const char* name;
    Bytes package;
    uint32_t error;
    Bytes repaired;  // empty: none
  } rows[] = {
      {"Empty", {}, kErrorTruncated, {}},
      {"HtmlPage", {'<', '!', 'D', 'O', 'C', 'T', 'Y', 'P', 'E'}, kErrorUnexpectedTag, {}},
      {"Truncated", truncated, kErrorTruncated, good},
      {"TrailingBytes", trailing, kErrorNotOneDerMessage, good},
      {"IndefiniteLength", indefinite, kErrorMalformed, good},
      {"OtherContentType", Message(Cat({kDataOid, Tlv(0xA0, Tlv(0x04, {1}))}), kDataOid), kErrorNotSignedData, one},
      {"Detached", Message(kDataOid), kErrorNoContent, Attached({})},
      {"ConstructedOctetString", Message(Cat({kDataOid, Tlv(0xA0, Tlv(0x24, Tlv(0x04, {1})))})), kErrorUnexpectedTag,
       one},
      {"TwoOctetStrings", Message(Cat({kDataOid, Tlv(0xA0, Cat({Tlv(0x04, {1}), Tlv(0x04, {2})}))})), kErrorMalformed,
       one},
      {"AfterTheContent", Message(Cat({kDataOid, Tlv(0xA0, Tlv(0x04, {1})), Tlv(0x05, {})})), kErrorMalformed, one},
      {"ContentNotExplicit", Message(Cat({kDataOid, Tlv(0x04, {1})})), kErrorUnexpectedTag, one},
      {"NoContentType", Message(Tlv(0xA0, Tlv(0x04, {1}))), kErrorUnexpectedTag, one},
      {"AfterTheSignedData",
       Tlv(0x30, Cat({kSignedDataOid, Tlv(0xA0, Tlv(0x30, {})), Tlv(0x05, {})})),
       kErrorMalformed,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Both outputs start with recognisable values, because a refusal must leave them as they were.
    // A caller may then rely on not finding half a result in them.
    Bytes detached{9};
    ByteView view{nullptr, 77};
    uint32_t error = 0;
    EXPECT_FALSE(SplitSignedData(View(row.package), detached, view, error));
    EXPECT_EQ(error, row.error) << std::hex << error;
    EXPECT_EQ(detached, Bytes{9});
    EXPECT_EQ(view.size, 77u) << "left unchanged";
    if (!row.repaired.empty()) {
      EXPECT_TRUE(SplitSignedData(View(row.repaired), detached, view, error)) << std::hex << error;
    }
  }
}

// --- the signed digest -------------------------------------------------------------

const std::vector<uint8_t> kDigest = {0xF0, 0xD1, 0x6A, 0xD8};
const std::vector<uint8_t> kEncodedDigest = {0x04, 0x04, 0xF0, 0xD1, 0x6A, 0xD8};
const std::vector<uint8_t> kOtherEncodedDigest = {0x04, 0x04, 0xF0, 0xD1, 0x6A, 0xD9};
const std::vector<uint8_t> kContentType = {0x06, 0x01, 0x2A};

struct DigestRow {
  const char* name;
  // Pairs of an attribute's identifier and its encoded values. The nested list allows no value,
  // one or two for an attribute, and the outer vector allows the same identifier twice; a map
  // could not express the duplicate rows.
  std::vector<std::pair<const char*, std::vector<std::vector<uint8_t>>>> attributes;
  std::vector<uint8_t> computed;
  uint32_t error;  // 0: matches
};

// Without signed attributes there is no stored digest to compare, so that row is accepted. Once
// attributes exist, exactly one message digest with exactly one value is required:
// SecondOfTwoMatches is refused although its second digest is right, so that the verdict cannot
// depend on which duplicate is looked at. A missing digest attribute has an error of its own; the
// other refusals share the mismatch error.
TEST(SignedDigest, Rows) {
  const char* md = kMessageDigestOid;
  const char* ct = "1.2.840.113549.1.9.3";
  const std::vector<DigestRow> rows = {
      {"NoSignedAttributes", {}, kDigest, 0},
      {"Matches", {{ct, {kContentType}}, {md, {kEncodedDigest}}}, kDigest, 0},
      {"ContentChanged",
       {{ct, {kContentType}}, {md, {kEncodedDigest}}},
       {0xF0, 0xD1, 0x6A, 0x00},
       kErrorDigestMismatch},
      {"ShorterDigest", {{md, {kEncodedDigest}}}, {0xF0, 0xD1, 0x6A}, kErrorDigestMismatch},
      {"NoComputedDigest", {{md, {kEncodedDigest}}}, {}, kErrorDigestMismatch},
      {"NoMessageDigest", {{ct, {kContentType}}}, kDigest, kErrorNoSignedDigest},
      {"TwoMessageDigests", {{md, {kEncodedDigest}}, {md, {kEncodedDigest}}}, kDigest, kErrorDigestMismatch},
      {"SecondOfTwoMatches", {{md, {kOtherEncodedDigest}}, {md, {kEncodedDigest}}}, kDigest, kErrorDigestMismatch},
      {"TwoValues", {{md, {kEncodedDigest, kEncodedDigest}}}, kDigest, kErrorDigestMismatch},
      {"NoValue", {{md, {}}}, kDigest, kErrorDigestMismatch},
      {"NotAnOctetString", {{md, {{0x30, 0x04, 0xF0, 0xD1, 0x6A, 0xD8}}}}, kDigest, kErrorDigestMismatch},
      {"BytesAfterTheOctetString", {{md, {{0x04, 0x04, 0xF0, 0xD1, 0x6A, 0xD8, 0x00}}}}, kDigest, kErrorDigestMismatch},
  };
  for (const DigestRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Filled completely before the attributes below take pointers into it, because adding to an
    // inner vector could move its views. The loops go by reference for a like reason: the views
    // point at the bytes held in the row, and a copied value would be gone after its turn.
    std::vector<std::vector<ByteView>> values;
    for (const auto& attribute : row.attributes) {
      values.emplace_back();
      for (const auto& value : attribute.second) values.back().push_back(View(value));
    }
    std::vector<Attribute> attributes;
    for (size_t i = 0; i < row.attributes.size(); ++i) {
      // For the NoValue row the pointer may be null, with a count of 0.
      attributes.push_back({row.attributes[i].first, values[i].data(), values[i].size()});
    }
    uint32_t error = 0;
    EXPECT_EQ(SignedDigestMatches(attributes.data(), attributes.size(), View(row.computed), error), row.error == 0);
    // Error is compared for refusals alone; an accepted digest makes no statement about it here.
    if (row.error != 0) {
      EXPECT_EQ(error, row.error);
    }
  }
}

// --- the chain walk -------------------------------------------------------------------

// Certificates by index; each names its issuer by index (-1: none carried), says how
// its checks against that issuer come out, and has an encoding made from its profile.
// The built-in authorities are kTrusted, kTrusted + 1, ...
constexpr int kTrusted = 1000;

// Issuer and signedBy are independent on purpose: the first is what a lookup finds, the second is
// whose key verifies. A test can thus present an issuer that did not sign. The defaults describe a
// sound authority signed by the first built-in one, which is also why plain default objects serve
// as built-in authorities.
struct FakeCertificate {
  int issuer = -1;  // what FindIssuer returns
  der::CertificateProfile profile = der::Authority();
  uint32_t failedChecks = 0;  // against its real issuer (an authority's: against itself)
  int signedBy = kTrusted;    // the certificate whose key signed it
};

// A certificate handle is the address of an element in one of the two vectors. The vectors must
// therefore keep their size after construction, and a handle belongs to the source that gave it
// out. Signature results follow from comparing indices; no cryptography is done here. The records
// of calls add up over all walks on the same source, so a test that counts them must walk it once.
class FakeSource : public CertificateSource {
 public:
  explicit FakeSource(std::vector<FakeCertificate> certificates, der::CertificateProfile trusted = der::Authority())
      : FakeSource(std::move(certificates), std::vector<FakeCertificate>{FakeCertificate{-1, trusted}}) {}
  FakeSource(std::vector<FakeCertificate> certificates, std::vector<FakeCertificate> authorities)
      : certificates_(std::move(certificates)), authorities_(std::move(authorities)) {
    // The encodings are made once, in the same order as the certificates. A later change to a
    // profile would not reach the bytes that the policy checks and comparisons see.
    for (FakeCertificate& c : certificates_) encodings_.push_back(der::Certificate(c.profile));
    // The first authority keeps the serial of its profile, so a carried certificate with the same
    // profile encodes to the same bytes. The tests of a carried copy of the authority depend on
    // that. The serial has to be set before the encoding is made.
    for (size_t k = 0; k < authorities_.size(); ++k) {
      // Each its own serial, so that no two encodings are the same.
      if (k > 0) authorities_[k].profile.serial = static_cast<uint8_t>(200 + k);
      authorityEncodings_.push_back(der::Certificate(authorities_[k].profile));
    }
  }

  // 1001, for example, gives the second authority and 1 the second carried certificate. There is
  // no range check, so the index must exist, and a chain must stay below 1000 certificates for the
  // two ranges not to meet.
  Certificate At(int index) { return index >= kTrusted ? &authorities_[index - kTrusted] : &certificates_[index]; }
  // The reverse of At, found from the address. A handle outside the authorities is taken to be a
  // carried certificate, so one from another FakeSource would yield a meaningless index.
  int IndexOf(Certificate certificate) {
    const auto* fake = static_cast<const FakeCertificate*>(certificate);
    if (fake >= authorities_.data() && fake < authorities_.data() + authorities_.size()) {
      return kTrusted + static_cast<int>(fake - authorities_.data());
    }
    return static_cast<int>(fake - certificates_.data());
  }
  // The authorities in order, for WalkChain.
  std::vector<Certificate> Authorities() {
    // The order is part of what is tested, as the walk tries the authorities in the order of this
    // list. The handles are good as long as the source lives.
    std::vector<Certificate> list;
    for (size_t k = 0; k < authorities_.size(); ++k) list.push_back(At(kTrusted + static_cast<int>(k)));
    return list;
  }
  // A renewed authority: the certificates the authority of index signed verify with
  // that of other too.
  void ShareKey(int index, int other) { sameKey_[other] = index; }

  // Meant for carried certificates: the index goes straight into certificates_, where an
  // authority's index of 1000 or more has no place. A null result says that the package carries no
  // issuer, which is where the built-in authorities come in.
  Certificate FindIssuer(Certificate subject) override {
    ++finds;
    const int issuer = certificates_[IndexOf(subject)].issuer;
    return issuer < 0 ? nullptr : At(issuer);
  }
  // Identity goes by the encoded bytes rather than the handle, so a copy of the authority inside
  // the package counts as the authority itself.
  bool SameCertificate(Certificate a, Certificate b) override { return SameBytes(Encoded(a), Encoded(b)); }
  ByteView Encoded(Certificate certificate) override {
    const int index = IndexOf(certificate);
    return index >= kTrusted ? View(authorityEncodings_[index - kTrusted]) : View(encodings_[index]);
  }
  // An authority checked against itself is CertificateSource's own CheckValidNow asking
  // for its validity: recorded apart from the links.
  bool CheckIssuedBy(Certificate subject, Certificate issuer, uint32_t& failed, uint32_t& error) override {
    EXPECT_NE(issuer, nullptr);
    const int s = IndexOf(subject), i = IndexOf(issuer);
    // The recorded failure bits of the authority are returned as they are, with no signature bit
    // worked out and without regard to checkCallFails. Keeping these calls out of checks lets the
    // tests count chain links without validity questions among them.
    if (s >= kTrusted) {
      EXPECT_EQ(s, i) << "an authority is only checked against itself";
      validityChecks.push_back(s);
      failed = authorities_[s - kTrusted].failedChecks;
      return true;
    }
    // Recorded before the outcome is decided, so a check that could not run or that failed is
    // counted as well.
    checks.push_back({s, i});
    // A false return means that no answer could be had, and the reason is in error. A check that
    // ran and found faults returns true with bits set in failed.
    if (checkCallFails) {
      error = 0x12345678;
      return false;
    }
    const FakeCertificate& c = certificates_[s];
    // Looks up whether the issuer is a renewal. After ShareKey(1000, 1001) the map holds 1001 ->
    // 1000, so a certificate signed by 1000 verifies with both. The relation runs one way: one
    // signed by 1001 would still fail against 1000.
    const auto shared = sameKey_.find(i);
    const bool signedIt = c.signedBy == i || (shared != sameKey_.end() && c.signedBy == shared->second);
    // A wrong signer adds the signature bit to the failures set by the test, so a link can fail on
    // time and signature together.
    failed = c.failedChecks | (signedIt ? 0 : kSignatureCheck);
    return true;
  }

  // Lookups so far. The cycle test uses this to show where the walk gave up.
  int finds = 0;
  bool checkCallFails = false;
  std::vector<std::pair<int, int>> checks;  // subject, issuer
  std::vector<int> validityChecks;          // the authorities whose own validity was asked

 private:
  std::vector<FakeCertificate> certificates_;
  std::vector<std::vector<uint8_t>> encodings_;
  std::vector<FakeCertificate> authorities_;
  std::vector<std::vector<uint8_t>> authorityEncodings_;
  std::map<int, int> sameKey_;
};

// Walks from certificate 0 with a single authority and folds the verdict into one number, 0 for
// accepted. A refusal that forgot to set its error would look like acceptance here, so refusing
// tests compare with a specific code.
uint32_t Walk(FakeSource& source) {
  uint32_t error = 0;
  return WalkChain(source, source.At(0), source.At(kTrusted), SignerPurpose::Package, error) ? 0 : error;
}

// A code-signing signer (0) below n carried authorities 1..n; n is signed by the
// trusted one. Each authority has its own serial, so no two encodings are the same.
std::vector<FakeCertificate> Chain(int n) {
  std::vector<FakeCertificate> chain(n + 1);
  for (int i = 0; i <= n; ++i) {
    // In Chain(2) certificate 0 finds 1 and 1 finds 2, while 2 finds nothing and is signed by the
    // built-in authority. Chain(0) is a signer directly below that authority.
    chain[i].issuer = i < n ? i + 1 : -1;
    chain[i].signedBy = i < n ? i + 1 : kTrusted;
    chain[i].profile.serial = static_cast<uint8_t>(10 + i);
  }
  // Comes after the loop because it replaces the whole profile, including the serial set there.
  chain[0].profile = der::CodeSigner();
  return chain;
}

TEST(ChainWalk, SignerIssuedByTheTrustedAuthority) {
  FakeSource source(Chain(0));
  EXPECT_EQ(Walk(source), 0u);
  EXPECT_EQ(source.checks, (std::vector<std::pair<int, int>>{{0, kTrusted}}));
}

// Two intermediates make three links, checked from the signer upwards, with the built-in authority
// as the last issuer.
TEST(ChainWalk, EveryLinkIsChecked) {
  FakeSource source(Chain(2));
  EXPECT_EQ(Walk(source), 0u);
  EXPECT_EQ(source.checks, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, kTrusted}}));
}

// A certificate that finds itself as issuer ends the carried part of the chain. The recorded links
// hold no {1, 1}: its signature on itself proves nothing, and the built-in authority's key has to
// verify it instead.
TEST(ChainWalk, SelfSignedTopIsVerifiedAgainstTheTrustedAuthority) {
  std::vector<FakeCertificate> chain = Chain(1);
  chain[1].issuer = 1;  // finds itself
  FakeSource source(chain);
  EXPECT_EQ(Walk(source), 0u);
  EXPECT_EQ(source.checks, (std::vector<std::pair<int, int>>{{0, 1}, {1, kTrusted}}));
}

// The package brings its own root, consistent in itself. It must be refused, since being
// self-signed gives no link to the built-in authority.
TEST(ChainWalk, TopNotSignedByTheTrustedAuthority) {
  std::vector<FakeCertificate> chain = Chain(1);
  chain[1].signedBy = 1;  // another authority, self-signed
  chain[1].issuer = 1;
  FakeSource source(chain);
  EXPECT_EQ(Walk(source), kErrorBadCertificateSignature);
}

TEST(ChainWalk, IssuerWithoutTheCaConstraintEndsTheWalkBeforeItsLinkIsChecked) {
  for (const bool noConstraints : {false, true}) {
    std::vector<FakeCertificate> chain = Chain(2);
    // Relies on der::Authority() listing its basic constraints first. The first round has the
    // extension deny being a CA; the second removes it altogether, and an intermediate without it
    // is refused just the same.
    chain[2].profile.extensions[0].value = der::BasicConstraints(false);
    if (noConstraints) chain[2].profile.extensions.erase(chain[2].profile.extensions.begin());
    FakeSource source(chain);
    EXPECT_EQ(Walk(source), kErrorIssuerNotCa) << noConstraints;
    EXPECT_EQ(source.checks, (std::vector<std::pair<int, int>>{{0, 1}})) << noConstraints;
  }
}

// A signature failure takes precedence over a time failure when both are set. The plain 0x80 is
// also reported as a bad signature, so a failure other than time alone does not slip through
// unnamed.
TEST(ChainWalk, FailedChecksNameTheirReason) {
  struct Row {
    uint32_t failed;
    uint32_t error;
  } rows[] = {{kTimeCheck, kErrorOutsideValidity},
              {kSignatureCheck, kErrorBadCertificateSignature},
              {kSignatureCheck | kTimeCheck, kErrorBadCertificateSignature},
              {0x80, kErrorBadCertificateSignature}};
  for (const Row& row : rows) {
    for (int at : {0, 1}) {  // a link in the walk, the link to the trusted authority
      std::vector<FakeCertificate> chain = Chain(1);
      chain[at].failedChecks = row.failed;
      FakeSource source(chain);
      EXPECT_EQ(Walk(source), row.error) << row.failed << " at " << at;
    }
  }
}

// The code set by the source must reach the caller unchanged instead of becoming one of the
// verifier's own.
TEST(ChainWalk, CheckThatCannotRunRejectsWithItsError) {
  FakeSource source(Chain(1));
  source.checkCallFails = true;
  EXPECT_EQ(Walk(source), 0x12345678u);
}

// Tries one below the limit, the limit and one above. With the limit's number of carried
// authorities the walk still succeeds and makes one check more than that, the last being against
// the built-in authority; hence the + 1 in the bound.
TEST(ChainWalk, StepLimit) {
  for (int links : {kMaxChainSteps - 1, kMaxChainSteps, kMaxChainSteps + 1}) {
    FakeSource source(Chain(links));
    EXPECT_EQ(Walk(source), links <= kMaxChainSteps ? 0u : kErrorChainTooLong) << links;
    EXPECT_LE(source.checks.size(), static_cast<size_t>(kMaxChainSteps) + 1);
  }
}

TEST(ChainWalk, CycleEndsAtTheStepLimit) {
  std::vector<FakeCertificate> chain = Chain(2);
  chain[2].issuer = 1;  // 1 -> 2 -> 1 -> ...
  // Makes the backward link verify too. Otherwise the walk would stop at a bad signature and the
  // step limit would not be reached.
  chain[2].signedBy = 1;
  FakeSource source(chain);
  EXPECT_EQ(Walk(source), kErrorChainTooLong);
  EXPECT_EQ(source.finds, kMaxChainSteps + 1);
}

// The certificate policy on each place of the chain: the signer (0), an intermediate
// (1, in a chain of two) and the built-in authority.
struct PolicyRow {
  const char* name;
  // Runs on a fresh Chain(2) and authority profile before the source encodes them. A plain
  // function pointer is enough, as the lambdas capture nothing.
  void (*change)(std::vector<FakeCertificate>& chain, der::CertificateProfile& trusted);
  uint32_t error;       // 0: accepted
  // Shows when a rule is applied. A certificate's own rules come before its link is checked: a
  // fault in the signer or in certificate 1 gives 0, one in certificate 2 gives 1 because the link
  // from 0 to 1 was already verified, and one in the authority gives 3.
  size_t linksChecked;  // CheckIssuedBy calls made before the verdict
};

// Appends the extension if the profile has none with that identifier, so it is present afterwards
// either way.
void Replace(der::CertificateProfile& profile, const der::Bytes& oid, der::Extension extension) {
  for (der::Extension& e : profile.extensions) {
    if (e.oid == oid) {
      e = std::move(extension);
      return;
    }
  }
  profile.extensions.push_back(std::move(extension));
}
// A profile without the extension stays as it is, so a row should remove something its profile
// does have, or it would test an unchanged certificate.
void Remove(der::CertificateProfile& profile, const der::Bytes& oid) {
  for (size_t i = 0; i < profile.extensions.size(); ++i) {
    if (profile.extensions[i].oid == oid) profile.extensions.erase(profile.extensions.begin() + i);
  }
}
der::Extension Eku(std::initializer_list<der::Bytes> purposes) {
  return {der::kExtendedKeyUsage, false, der::ExtendedKeyUsage(purposes)};
}
der::Extension Usage(uint8_t bits) { return {der::kKeyUsage, true, der::KeyUsage(bits)}; }
// The limit counts the CAs allowed below this certificate. In Chain(2) a limit of 0 on certificate
// 1 passes, having just the signer below it; on certificate 2 it fails because of certificate 1,
// and a limit of 1 passes. The built-in authority has two CAs below it, so 2 passes and 1 is
// refused.
der::Extension Constraints(int pathLength) {
  return {der::kBasicConstraints, true, der::BasicConstraints(true, pathLength)};
}
// An extension the policy does not know. A row that clears the critical flag is accepted with the
// same identifier and value, which shows that the flag makes the difference.
der::Extension UnknownCritical() {
  return {{0x2B, 0x06, 0x01, 0x04, 0x01, 0x83, 0xB2, 0x03, 0x01}, true, {0x05, 0x00}};
}

using Chain2 = std::vector<FakeCertificate>;
using CertProfile = der::CertificateProfile;

// The places in the chain follow different rules. A signer must name code signing itself, and
// any-usage does not replace it; an intermediate may leave the extended usage out or state
// any-usage. The built-in authority may lack the CA mark and carry a weak signature on itself, but
// its key strength, usage, path length and critical extensions still count.
TEST(ChainWalk, CertificatePolicy) {
  const std::vector<PolicyRow> rows = {
      {"CodeSigningChain", [](Chain2&, CertProfile&) {}, 0, 3},
      // The signer.
      {"SignerServerAuthOnly",
       [](Chain2& c, CertProfile&) { Replace(c[0].profile, der::kExtendedKeyUsage, Eku({der::kServerAuth})); },
       kErrorWrongUsage, 0},
      {"SignerClientAuthOnly",
       [](Chain2& c, CertProfile&) { Replace(c[0].profile, der::kExtendedKeyUsage, Eku({der::kClientAuth})); },
       kErrorWrongUsage, 0},
      {"SignerAnyUsageOnly",
       [](Chain2& c, CertProfile&) { Replace(c[0].profile, der::kExtendedKeyUsage, Eku({der::kAnyExtendedKeyUsage})); },
       kErrorWrongUsage, 0},
      {"SignerWithoutExtendedKeyUsage", [](Chain2& c, CertProfile&) { Remove(c[0].profile, der::kExtendedKeyUsage); },
       kErrorWrongUsage, 0},
      {"SignerCodeSigningAmongOthers",
       [](Chain2& c, CertProfile&) {
         Replace(c[0].profile, der::kExtendedKeyUsage, Eku({der::kServerAuth, der::kCodeSigning}));
       },
       0, 3},
      {"SignerKeyEnciphermentOnly",
       [](Chain2& c, CertProfile&) { Replace(c[0].profile, der::kKeyUsage, Usage(der::kKeyEncipherment)); },
       kErrorWrongUsage, 0},
      {"SignerWithoutKeyUsage", [](Chain2& c, CertProfile&) { Remove(c[0].profile, der::kKeyUsage); }, 0, 3},
      {"SignerUnknownCriticalExtension",
       [](Chain2& c, CertProfile&) { c[0].profile.extensions.push_back(UnknownCritical()); }, kErrorUnknownCritical, 0},
      {"SignerNameConstraintsCritical",
       [](Chain2& c, CertProfile&) {
         // A well-known extension, yet refused on the signer when marked critical, just like an
         // unknown one.
         c[0].profile.extensions.push_back({der::kNameConstraints, true, der::Seq({})});
       },
       kErrorUnknownCritical, 0},
      {"SignerUnknownExtensionNotCritical",
       [](Chain2& c, CertProfile&) {
         der::Extension e = UnknownCritical();
         e.critical = false;
         c[0].profile.extensions.push_back(e);
       },
       0, 3},
      {"SignerMd5Signed", [](Chain2& c, CertProfile&) { c[0].profile.signatureAlgorithm = der::kMd5Rsa; },
       kErrorWeakAlgorithm, 0},
      {"SignerSha1Signed", [](Chain2& c, CertProfile&) { c[0].profile.signatureAlgorithm = der::kSha1Rsa; },
       kErrorWeakAlgorithm, 0},
      {"SignerRsa512", [](Chain2& c, CertProfile&) { c[0].profile.publicKey = der::RsaKey(512); }, kErrorWeakKey, 0},
      {"SignerRsa2047", [](Chain2& c, CertProfile&) { c[0].profile.publicKey = der::RsaKey(2047); }, kErrorWeakKey, 0},
      {"SignerRsa3072", [](Chain2& c, CertProfile&) { c[0].profile.publicKey = der::RsaKey(3072); }, 0, 3},
      {"SignerEcP256", [](Chain2& c, CertProfile&) { c[0].profile.publicKey = der::EcKey(der::kP256); }, 0, 3},
      {"SignerEcP224", [](Chain2& c, CertProfile&) { c[0].profile.publicKey = der::EcKey(der::kP224); }, kErrorWeakKey,
       0},
      {"SignerDsa", [](Chain2& c, CertProfile&) { c[0].profile.publicKey = der::OtherKey(der::kDsa); }, kErrorWeakKey,
       0},
      {"SignerUnreadable", [](Chain2& c, CertProfile&) { c[0].profile.outerSignatureAlgorithm = der::kSha512Rsa; },
       kErrorMalformed, 0},
      // An intermediate.
      {"IntermediateServerAuthOnly",
       [](Chain2& c, CertProfile&) { c[1].profile.extensions.push_back(Eku({der::kServerAuth})); }, kErrorIssuerPurpose,
       0},
      {"IntermediateCodeSigning",
       [](Chain2& c, CertProfile&) { c[1].profile.extensions.push_back(Eku({der::kCodeSigning})); }, 0, 3},
      {"IntermediateAnyUsage",
       [](Chain2& c, CertProfile&) { c[1].profile.extensions.push_back(Eku({der::kAnyExtendedKeyUsage})); }, 0, 3},
      {"IntermediateWithoutKeyCertSign",
       [](Chain2& c, CertProfile&) { Replace(c[1].profile, der::kKeyUsage, Usage(der::kDigitalSignature)); },
       kErrorIssuerPurpose, 0},
      {"IntermediatePathLengthZeroAboveASigner",
       [](Chain2& c, CertProfile&) { Replace(c[1].profile, der::kBasicConstraints, Constraints(0)); }, 0, 3},
      {"IntermediatePathLengthZeroAboveACa",
       [](Chain2& c, CertProfile&) { Replace(c[2].profile, der::kBasicConstraints, Constraints(0)); }, kErrorPathLength,
       1},
      {"IntermediatePathLengthOneAboveACa",
       [](Chain2& c, CertProfile&) { Replace(c[2].profile, der::kBasicConstraints, Constraints(1)); }, 0, 3},
      {"IntermediateSha1Signed", [](Chain2& c, CertProfile&) { c[1].profile.signatureAlgorithm = der::kSha1Rsa; },
       kErrorWeakAlgorithm, 0},
      {"IntermediateRsa1024", [](Chain2& c, CertProfile&) { c[1].profile.publicKey = der::RsaKey(1024); },
       kErrorWeakKey, 0},
      {"IntermediateUnknownCritical",
       [](Chain2& c, CertProfile&) { c[2].profile.extensions.push_back(UnknownCritical()); }, kErrorUnknownCritical, 1},
      // The built-in authority: its own signature is never checked; its rules apply once its
      // key is known to have signed the top.
      {"AuthorityMd5SelfSigned", [](Chain2&, CertProfile& t) { t.signatureAlgorithm = der::kMd5Rsa; }, 0, 3},
      {"AuthorityServerAuthOnly", [](Chain2&, CertProfile& t) { t.extensions.push_back(Eku({der::kServerAuth})); },
       kErrorIssuerPurpose, 3},
      {"AuthorityPathLengthTwo", [](Chain2&, CertProfile& t) { Replace(t, der::kBasicConstraints, Constraints(2)); }, 0,
       3},
      {"AuthorityPathLengthOne", [](Chain2&, CertProfile& t) { Replace(t, der::kBasicConstraints, Constraints(1)); },
       kErrorPathLength, 3},
      {"AuthorityNotMarkedCa", [](Chain2&, CertProfile& t) { Remove(t, der::kBasicConstraints); }, 0, 3},
      {"AuthorityRsa1024", [](Chain2&, CertProfile& t) { t.publicKey = der::RsaKey(1024); }, kErrorWeakKey, 3},
      {"AuthorityUnknownCritical", [](Chain2&, CertProfile& t) { t.extensions.push_back(UnknownCritical()); },
       kErrorUnknownCritical, 3},
  };
  for (const PolicyRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<FakeCertificate> chain = Chain(2);
    der::CertificateProfile trusted = der::Authority();
    row.change(chain, trusted);
    FakeSource source(chain, trusted);
    EXPECT_EQ(Walk(source), row.error) << std::hex << Walk(source);
    // If the assertion above fails, its message walks source again and adds to the recorded
    // checks. Counting on a source that is walked once keeps the number right.
    FakeSource fresh(chain, trusted);
    Walk(fresh);
    EXPECT_EQ(fresh.checks.size(), row.linksChecked);
  }
}

TEST(ChainWalk, CarriedCopyOfTheAuthorityIsNoCaBelowIt) {
  // signer -> the authority's own certificate carried in the package, which finds
  // itself: accepted under an authority with pathLenConstraint 0.
  std::vector<FakeCertificate> chain = Chain(1);
  // Replaces the serial given by Chain as well, so this certificate and the built-in authority
  // encode to the same bytes. Were it counted as a CA below the authority, the limit of 0 would
  // refuse it.
  chain[1].profile = der::Authority(0);
  chain[1].issuer = 1;
  FakeSource source(chain, der::Authority(0));
  EXPECT_EQ(Walk(source), 0u);
  // An intermediate of its own is one CA too many.
  std::vector<FakeCertificate> longer = Chain(1);
  // Certificate 1 has its own serial here and so is a different certificate: one CA below an
  // authority that allows none.
  FakeSource another(longer, der::Authority(0));
  EXPECT_EQ(Walk(another), kErrorPathLength);
}

TEST(CarriedChain, PolicyWithoutLinksOrAuthority) {
  std::vector<FakeCertificate> chain = Chain(2);
  // No certificate has index 99, so a signature check on this link could not pass. Together with
  // the time failure on certificate 1 and the authority's limit of 0, which two CAs exceed, a full
  // walk would refuse this chain; the carried check must accept it.
  chain[2].signedBy = 99;  // no signature is checked
  chain[1].failedChecks = kTimeCheck;
  FakeSource source(chain, der::Authority(0));  // nor the authority's constraints
  uint32_t error = 0;
  EXPECT_TRUE(CheckCarriedChain(source, source.At(0), SignerPurpose::Package, error)) << std::hex << error;
  EXPECT_TRUE(source.checks.empty());

  // The policy on the carried certificates does apply. A new source is built because the earlier
  // one has already encoded its profiles.
  chain[2].profile.extensions.push_back(Eku({der::kServerAuth}));
  FakeSource limited(chain);
  EXPECT_FALSE(CheckCarriedChain(limited, limited.At(0), SignerPurpose::Package, error));
  EXPECT_EQ(error, kErrorIssuerPurpose);

  std::vector<FakeCertificate> tls = Chain(0);
  Replace(tls[0].profile, der::kExtendedKeyUsage, Eku({der::kServerAuth}));
  FakeSource server(tls);
  EXPECT_FALSE(CheckCarriedChain(server, server.At(0), SignerPurpose::Package, error));
  EXPECT_EQ(error, kErrorWrongUsage);
}

// Every chain walk below is Chain(2): signer 0, intermediates 1 and 2, under the
// authorities of the source.
uint32_t WalkFor(FakeSource& source, SignerPurpose purpose, const std::set<Sha256::Digest>* revoked = nullptr) {
  uint32_t error = 0;
  // Held in a local so that the array outlives the call. It may be empty, and a null revoked means
  // that no revocation list is given.
  const std::vector<CertificateSource::Certificate> authorities = source.Authorities();
  return WalkChain(source, source.At(0), authorities.data(), authorities.size(), purpose, revoked, error) ? 0 : error;
}

// Runs each row for both purposes. The signer's own usage is judged first, so a manifest signer
// offered as a package signer gives the wrong-usage error even where an intermediate or the
// authority would be refused too.
TEST(ChainWalk, SignerPurposes) {
  using P = SignerPurpose;
  const struct {
    const char* name;
    void (*change)(Chain2& chain, CertProfile& trusted);
    uint32_t asPackage;  // 0: accepted
    uint32_t asManifest;
    // Defaults to false, so the rows that do not concern the authority leave it out.
    bool byAuthority = false;  // the refusal comes from the authority, which CheckCarriedChain never sees
  } rows[] = {
      {"CodeSigner", [](Chain2&, CertProfile&) {}, 0, kErrorWrongUsage},
      {"ManifestSigner", [](Chain2& c, CertProfile&) { c[0].profile = der::ManifestSigner(); }, kErrorWrongUsage, 0},
      // One key per purpose.
      {"SignerWithBothUsages",
       [](Chain2& c, CertProfile&) {
         // Naming both purposes makes the certificate useless for either, where a single one of
         // them would be accepted.
         Replace(c[0].profile, der::kExtendedKeyUsage, Eku({der::kCodeSigning, der::kManifestSigning}));
       },
       kErrorWrongUsage, kErrorWrongUsage},
      {"ManifestSignerWithAnyUsage",
       [](Chain2& c, CertProfile&) {
         // Any-usage beside manifest signing neither harms the manifest purpose nor opens the
         // package purpose.
         Replace(c[0].profile, der::kExtendedKeyUsage, Eku({der::kManifestSigning, der::kAnyExtendedKeyUsage}));
       },
       kErrorWrongUsage, 0},
      {"SignerAnyUsageOnly",
       [](Chain2& c, CertProfile&) { Replace(c[0].profile, der::kExtendedKeyUsage, Eku({der::kAnyExtendedKeyUsage})); },
       kErrorWrongUsage, kErrorWrongUsage},
      {"ManifestSignerKeyEnciphermentOnly",
       [](Chain2& c, CertProfile&) {
         // The profile must be exchanged before the key usage is replaced, or the exchange would
         // undo the change.
         c[0].profile = der::ManifestSigner();
         Replace(c[0].profile, der::kKeyUsage, Usage(der::kKeyEncipherment));
       },
       kErrorWrongUsage, kErrorWrongUsage},
      // Issuers: their usage must allow the purpose, or any.
      {"IntermediateCodeSigningOnly",
       [](Chain2& c, CertProfile&) {
         c[0].profile = der::ManifestSigner();
         c[1].profile.extensions.push_back(Eku({der::kCodeSigning}));
       },
       kErrorWrongUsage, kErrorIssuerPurpose},
      {"IntermediateManifestSigningOnly",
       [](Chain2& c, CertProfile&) { c[2].profile.extensions.push_back(Eku({der::kManifestSigning})); },
       kErrorIssuerPurpose, kErrorWrongUsage},
      {"ManifestSignerBelowAnyUsageIntermediate",
       [](Chain2& c, CertProfile&) {
         c[0].profile = der::ManifestSigner();
         c[1].profile.extensions.push_back(Eku({der::kAnyExtendedKeyUsage}));
       },
       kErrorWrongUsage, 0},
      {"ManifestSignerBelowIntermediateWithBoth",
       [](Chain2& c, CertProfile&) {
         c[0].profile = der::ManifestSigner();
         c[1].profile.extensions.push_back(Eku({der::kCodeSigning, der::kManifestSigning}));
       },
       kErrorWrongUsage, 0},
      {"ManifestSignerUnderCodeSigningAuthority",
       [](Chain2& c, CertProfile& t) {
         c[0].profile = der::ManifestSigner();
         t.extensions.push_back(Eku({der::kCodeSigning}));
       },
       kErrorWrongUsage, kErrorIssuerPurpose, true},
      {"ManifestSignerUnderAuthorityWithBoth",
       [](Chain2& c, CertProfile& t) {
         c[0].profile = der::ManifestSigner();
         t.extensions.push_back(Eku({der::kCodeSigning, der::kManifestSigning}));
       },
       kErrorWrongUsage, 0},
      {"CodeSignerUnderAuthorityWithBoth",
       [](Chain2&, CertProfile& t) {
         t.extensions.push_back(Eku({der::kCodeSigning, der::kManifestSigning}));
       },
       0, kErrorWrongUsage},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<FakeCertificate> chain = Chain(2);
    der::CertificateProfile trusted = der::Authority();
    row.change(chain, trusted);
    for (const P purpose : {P::Package, P::Manifest}) {
      const uint32_t expected = purpose == P::Package ? row.asPackage : row.asManifest;
      FakeSource source(chain, trusted);
      EXPECT_EQ(WalkFor(source, purpose), expected)
          << (purpose == P::Package ? "package " : "manifest ") << std::hex << WalkFor(source, purpose);
      // The publisher's check applies the same rules to the carried certificates.
      FakeSource carried(chain, trusted);
      uint32_t error = 0;
      const bool carriedAccepted = CheckCarriedChain(carried, carried.At(0), purpose, error);
      // Both parts of the second condition are needed. A row marked byAuthority is still refused
      // as a package, because its signer has the wrong usage, and the carried check sees that as
      // well; just the authority's own refusal is out of its view.
      if (expected == 0 || (row.byAuthority && expected == kErrorIssuerPurpose)) {
        EXPECT_TRUE(carriedAccepted) << std::hex << error;
      } else {
        EXPECT_FALSE(carriedAccepted);
        EXPECT_EQ(error, expected);
      }
    }
  }
}

// Follows how the walk picks among authorities. It tries them in order and stops at the first that
// signed the top, passes the policy and is within its validity. If none does, the first refusal by
// an authority whose key did sign is reported, in preference to the bad signatures of the others.
// With no match at all, or an empty list, the result is a bad signature.
TEST(ChainWalk, AnyOfSeveralAuthorities) {
  const int kFirst = kTrusted, kSecond = kTrusted + 1, kThird = kTrusted + 2;
  const struct {
    const char* name;
    size_t authorities;                               // the first n of three
    int topSignedBy;                                  // the authority whose key signed the top
    uint32_t outsideValidity[3];                      // kTimeCheck: that authority is outside its own validity
    int serverAuthOnly;                               // the authority whose usage is TLS only (0: none)
    bool secondRenewsFirst;                           // the second is the first renewed: the same key
    uint32_t error;                                   // 0: accepted
    std::vector<std::pair<int, int>> authorityLinks;  // the top's checks against the authorities
    // The authorities asked for their validity, in order. One is asked after its key has verified
    // the top and its rules have passed, so SecondSignedButServerAuthOnly expects an empty list.
    // RenewedAfterTheExpiredOne expects both: the first is found expired, then its successor is
    // accepted.
    std::vector<int> validityAsked;
  } rows[] = {
      {"FirstOfTwo", 2, kFirst, {0, 0, 0}, 0, false, 0, {{2, kFirst}}, {kFirst}},
      {"SecondOfTwo", 2, kSecond, {0, 0, 0}, 0, false, 0, {{2, kFirst}, {2, kSecond}}, {kSecond}},
      {"ThirdOfThree", 3, kThird, {0, 0, 0}, 0, false, 0, {{2, kFirst}, {2, kSecond}, {2, kThird}}, {kThird}},
      {"NoneOfThree",
       3,
       99,
       {0, 0, 0},
       0,
       false,
       kErrorBadCertificateSignature,
       {{2, kFirst}, {2, kSecond}, {2, kThird}},
       {}},
      {"NoAuthorities", 0, kFirst, {0, 0, 0}, 0, false, kErrorBadCertificateSignature, {}, {}},
      // The authority's own validity: out of it, it is not trusted.
      {"FirstOfOneExpired", 1, kFirst, {kTimeCheck, 0, 0}, 0, false, kErrorOutsideValidity, {{2, kFirst}}, {kFirst}},
      {"SecondOfTwoExpired",
       2,
       kSecond,
       {0, kTimeCheck, 0},
       0,
       false,
       kErrorOutsideValidity,
       {{2, kFirst}, {2, kSecond}},
       {kSecond}},
      // The rules of an authority that did not sign the top play no part; those of the one
      // that did are named rather than the others' signatures.
      {"FirstExpiredSecondSigned", 2, kSecond, {kTimeCheck, 0, 0}, 0, false, 0, {{2, kFirst}, {2, kSecond}}, {kSecond}},
      {"SecondSignedButServerAuthOnly",
       3,
       kSecond,
       {0, 0, 0},
       kSecond,
       false,
       kErrorIssuerPurpose,
       {{2, kFirst}, {2, kSecond}, {2, kThird}},
       {}},
      {"FirstServerAuthOnlyUnsigned", 2, kSecond, {0, 0, 0}, kFirst, false, 0, {{2, kFirst}, {2, kSecond}}, {kSecond}},
      // A renewed authority: the expired first one and its successor share the key.
      {"RenewedAfterTheExpiredOne",
       2,
       kFirst,
       {kTimeCheck, 0, 0},
       0,
       true,
       0,
       {{2, kFirst}, {2, kSecond}},
       {kFirst, kSecond}},
      {"RenewedBothExpired",
       2,
       kFirst,
       {kTimeCheck, kTimeCheck, 0},
       0,
       true,
       kErrorOutsideValidity,
       {{2, kFirst}, {2, kSecond}},
       {kFirst, kSecond}},
      {"RenewedBothRefusedTheFirstNamed",
       2,
       kFirst,
       {kTimeCheck, 0, 0},
       kSecond,
       true,
       kErrorOutsideValidity,
       {{2, kFirst}, {2, kSecond}},
       {kFirst}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<FakeCertificate> chain = Chain(2);
    chain[2].signedBy = row.topSignedBy;
    std::vector<FakeCertificate> authorities(row.authorities);
    for (size_t k = 0; k < row.authorities; ++k) authorities[k].failedChecks = row.outsideValidity[k];
    // Authority indices start at 1000, which leaves 0 free to mean none.
    if (row.serverAuthOnly)
      authorities[row.serverAuthOnly - kTrusted].profile.extensions.push_back(Eku({der::kServerAuth}));
    FakeSource source(chain, authorities);
    if (row.secondRenewsFirst) source.ShareKey(kFirst, kSecond);
    EXPECT_EQ(WalkFor(source, SignerPurpose::Package), row.error)
        << std::hex << WalkFor(source, SignerPurpose::Package);
    // Set up exactly like source, including the shared key, and walked once so that its records
    // belong to a single walk.
    FakeSource fresh(chain, authorities);
    if (row.secondRenewsFirst) fresh.ShareKey(kFirst, kSecond);
    WalkFor(fresh, SignerPurpose::Package);
    // Drops the links 0 to 1 and 1 to 2, which come first in these chains, and leaves the attempts
    // to link the top to an authority. The minimum keeps the start within the vector should a walk
    // end earlier.
    const std::vector<std::pair<int, int>> links(fresh.checks.begin() + std::min<size_t>(2, fresh.checks.size()),
                                                 fresh.checks.end());
    EXPECT_EQ(links, row.authorityLinks);
    EXPECT_EQ(fresh.validityChecks, row.validityAsked);
  }
}

TEST(ChainWalk, RevokedCertificatesOnTheWalk) {
  const struct {
    const char* name;
    std::vector<int> revoked;  // by index, into the revoked set
    // Together with the revoked signer this shows the order of the rules: revocation is reported
    // ahead of the wrong usage.
    bool signerServerAuth;     // the signer also breaks a usage rule
    uint32_t error;
    size_t linksChecked;
  } rows[] = {
      {"Signer", {0}, false, kErrorRevoked, 0},
      {"SignerAlsoWrongUsage", {0}, true, kErrorRevoked, 0},
      {"Intermediate", {1}, false, kErrorRevoked, 0},
      {"Top", {2}, false, kErrorRevoked, 1},
      {"AuthorityReached", {kTrusted + 1}, false, kErrorRevoked, 4},
      {"AnotherAuthority", {kTrusted}, false, 0, 4},
      {"NoneOfTheChain", {}, false, 0, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<FakeCertificate> chain = Chain(2);
    // The second authority signs the top, so a full walk makes four checks: two carried links, a
    // failed try with the first authority and the match with the second. This also explains
    // AnotherAuthority: revoking the first, which did not sign, changes nothing.
    chain[2].signedBy = kTrusted + 1;
    if (row.signerServerAuth) Replace(chain[0].profile, der::kExtendedKeyUsage, Eku({der::kServerAuth}));
    FakeSource source(chain, std::vector<FakeCertificate>(2));
    // The unrelated digest keeps the set from being empty, so NoneOfTheChain shows that a filled
    // list lets other certificates pass.
    std::set<Sha256::Digest> revoked = {Sha256::Of("a certificate of no chain here")};
    for (const int index : row.revoked) {
      const ByteView encoding = source.Encoded(source.At(index));
      // A certificate is revoked by the hash of its whole encoding. The cast is there because the
      // hash takes its bytes as characters.
      revoked.insert(Sha256::Of({reinterpret_cast<const char*>(encoding.data), encoding.size}));
    }
    EXPECT_EQ(WalkFor(source, SignerPurpose::Package, &revoked), row.error);
    EXPECT_EQ(source.checks.size(), row.linksChecked);
  }
  // A carried copy of the authority's own certificate is the authority: revoked too.
  std::vector<FakeCertificate> chain = Chain(1);
  // Same profile as the built-in authority and therefore the same hash, so the one entry in the
  // set covers the carried copy too.
  chain[1].profile = der::Authority();
  chain[1].issuer = 1;
  FakeSource source(chain);
  const ByteView authority = source.Encoded(source.At(kTrusted));
  const std::set<Sha256::Digest> revoked = {
      Sha256::Of({reinterpret_cast<const char*>(authority.data), authority.size})};
  EXPECT_EQ(WalkFor(source, SignerPurpose::Package, &revoked), kErrorRevoked);
  EXPECT_EQ(source.checks.size(), 0u) << "refused when it is reached in the package";
  // The control: with an empty list the same chain is accepted, so the refusal above came from the
  // revoked digest and not from the carried copy.
  const std::set<Sha256::Digest> none;
  FakeSource again(chain);
  EXPECT_EQ(WalkFor(again, SignerPurpose::Package, &none), 0u);
}

// FakeSource keeps CertificateSource's own CheckValidNow: the certificate's time check
// against itself, its signature check ignored.
TEST(ChainWalk, DefaultValidityCheckAsksTheCertificateAgainstItself) {
  // A signature failure alone still counts as within validity; time failing, with or without it,
  // does not. The list of validity checks confirms that the question reached the source once, with
  // the authority as both subject and issuer.
  for (const uint32_t failed : {0u, kTimeCheck, kSignatureCheck, kSignatureCheck | kTimeCheck}) {
    std::vector<FakeCertificate> authorities(1);
    authorities[0].failedChecks = failed;
    FakeSource source(Chain(0), authorities);
    bool within = false;
    uint32_t error = 0;
    ASSERT_TRUE(source.CheckValidNow(source.At(kTrusted), within, error));
    EXPECT_EQ(within, (failed & kTimeCheck) == 0) << failed;
    EXPECT_EQ(source.validityChecks, std::vector<int>{kTrusted});
  }
}

}  // namespace
