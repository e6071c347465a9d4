#!/usr/bin/env python3
"""Makes the certificates and signed packages the package tests verify.

Certificates expire, so none is kept in the repository: this runs once per test run
(a ctest fixture) and makes everything relative to the current time, under the CA
the program was built with (ca.pem and ca.key of --ca-dir). Every accepted package is
signed by a code-signing certificate (extended key usage code signing, key usage
digitalSignature); the refused ones break one rule each. Signed tree manifests are
signed by a manifest signer (extended key usage 1.3.6.1.4.1.60313.1.1 only, key usage
digitalSignature, CA:FALSE): the build's CA has both usages (cmake/TrustedCa.cmake; a
build folder whose ca/ predates that has code signing only, and its manifests are
refused). --tls-ca-dir is the authority of the tests' HTTPS servers, whose server
certificates must never sign a package.

  make_test_pki.py --ca-dir BUILD/ca --tls-ca-dir BUILD/tls-ca --out BUILD/test-pki \
                   --installer test_installer.exe [--versioned-installer NAME=PROGRAM ...]

Output in --out:
  packages/NAME.p7   one package per name below (DER, content attached unless named
                     otherwise), signed with openssl cms
  content/installer.exe  the content of the packages: the test installer (no version
                     resource)
  content/version_NAME.exe  each --versioned-installer program
  content/not_executable.bin  content that is no program
  content/large.bin  the 100 MiB content of packages/large.p7
  content/manifest.txt  the content of the manifest messages: a tree manifest's text
                     (security/tree_manifest.h) listing content/installer.exe
  certs/NAME.pem, certs/NAME.key  every certificate below and its key; among them
                     signer (the code signer of direct), intermediate, manifest (the
                     manifest signer under the CA), so that other tests can sign
                     packages and manifests, with the right signer or the wrong one
  certs/other_ca.der the authority of other_ca_chain, for a verifier that trusts it
  certs/backup_ca.der  a backup authority: its own key pair, code signing and manifest
                     signing, for a verifier that trusts the CA and this one
  certs/expired_ca.der, certs/future_ca.der  authorities whose validity ended yesterday
                     / begins tomorrow (code signing and manifest signing)
  certs/signer.der, certs/intermediate.der  DER of those two, whose SHA-256 a test
                     lists as revoked
  ready              written last: the run is complete

Packages:
  direct, direct_noattr            signer issued by the CA, only the signer carried
  direct_ca, direct_ca_noattr      the same with the CA's own certificate carried
  intermediate                     CA -> intermediate (code signing only) -> signer,
                                   intermediate carried
  any_usage_intermediate           the same through an intermediate with anyExtendedKeyUsage
  server_certificate               a TLS server certificate of the CA as signer
  tls_server                       a server certificate of the TLS authority as signer,
                                   the way the tests' update server makes its own
  key_encipherment_only            signer whose key usage is keyEncipherment only
  client_auth_only                 signer whose extended key usage is clientAuth only
  server_auth_intermediate         CA -> intermediate limited to serverAuth -> signer
  md5_digest, sha1_digest          the direct signer with an MD5 / SHA-1 message digest
  md5_signed_certificate           a signer certificate signed with MD5
  rsa512                           a signer with a 512-bit RSA key
  unknown_critical_extension       a signer with a critical extension of a private OID
  path_length_exceeded             CA -> intermediate (pathlen:0) -> intermediate -> signer
  expired_signer, future_signer    a signer whose validity ended / has not begun
  expired_intermediate             an intermediate whose validity ended
  other_ca_chain                   other CA -> intermediate -> signer, all three carried
  lookalike_ca, lookalike_ca_uncarried
                                   a CA with the built-in CA's subject and another key
  end_entity_issuer                the signer's issuer is an end entity (CA:FALSE)
  unconstrained_issuer             the signer's issuer has no basic constraints at all
  chain31, chain32, chain33        signer and 31/32/33 carried intermediates below the CA
  no_certificates                  signer issued by the CA, no certificate carried
  altered, altered_noattr          content changed after signing
  altered_last_byte                the content's last byte changed after signing
  bad_signature                    the signature value changed after signing
  foreign_signer                   signed by another key under the signer's issuer and
                                   serial number, the signer's certificate carried
  truncated, trailing              the DER cut in half (within the content) / with bytes
                                   after it
  empty, html                      no bytes / an HTML error page
  detached                         a signature without its content
  not_executable                   validly signed content that is no program
  large                            validly signed 100 MiB content
  version_NAME                     the direct signer over content/version_NAME.exe
  package_by_manifest_signer       the installer signed by the manifest signer
  both_usages                      the installer signed by a signer with code signing
                                   and manifest signing (refused for both purposes)
  backup_direct                    signer issued by the backup authority
  expired_ca_direct, future_ca_direct
                                   signer (valid now) issued by the expired / not yet
                                   valid authority

Manifests (packages/NAME.p7 over content/manifest.txt):
  manifest                         the manifest signer issued by the CA
  manifest_intermediate            CA -> intermediate (manifest signing only) -> manifest
                                   signer, intermediate carried
  manifest_below_code_signing_intermediate
                                   a manifest signer below the package intermediate
                                   (code signing only), intermediate carried
  manifest_by_code_signer          signed by the direct package signer
  backup_manifest                  a manifest signer issued by the backup authority
"""

import argparse
import concurrent.futures
import datetime
import hashlib
import os
import shutil
import subprocess
import sys

LARGE_SIZE = 100 * 1024 * 1024
CHAIN_LENGTHS = (31, 32, 33)

CA_EXT = ("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign,digitalSignature\n"
          "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n")
SIGNER_EXT = ("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
              "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n")
# An intermediate of a package authority: code signing only below it.
CODE_SIGNING_CA_EXT = CA_EXT + "extendedKeyUsage=codeSigning\n"
ANY_USAGE_CA_EXT = CA_EXT + "extendedKeyUsage=anyExtendedKeyUsage\n"
SERVER_AUTH_CA_EXT = CA_EXT + "extendedKeyUsage=serverAuth\n"
PATHLEN0_CA_EXT = CA_EXT.replace("CA:TRUE", "CA:TRUE,pathlen:0")
# The project's manifest-signing extended key usage (security/certificate_policy.h).
MANIFEST_SIGNING_OID = "1.3.6.1.4.1.60313.1.1"
MANIFEST_SIGNER_EXT = SIGNER_EXT.replace("extendedKeyUsage=codeSigning", "extendedKeyUsage=" + MANIFEST_SIGNING_OID)
BOTH_USAGES_EXT = SIGNER_EXT.replace("extendedKeyUsage=codeSigning",
                                     "extendedKeyUsage=codeSigning," + MANIFEST_SIGNING_OID)
MANIFEST_CA_EXT = CA_EXT + "extendedKeyUsage=" + MANIFEST_SIGNING_OID + "\n"
# A built-in authority for packages and manifests, as the build's own.
AUTHORITY_EXT = CA_EXT + "extendedKeyUsage=codeSigning," + MANIFEST_SIGNING_OID + "\n"
# The profile of the tests' HTTPS server certificates (tests/server/update_server.py).
SERVER_EXT = ("subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
KEY_ENCIPHERMENT_EXT = SIGNER_EXT.replace("keyUsage=critical,digitalSignature", "keyUsage=critical,keyEncipherment")
CLIENT_AUTH_EXT = SIGNER_EXT.replace("extendedKeyUsage=codeSigning", "extendedKeyUsage=clientAuth")
UNKNOWN_CRITICAL_EXT = SIGNER_EXT + "1.3.6.1.4.1.55555.1=critical,ASN1:UTF8String:not processed\n"
# An end entity that still signs certificates: keyCertSign set, only the CA flag missing.
END_ENTITY_ISSUER_EXT = ("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,keyCertSign,digitalSignature\n"
                         "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n")
UNCONSTRAINED_ISSUER_EXT = ("keyUsage=critical,keyCertSign,digitalSignature\n"
                            "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n")

CA_CONFIG = """[ca]
default_ca = test_ca
[test_ca]
database = {db}/index.txt
new_certs_dir = {db}/new
serial = {db}/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
email_in_dn = no
[any_name]
organizationName = optional
commonName = supplied
"""

HTML_PAGE = (b"<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
             b"<body><h1>404 Not Found</h1><p>The server could not answer this request.</p></body></html>\n")


def run(*args):
    result = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(args), result.stderr.decode(errors="replace")))


class Pki:
    def __init__(self, out, ca_dir):
        self.out = out
        self.certs = os.path.join(out, "certs")
        self.db = os.path.join(out, "db")
        os.makedirs(self.certs)
        os.makedirs(os.path.join(self.db, "new"))
        open(os.path.join(self.db, "index.txt"), "w").close()
        with open(os.path.join(self.db, "serial"), "w") as f:
            f.write("1000\n")
        self.config = os.path.join(self.db, "ca.cnf")
        with open(self.config, "w") as f:
            f.write(CA_CONFIG.format(db=self.db))
        self.now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        self.ca = (os.path.join(ca_dir, "ca.pem"), os.path.join(ca_dir, "ca.key"))

    def path(self, name, suffix):
        return os.path.join(self.certs, name + suffix)

    def make_keys(self, names, bits=2048):
        def one(name):
            run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:%d" % bits,
                "-out", self.path(name, ".key"))
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
            list(pool.map(one, names))

    def stamp(self, days):
        return (self.now + datetime.timedelta(days=days)).strftime("%Y%m%d%H%M%SZ")

    def root(self, name, subject, extensions=CA_EXT, start_days=-1, end_days=30):
        """A self-signed CA, valid from now + start_days to now + end_days."""
        ext = self.path(name, ".ext")
        with open(ext, "w") as f:
            f.write(extensions)
        csr = self.path(name, ".csr")
        run("openssl", "req", "-new", "-key", self.path(name, ".key"), "-subj", subject, "-out", csr)
        run("openssl", "ca", "-batch", "-config", self.config, "-selfsign", "-keyfile", self.path(name, ".key"),
            "-in", csr, "-out", self.path(name, ".pem"), "-startdate", self.stamp(start_days),
            "-enddate", self.stamp(end_days), "-extfile", ext, "-notext", "-rand_serial", "-utf8")
        return self.path(name, ".pem"), self.path(name, ".key")

    def der(self, name):
        """certs/name.der beside certs/name.pem."""
        run("openssl", "x509", "-in", self.path(name, ".pem"), "-outform", "DER", "-out", self.path(name, ".der"))

    def issue(self, name, subject, issuer, extensions, start_days=-1, end_days=30, md="sha256"):
        """A certificate for name's key, signed by issuer (pem, key) with digest md, valid
        from now + start_days to now + end_days."""
        ext = self.path(name, ".ext")
        with open(ext, "w") as f:
            f.write(extensions)
        csr = self.path(name, ".csr")
        run("openssl", "req", "-new", "-key", self.path(name, ".key"), "-subj", subject, "-out", csr)
        run("openssl", "ca", "-batch", "-config", self.config, "-cert", issuer[0], "-keyfile", issuer[1],
            "-in", csr, "-out", self.path(name, ".pem"), "-startdate", self.stamp(start_days),
            "-enddate", self.stamp(end_days), "-extfile", ext, "-notext", "-rand_serial", "-utf8", "-md", md)
        return self.path(name, ".pem"), self.path(name, ".key")

    def impostor(self, name, of, issuer):
        """A certificate for name's key with the issuer and serial number of the certificate
        of (pem, key): a package it signs names of's certificate as its signer. Its modulus
        is kept below of's, so that its signatures are well-formed input for of's key and
        the platform refuses them as a bad signature, not as malformed."""
        def modulus(key):
            text = subprocess.run(["openssl", "rsa", "-in", key, "-noout", "-modulus"], capture_output=True,
                                  check=True, text=True).stdout.strip()
            return int(text.split("=", 1)[1], 16)
        limit = modulus(of[1])
        while True:
            self.make_keys([name])
            if modulus(self.path(name, ".key")) < limit:
                break
        ext = self.path(name, ".ext")
        with open(ext, "w") as f:
            f.write(SIGNER_EXT)
        serial = subprocess.run(["openssl", "x509", "-in", of[0], "-noout", "-serial"], capture_output=True,
                                check=True, text=True).stdout.strip().split("=", 1)[1]
        csr = self.path(name, ".csr")
        run("openssl", "req", "-new", "-key", self.path(name, ".key"), "-subj", "/CN=Impostor", "-out", csr)
        run("openssl", "x509", "-req", "-in", csr, "-CA", issuer[0], "-CAkey", issuer[1], "-set_serial",
            "0x" + serial, "-days", "30", "-sha256", "-extfile", ext, "-out", self.path(name, ".pem"))
        return self.path(name, ".pem"), self.path(name, ".key")


def bundle(path, pems):
    with open(path, "wb") as out:
        for pem in pems:
            with open(pem, "rb") as f:
                out.write(f.read())
    return path


def sign(out, content, signer, carried=(), attributes=True, attached=True, certificates=True, md="sha256"):
    args = ["openssl", "cms", "-sign", "-binary", "-outform", "DER", "-md", md, "-in", content,
            "-signer", signer[0], "-inkey", signer[1], "-out", out]
    if attached:
        args.append("-nodetach")
    if not attributes:
        args.append("-noattr")
    if not certificates:
        args.append("-nocerts")
    if carried:
        args += ["-certfile", bundle(out + ".carried.pem", [c[0] for c in carried])]
    run(*args)
    if carried:
        os.remove(out + ".carried.pem")


def altered(source, out, content, last=False):
    """The package with one byte of its content changed: in the middle, or the last."""
    with open(source, "rb") as f:
        der = bytearray(f.read())
    with open(content, "rb") as f:
        data = f.read()
    start = der.find(data)
    if start < 0:
        raise SystemExit("content not found in " + source)
    der[start + (len(data) - 1 if last else len(data) // 2)] ^= 0x01
    with open(out, "wb") as f:
        f.write(der)


def write_manifest(path, now, listed):
    """A tree manifest's text listing the file listed, valid for 30 days."""
    with open(listed, "rb") as f:
        data = f.read()
    expires = (now + datetime.timedelta(days=30)).strftime("%Y-%m-%dT%H:%M:%SZ")
    with open(path, "w", newline="\n") as f:
        f.write("pluvo-manifest 1\nserial %d\nexpires %s\nfile %d %s /pub/pluvoplayer/installer.exe\n"
                % (int(now.timestamp()), expires, len(data), hashlib.sha256(data).hexdigest()))


def write_large(path):
    # Varied bytes, so that a piece written twice or left out changes the digest.
    block = bytes((i * 131 + 7) % 251 for i in range(1 << 20))
    with open(path, "wb") as f:
        for i in range(LARGE_SIZE >> 20):
            f.write(bytes([i & 0xFF]) + block[1:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ca-dir", required=True, help="folder of the build's ca.pem and ca.key")
    parser.add_argument("--tls-ca-dir", required=True, help="folder of the TLS test authority's ca.pem and ca.key")
    parser.add_argument("--out", required=True)
    parser.add_argument("--installer", required=True, help="the test installer program")
    parser.add_argument("--versioned-installer", action="append", default=[], metavar="NAME=PROGRAM",
                        help="the test installer with a version resource, packaged as version_NAME")
    args = parser.parse_args()

    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    pki = Pki(args.out, args.ca_dir)
    packages = os.path.join(args.out, "packages")
    content_dir = os.path.join(args.out, "content")
    os.makedirs(packages)
    os.makedirs(content_dir)
    installer = os.path.join(content_dir, "installer.exe")
    shutil.copyfile(args.installer, installer)
    not_executable = os.path.join(content_dir, "not_executable.bin")
    with open(not_executable, "wb") as f:
        f.write(b"This signed content is text, not a program.\r\n" * 64)
    large = os.path.join(content_dir, "large.bin")
    write_large(large)
    manifest_text = os.path.join(content_dir, "manifest.txt")
    write_manifest(manifest_text, pki.now, installer)

    chain_names = ["chain%02d" % i for i in range(1, max(CHAIN_LENGTHS) + 1)]
    pki.make_keys(["signer", "intermediate", "intermediate_signer", "expired", "future", "expired_intermediate",
                   "expired_intermediate_signer", "other_ca", "other_intermediate", "other_signer", "lookalike",
                   "lookalike_signer", "end_entity", "end_entity_signer", "unconstrained", "unconstrained_signer",
                   "chain_signer", "any_usage", "any_usage_signer", "server", "tls_server", "key_encipherment",
                   "client_auth", "server_auth", "server_auth_signer", "md5_signed", "unknown_critical",
                   "pathlen0", "below_pathlen0", "pathlen_signer", "manifest", "manifest_intermediate",
                   "manifest_intermediate_signer", "manifest_below_code_signing", "both_usages", "backup_ca",
                   "backup_signer", "backup_manifest", "expired_ca", "expired_ca_signer", "future_ca",
                   "future_ca_signer"] + chain_names)
    pki.make_keys(["rsa512"], bits=512)
    ca = pki.ca
    o = "/O=Pluvo Player Tests"

    signer = pki.issue("signer", o + "/CN=Package Signer", ca, SIGNER_EXT)
    intermediate = pki.issue("intermediate", o + "/CN=Intermediate CA", ca, CODE_SIGNING_CA_EXT)
    intermediate_signer = pki.issue("intermediate_signer", o + "/CN=Signer Below Intermediate", intermediate,
                                    SIGNER_EXT)
    expired = pki.issue("expired", o + "/CN=Expired Signer", ca, SIGNER_EXT, -30, -1)
    future = pki.issue("future", o + "/CN=Future Signer", ca, SIGNER_EXT, 1, 30)
    expired_intermediate = pki.issue("expired_intermediate", o + "/CN=Expired Intermediate CA", ca, CA_EXT, -30, -1)
    expired_intermediate_signer = pki.issue("expired_intermediate_signer", o + "/CN=Signer Below Expired",
                                            expired_intermediate, SIGNER_EXT)
    other_ca = pki.root("other_ca", "/O=Other Maker/CN=Other Maker CA")
    pki.der("other_ca")
    other_intermediate = pki.issue("other_intermediate", "/O=Other Maker/CN=Other Intermediate CA", other_ca, CA_EXT)
    other_signer = pki.issue("other_signer", "/O=Other Maker/CN=Other Signer", other_intermediate, SIGNER_EXT)
    ca_subject = subprocess.run(["openssl", "x509", "-in", ca[0], "-noout", "-subject", "-nameopt", "compat"],
                                capture_output=True, check=True, text=True).stdout.strip()[len("subject="):]
    lookalike = pki.root("lookalike", ca_subject)
    lookalike_signer = pki.issue("lookalike_signer", o + "/CN=Look-alike Signer", lookalike, SIGNER_EXT)
    end_entity = pki.issue("end_entity", o + "/CN=End Entity", ca, END_ENTITY_ISSUER_EXT)
    end_entity_signer = pki.issue("end_entity_signer", o + "/CN=Signer Below End Entity", end_entity, SIGNER_EXT)
    unconstrained = pki.issue("unconstrained", o + "/CN=Unconstrained Issuer", ca, UNCONSTRAINED_ISSUER_EXT)
    unconstrained_signer = pki.issue("unconstrained_signer", o + "/CN=Signer Below Unconstrained", unconstrained,
                                     SIGNER_EXT)
    any_usage = pki.issue("any_usage", o + "/CN=Any Usage CA", ca, ANY_USAGE_CA_EXT)
    any_usage_signer = pki.issue("any_usage_signer", o + "/CN=Signer Below Any Usage", any_usage, SIGNER_EXT)
    server = pki.issue("server", "/CN=127.0.0.1", ca, SERVER_EXT)
    tls_ca = (os.path.join(args.tls_ca_dir, "ca.pem"), os.path.join(args.tls_ca_dir, "ca.key"))
    tls_server = pki.issue("tls_server", "/CN=127.0.0.1", tls_ca, SERVER_EXT)
    key_encipherment = pki.issue("key_encipherment", o + "/CN=Key Encipherment Only", ca, KEY_ENCIPHERMENT_EXT)
    client_auth = pki.issue("client_auth", o + "/CN=Client Auth Only", ca, CLIENT_AUTH_EXT)
    server_auth = pki.issue("server_auth", o + "/CN=Server Auth CA", ca, SERVER_AUTH_CA_EXT)
    server_auth_signer = pki.issue("server_auth_signer", o + "/CN=Signer Below Server Auth", server_auth, SIGNER_EXT)
    md5_signed = pki.issue("md5_signed", o + "/CN=MD5 Signed", ca, SIGNER_EXT, md="md5")
    rsa512 = pki.issue("rsa512", o + "/CN=RSA 512", ca, SIGNER_EXT)
    unknown_critical = pki.issue("unknown_critical", o + "/CN=Unknown Critical", ca, UNKNOWN_CRITICAL_EXT)
    pathlen0 = pki.issue("pathlen0", o + "/CN=Path Length 0 CA", ca, PATHLEN0_CA_EXT)
    below_pathlen0 = pki.issue("below_pathlen0", o + "/CN=CA Below Path Length 0", pathlen0, CA_EXT)
    pathlen_signer = pki.issue("pathlen_signer", o + "/CN=Signer Two CAs Down", below_pathlen0, SIGNER_EXT)
    manifest = pki.issue("manifest", o + "/CN=Manifest Signer", ca, MANIFEST_SIGNER_EXT)
    manifest_intermediate = pki.issue("manifest_intermediate", o + "/CN=Manifest Intermediate CA", ca, MANIFEST_CA_EXT)
    manifest_intermediate_signer = pki.issue("manifest_intermediate_signer", o + "/CN=Manifest Signer Below Intermediate",
                                             manifest_intermediate, MANIFEST_SIGNER_EXT)
    manifest_below_code_signing = pki.issue("manifest_below_code_signing",
                                            o + "/CN=Manifest Signer Below Package Intermediate", intermediate,
                                            MANIFEST_SIGNER_EXT)
    both_usages = pki.issue("both_usages", o + "/CN=Package And Manifest Signer", ca, BOTH_USAGES_EXT)
    backup_ca = pki.root("backup_ca", "/O=Pluvo Player Tests/CN=Backup CA", AUTHORITY_EXT)
    backup_signer = pki.issue("backup_signer", o + "/CN=Signer Below Backup CA", backup_ca, SIGNER_EXT)
    backup_manifest = pki.issue("backup_manifest", o + "/CN=Manifest Signer Below Backup CA", backup_ca,
                                MANIFEST_SIGNER_EXT)
    expired_ca = pki.root("expired_ca", "/O=Pluvo Player Tests/CN=Expired CA", AUTHORITY_EXT, -60, -1)
    expired_ca_signer = pki.issue("expired_ca_signer", o + "/CN=Signer Below Expired CA", expired_ca, SIGNER_EXT)
    future_ca = pki.root("future_ca", "/O=Pluvo Player Tests/CN=Future CA", AUTHORITY_EXT, 1, 60)
    future_ca_signer = pki.issue("future_ca_signer", o + "/CN=Signer Below Future CA", future_ca, SIGNER_EXT)
    for name in ("backup_ca", "expired_ca", "future_ca", "signer", "intermediate"):
        pki.der(name)
    chain = []
    issuer = ca
    for name in chain_names:
        issuer = pki.issue(name, o + "/CN=Chain CA " + name[-2:], issuer, CA_EXT)
        chain.append(issuer)

    def package(name, *args, **kwargs):
        sign(os.path.join(packages, name + ".p7"), *args, **kwargs)

    package("direct", installer, signer)
    package("direct_noattr", installer, signer, attributes=False)
    package("direct_ca", installer, signer, [ca])
    package("direct_ca_noattr", installer, signer, [ca], attributes=False)
    package("intermediate", installer, intermediate_signer, [intermediate])
    package("any_usage_intermediate", installer, any_usage_signer, [any_usage])
    package("server_certificate", installer, server)
    package("tls_server", installer, tls_server)
    package("key_encipherment_only", installer, key_encipherment)
    package("client_auth_only", installer, client_auth)
    package("server_auth_intermediate", installer, server_auth_signer, [server_auth])
    package("md5_digest", installer, signer, md="md5")
    package("sha1_digest", installer, signer, md="sha1")
    package("md5_signed_certificate", installer, md5_signed)
    package("rsa512", installer, rsa512)
    package("unknown_critical_extension", installer, unknown_critical)
    package("path_length_exceeded", installer, pathlen_signer, [below_pathlen0, pathlen0])
    package("expired_signer", installer, expired)
    package("future_signer", installer, future)
    package("expired_intermediate", installer, expired_intermediate_signer, [expired_intermediate])
    package("other_ca_chain", installer, other_signer, [other_intermediate, other_ca])
    package("lookalike_ca", installer, lookalike_signer, [lookalike])
    package("lookalike_ca_uncarried", installer, lookalike_signer)
    package("end_entity_issuer", installer, end_entity_signer, [end_entity])
    package("unconstrained_issuer", installer, unconstrained_signer, [unconstrained])
    for length in CHAIN_LENGTHS:
        # The signer is issued by the last of `length` intermediates; the first of them
        # is issued by the CA, which is not carried.
        below = chain[length - 1]
        chain_signer = pki.issue("chain_signer", o + "/CN=Chain Signer %d" % length, below, SIGNER_EXT)
        package("chain%d" % length, installer, chain_signer, chain[:length])
    package("no_certificates", installer, signer, certificates=False)
    impostor = pki.impostor("impostor", signer, ca)
    package("foreign_signer", installer, impostor, [signer], certificates=False)
    package("not_executable", not_executable, signer)
    package("large", large, signer)
    package("detached", installer, signer, attached=False)
    package("package_by_manifest_signer", installer, manifest)
    package("both_usages", installer, both_usages)
    package("backup_direct", installer, backup_signer)
    package("expired_ca_direct", installer, expired_ca_signer)
    package("future_ca_direct", installer, future_ca_signer)
    package("manifest", manifest_text, manifest)
    package("manifest_intermediate", manifest_text, manifest_intermediate_signer, [manifest_intermediate])
    package("manifest_below_code_signing_intermediate", manifest_text, manifest_below_code_signing, [intermediate])
    package("manifest_by_code_signer", manifest_text, signer)
    package("backup_manifest", manifest_text, backup_manifest)
    for versioned in args.versioned_installer:
        name, program = versioned.split("=", 1)
        content = os.path.join(content_dir, "version_%s.exe" % name)
        shutil.copyfile(program, content)
        package("version_" + name, content, signer)

    direct = os.path.join(packages, "direct.p7")
    altered(direct, os.path.join(packages, "altered.p7"), installer)
    altered(os.path.join(packages, "direct_noattr.p7"), os.path.join(packages, "altered_noattr.p7"), installer)
    altered(direct, os.path.join(packages, "altered_last_byte.p7"), installer, last=True)
    with open(direct, "rb") as f:
        der = f.read()
    # The signature value is the last element of the message: its last bytes.
    with open(os.path.join(packages, "bad_signature.p7"), "wb") as f:
        f.write(der[:-8] + bytes([der[-8] ^ 0x01]) + der[-7:])
    with open(os.path.join(packages, "truncated.p7"), "wb") as f:
        f.write(der[:len(der) // 2])
    with open(os.path.join(packages, "trailing.p7"), "wb") as f:
        f.write(der + b"\x00\x00trailing bytes")
    open(os.path.join(packages, "empty.p7"), "wb").close()
    with open(os.path.join(packages, "html.p7"), "wb") as f:
        f.write(HTML_PAGE)

    with open(os.path.join(args.out, "ready"), "w") as f:
        f.write(pki.now.isoformat() + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
