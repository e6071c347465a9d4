// The certificate reader and the certificate policy of the package check: certificates
// made by openssl (the certificate fuzz corpus, made once with long validity: the reader
// and the policy never look at time), DER fixtures made field by field, and the signer
// info of real signed-data messages.
#include "security/certificate_policy.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/support/der_builder.h"

namespace {

using namespace SignatureVerifier;
using der::Bytes;

// The view is built from the buffer's own pointer and length, so the Bytes must stay alive and
// unresized while the view is in use. The tests therefore hold each encoding in a named object
// before they pass it on.
ByteView View(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// Opened in binary mode because a translated line ending would change the DER. A file that can't
// be opened fails the test without stopping it: the caller gets empty Bytes, which the reader
// refuses with kErrorTruncated, so look for the file name in the output first.
Bytes CorpusFile(const std::string& name, const std::string& corpus = "certificate_fuzz") {
  std::ifstream in(std::string(PLUVO_SOURCE_DIR) + "/fuzz/corpus/" + corpus + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the policy says of one certificate in each place, 0 for accepted.
struct Verdicts {
  // Look at this one first. When it is not 0, Judge has returned before the policy checks and the
  // other members are 0 because nothing ran, not because the certificate was accepted.
  uint32_t read;
  uint32_t certificate;     // CheckCertificate with the signature algorithm
  uint32_t signer;          // CheckSignerUsage for a package
  uint32_t issuer;          // CheckIssuer with one CA below, for a package
  uint32_t manifestSigner;  // CheckSignerUsage for a manifest
};

// Runs the reader once and then each policy check on the same fields, with a separate error slot
// for each. No check depends on another passing: a certificate with a 512 bit RSA key gets
// kErrorWeakKey in `certificate` and still 0 in `signer`.
Verdicts Judge(const Bytes& encoding) {
  Verdicts v{};
  CertificateFields fields;
  if (!ReadCertificate(View(encoding), fields, v.read)) return v;
  v.read = 0;
  // A slot is set to 0 after a pass, so an accepted certificate compares equal to 0 whatever the
  // check left in its error argument.
  if (CheckCertificate(fields, true, v.certificate)) v.certificate = 0;
  if (CheckSignerUsage(fields, SignerPurpose::Package, v.signer)) v.signer = 0;
  // One CA below is enough to tell path lengths apart: a CA with path length 0 fails here with
  // kErrorPathLength, though it could still issue a signer directly.
  if (CheckIssuer(fields, true, 1, SignerPurpose::Package, v.issuer)) v.issuer = 0;
  if (CheckSignerUsage(fields, SignerPurpose::Manifest, v.manifestSigner)) v.manifestSigner = 0;
  return v;
}

TEST(CertificatePolicy, CertificatesMadeByOpenssl) {
  // The verdicts in a row stand in the order of the members of Verdicts: read, certificate,
  // signer, issuer, manifestSigner. The md5 and sha1 rows show that the roles are judged apart
  // from the algorithms: `certificate` is kErrorWeakAlgorithm while `signer` stays 0.
  const struct {
    const char* file;
    KeyType key;
    size_t bits;
    Verdicts verdicts;
  } rows[] = {
      {"code_signer.der", KeyType::Rsa, 2048, {0, 0, 0, kErrorIssuerNotCa, kErrorWrongUsage}},
      {"manifest_signer.der", KeyType::Rsa, 2048, {0, 0, kErrorWrongUsage, kErrorIssuerNotCa, 0}},
      // Code signing and manifest signing: a signer for neither.
      {"both_usages_signer.der", KeyType::Rsa, 2048, {0, 0, kErrorWrongUsage, kErrorIssuerNotCa, kErrorWrongUsage}},
      {"ec_p256_signer.der", KeyType::Ec, 256, {0, 0, 0, kErrorIssuerNotCa, kErrorWrongUsage}},
      {"ec_p384_signer.der", KeyType::Ec, 384, {0, 0, 0, kErrorIssuerNotCa, kErrorWrongUsage}},
      {"rsa512_signer.der", KeyType::Rsa, 512, {0, kErrorWeakKey, 0, kErrorIssuerNotCa, kErrorWrongUsage}},
      {"md5_signed.der", KeyType::Rsa, 2048, {0, kErrorWeakAlgorithm, 0, kErrorIssuerNotCa, kErrorWrongUsage}},
      {"sha1_signed.der", KeyType::Rsa, 2048, {0, kErrorWeakAlgorithm, 0, kErrorIssuerNotCa, kErrorWrongUsage}},
      {"critical_unknown.der", KeyType::Rsa, 2048, {0, kErrorUnknownCritical, 0, kErrorIssuerNotCa, kErrorWrongUsage}},
      {"tls_server.der", KeyType::Rsa, 2048, {0, 0, kErrorWrongUsage, kErrorIssuerNotCa, kErrorWrongUsage}},
      {"intermediate_server_auth.der",
       KeyType::Rsa,
       2048,
       {0, 0, kErrorWrongUsage, kErrorIssuerPurpose, kErrorWrongUsage}},
      {"intermediate_pathlen0.der", KeyType::Rsa, 2048, {0, 0, kErrorWrongUsage, kErrorPathLength, kErrorWrongUsage}},
      // Self-signed: CA, pathlen 0, code signing only.
      {"authority.der", KeyType::Rsa, 2048, {0, 0, kErrorWrongUsage, kErrorPathLength, kErrorWrongUsage}},
      {"v1.der", KeyType::Rsa, 2048, {0, 0, kErrorWrongUsage, kErrorIssuerNotCa, kErrorWrongUsage}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const Bytes encoding = CorpusFile(row.file);
    CertificateFields fields;
    uint32_t error = 0;
    // Read here for the key type and size, which Judge does not return; Judge then reads the same
    // bytes again for the verdicts. A failed ASSERT leaves the whole test function, so the rows
    // after it are not run.
    ASSERT_TRUE(ReadCertificate(View(encoding), fields, error)) << std::hex << error;
    EXPECT_EQ(fields.keyType, row.key);
    EXPECT_EQ(fields.keyBits, row.bits);
    const Verdicts v = Judge(encoding);
    EXPECT_EQ(v.read, row.verdicts.read);
    EXPECT_EQ(v.certificate, row.verdicts.certificate) << std::hex << v.certificate;
    EXPECT_EQ(v.signer, row.verdicts.signer) << std::hex << v.signer;
    EXPECT_EQ(v.issuer, row.verdicts.issuer) << std::hex << v.issuer;
    EXPECT_EQ(v.manifestSigner, row.verdicts.manifestSigner) << std::hex << v.manifestSigner;
  }
}

// The purposes of one certificate as a signer and as an issuer, by its extended key
// usage alone: a CA whose key usage has both digitalSignature and keyCertSign.
TEST(CertificatePolicy, SignerAndIssuerPurposes) {
  // Signers and issuers are held to different rules. A signer needs the usage of its purpose by
  // name: with no extension, or with only the "any" usage, it is refused. An issuer is limited
  // only by what its extension leaves out: none at all, or "any", lets it issue for both purposes.
  const struct {
    const char* name;
    std::vector<Bytes> usages;  // empty: no extended key usage extension
    // The expected error for each role, 0 for accepted. A signer is refused with kErrorWrongUsage
    // and an issuer with kErrorIssuerPurpose, so the code also shows which kind of check spoke.
    uint32_t signerPackage, signerManifest, issuerPackage, issuerManifest;
  } rows[] = {
      {"CodeSigning", {der::kCodeSigning}, 0, kErrorWrongUsage, 0, kErrorIssuerPurpose},
      {"ManifestSigning", {der::kManifestSigning}, kErrorWrongUsage, 0, kErrorIssuerPurpose, 0},
      // One key per purpose: a signer with both usages is neither; an issuer may have both.
      {"Both", {der::kCodeSigning, der::kManifestSigning}, kErrorWrongUsage, kErrorWrongUsage, 0, 0},
      {"BothAmongOthers",
       {der::kServerAuth, der::kManifestSigning, der::kCodeSigning},
       kErrorWrongUsage,
       kErrorWrongUsage,
       0,
       0},
      {"AnyOnly", {der::kAnyExtendedKeyUsage}, kErrorWrongUsage, kErrorWrongUsage, 0, 0},
      {"CodeSigningAndAny", {der::kCodeSigning, der::kAnyExtendedKeyUsage}, 0, kErrorWrongUsage, 0, 0},
      {"ManifestSigningAndAny", {der::kAnyExtendedKeyUsage, der::kManifestSigning}, kErrorWrongUsage, 0, 0, 0},
      {"ServerAuthOnly",
       {der::kServerAuth},
       kErrorWrongUsage,
       kErrorWrongUsage,
       kErrorIssuerPurpose,
       kErrorIssuerPurpose},
      {"None", {}, kErrorWrongUsage, kErrorWrongUsage, 0, 0},
      // The OID one arc off, and one a prefix of it.
      {"ManifestOidNeighbour",
       {{0x2B, 0x06, 0x01, 0x04, 0x01, 0x83, 0xD7, 0x19, 0x01, 0x02}},
       kErrorWrongUsage,
       kErrorWrongUsage,
       kErrorIssuerPurpose,
       kErrorIssuerPurpose},
      {"ManifestOidPrefix",
       {{0x2B, 0x06, 0x01, 0x04, 0x01, 0x83, 0xD7, 0x19, 0x01}},
       kErrorWrongUsage,
       kErrorWrongUsage,
       kErrorIssuerPurpose,
       kErrorIssuerPurpose},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    der::CertificateProfile profile = der::Authority();
    // Index 1 is the key usage in the Authority profile. Both bits are set so that only the
    // extended key usage can decide a row: an issuer without keyCertSign is refused with
    // kErrorIssuerPurpose too, and the two causes could not be told apart.
    profile.extensions[1].value = der::KeyUsage(der::kDigitalSignature | der::kKeyCertSign);
    // The "None" row must have no extension at all. An extension with an empty list would be a
    // different certificate from the one the row describes.
    if (!row.usages.empty())
      profile.extensions.push_back({der::kExtendedKeyUsage, false, der::ExtendedKeyUsage(row.usages)});
    const Bytes encoding = der::Certificate(profile);
    CertificateFields fields;
    uint32_t error = 0;
    ASSERT_TRUE(ReadCertificate(View(encoding), fields, error));
    // The four expectations of the row are turned into a list of role and purpose, so one loop can
    // call the right check for each and name it when it fails.
    const struct {
      uint32_t expected;
      bool signer;
      SignerPurpose purpose;
    } checks[] = {{row.signerPackage, true, SignerPurpose::Package},
                  {row.signerManifest, true, SignerPurpose::Manifest},
                  {row.issuerPackage, false, SignerPurpose::Package},
                  {row.issuerManifest, false, SignerPurpose::Manifest}};
    for (const auto& check : checks) {
      error = 0;
      // There are 0 CAs below in the issuer call, so no path length can refuse it and the result
      // rests on the purpose alone.
      const bool passed = check.signer ? CheckSignerUsage(fields, check.purpose, error)
                                       : CheckIssuer(fields, true, 0, check.purpose, error);
      EXPECT_EQ(passed ? 0u : error, check.expected)
          << (check.signer ? "signer " : "issuer ")
          << (check.purpose == SignerPurpose::Package ? "package" : "manifest");
    }
  }
}

// The octets the reader compares are the encoding of kManifestSigningOid, as OpenSSL
// makes it from the dotted text.
TEST(CertificatePolicy, ManifestSigningOidAsOpensslEncodesIt) {
  // The 1 makes OpenSSL take dotted numbers only and no object names, so a constant that was not a
  // plain OID would give a null pointer here.
  ASN1_OBJECT* object = OBJ_txt2obj(kManifestSigningOid, 1);
  ASSERT_NE(object, nullptr);
  unsigned char* encoded = nullptr;
  // With a null `encoded`, i2d_ASN1_OBJECT allocates the buffer itself and hands it to the caller,
  // who frees it with OPENSSL_free. The encoding stands apart from the object, which can be freed
  // at once.
  const int length = i2d_ASN1_OBJECT(object, &encoded);
  ASN1_OBJECT_free(object);
  // Must come before the pointer arithmetic below: an encoding error gives a length of 0 or less,
  // and skipping two octets would then pass the end.
  ASSERT_GT(length, 2);
  // Skipping two octets is right only while the content is shorter than 128 octets, since a longer
  // one has a length field of more than one octet. The content is copied, so the buffer can be
  // freed on the next line.
  const Bytes content(encoded + 2, encoded + length);  // after the tag and the short length
  OPENSSL_free(encoded);

  der::CertificateProfile profile = der::CodeSigner();
  // Index 2 is the extended key usage in the CodeSigner profile. It is replaced, not added to, so
  // the certificate has this one usage and codeSigning must read as false below.
  profile.extensions[2].value = der::ExtendedKeyUsage({content});
  const Bytes encoding = der::Certificate(profile);
  CertificateFields fields;
  uint32_t error = 0;
  ASSERT_TRUE(ReadCertificate(View(encoding), fields, error));
  EXPECT_TRUE(fields.manifestSigning && !fields.codeSigning);
  EXPECT_TRUE(CheckSignerUsage(fields, SignerPurpose::Manifest, error));
  // Ties the fixture's octets to the constant in the header. Without it the other tests could go
  // on passing with an OID that the policy's own text does not name.
  EXPECT_EQ(content, der::kManifestSigning) << "the tests' fixture names the same OID";
}

// Pins down what the two unchanged profiles contain. The other tests change one extension of them
// by its index, so a change to the profiles in the builder should show up here first.
TEST(CertificatePolicy, FieldsOfTheProfiles) {
  CertificateFields fields;
  uint32_t error = 0;
  const Bytes signer = der::Certificate(der::CodeSigner());
  ASSERT_TRUE(ReadCertificate(View(signer), fields, error));
  EXPECT_TRUE(fields.hasBasicConstraints && !fields.isCa && !fields.hasPathLength);
  EXPECT_TRUE(fields.hasKeyUsage && fields.digitalSignature && !fields.keyCertSign);
  EXPECT_TRUE(fields.hasExtendedKeyUsage && fields.codeSigning && !fields.anyExtendedKeyUsage);
  EXPECT_FALSE(fields.unknownCritical);
  EXPECT_EQ(fields.keyBits, 2048u);

  const Bytes authority = der::Certificate(der::Authority(3));
  // The same `fields` object is used again on purpose. The signer left hasExtendedKeyUsage true
  // and the authority has no such extension, so the check below holds only if the reader clears
  // what an earlier read has set.
  ASSERT_TRUE(ReadCertificate(View(authority), fields, error));
  EXPECT_TRUE(fields.isCa && fields.hasPathLength && fields.keyCertSign && !fields.hasExtendedKeyUsage);
  EXPECT_EQ(fields.pathLength, 3u);
}

// Encodings the reader refuses: a certificate whose fields another reader could take
// differently must not pass.
TEST(CertificatePolicy, UnreadableCertificates) {
  // Each row starts from a fresh CodeSigner profile, changes one thing and encodes the result, so
  // the refusal comes from that change. The parameter is a plain function pointer, so the lambdas
  // passed to it can't capture anything.
  auto with = [](void (*change)(der::CertificateProfile&)) {
    der::CertificateProfile profile = der::CodeSigner();
    change(profile);
    return der::Certificate(profile);
  };
  const Bytes good = der::Certificate(der::CodeSigner());
  Bytes trailing = good;
  trailing.push_back(0);
  // The outer length still counts the octet that was cut off, so the reader runs out of input:
  // kErrorTruncated. The extra octet in `trailing` lies behind a complete certificate instead,
  // which gives kErrorMalformed.
  const Bytes truncated(good.begin(), good.end() - 1);
  // The encoded version number is one less than the name: 1 is v2 and 3 is v4. Extensions belong
  // to v3 alone, so a v2 certificate that carries them is refused, and so is a version number past
  // v3.
  const struct {
    const char* name;
    Bytes encoding;
    uint32_t error;
  } rows[] = {
      {"Empty", {}, kErrorTruncated},
      {"Truncated", truncated, kErrorTruncated},
      {"TrailingByte", trailing, kErrorMalformed},
      {"NotASequence", der::Tlv(0x31, {}), kErrorUnexpectedTag},
      {"AlgorithmsDisagree", with([](der::CertificateProfile& s) { s.outerSignatureAlgorithm = der::kSha1Rsa; }),
       kErrorMalformed},
      {"ExtensionsInV1", with([](der::CertificateProfile& s) { s.version = -1; }), kErrorMalformed},
      {"ExtensionsInV2", with([](der::CertificateProfile& s) { s.version = 1; }), kErrorMalformed},
      {"VersionFour", with([](der::CertificateProfile& s) { s.version = 3; }), kErrorMalformed},
      {"TwoExtendedKeyUsages", with([](der::CertificateProfile& s) {
         // The profile already has an extended key usage at index 2, so this one is the second.
         // Taking either the first or the last would let two readers see different usages in one
         // certificate.
         s.extensions.push_back({der::kExtendedKeyUsage, false, der::ExtendedKeyUsage({der::kServerAuth})});
       }),
       kErrorMalformed},
      {"TwoUnknownExtensionsOfOneOid", with([](der::CertificateProfile& s) {
         // The policy has no use for this extension, yet a repeated one is refused as well: the
         // rule that an OID occurs once holds for extensions the reader does not interpret.
         s.extensions.push_back({der::kSubjectAltName, false, der::Seq({})});
         s.extensions.push_back({der::kSubjectAltName, false, der::Seq({})});
       }),
       kErrorMalformed},
      {"NegativePathLength", with([](der::CertificateProfile& s) {
         // One octet 0x80 is the integer -128 in its shortest form, so the sign alone is the
         // reason for the refusal. The value 128 needs the two octets 0x00 0x80.
         s.extensions[0].value = der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {0x80})});
       }),
       kErrorMalformed},
      {"BasicConstraintsWithTrailingElement", with([](der::CertificateProfile& s) {
         // cA and a path length of 1 are both well formed; the NULL after them is what makes this
         // malformed. The sequence must be used up by the elements the reader knows.
         s.extensions[0].value = der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {0x01}), der::Tlv(0x05, {})});
       }),
       kErrorMalformed},
      {"LongBoolean", with([](der::CertificateProfile& s) {
         // A BOOLEAN has exactly one content octet, so two are refused even though both are 0xFF.
         s.extensions[0].value = der::Seq({der::Tlv(0x01, {0xFF, 0xFF})});
       }),
       kErrorMalformed},
      {"KeyUsageUnusedBitsEight", with([](der::CertificateProfile& s) {
         // The count of unused bits refers to the last octet and runs from 0 to 7, so 8 is
         // malformed whatever follows it.
         s.extensions[1].value = der::Tlv(0x03, {0x08, 0x80});
       }),
       kErrorMalformed},
      {"ExtendedKeyUsageNotOids",
       with([](der::CertificateProfile& s) { s.extensions[2].value = der::Seq({der::Tlv(0x04, {1})}); }),
       kErrorUnexpectedTag},
      {"EmptySignatureAlgorithmOid", with([](der::CertificateProfile& s) { s.signatureAlgorithm = {}; }),
       kErrorMalformed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CertificateFields fields;
    uint32_t error = 0;
    // The error starts at 0 and each row expects a code, so a reader that refuses without setting
    // the error also fails the test.
    EXPECT_FALSE(ReadCertificate(View(row.encoding), fields, error));
    EXPECT_EQ(error, row.error) << std::hex << error;
  }
}

// Key usage is a named bit list: in DER its unused bits are zero and its trailing zero
// bits are removed (X.690 11.2). An authority whose key usage is read with a set unused
// bit as keyCertSign would pass as an issuer where OpenSSL reads no bit at all.
TEST(CertificatePolicy, KeyUsageAsDerHasIt) {
  const struct {
    const char* name;
    // The first octet counts the unused low bits of the last one, and bit 0 is the most
    // significant. In 01 86, 0x86 is 1000 0110: bits 0, 5 and 6 are set and the last bit is
    // unused. In 07 04 only the top bit is in use, so the set bit 0x04 lies in the unused part.
    Bytes content;  // the BIT STRING's content octets
    uint32_t read;
    bool digitalSignature, keyCertSign;
    // In the rows that are read, this follows keyCertSign: with the bit the authority may issue,
    // without it the result is kErrorIssuerPurpose. In refused rows the value is not looked at.
    uint32_t issuer;  // CheckIssuer for a package, when read
  } rows[] = {
      // 7 unused bits, the set one among them: OpenSSL masks it and reads nothing.
      {"UnusedBitSet", {0x07, 0x04}, kErrorMalformed, false, false, 0},
      {"UnusedBitsEight", {0x08, 0x04}, kErrorMalformed, false, false, 0},
      {"CountWithoutOctets", {0x07}, kErrorMalformed, false, false, 0},
      {"NoInitialOctet", {}, kErrorMalformed, false, false, 0},
      // Trailing zero bits: the same bits, but not DER.
      {"TrailingZeroBit", {0x00, 0x86}, kErrorMalformed, false, false, 0},
      {"TrailingZeroOctet", {0x00, 0x86, 0x00}, kErrorMalformed, false, false, 0},
      {"TrailingZeroOctetWithUnusedBits", {0x01, 0x86, 0x00}, kErrorMalformed, false, false, 0},
      {"ZeroOctetsOnly", {0x00, 0x00}, kErrorMalformed, false, false, 0},
      // 1 unused bit, bits 0, 5 and 6: digitalSignature, keyCertSign, cRLSign.
      {"DigitalSignatureKeyCertSignCrlSign", {0x01, 0x86}, 0, true, true, 0},
      {"KeyCertSignCrlSign", {0x01, 0x06}, 0, false, true, 0},
      {"KeyCertSignOnly", {0x02, 0x04}, 0, false, true, 0},
      {"DigitalSignatureOnly", {0x07, 0x80}, 0, true, false, kErrorIssuerPurpose},
      {"DigitalSignatureKeyEncipherment", {0x05, 0xA0}, 0, true, false, kErrorIssuerPurpose},
      // decipherOnly is bit 8, in a second octet.
      {"DecipherOnlyInSecondOctet", {0x07, 0x84, 0x80}, 0, true, true, 0},
      // No bits: DER, and refused in every role by the policy.
      {"Empty", {0x00}, 0, false, false, kErrorIssuerPurpose},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    der::CertificateProfile profile = der::Authority();
    // The BIT STRING is written from raw octets and not through der::KeyUsage, since the rows need
    // counts and trailing zeros that a correct encoding does not have.
    profile.extensions[1].value = der::Tlv(0x03, row.content);
    const Bytes encoding = der::Certificate(profile);
    CertificateFields fields;
    uint32_t error = 0;
    ASSERT_EQ(ReadCertificate(View(encoding), fields, error), row.read == 0) << std::hex << error;
    // After a refusal only the error is compared. The fields are not examined, as a failed read
    // promises nothing about them.
    if (row.read) {
      EXPECT_EQ(error, row.read) << std::hex << error;
      continue;
    }
    // The extension counts as present even when no bit is set, as in the "Empty" row. Present with
    // no bits is a refusal for an issuer, so it must not be mistaken for an absent key usage.
    EXPECT_TRUE(fields.hasKeyUsage);
    EXPECT_EQ(fields.digitalSignature, row.digitalSignature);
    EXPECT_EQ(fields.keyCertSign, row.keyCertSign);
    error = 0;
    EXPECT_EQ(CheckIssuer(fields, true, 0, SignerPurpose::Package, error) ? 0u : error, row.issuer);
    if (!row.digitalSignature) {
      EXPECT_FALSE(CheckSignerUsage(fields, SignerPurpose::Package, error));
    }
  }
}

// Certificates made by openssl, and the same with one key usage or basic constraints
// octet changed (fuzz/corpus/certificate_openssl_diff_fuzz).
TEST(CertificatePolicy, OpensslCertificatesOfTheDifferentialCorpus) {
  // The octets beside the rows are the whole BIT STRING. In 03 03 07 80 80 the tag is 03, the
  // length 3 and the unused bits 7; the first 80 is digitalSignature and the second is bit 8,
  // decipherOnly. In the refused rows the values after the error are only fillers.
  const struct {
    const char* file;
    uint32_t read;
    bool isCa, digitalSignature, keyCertSign;
    size_t keyBits;
  } rows[] = {
      {"authority.der", 0, true, false, true, 2048},              // 03 02 01 06
      {"cert_sign_only_ca.der", 0, true, false, true, 2048},      // 03 02 02 04
      {"signing_ca.der", 0, true, true, true, 2048},              // 03 02 01 86
      {"decipher_only_signer.der", 0, false, true, false, 2048},  // 03 03 07 80 80
      {"manifest_signer.der", 0, false, true, false, 3072},       // 03 02 07 80
      {"ec_p521_signer.der", 0, false, true, false, 521},
      {"ca_key_usage_07_04.der", kErrorMalformed, false, false, false, 0},
      {"ca_key_usage_08_04.der", kErrorMalformed, false, false, false, 0},
      {"ca_key_usage_00_86.der", kErrorMalformed, false, false, false, 0},
      {"ca_boolean_0f.der", kErrorMalformed, false, false, false, 0},  // cA 01 01 0F
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    // The directory is named because file names repeat between the two corpora: authority.der and
    // manifest_signer.der are in both, and manifest_signer.der has a 2048 bit key in one and a
    // 3072 bit key in the other.
    const Bytes encoding = CorpusFile(row.file, "certificate_openssl_diff_fuzz");
    CertificateFields fields;
    uint32_t error = 0;
    ASSERT_EQ(ReadCertificate(View(encoding), fields, error), row.read == 0) << std::hex << error;
    if (row.read) {
      EXPECT_EQ(error, row.read) << std::hex << error;
      continue;
    }
    EXPECT_EQ(fields.isCa, row.isCa);
    EXPECT_TRUE(fields.hasKeyUsage);
    EXPECT_EQ(fields.digitalSignature, row.digitalSignature);
    EXPECT_EQ(fields.keyCertSign, row.keyCertSign);
    EXPECT_EQ(fields.keyBits, row.keyBits);
  }
}

// BOOLEANs, INTEGERs, OIDs and the other BIT STRINGs in their DER forms only: BER's other
// forms are read differently by different readers (any non-zero octet as TRUE, or only
// 0xFF; padded INTEGERs taken or refused).
TEST(CertificatePolicy, BooleansIntegersAndOidsAsDerHasThem) {
  using Change = void (*)(der::CertificateProfile&);
  // Each row changes an Authority profile to which the loop below has added a code signing usage.
  // The rows come in pairs of near forms, so that the rule shows in the difference: a path length
  // of 00 is read, 00 00 is not.
  const struct {
    const char* name;
    Change change;
    uint32_t read;
  } rows[] = {
      {"CaTrue", [](der::CertificateProfile& s) { s.extensions[0].value = der::Seq({der::Tlv(0x01, {0xFF})}); }, 0},
      // An explicit DEFAULT FALSE: not DER, but every reader takes FALSE from it.
      {"CaExplicitFalse",
       [](der::CertificateProfile& s) { s.extensions[0].value = der::Seq({der::Tlv(0x01, {0x00})}); }, 0},
      {"CaOne", [](der::CertificateProfile& s) { s.extensions[0].value = der::Seq({der::Tlv(0x01, {0x01})}); },
       kErrorMalformed},
      {"CaSevenF", [](der::CertificateProfile& s) { s.extensions[0].value = der::Seq({der::Tlv(0x01, {0x7F})}); },
       kErrorMalformed},
      {"PathLengthZero",
       [](der::CertificateProfile& s) {
         // A single zero octet is the shortest form of 0 and must be kept apart from an empty
         // INTEGER, which is refused further down.
         s.extensions[0].value = der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {0x00})});
       },
       0},
      {"PathLength128",
       [](der::CertificateProfile& s) {
         // The leading zero is needed here: 0x80 alone has its top bit set and would be -128. A
         // reader that refused each leading zero would lose this value.
         s.extensions[0].value = der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {0x00, 0x80})});
       },
       0},
      {"PathLengthPadded",
       [](der::CertificateProfile& s) {
         // The top bit of 0x01 is clear, so the leading zero adds nothing and the form is not the
         // shortest.
         s.extensions[0].value = der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {0x00, 0x01})});
       },
       kErrorMalformed},
      {"PathLengthZeroPadded",
       [](der::CertificateProfile& s) {
         s.extensions[0].value = der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {0x00, 0x00})});
       },
       kErrorMalformed},
      {"PathLengthNegativePadded",
       [](der::CertificateProfile& s) {
         // This is -128 with a needless sign octet, as 0x80 alone says the same. It breaks both
         // rules, shortest form and not negative.
         s.extensions[0].value = der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {0xFF, 0x80})});
       },
       kErrorMalformed},
      {"PathLengthEmpty",
       [](der::CertificateProfile& s) {
         // An INTEGER has at least one content octet. An empty one must not be taken as 0, which
         // would be a real path length.
         s.extensions[0].value = der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {})});
       },
       kErrorMalformed},
      {"SerialPadded",
       [](der::CertificateProfile& s) {
         s.serialContent = {0x00, 0x01};
       },
       kErrorMalformed},
      {"SerialNegativePadded",
       [](der::CertificateProfile& s) {
         // -1 written in two octets where one 0xFF is enough. The rule of the shortest form works
         // on the sign bit, so it covers needless 0xFF octets as well as needless zeros.
         s.serialContent = {0xFF, 0xFF};
       },
       kErrorMalformed},
      {"SerialTwentyOctets", [](der::CertificateProfile& s) { s.serialContent = Bytes(20, 0x7A); }, 0},
      {"ExtendedKeyUsageOidEndsInContinuation",
       [](der::CertificateProfile& s) {
         // The high bit of an OID octet says that the arc goes on in the next one. 0x85 has it set
         // and is the last octet, so the arc never ends. The bad OID stands after a good one, so
         // the reader must check the list past the first match.
         s.extensions[3].value = der::ExtendedKeyUsage({der::kCodeSigning, {0x2B, 0x06, 0x01, 0x85}});
       },
       kErrorMalformed},
      {"ExtendedKeyUsageOidPaddedArc",
       [](der::CertificateProfile& s) {
         // An arc that starts with 0x80 begins with seven zero bits: 80 06 is the arc 6 in two
         // octets where 06 would do. A lenient reader and a strict comparison of octets would
         // disagree on which OID this is.
         s.extensions[3].value = der::ExtendedKeyUsage({der::kCodeSigning, {0x2B, 0x80, 0x06, 0x01}});
       },
       kErrorMalformed},
      {"ExtensionOidPadded",
       [](der::CertificateProfile& s) {
         // Without the padding octet 0x80 this is 55 1D 11, subjectAltName. Taken as it stands, it
         // would give one extension a second spelling, which could slip past a comparison by
         // octets.
         s.extensions.push_back({{0x55, 0x1D, 0x80, 0x11}, false, der::Seq({})});
       },
       kErrorMalformed},
      {"SignatureAlgorithmOidPadded",
       [](der::CertificateProfile& s) {
         s.signatureAlgorithm = {0x80, 0x2A, 0x86, 0x48};
       },
       kErrorMalformed},
      {"SignatureEmptyBitString", [](der::CertificateProfile& s) { s.signatureValue = {}; }, kErrorMalformed},
      {"SignatureUnusedBitSet",
       [](der::CertificateProfile& s) {
         // 0x5B is 0101 1011 and one bit is declared unused, but that lowest bit is set.
         s.signatureValue = {0x01, 0x5B};
       },
       kErrorMalformed},
      {"SignatureUnusedBitsEight",
       [](der::CertificateProfile& s) {
         s.signatureValue = {0x08, 0x00};
       },
       kErrorMalformed},
      // Not a named bit list: trailing zero bits are the value's own.
      {"SignatureTrailingZeroBits",
       [](der::CertificateProfile& s) {
         // Four bits are unused and all zero, as DER wants. The zero bits before them belong to
         // the signature; a key usage that ended in a zero octet like this would be refused.
         s.signatureValue = {0x04, 0x50, 0x00};
       },
       0},
      {"PublicKeyUnusedBitSet",
       [](der::CertificateProfile& s) {
         // 0x0F is 0000 1111 with three bits declared unused, and all three are set. The reader
         // refuses this at the BIT STRING, before it matters whether a key is inside.
         s.publicKey = der::Seq({der::Seq({der::Oid(der::kRsa), der::Tlv(0x05, {})}), der::Tlv(0x03, {0x03, 0x0F})});
       },
       kErrorMalformed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    der::CertificateProfile profile = der::Authority();
    // Must come before the row's change, because two of the rows replace this extension through
    // index 3.
    profile.extensions.push_back({der::kExtendedKeyUsage, false, der::ExtendedKeyUsage({der::kCodeSigning})});
    row.change(profile);
    const Bytes encoding = der::Certificate(profile);
    CertificateFields fields;
    uint32_t error = 0;
    EXPECT_EQ(ReadCertificate(View(encoding), fields, error), row.read == 0) << std::hex << error;
    if (row.read) {
      EXPECT_EQ(error, row.read) << std::hex << error;
    }
  }

  // The values read from the accepted forms.
  const struct {
    // The table above shows only that these forms are accepted. This one checks the numbers: 00 80
    // has to give 128, not -128, and a missing path length has to be told from 0 by hasPathLength.
    const char* name;
    Bytes constraints;
    bool isCa;
    bool hasPathLength;
    uint32_t pathLength;
  } values[] = {
      {"CaTrue", der::Seq({der::Tlv(0x01, {0xFF})}), true, false, 0},
      {"CaExplicitFalse", der::Seq({der::Tlv(0x01, {0x00})}), false, false, 0},
      {"PathLength128", der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {0x00, 0x80})}), true, true, 128},
      {"PathLength127", der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {0x7F})}), true, true, 127},
  };
  for (const auto& row : values) {
    SCOPED_TRACE(row.name);
    der::CertificateProfile profile = der::Authority();
    profile.extensions[0].value = row.constraints;
    const Bytes encoding = der::Certificate(profile);
    CertificateFields fields;
    uint32_t error = 0;
    ASSERT_TRUE(ReadCertificate(View(encoding), fields, error)) << std::hex << error;
    EXPECT_EQ(fields.isCa, row.isCa);
    EXPECT_EQ(fields.hasPathLength, row.hasPathLength);
    EXPECT_EQ(fields.pathLength, row.pathLength);
  }

  // An extension's critical BOOLEAN: 0xFF marks it, 0x00 is FALSE, any other octet is no
  // DER.
  const struct {
    // The octet is written as the content of the critical BOOLEAN, so the builder can make forms
    // that are not DER. With 0x00 the flag is present but says FALSE, so the unknown extension
    // does not count as critical.
    uint8_t octet;
    bool read, unknownCritical;
  } criticals[] = {{0xFF, true, true}, {0x00, true, false}, {0x01, false, false}, {0x80, false, false}};
  for (const auto& row : criticals) {
    // Cast to int because a uint8_t would be printed as a character.
    SCOPED_TRACE(int(row.octet));
    der::CertificateProfile profile = der::CodeSigner();
    profile.extensions.push_back({der::kSubjectAltName, true, der::Seq({}), row.octet});
    const Bytes encoding = der::Certificate(profile);
    CertificateFields fields;
    uint32_t error = 0;
    ASSERT_EQ(ReadCertificate(View(encoding), fields, error), row.read);
    if (row.read) {
      EXPECT_EQ(fields.unknownCritical, row.unknownCritical);
    } else {
      EXPECT_EQ(error, kErrorMalformed) << std::hex << error;
    }
  }
}

TEST(CertificatePolicy, CriticalExtensionsTheWalkKnows) {
  // Every extension the walk knows, each marked critical: accepted.
  der::CertificateProfile known = der::CodeSigner();
  known.extensions.push_back({der::kAuthorityKeyId, false, der::Seq({der::Tlv(0x80, {1})})});
  // The flags are set after the push, so the added authority key identifier becomes critical as
  // well.
  for (der::Extension& e : known.extensions) e.critical = true;
  EXPECT_EQ(Judge(der::Certificate(known)).certificate, 0u);
  // Names, name constraints, certificate policies: critical ones are refused, as the
  // walk does not process them.
  for (const Bytes& oid : {der::kSubjectAltName, der::kNameConstraints, Bytes{0x55, 0x1D, 0x20}}) {
    der::CertificateProfile profile = der::CodeSigner();
    profile.extensions.push_back({oid, true, der::Seq({})});
    // The last octet of the OID names the failing case in the output; it is printed in decimal, so
    // 0x20 shows as 32.
    EXPECT_EQ(Judge(der::Certificate(profile)).certificate, kErrorUnknownCritical) << int(oid.back());
    // The same certificate with only the flag cleared is accepted, so the refusal before came from
    // the flag and not from the extension's content.
    profile.extensions.back().critical = false;
    EXPECT_EQ(Judge(der::Certificate(profile)).certificate, 0u) << int(oid.back());
  }
}

TEST(CertificatePolicy, SignatureAlgorithmsAndKeys) {
  // Key and algorithm are judged separately: an EC key under an RSA signature algorithm would not
  // be wrong, as the signature is made with the issuer's key. The limits show in neighbouring
  // rows: RSA 2048 passes and 2047 fails, P-256 passes and P-224 fails. A DSA key, or an RSA key
  // whose content can't be read, is also reported as kErrorWeakKey.
  const struct {
    const char* name;
    Bytes algorithm;
    Bytes key;
    uint32_t error;
  } rows[] = {
      {"Sha256Rsa2048", der::kSha256Rsa, der::RsaKey(2048), 0},
      {"Sha384Rsa4096", der::kSha384Rsa, der::RsaKey(4096), 0},
      {"Sha512Rsa", der::kSha512Rsa, der::RsaKey(2048), 0},
      {"EcdsaSha256P256", der::kSha256Ecdsa, der::EcKey(der::kP256), 0},
      {"EcP384", der::kSha256Ecdsa, der::EcKey(der::kP384), 0},
      {"EcP521", der::kSha256Ecdsa, der::EcKey(der::kP521), 0},
      {"Md5Rsa", der::kMd5Rsa, der::RsaKey(2048), kErrorWeakAlgorithm},
      {"Sha1Rsa", der::kSha1Rsa, der::RsaKey(2048), kErrorWeakAlgorithm},
      {"Sha224Rsa", der::kSha224Rsa, der::RsaKey(2048), kErrorWeakAlgorithm},
      {"RsaPss", der::kPss, der::RsaKey(2048), kErrorWeakAlgorithm},
      {"EcdsaSha1", der::kSha1Ecdsa, der::EcKey(der::kP256), kErrorWeakAlgorithm},
      {"Rsa2047", der::kSha256Rsa, der::RsaKey(2047), kErrorWeakKey},
      {"Rsa1024", der::kSha256Rsa, der::RsaKey(1024), kErrorWeakKey},
      {"EcP224", der::kSha256Ecdsa, der::EcKey(der::kP224), kErrorWeakKey},
      {"Dsa", der::kSha256Rsa, der::OtherKey(der::kDsa), kErrorWeakKey},
      {"RsaKeyUnreadable", der::kSha256Rsa,
       der::Seq({der::Seq({der::Oid(der::kRsa), der::Tlv(0x05, {})}), der::Tlv(0x03, {0x00, 0x30, 0x00})}),
       kErrorWeakKey},
      // A weak key is named before a weak algorithm.
      {"Md5AndRsa512", der::kMd5Rsa, der::RsaKey(512), kErrorWeakKey},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    der::CertificateProfile profile = der::CodeSigner();
    profile.signatureAlgorithm = row.algorithm;
    profile.publicKey = row.key;
    EXPECT_EQ(Judge(der::Certificate(profile)).certificate, row.error)
        << std::hex << Judge(der::Certificate(profile)).certificate;
  }
  // The built-in authority's self-signature is never checked.
  der::CertificateProfile authority = der::Authority();
  // The same algorithm gives kErrorWeakAlgorithm in the rows above. Here `false` tells
  // CheckCertificate to leave the signature algorithm out, and the certificate passes.
  authority.signatureAlgorithm = der::kMd5Rsa;
  CertificateFields fields;
  uint32_t error = 0;
  const Bytes encoding = der::Certificate(authority);
  ASSERT_TRUE(ReadCertificate(View(encoding), fields, error));
  EXPECT_TRUE(CheckCertificate(fields, false, error));
}

TEST(CertificatePolicy, PathLengthCountsTheCasBelow) {
  CertificateFields fields;
  uint32_t error = 0;
  const Bytes encoding = der::Certificate(der::Authority(1));
  ASSERT_TRUE(ReadCertificate(View(encoding), fields, error));
  // The number counts the CAs between this issuer and the signer, and the signer itself is not
  // among them. With a path length of 1, counts of 0 and 1 pass and 2 is the first to fail.
  EXPECT_TRUE(CheckIssuer(fields, true, 0, SignerPurpose::Package, error));
  EXPECT_TRUE(CheckIssuer(fields, true, 1, SignerPurpose::Package, error));
  EXPECT_FALSE(CheckIssuer(fields, true, 2, SignerPurpose::Package, error));
  EXPECT_EQ(error, kErrorPathLength);

  der::CertificateProfile large = der::Authority();
  large.extensions[0].value =
      der::Seq({der::Tlv(0x01, {0xFF}), der::Tlv(0x02, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00})});  // 2^40
  const Bytes big = der::Certificate(large);
  ASSERT_TRUE(ReadCertificate(View(big), fields, error));
  // A value that does not fit is held at the maximum. Cutting 2^40 to its low 32 bits would give
  // 0, the strictest limit instead of a very wide one.
  EXPECT_EQ(fields.pathLength, UINT32_MAX);
  EXPECT_TRUE(CheckIssuer(fields, true, 1000, SignerPurpose::Package, error));
}

TEST(SignerAlgorithms, MessagesMadeByOpenssl) {
  const struct {
    const char* file;
    uint32_t error;
  } rows[] = {
      {"message_sha256.p7", 0},
      {"message_sha512.p7", 0},
      {"message_noattr.p7", 0},
      {"message_ecdsa.p7", 0},
      {"message_sha1.p7", kErrorWeakAlgorithm},
      {"message_md5.p7", kErrorWeakAlgorithm},
      {"code_signer.der", kErrorUnexpectedTag},  // a certificate, no message
  };
  // CheckSignerAlgorithms gets the whole message and finds the signer info by itself. It does not
  // go through ReadCertificate, so a certificate in its place is refused by the first unexpected
  // tag.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const Bytes message = CorpusFile(row.file);
    uint32_t error = 0;
    EXPECT_EQ(CheckSignerAlgorithms(View(message), error), row.error == 0);
    if (row.error) {
      EXPECT_EQ(error, row.error) << std::hex << error;
    }
  }
}

// Signer infos made field by field inside an otherwise empty signed-data message.
Bytes MessageWithSigner(const Bytes& digest, const Bytes& signature, bool subjectKeyId = false,
                        const Bytes& extra = {}) {
  // A signer is named in one of two ways: by a key identifier under the context tag 0x80, or by
  // issuer and serial number, here an empty name and 1. The reader has to step over either one to
  // reach the algorithms behind it.
  const Bytes sid = subjectKeyId ? der::Tlv(0x80, {1, 2, 3}) : der::Seq({der::Seq({}), der::Tlv(0x02, {1})});
  // The order of the elements is fixed, since the reader walks them by position: version, signer
  // identifier, digest algorithm, signed attributes, signature algorithm, signature. `extra` comes
  // last, where only unsigned attributes may stand; when empty it adds no octets.
  const Bytes signer = der::Seq({der::Tlv(0x02, {1}), sid, der::Algorithm(digest), der::Tlv(0xA0, der::Seq({})),
                                 der::Algorithm(signature), der::Tlv(0x04, {9, 9}), extra});
  // The set of digest algorithms before the content is left empty, so an accepted row shows that
  // the algorithms come from the signer info itself and not from this list.
  const Bytes signedData = der::Seq({der::Tlv(0x02, {1}), der::Tlv(0x31, {}),
                                     der::Seq({der::Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01})}),
                                     der::Tlv(0xA0, {}), der::Tlv(0x31, signer)});
  return der::Seq({der::Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}), der::Tlv(0xA0, signedData)});
}

TEST(SignerAlgorithms, Rows) {
  // Both algorithms have to pass: SHA-256 as the digest does not save a signature algorithm with
  // SHA-1, and plain RSA does not save an MD5 digest. An element tagged 0xA1 may follow the
  // signature, while a NULL there is malformed. An empty set of signer infos is an error, not a
  // message with nothing to object to.
  const struct {
    const char* name;
    Bytes message;
    uint32_t error;
  } rows[] = {
      {"Sha256Rsa", MessageWithSigner(der::kSha256, der::kRsa), 0},
      {"Sha512Sha512Rsa", MessageWithSigner(der::kSha512, der::kSha512Rsa), 0},
      {"SubjectKeyIdentifier", MessageWithSigner(der::kSha256, der::kSha256Ecdsa, true), 0},
      {"UnsignedAttributes", MessageWithSigner(der::kSha256, der::kRsa, false, der::Tlv(0xA1, {})), 0},
      {"Md5Digest", MessageWithSigner(der::kMd5, der::kRsa), kErrorWeakAlgorithm},
      {"Sha1Digest", MessageWithSigner(der::kSha1, der::kRsa), kErrorWeakAlgorithm},
      {"Sha1RsaSignature", MessageWithSigner(der::kSha256, der::kSha1Rsa), kErrorWeakAlgorithm},
      {"DigestOidAsSignature", MessageWithSigner(der::kSha256, der::kSha256), kErrorWeakAlgorithm},
      {"TrailingElement", MessageWithSigner(der::kSha256, der::kRsa, false, der::Tlv(0x05, {})), kErrorMalformed},
      {"NoSignerInfo",
       der::Seq(
           {der::Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}),
            der::Tlv(0xA0, der::Seq({der::Tlv(0x02, {1}), der::Tlv(0x31, {}), der::Seq({}), der::Tlv(0x31, {})}))}),
       kErrorTruncated},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    uint32_t error = 0;
    EXPECT_EQ(CheckSignerAlgorithms(View(row.message), error), row.error == 0);
    if (row.error) {
      EXPECT_EQ(error, row.error) << std::hex << error;
    }
  }
}

}  // namespace
