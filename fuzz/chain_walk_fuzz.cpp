// Walks random certificate graphs: the input picks how many certificates a package
// carries, which one FindIssuer answers for each (none, itself, any other, the built-in
// authority's own certificate), whose key really signed each, which checks fail, which
// profile each has (signer, authority with or without a path length, end entity, weak
// key, other usage) and the built-in authority's profile; then, from the bytes after
// those, the signer purpose, the usages of each certificate for it (code signing,
// manifest signing, both), up to three built-in authorities each within its validity or
// not, and a set of revoked certificates. Whatever the graph, the walk ends within its
// step limit; when it accepts, every link from the signer to the top it reached passed,
// and the top was vouched for by an authority within its validity, none of them revoked,
// and the signer is one for the purpose.
//
// A certificate here is one of a few thousand: a profile, a serial and the usages given
// it. Each is encoded once, the first time an input names it, and kept for the process
// (EncodingOf): building one (a 2048-bit modulus octet by octet, under the fuzzer's
// instrumentation) costs far more than the walk over it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "host/support/der_builder.h"
#include "security/certificate_policy.h"
#include "security/sha256.h"
#include "security/signature_verifier.h"

namespace {

using namespace SignatureVerifier;

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr int kTrusted = -2;  // the first built-in authority, as an index; the k-th is kTrusted - k
constexpr int kNone = -1;
constexpr int kMaxAuthorities = 3;

bool IsAuthority(int index) { return index <= kTrusted; }
int AuthorityNumber(int index) { return kTrusted - index; }

// Takes bytes from the front of the input; zeros once it has run out.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

der::CertificateProfile Profile(uint8_t choice) {
  switch (choice % 10) {
    case 0:
      return der::CodeSigner();
    case 1:
      return der::Authority();
    case 2:
      return der::Authority(0);
    case 3:
      return der::Authority(1);
    case 4: {
      der::CertificateProfile profile = der::Authority();
      profile.extensions.push_back({der::kExtendedKeyUsage, false, der::ExtendedKeyUsage({der::kServerAuth})});
      return profile;
    }
    case 5: {
      der::CertificateProfile profile = der::CodeSigner();
      profile.extensions[2] = {der::kExtendedKeyUsage, false, der::ExtendedKeyUsage({der::kServerAuth})};
      return profile;
    }
    case 6: {
      der::CertificateProfile profile = der::CodeSigner();
      profile.publicKey = der::RsaKey(1024);
      return profile;
    }
    case 7: {
      der::CertificateProfile profile = der::Authority();
      profile.signatureAlgorithm = der::kSha1Rsa;
      return profile;
    }
    case 8: {
      der::CertificateProfile profile = der::Authority();
      profile.extensions.erase(profile.extensions.begin());  // no basic constraints: no CA
      return profile;
    }
    default:
      return der::Authority(2);
  }
}

// The usages of a profile for the purposes: 0 as it is, 1 manifest signing instead of
// code signing (an authority without extended key usage gets manifest signing only), 2
// both, 3 code signing and anyExtendedKeyUsage, 4 code signing only. A usage for TLS
// stays as it is.
void Repurpose(der::CertificateProfile& profile, uint8_t choice) {
  std::vector<der::Bytes> purposes;
  switch (choice % 5) {
    case 0:
      return;
    case 1:
      purposes = {der::kManifestSigning};
      break;
    case 2:
      purposes = {der::kCodeSigning, der::kManifestSigning};
      break;
    case 3:
      purposes = {der::kCodeSigning, der::kAnyExtendedKeyUsage};
      break;
    default:
      purposes = {der::kCodeSigning};
      break;
  }
  for (der::Extension& e : profile.extensions) {
    if (e.oid != der::kExtendedKeyUsage) continue;
    if (e.value == der::ExtendedKeyUsage({der::kServerAuth})) return;
    e.value = der::ExtendedKeyUsage(purposes);
    return;
  }
  profile.extensions.push_back({der::kExtendedKeyUsage, false, der::ExtendedKeyUsage(purposes)});
}

// A certificate as Profile, a serial and Repurpose make it.
struct CertificateKind {
  uint8_t profile = 0;  // Profile's choice, 0 to 9
  uint8_t serial = 1;
  uint8_t purposes = 0;  // Repurpose's choice, 0 to 4

  CertificateKind(uint8_t profileChoice, uint8_t serialNumber, uint8_t purposeChoice)
      : profile(profileChoice % 10), serial(serialNumber), purposes(purposeChoice % 5) {}
  bool operator<(const CertificateKind& other) const {
    return std::tie(profile, serial, purposes) < std::tie(other.profile, other.serial, other.purposes);
  }
};

struct Encoded {
  std::vector<uint8_t> bytes;  // DER
  Sha256::Digest digest;       // of bytes, as a revocation names it
};

// The encoding of kind, made at its first use and kept: 10 profiles, 43 serials and 5
// choices of usages make a few thousand at most.
const Encoded& EncodingOf(const CertificateKind& kind) {
  static std::map<CertificateKind, Encoded> made;
  const auto found = made.find(kind);
  if (found != made.end()) return found->second;
  der::CertificateProfile profile = Profile(kind.profile);
  profile.serial = kind.serial;
  Repurpose(profile, kind.purposes);
  Encoded encoded{der::Certificate(profile), {}};
  encoded.digest = Sha256::Of({reinterpret_cast<const char*>(encoded.bytes.data()), encoded.bytes.size()});
  return made.emplace(kind, std::move(encoded)).first->second;
}

struct Node {
  int issuer = kNone;    // what FindIssuer answers
  int signedBy = kNone;  // whose key signed it
  uint32_t failedChecks = 0;
  uint8_t profile = 0;  // Profile's choice
  uint8_t serial = 1;
  const Encoded* encoding = nullptr;  // EncodingOf's, once the usages are chosen
};

struct Authority {
  const Encoded* encoding = nullptr;
  bool withinValidity = true;
};

class GraphSource : public CertificateSource {
 public:
  GraphSource(std::vector<Node> nodes, std::vector<Authority> authorities, int failingCall)
      : nodes_(std::move(nodes)), authorities_(std::move(authorities)), failingCall_(failingCall) {}

  Certificate At(int index) const {
    if (IsAuthority(index)) return &authorities_[AuthorityNumber(index)];
    return &nodes_[index];
  }
  int IndexOf(Certificate certificate) const {
    const auto* authority = static_cast<const Authority*>(certificate);
    if (authority >= authorities_.data() && authority < authorities_.data() + authorities_.size()) {
      return kTrusted - static_cast<int>(authority - authorities_.data());
    }
    const auto* node = static_cast<const Node*>(certificate);
    Check(node >= nodes_.data() && node < nodes_.data() + nodes_.size());
    return static_cast<int>(node - nodes_.data());
  }

  Certificate FindIssuer(Certificate subject) override {
    ++finds;
    const int index = IndexOf(subject);
    Check(!IsAuthority(index));  // the walk never asks for a built-in authority's issuer
    const int issuer = nodes_[index].issuer;
    return issuer == kNone ? nullptr : At(issuer);
  }
  bool SameCertificate(Certificate a, Certificate b) override { return SameBytes(Encoded(a), Encoded(b)); }
  ByteView Encoded(Certificate certificate) override {
    const int index = IndexOf(certificate);
    const std::vector<uint8_t>& bytes =
        IsAuthority(index) ? authorities_[AuthorityNumber(index)].encoding->bytes : nodes_[index].encoding->bytes;
    return {bytes.data(), bytes.size()};
  }
  bool CheckIssuedBy(Certificate subject, Certificate issuer, uint32_t& failedChecks, uint32_t& error) override {
    Check(issuer != nullptr);
    const int s = IndexOf(subject), i = IndexOf(issuer);
    Check(!IsAuthority(s));
    if (static_cast<int>(checks.size()) == failingCall_) {
      checks.push_back({s, i, false});
      error = 0x12345678;
      return false;
    }
    failedChecks = nodes_[s].failedChecks | (nodes_[s].signedBy == i ? 0 : kSignatureCheck);
    checks.push_back({s, i, failedChecks == 0});
    return true;
  }
  bool CheckValidNow(Certificate certificate, bool& within, uint32_t&) override {
    const int index = IndexOf(certificate);
    Check(IsAuthority(index));  // the carried certificates' validity is checked with their links
    within = authorities_[AuthorityNumber(index)].withinValidity;
    validityChecked.insert(index);
    return true;
  }

  struct Link {
    int subject, issuer;
    bool passed;
  };
  std::vector<Link> checks;
  std::set<int> validityChecked;
  int finds = 0;

  bool Passed(int subject, int issuer) const {
    for (const Link& link : checks)
      if (link.subject == subject && link.issuer == issuer && link.passed) return true;
    return false;
  }

 private:
  std::vector<Node> nodes_;
  std::vector<Authority> authorities_;
  int failingCall_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int count = 1 + in.Byte() % 40;  // up to past the step limit
  // The first built-in authority's profile (with the default serial, 1).
  const uint8_t trustedProfile = static_cast<uint8_t>(1 + in.Byte() % 9);
  const uint8_t failing = in.Byte();
  const int failingCall = failing >= 0xF0 ? failing & 0x0F : -1;  // rarely, a check that cannot run

  // Who a choice byte names: none, itself, the first built-in authority, or a node.
  auto target = [&](uint8_t choice, int self) {
    if (choice == 0) return kNone;
    if (choice == 1) return self;
    if (choice == 2) return kTrusted;
    return static_cast<int>((choice - 3) % count);
  };
  std::vector<Node> nodes(count);
  for (int i = 0; i < count; ++i) {
    const uint8_t shape = in.Byte();
    // Mostly a chain upwards, so deep walks are common; otherwise any answer.
    const uint8_t issuerChoice = in.Byte();
    const bool straight = (shape & 0x80) == 0;
    // FindIssuer answers with carried certificates only (the authority's own may be one).
    const int issuer = target(issuerChoice, i);
    nodes[i].issuer = straight ? (i + 1 < count ? i + 1 : kNone) : issuer == kTrusted ? kNone : issuer;
    nodes[i].signedBy = (shape & 0x40) ? target(in.Byte(), i) : (i + 1 < count ? i + 1 : kTrusted);
    nodes[i].failedChecks = (shape & 0x20) ? (in.Byte() & (kSignatureCheck | kTimeCheck | 0x80)) : 0;
    if ((shape & 0x10) && in.Byte() < 16) {
      nodes[i].profile = trustedProfile;  // the first authority's own certificate, carried
    } else {
      nodes[i].profile = static_cast<uint8_t>(i == 0 ? (shape & 0x0F) % 3 == 0 ? 0 : shape & 0x0F : 1 + (shape & 0x0F));
      nodes[i].serial = static_cast<uint8_t>(10 + i);  // distinct encodings
    }
  }

  // The bytes after the graph; an input that ends before them walks a package chain to
  // one authority within its validity, nothing revoked.
  const uint8_t mode = in.Byte();
  const SignerPurpose purpose = (mode & 0x01) ? SignerPurpose::Manifest : SignerPurpose::Package;
  const int authorityCount = 1 + ((mode >> 1) & 0x03) % kMaxAuthorities;
  const bool anyRevoked = (mode & 0x80) != 0;
  std::vector<Authority> authorities(authorityCount);
  std::vector<bool> authorityRevoked(authorityCount, false);
  for (int k = 0; k < authorityCount; ++k) {
    const uint8_t choice = in.Byte();
    const CertificateKind kind = k == 0 ? CertificateKind(trustedProfile, 1, choice >> 4)
                                        : CertificateKind(1 + choice % 9, 200 + k, choice >> 4);
    authorities[k].encoding = &EncodingOf(kind);
    authorities[k].withinValidity = (choice & 0x08) == 0;
    authorityRevoked[k] = anyRevoked && (choice & 0x04);
  }
  std::vector<bool> nodeRevoked(count, false);
  for (int i = 0; i < count; ++i) {
    const uint8_t choice = in.Byte();
    // A link to the first authority goes to another one instead.
    if (nodes[i].signedBy == kTrusted) nodes[i].signedBy = kTrusted - (choice >> 2) % authorityCount;
    nodeRevoked[i] = anyRevoked && (choice & 0x80);
    nodes[i].encoding = &EncodingOf(CertificateKind(nodes[i].profile, nodes[i].serial, choice));
  }
  std::set<Sha256::Digest> revoked;
  for (int i = 0; i < count; ++i) {
    if (nodeRevoked[i]) revoked.insert(nodes[i].encoding->digest);
  }
  for (int k = 0; k < authorityCount; ++k) {
    if (authorityRevoked[k]) revoked.insert(authorities[k].encoding->digest);
  }

  GraphSource source(nodes, authorities, failingCall);
  std::vector<CertificateSource::Certificate> trusted;
  for (int k = 0; k < authorityCount; ++k) trusted.push_back(source.At(kTrusted - k));
  uint32_t error = 0;
  const bool accepted =
      WalkChain(source, source.At(0), trusted.data(), trusted.size(), purpose, anyRevoked ? &revoked : nullptr, error);

  // Bounded whatever the graph: the carried links, then the top against each authority.
  Check(source.finds <= kMaxChainSteps + 1);
  Check(source.checks.size() <= static_cast<size_t>(kMaxChainSteps) + authorityCount);
  if (!accepted) {
    Check(error != 0);
    Check(error != kErrorRevoked || !revoked.empty());
    return 0;
  }

  // The signer signs for the purpose.
  CertificateFields fields;
  uint32_t ignored = 0;
  Check(ReadCertificate({nodes[0].encoding->bytes.data(), nodes[0].encoding->bytes.size()}, fields, ignored));
  Check(CheckSignerUsage(fields, purpose, ignored));
  // The path the walk must have taken: FindIssuer's answers up from the signer, until
  // none or the certificate itself (by its encoding). Nothing on it is revoked.
  int current = 0;
  int steps = 0;
  for (;;) {
    Check(!revoked.count(nodes[current].encoding->digest));
    const int issuer = nodes[current].issuer;
    if (issuer == kNone || nodes[issuer].encoding->bytes == nodes[current].encoding->bytes) break;
    Check(source.Passed(current, issuer));
    current = issuer;
    Check(++steps <= kMaxChainSteps);
  }
  // The top reached is vouched for by a built-in authority within its validity and not
  // revoked, whose validity was asked.
  bool vouched = false;
  for (int k = 0; k < authorityCount; ++k) {
    const int index = kTrusted - k;
    if (source.Passed(current, index) && authorities[k].withinValidity && !authorityRevoked[k] &&
        source.validityChecked.count(index)) {
      vouched = true;
    }
  }
  Check(vouched);
  // Only links to an authority the top was not signed by may have failed.
  for (const GraphSource::Link& link : source.checks) Check(link.passed || IsAuthority(link.issuer));
  return 0;
}
