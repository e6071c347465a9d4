// Reads arbitrary bytes as a certificate a package carries and as a signed-data
// message's signer info, and checks what the certificate reader and the policy make of
// them: every view lies inside the bytes, a key size only comes with a key type, the
// rules answer the same on the same fields, a signer is one for at most one purpose and
// an issuer is one only for a purpose its usage allows; a signer info's algorithm OIDs
// lie inside the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "security/certificate_policy.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(SignatureVerifier::ByteView view, const uint8_t* data, size_t size) {
  return view.size == 0 || (view.data >= data && view.data + view.size <= data + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace SignatureVerifier;
  const ByteView bytes{data, size};
  CertificateFields fields;
  uint32_t error = 0;
  if (ReadCertificate(bytes, fields, error)) {
    Check(IsOneDerElement(bytes));
    Check(Inside(fields.signatureAlgorithm, data, size) && fields.signatureAlgorithm.size > 0);
    Check(fields.keyType != KeyType::Other || fields.keyBits == 0);
    Check(!fields.isCa || fields.hasBasicConstraints);
    Check(!fields.hasPathLength || fields.hasBasicConstraints);
    Check(!(fields.codeSigning || fields.manifestSigning || fields.anyExtendedKeyUsage) || fields.hasExtendedKeyUsage);
    Check(!(fields.digitalSignature || fields.keyCertSign) || fields.hasKeyUsage);
    uint32_t first = 0, second = 0;
    const bool certificate = CheckCertificate(fields, true, first);
    Check(certificate == CheckCertificate(fields, true, second) && (certificate || first == second));
    Check(!certificate || CheckCertificate(fields, false, first));
    Check(!fields.unknownCritical || (!certificate && first == kErrorUnknownCritical));
    for (const SignerPurpose purpose : {SignerPurpose::Package, SignerPurpose::Manifest}) {
      const bool own = purpose == SignerPurpose::Package ? fields.codeSigning : fields.manifestSigning;
      const bool other = purpose == SignerPurpose::Package ? fields.manifestSigning : fields.codeSigning;
      const bool signer = CheckSignerUsage(fields, purpose, first);
      Check(signer == (own && !other && (!fields.hasKeyUsage || fields.digitalSignature)));
      Check(signer || first == kErrorWrongUsage);
      const bool issuer = CheckIssuer(fields, true, 0, purpose, first);
      Check(!issuer || fields.isCa);
      Check(!issuer || !fields.hasExtendedKeyUsage || own || fields.anyExtendedKeyUsage);
      Check(!CheckIssuer(fields, true, UINT32_MAX, purpose, first) || !fields.hasPathLength ||
            fields.pathLength == UINT32_MAX);
    }
    // One key per purpose.
    Check(!(CheckSignerUsage(fields, SignerPurpose::Package, first) &&
            CheckSignerUsage(fields, SignerPurpose::Manifest, second)));
  } else {
    Check(error != 0);
  }

  ByteView digest, signature;
  error = 0;
  if (ReadSignerAlgorithms(bytes, digest, signature, error)) {
    Check(Inside(digest, data, size) && Inside(signature, data, size));
    Check(digest.size > 0 && signature.size > 0);
  } else {
    Check(error != 0 && !CheckSignerAlgorithms(bytes, error));
  }
  return 0;
}
