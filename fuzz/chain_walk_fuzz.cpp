// Walks random certificate graphs: the input picks how many certificates a package
// carries, which one FindIssuer answers for each (none, itself, any other, the built-in
// authority's own certificate), whose key really signed each, which checks fail, which
// profile each has (signer, authority with or without a path length, end entity, weak
// key, other usage) and the built-in authority's profile. Whatever the graph, the walk
// ends within its step limit; when it accepts, every link from the signer to the top it
// reached, and the top against the built-in authority, was checked and passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "host/support/der_builder.h"
#include "security/signature_verifier.h"

namespace {

using namespace SignatureVerifier;

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr int kTrusted = -2;  // the built-in authority, as an index
constexpr int kNone = -1;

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
    case 0: return der::CodeSigner();
    case 1: return der::Authority();
    case 2: return der::Authority(0);
    case 3: return der::Authority(1);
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
    default: return der::Authority(2);
  }
}

struct Node {
  int issuer = kNone;     // what FindIssuer answers
  int signedBy = kNone;   // whose key signed it
  uint32_t failedChecks = 0;
  std::vector<uint8_t> encoding;
};

class GraphSource : public CertificateSource {
 public:
  GraphSource(std::vector<Node> nodes, std::vector<uint8_t> trusted, int failingCall)
      : nodes_(std::move(nodes)), trusted_(std::move(trusted)), failingCall_(failingCall) {}

  Certificate At(int index) const { return index == kTrusted ? static_cast<const void*>(&trusted_) : &nodes_[index]; }
  int IndexOf(Certificate certificate) const {
    if (certificate == &trusted_) return kTrusted;
    const auto* node = static_cast<const Node*>(certificate);
    Check(node >= nodes_.data() && node < nodes_.data() + nodes_.size());
    return static_cast<int>(node - nodes_.data());
  }

  Certificate FindIssuer(Certificate subject) override {
    ++finds;
    const int index = IndexOf(subject);
    Check(index != kTrusted);  // the walk never asks for the built-in authority's issuer
    const int issuer = nodes_[index].issuer;
    return issuer == kNone ? nullptr : At(issuer);
  }
  bool SameCertificate(Certificate a, Certificate b) override { return SameBytes(Encoded(a), Encoded(b)); }
  ByteView Encoded(Certificate certificate) override {
    const int index = IndexOf(certificate);
    const std::vector<uint8_t>& bytes = index == kTrusted ? trusted_ : nodes_[index].encoding;
    return {bytes.data(), bytes.size()};
  }
  bool CheckIssuedBy(Certificate subject, Certificate issuer, uint32_t& failedChecks, uint32_t& error) override {
    Check(issuer != nullptr);
    const int s = IndexOf(subject), i = IndexOf(issuer);
    Check(s != kTrusted);
    if (static_cast<int>(checks.size()) == failingCall_) {
      checks.push_back({s, i, false});
      error = 0x12345678;
      return false;
    }
    failedChecks = nodes_[s].failedChecks | (nodes_[s].signedBy == i ? 0 : kSignatureCheck);
    checks.push_back({s, i, failedChecks == 0});
    return true;
  }

  struct Link {
    int subject, issuer;
    bool passed;
  };
  std::vector<Link> checks;
  int finds = 0;

  bool Passed(int subject, int issuer) const {
    for (const Link& link : checks)
      if (link.subject == subject && link.issuer == issuer && link.passed) return true;
    return false;
  }

 private:
  std::vector<Node> nodes_;
  std::vector<uint8_t> trusted_;
  int failingCall_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int count = 1 + in.Byte() % 40;  // up to past the step limit
  const der::CertificateProfile trustedProfile = Profile(1 + in.Byte() % 9);
  const std::vector<uint8_t> trusted = der::Certificate(trustedProfile);
  const uint8_t failing = in.Byte();
  const int failingCall = failing >= 0xF0 ? failing & 0x0F : -1;  // rarely, a check that cannot run

  // Who a choice byte names: none, itself, the built-in authority, or a node.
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
    der::CertificateProfile profile;
    if ((shape & 0x10) && in.Byte() < 16) {
      profile = trustedProfile;  // the built-in authority's own certificate, carried
    } else {
      profile = Profile(i == 0 ? (shape & 0x0F) % 3 == 0 ? 0 : shape & 0x0F : 1 + (shape & 0x0F));
      profile.serial = static_cast<uint8_t>(10 + i);  // distinct encodings
    }
    nodes[i].encoding = der::Certificate(profile);
  }
  GraphSource source(nodes, trusted, failingCall);
  uint32_t error = 0;
  const bool accepted = WalkChain(source, source.At(0), source.At(kTrusted), error);

  // Bounded whatever the graph.
  Check(source.finds <= kMaxChainSteps + 1);
  Check(source.checks.size() <= static_cast<size_t>(kMaxChainSteps) + 1);
  if (!accepted) {
    Check(error != 0);
    return 0;
  }

  // The path the walk must have taken: FindIssuer's answers up from the signer, until
  // none or the certificate itself (by its encoding).
  int current = 0;
  int steps = 0;
  for (;;) {
    const int issuer = nodes[current].issuer;
    if (issuer == kNone || nodes[issuer].encoding == nodes[current].encoding) break;
    Check(source.Passed(current, issuer));
    current = issuer;
    Check(++steps <= kMaxChainSteps);
  }
  // The top reached is vouched for by the built-in authority itself.
  Check(source.Passed(current, kTrusted));
  for (const GraphSource::Link& link : source.checks) Check(link.passed);
  return 0;
}
