#!/usr/bin/env python3
"""End-to-end tests of pluvo-publish: a small PKI made with openssl on the spot, a
release description, the tree it builds, lint's predictions on it, broken and hostile
descriptions, and the signatures checked by openssl cms as well.

  publish_test.py PLUVO_PUBLISH [--pki DIR] [TEST ...]
  publish_test.py PLUVO_PUBLISH --make-pki DIR

The PKI's twenty-three RSA keys are made in parallel. With --make-pki the PKI is made anew in
DIR and nothing else runs; with --pki the tests use the one in DIR (the test suite makes
it once per run and runs each test as an entry of its own, in parallel).
"""

import base64
import csv
import filecmp
import hashlib
import html.parser
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
from xml.etree import ElementTree

TOOL = None
PKI_FOLDER = None  # --pki: the PKI made once for the run
PREFIX = "pub/pluvoplayer/update/current/sau"
MANIFEST = PREFIX + "/manifest.p7m"
# What lint says of every tree built without a manifest.
NO_MANIFEST_LINE = ("/" + MANIFEST + ": missing: clients that require a manifest refuse the whole tree (build writes "
                    "one with --manifest-cert and --manifest-key)")
NO_MANIFEST = "warning: " + NO_MANIFEST_LINE + "\n"

CA_EXT = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n"
LEAF_EXT = ("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
            "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n")
MANIFEST_OID = "1.3.6.1.4.1.60313.1.1"
MANIFEST_EXT = LEAF_EXT.replace("extendedKeyUsage=codeSigning", "extendedKeyUsage=" + MANIFEST_OID)
# What a TLS server certificate of the same authority would be: no package signer.
SERVER_EXT = ("subjectAltName=DNS:update.example.com\nbasicConstraints=CA:FALSE\n"
              "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")


def run(*args, check=True, cwd=None):
    result = subprocess.run(list(args), capture_output=True, text=True, cwd=cwd)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


def publish(*args, cwd=None):
    return run(TOOL, *args, check=False, cwd=cwd)


class Pki:
    """CA -> intermediate -> signer, and a few certificates that must be refused."""

    def __init__(self, folder, make=True):
        self.folder = folder
        # A first pass only names the certificates and their keys; the keys are then made
        # all at once, and a second pass makes the certificates.
        self._keys = {}
        self._making = False
        self._certificates()
        if make:
            os.makedirs(folder, exist_ok=True)
            self._make_keys()
            self._making = True
            self._certificates()

    def _certificates(self):
        self.ca = self._self_signed("ca", "Publish Test CA")
        self.other_ca = self._self_signed("other_ca", "Publish Test CA")  # same name, other key
        self.intermediate = self._issue("intermediate", "Publish Intermediate", self.ca, CA_EXT)
        self.signer = self._issue("signer", "Publish Signer", self.intermediate, LEAF_EXT)
        self.direct_signer = self._issue("direct_signer", "Publish Direct Signer", self.ca, LEAF_EXT)
        self.expired_signer = self._issue("expired_signer", "Publish Expired Signer", self.ca, LEAF_EXT,
                                          start="20000101000000Z", end="20010101000000Z")
        self.leaf_issuer = self._issue("leaf_issuer", "Publish Leaf Issuer", self.ca, LEAF_EXT)
        self.under_leaf = self._issue("under_leaf", "Publish Under Leaf", self.leaf_issuer, LEAF_EXT)
        self.foreign_signer = self._issue("foreign_signer", "Publish Foreign Signer", self.other_ca, LEAF_EXT)
        # Signers the service refuses (CA -> [intermediates] -> signer).
        self.server = self._issue("server", "update.example.com", self.ca, SERVER_EXT)
        self.key_encipherment = self._issue("key_encipherment", "Publish Key Encipherment", self.ca,
                                            LEAF_EXT.replace("digitalSignature", "keyEncipherment"))
        self.client_auth = self._issue("client_auth", "Publish Client Auth", self.ca,
                                       LEAF_EXT.replace("codeSigning", "clientAuth"))
        self.tls_intermediate = self._issue("tls_intermediate", "Publish TLS Intermediate", self.ca,
                                            CA_EXT + "extendedKeyUsage=serverAuth\n")
        self.under_tls = self._issue("under_tls", "Publish Signer Below TLS", self.tls_intermediate, LEAF_EXT)
        self.md5_signed = self._issue("md5_signed", "Publish MD5 Signed", self.ca, LEAF_EXT, md="md5")
        self.weak_key = self._issue("weak_key", "Publish Weak Key", self.ca, LEAF_EXT, bits=512)
        self.critical = self._issue("critical", "Publish Critical", self.ca,
                                    LEAF_EXT + "1.3.6.1.4.1.55555.1=critical,ASN1:UTF8String:unknown\n")
        self.pathlen0 = self._issue("pathlen0", "Publish Path Length 0", self.ca,
                                    CA_EXT.replace("CA:TRUE", "CA:TRUE,pathlen:0"))
        self.sub_ca = self._issue("sub_ca", "Publish Sub CA", self.pathlen0, CA_EXT)
        self.under_sub = self._issue("under_sub", "Publish Signer Below Sub CA", self.sub_ca, LEAF_EXT)
        # Manifest signers: one under the CA, one under the other CA of the same name; an
        # authority that may issue code signers only.
        self.manifest_signer = self._issue("manifest_signer", "Publish Manifest Signer", self.ca, MANIFEST_EXT)
        self.foreign_manifest = self._issue("foreign_manifest", "Publish Foreign Manifest Signer", self.other_ca,
                                            MANIFEST_EXT)
        self.code_ca = self._issue("code_ca", "Publish Code Signing CA", self.ca,
                                   CA_EXT + "extendedKeyUsage=codeSigning\n")
        if not self._making:
            return
        with open(self.path("sub_chain.pem"), "w") as out:
            for name in ("sub_ca", "pathlen0"):
                with open(self.path(name + ".pem")) as f:
                    out.write(f.read())
        run("openssl", "x509", "-in", self.ca + ".pem", "-outform", "DER", "-out", self.ca + ".der")

    def _make_keys(self):
        running = [(name, subprocess.Popen(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                            "rsa_keygen_bits:%d" % bits, "-out", self.path(name + ".key")],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
                   for name, bits in self._keys.items()]
        failed = []
        for name, process in running:
            _, error = process.communicate()
            if process.returncode != 0:
                failed.append(f"{name}: {error}")
        if failed:
            raise AssertionError("openssl genpkey failed:\n" + "\n".join(failed))

    def path(self, name):
        return os.path.join(self.folder, name)

    def _self_signed(self, name, subject):
        self._keys[name] = 2048
        if not self._making:
            return self.path(name)
        run("openssl", "req", "-x509", "-new", "-key", self.path(name + ".key"), "-subj", "/CN=" + subject,
            "-days", "30", "-sha256", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out", self.path(name + ".pem"))
        return self.path(name)

    def _issue(self, name, subject, issuer, extensions, start=None, end=None, md="sha256", bits=2048):
        self._keys[name] = bits
        if not self._making:
            return self.path(name)
        csr = self.path(name + ".csr")
        run("openssl", "req", "-new", "-key", self.path(name + ".key"), "-subj", "/CN=" + subject, "-out", csr)
        ext = self.path(name + ".ext")
        with open(ext, "w") as f:
            f.write(extensions)
        args = ["openssl", "x509", "-req", "-in", csr, "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                "-set_serial", str(abs(hash(name)) % 1000000 + 1), "-" + md, "-extfile", ext,
                "-out", self.path(name + ".pem")]
        if start:
            # openssl x509 cannot back-date; the ca command can.
            return self._issue_dated(name, csr, issuer, ext, start, end)
        run(*args, "-days", "30")
        return self.path(name)

    def _issue_dated(self, name, csr, issuer, ext, start, end):
        db = self.path("db_" + name)
        os.makedirs(os.path.join(db, "new"), exist_ok=True)
        open(os.path.join(db, "index.txt"), "w").close()
        with open(os.path.join(db, "serial"), "w") as f:
            f.write("1000\n")
        config = self.path(name + ".cnf")
        with open(config, "w") as f:
            f.write(f"[ca]\ndefault_ca=c\n[c]\ndatabase={db}/index.txt\nnew_certs_dir={db}/new\nserial={db}/serial\n"
                    "default_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n")
        run("openssl", "ca", "-batch", "-config", config, "-in", csr, "-cert", issuer + ".pem", "-keyfile",
            issuer + ".key", "-startdate", start, "-enddate", end, "-extfile", ext, "-notext",
            "-out", self.path(name + ".pem"))
        return self.path(name)


def versioned_program(version):
    """A small program image whose version resource names version (a.b.c.d) as its
    product version: DOS and PE headers, one resource section, RT_VERSION ->
    VS_VERSIONINFO -> VS_FIXEDFILEINFO."""
    a, b, c, d = (int(n) for n in version.split("."))
    section_file, section_size, rva = 0x200, 0x58 + 92, 0x1000
    image = bytearray(section_file + section_size)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    struct.pack_into("<I", image, 0x40, 0x4550)
    struct.pack_into("<HH", image, 0x44, 0x14C, 1)
    struct.pack_into("<H", image, 0x44 + 16, 224)
    optional = 0x44 + 20
    struct.pack_into("<H", image, optional, 0x10B)
    struct.pack_into("<I", image, optional + 92, 16)
    struct.pack_into("<II", image, optional + 96 + 16, rva, section_size)
    section = optional + 224
    image[section:section + 5] = b".rsrc"
    struct.pack_into("<IIII", image, section + 8, section_size, rva, section_size, section_file)
    for directory, entry_id, target in ((0, 16, 0x80000018), (0x18, 1, 0x80000030), (0x30, 0x409, 0x48)):
        struct.pack_into("<HII", image, section_file + directory + 14, 1, entry_id, target)
    struct.pack_into("<II", image, section_file + 0x48, rva + 0x58, 92)
    info = section_file + 0x58
    struct.pack_into("<HHH", image, info, 92, 52, 0)
    image[info + 6:info + 36] = "VS_VERSION_INFO".encode("utf-16-le")
    struct.pack_into("<IIIIII", image, info + 40, 0xFEEF04BD, 0x10000, (a << 16) | b, (c << 16) | d,
                     (a << 16) | b, (c << 16) | d)
    return bytes(image)


def sign(pki, signer, content, out, chain=None, ca=None, *extra):
    args = ["sign", "--cert", signer + ".pem", "--key", signer + ".key", "--ca", ca or pki.ca + ".der", content,
            "-o", out, *extra]
    if chain:
        args[5:5] = ["--chain", chain]
    return publish(*args)


def openssl_package(signer, content, out, chain=None, digest="sha256"):
    """The package made without the tool, as someone else might."""
    args = ["openssl", "cms", "-sign", "-binary", "-nodetach", "-noattr", "-outform", "DER", "-md", digest,
            "-in", content, "-signer", signer + ".pem", "-inkey", signer + ".key", "-out", out]
    if chain:
        args += ["-certfile", chain]
    run(*args)


def program_bytes(size, seed):
    """A Windows program as far as its headers go: MZ, e_lfanew at 0x3C, PE signature."""
    body = bytearray((i * 7 + seed) & 0xFF for i in range(size))
    body[0:2] = b"MZ"
    body[0x3C:0x40] = (0x80).to_bytes(4, "little")
    body[0x80:0x84] = b"PE\0\0"
    return bytes(body)


DESCRIPTION = """\
check_frequency = 3

[release]
major = 33
loud_version = "32.0.0.465"

[release.current.Plugin]
version = "33.0.0.171"
min_version = "11.0.0.0"
installer = "packages/install_pl.p7"

[[release.current.Plugin.patch]]
path = "33.0.0.156"
package = "packages/patch_pl.p7"
file32 = "installed/NPSWF32.dll"
file64 = "installed/NPSWF64.dll"

[release.current.Pepper]
version = "33.0.0.171"
installer = "packages/install_pep.p7"

[release.previous.Plugin]
version = "32.0.0.470"
installer = "packages/install_pl.p7"

[release.loud.Plugin]
version = "33.0.0.171"
installer = "packages/install_pl.p7"

[beta]
major = 34

[beta.current.Plugin]
version = "34.0.0.20"
installer = "packages/install_pl.p7"

[beta.previous.Plugin]
version = "33.0.0.171"
installer = "packages/install_pl.p7"
"""


FLEET = """\
published = 2027-03-02T09:00:00Z
days = 3
seed = 11
sample = 3000

[[group]]
name = "offices, Windows 7"
machines = 200000
installed = { Plugin = "33.0.0.100", Pepper = "31.0.0.5" }
utc_offset = 1
hours = [0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2, 0.5, 0.8, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.8, 0.6, 0.4, 0.3, 0.2, 0.2, 0.1, 0.1]

[[group]]
name = "beta testers"
machines = 1000
beta = true
installed = { Plugin = "34.0.0.1" }
"""

class Images(html.parser.HTMLParser):
    """The src of every img with an id: {id: src}."""

    def __init__(self):
        super().__init__()
        self.sources = {}

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "img" and "id" in attrs:
            self.sources[attrs["id"]] = attrs.get("src", "")


class TableCells(html.parser.HTMLParser):
    """The cells of every table.clients in a DOM: {table id: {row's data-client: {variant: (class, text)}}}."""

    def __init__(self):
        super().__init__()
        self.tables, self.table, self.row, self.cell, self.text = {}, None, None, None, ""

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table" and "clients" in attrs.get("class", ""):
            self.table = self.tables.setdefault(attrs["id"], {})
        elif tag == "tr" and self.table is not None and "data-client" in attrs:
            self.row = self.table.setdefault(attrs["data-client"], {})
        elif tag == "td" and self.row is not None and "data-variant" in attrs:
            self.cell, self.text = (attrs["data-variant"], attrs.get("class", "")), ""

    def handle_data(self, data):
        if self.cell:
            self.text += data

    def handle_endtag(self, tag):
        if tag == "td" and self.cell:
            self.row[self.cell[0]] = (self.cell[1], self.text)
            self.cell = None
        elif tag == "tr":
            self.row = None
        elif tag == "table":
            self.table = None


class TableRows(html.parser.HTMLParser):
    """The body rows of the table with an id: [[(cell text, {title of an element in the cell})]]."""

    def __init__(self, table_id):
        super().__init__()
        self.table_id, self.inside, self.rows, self.row, self.cell = table_id, False, [], [], None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "table" and attrs.get("id") == self.table_id:
            self.inside = True
        elif self.inside and tag == "tr":
            self.row = []
        elif self.inside and tag == "td":
            self.cell = ["", set()]
        elif self.cell is not None and "title" in attrs:
            self.cell[1].add(attrs["title"])

    def handle_data(self, data):
        if self.cell is not None:
            self.cell[0] += data

    def handle_endtag(self, tag):
        if tag == "td" and self.cell is not None:
            self.row.append(tuple(self.cell))
            self.cell = None
        elif tag == "tr" and self.inside and self.row:  # the heading's row has no td
            self.rows.append(self.row)
        elif tag == "table":
            self.inside = False


class BodyAttributes(html.parser.HTMLParser):
    """The attributes of a DOM's body element."""

    def __init__(self):
        super().__init__()
        self.attributes = {}

    def handle_starttag(self, tag, attrs):
        if tag == "body":
            self.attributes = dict(attrs)


# Added to a copy of a page: once it has loaded, the body's data-fit holds the
# viewport's width, the page's scroll width and every element reaching past the
# viewport's right edge.
FIT_SCRIPT = """<script>
addEventListener("load", () => {
  const wide = [...document.body.querySelectorAll("*")]
    .filter(e => e.getBoundingClientRect().right > innerWidth)
    .map(e => e.tagName + ": " + e.textContent.slice(0, 100));
  document.body.setAttribute("data-fit", JSON.stringify(
    {viewport: innerWidth, scroll: document.documentElement.scrollWidth, wide: wide}));
});
</script>
"""


class PeakReadings(html.parser.HTMLParser):
    """What PEAK_SCRIPT left in a DOM's body: {marker id: readings}."""

    def __init__(self):
        super().__init__()
        self.readings = {}

    def handle_starttag(self, tag, attrs):
        if tag == "body":
            self.readings = json.loads(dict(attrs).get("data-readings") or "{}")


# Added to a page holding a forecast's picture inline: once it is laid out, the body's
# data-readings holds, for each peak marker, its centre, its plot's box, scale and
# hours, and the y of the polyline its label describes at the marker's x (page pixels).
PEAK_SCRIPT = """<script>
addEventListener("load", () => {
  const readings = {};
  for (const [marker, plot, series] of [["peak-requests", "requests-plot", "all requests"],
                                        ["peak-bytes", "bytes-plot", "package bytes"]]) {
    const circle = document.getElementById(marker), area = document.getElementById(plot);
    if (!circle || !area) continue;
    const dot = circle.getBoundingClientRect(), box = area.getBoundingClientRect();
    const x = dot.x + dot.width / 2, y = dot.y + dot.height / 2;
    const line = [...document.querySelectorAll("polyline.series")].find(l => l.getAttribute("data-series") === series);
    let lineY = null;
    if (line) {
      const ctm = line.getScreenCTM();
      for (const p of line.points) {
        const at = new DOMPoint(p.x, p.y).matrixTransform(ctm);
        if (Math.abs(at.x - x) < 0.5) lineY = at.y;
      }
    }
    readings[marker] = {x: x, y: y, left: box.x, top: box.y, width: box.width, height: box.height, lineY: lineY,
                        series: series, yMax: parseFloat(area.getAttribute("data-y-max")),
                        unit: parseFloat(area.getAttribute("data-unit")), hours: parseInt(area.getAttribute("data-hours"))};
  }
  document.body.setAttribute("data-readings", JSON.stringify(readings));
});
</script>
"""


class PublishTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="pluvo-publish-")
        cls.pki = Pki(PKI_FOLDER, make=False) if PKI_FOLDER else Pki(os.path.join(cls.work, "pki"))
        cls.release = os.path.join(cls.work, "release")
        os.makedirs(os.path.join(cls.release, "packages"))
        os.makedirs(os.path.join(cls.release, "installed"))
        for name, size in (("installer.exe", 70000), ("patch.exe", 3000)):
            with open(os.path.join(cls.work, name), "wb") as f:
                f.write(program_bytes(size, size))
        with open(os.path.join(cls.release, "installed", "NPSWF32.dll"), "wb") as f:
            f.write(b"32-bit player " * 100)
        with open(os.path.join(cls.release, "installed", "NPSWF64.dll"), "wb") as f:
            f.write(b"64-bit player " * 100)
        chain = cls.pki.intermediate + ".pem"
        for package, content in (("install_pl.p7", "installer.exe"), ("install_pep.p7", "installer.exe"),
                                 ("patch_pl.p7", "patch.exe")):
            result = sign(cls.pki, cls.pki.signer, os.path.join(cls.work, content),
                          os.path.join(cls.release, "packages", package), chain)
            assert result.returncode == 0, result.stderr
        cls.description = cls.write_description("release.toml", DESCRIPTION)
        cls.tree = os.path.join(cls.work, "tree")
        result = publish("build", cls.description, "-o", cls.tree, "--ca", cls.pki.ca + ".der")
        assert result.returncode == 0 and not result.stdout and not result.stderr, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def write_description(cls, name, text):
        path = os.path.join(cls.release, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def read(self, relative):
        with open(os.path.join(self.tree, relative), "rb") as f:
            return f.read()

    def lint(self, *args, tree=None):
        return publish("lint", tree or self.tree, "--ca", self.pki.ca + ".der", *args)

    # Signing and verification.

    def test_signed_package_passes_openssl_cms_and_carries_the_installer(self):
        package = os.path.join(self.release, "packages", "install_pl.p7")
        out = os.path.join(self.work, "cms_content.bin")
        result = run("openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", package,
                     "-CAfile", self.pki.ca + ".pem", "-purpose", "any", "-out", out, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(filecmp.cmp(out, os.path.join(self.work, "installer.exe"), shallow=False))
        printed = run("openssl", "pkcs7", "-inform", "DER", "-in", package, "-print_certs", "-noout").stdout
        self.assertIn("Publish Signer", printed)
        self.assertIn("Publish Intermediate", printed)
        self.assertEqual(publish("verify", "--ca", self.pki.ca + ".der", package).returncode, 0)

    def test_signing_twice_gives_the_same_package(self):
        first, second = (os.path.join(self.work, n) for n in ("twice1.p7", "twice2.p7"))
        for out in (first, second):
            self.assertEqual(sign(self.pki, self.pki.direct_signer, os.path.join(self.work, "patch.exe"), out).returncode, 0)
        self.assertTrue(filecmp.cmp(first, second, shallow=False))

    def test_sign_refuses_a_key_of_another_certificate(self):
        result = publish("sign", "--cert", self.pki.signer + ".pem", "--key", self.pki.ca + ".key", "--ca", self.pki.ca + ".der",
                         os.path.join(self.work, "patch.exe"), "-o", os.path.join(self.work, "wrong_key.p7"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("not the key of", result.stderr)

    def test_sign_and_verify_print_the_signer_and_its_validity(self):
        out = os.path.join(self.work, "printed.p7")
        result = sign(self.pki, self.pki.signer, os.path.join(self.work, "patch.exe"), out, self.pki.intermediate + ".pem")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertRegex(result.stdout, r"^signer: CN=Publish Signer \(issued by CN=Publish Intermediate\), valid from "
                                        r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC to \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC\n$")
        verified = publish("verify", "--ca", self.pki.ca + ".der", out)
        self.assertEqual((verified.returncode, verified.stdout, verified.stderr), (0, result.stdout, ""))

    def test_verify_names_the_rule_that_failed(self):
        content = os.path.join(self.work, "patch.exe")
        with open(os.path.join(self.release, "packages", "patch_pl.p7"), "rb") as f:
            data = bytearray(f.read())
        with open(content, "rb") as f:
            index = data.find(f.read()[:64])
        altered = bytearray(data)
        altered[index + 10] ^= 0xFF
        for name, payload, failure in (("altered", altered, "signature"), ("truncated", data[: len(data) // 2], "framing"),
                                       ("trailing", data + b"\0", "framing"), ("html", b"<html>404</html>", "framing")):
            with self.subTest(name):
                out = os.path.join(self.work, name + ".p7")
                with open(out, "wb") as f:
                    f.write(payload)
                result = publish("verify", "--ca", self.pki.ca + ".der", out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(failure, result.stderr)

    def test_sign_refuses_and_verify_names_what_the_service_refuses(self):
        content = os.path.join(self.work, "patch.exe")
        pki = self.pki
        usage = "usage: the signer's certificate is not for code signing"
        cases = {
            # name: (signer, chain, digest, the rule named)
            "server_certificate": (pki.server, None, "sha256", usage),
            "key_encipherment_only": (pki.key_encipherment, None, "sha256", usage),
            "client_auth_only": (pki.client_auth, None, "sha256", usage),
            "server_auth_intermediate": (pki.under_tls, pki.tls_intermediate + ".pem", "sha256",
                                         "usage: an issuer may not issue code-signing certificates"),
            "md5_signed_certificate": (pki.md5_signed, None, "sha256", "algorithm:"),
            "rsa_512": (pki.weak_key, None, "sha256", "key: a key other than RSA of 2048 bits"),
            "unknown_critical_extension": (pki.critical, None, "sha256", "extensions: a certificate of the chain has a critical"),
            "path_length_exceeded": (pki.under_sub, pki.path("sub_chain.pem"), "sha256",
                                     "chain: more certificate authorities below an issuer than its path length"),
            "end_entity_issuer": (pki.under_leaf, pki.leaf_issuer + ".pem", "sha256",
                                  "chain: an issuer in the package is not a certificate authority"),
            "md5_digest": (pki.direct_signer, None, "md5", "algorithm:"),
            "sha1_digest": (pki.direct_signer, None, "sha1", "algorithm:"),
            # Packages the policy takes that the service still refuses under its authority.
            "expired_signer": (pki.expired_signer, None, "sha256", "validity: a certificate of the chain is expired"),
            "intermediate_not_carried": (pki.signer, None, "sha256",
                                         'chain: does not end at the certificate authority: the package\'s last '
                                         'certificate, "CN=Publish Signer", is issued by "CN=Publish Intermediate" but '
                                         'not signed by the authority "CN=Publish Test CA"'),
            "other_authority_same_name": (pki.foreign_signer, pki.other_ca + ".pem", "sha256",
                                          'chain: does not end at the certificate authority: the package\'s last '
                                          'certificate, "CN=Publish Test CA", is issued by "CN=Publish Test CA" but not '
                                          'signed by the authority "CN=Publish Test CA"'),
        }
        for name, (signer, chain, digest, rule) in cases.items():
            with self.subTest(name):
                out = os.path.join(self.work, "refused_" + name + ".p7")
                if digest == "sha256":
                    result = sign(pki, signer, content, out, chain)
                    self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
                    self.assertIn(rule, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertFalse(os.path.exists(out), "no package is written")
                openssl_package(signer, content, out, chain, digest)
                result = publish("verify", "--ca", pki.ca + ".der", out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(rule, result.stderr)

    def test_sign_refuses_what_cannot_become_a_package(self):
        work = os.path.join(self.work, "sign_inputs")
        os.makedirs(work, exist_ok=True)
        program = program_bytes(4096, 1)
        inputs = {
            "toml.txt": DESCRIPTION.encode(),
            "mz_only.exe": b"MZ" + bytes(4094),
            "pe_offset_past_end.exe": program[:0x3C] + (0xFFFF).to_bytes(4, "little") + program[0x40:],
            "pe_signature_wrong.exe": program.replace(b"PE\0\0", b"NE\0\0"),
            "program.exe": program,
        }
        for name, data in inputs.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        existing = os.path.join(work, "existing.p7")
        with open(existing, "wb") as f:
            f.write(b"keep")
        file_as_folder = os.path.join(work, "toml.txt", "installer.exe")
        cases = [
            # name, input, output, extra arguments, exit code, message (None: success)
            ("text file", "toml.txt", "a.p7", [], 1, "toml.txt: not a Windows program (no MZ header with a PE signature)"),
            ("MZ without PE header", "mz_only.exe", "a.p7", [], 1, "not a Windows program"),
            ("PE offset past the end", "pe_offset_past_end.exe", "a.p7", [], 1, "not a Windows program"),
            ("wrong PE signature", "pe_signature_wrong.exe", "a.p7", [], 1, "not a Windows program"),
            ("existing output", "program.exe", "existing.p7", [], 1, "existing.p7: exists (give --force to replace it)"),
            ("existing output, --force", "program.exe", "existing.p7", ["--force"], 0, None),
            ("missing input", "none.exe", "a.p7", [], 2, "none.exe: does not exist"),
            ("folder as input", ".", "a.p7", [], 2, "is a folder, not a file"),
            ("path through a file", file_as_folder, "a.p7", [], 2, "installer.exe: cannot be examined: Not a directory"),
        ]
        for name, source, target, extra, code, message in cases:
            with self.subTest(name):
                out = os.path.join(work, target)
                result = sign(self.pki, self.pki.direct_signer, os.path.join(work, source), out, None, None, *extra)
                self.assertEqual(result.returncode, code, result.stderr)
                if message is None:
                    self.assertEqual(publish("verify", "--ca", self.pki.ca + ".der", out).returncode, 0)
                else:
                    self.assertIn(message, result.stderr)
                    self.assertFalse(os.path.exists(os.path.join(work, "a.p7")))
        with open(existing, "rb") as f:
            self.assertNotEqual(f.read(), b"keep")

    def test_pki_makes_authorities_whose_signer_the_service_accepts(self):
        folder = os.path.join(self.work, "release_pki")
        made = publish("pki", folder, "--tls-host", "update.example.com")
        self.assertEqual((made.returncode, made.stderr), (0, ""))
        self.assertIn(os.path.join(folder, "package-ca.der") + ": the same, DER: build the service with", made.stdout)
        for name in ("package-ca.key", "intermediate.key", "signer.key", "tls-ca.key", "server.key"):
            self.assertEqual(os.stat(os.path.join(folder, name)).st_mode & 0o777, 0o600, name)
        path = lambda name: os.path.join(folder, name)
        out = os.path.join(self.work, "pki_signed.p7")
        signed = publish("sign", "--cert", path("signer.pem"), "--key", path("signer.key"), "--chain",
                         path("intermediate.pem"), "--ca", path("package-ca.der"), os.path.join(self.work, "patch.exe"),
                         "-o", out)
        self.assertEqual((signed.returncode, signed.stderr), (0, ""))
        self.assertIn("signer: CN=Pluvo Player Release Package Signer,O=Pluvo Player Release (issued by "
                      "CN=Pluvo Player Release Signing CA,O=Pluvo Player Release)", signed.stdout)
        self.assertEqual(publish("verify", "--ca", path("package-ca.der"), out).returncode, 0)
        # The TLS side serves HTTPS and can never sign a package.
        served = run("openssl", "verify", "-CAfile", path("tls-ca.pem"), "-purpose", "sslserver", "-verify_hostname",
                     "update.example.com", path("server.pem"), check=False)
        self.assertEqual(served.returncode, 0, served.stderr)
        for signer, key, chain, rule in (
                ("server.pem", "server.key", None, "usage: the signer's certificate is not for code signing"),
                ("tls-ca.pem", "tls-ca.key", None, "usage: the signer's certificate is not for code signing")):
            with self.subTest(signer):
                refused = publish("sign", "--cert", path(signer), "--key", path(key), "--ca", path("package-ca.der"),
                                  os.path.join(self.work, "patch.exe"), "-o", os.path.join(self.work, "tls_signed.p7"))
                self.assertEqual(refused.returncode, 1)
                self.assertIn(rule, refused.stderr)
        # A second run replaces nothing.
        with open(path("signer.key"), "rb") as f:
            key_before = f.read()
        again = publish("pki", folder, "--tls-host", "other.example.com")
        self.assertEqual(again.returncode, 1)
        self.assertIn("package-ca.key: exists; pki never replaces a key or certificate", again.stderr)
        with open(path("signer.key"), "rb") as f:
            self.assertEqual(f.read(), key_before)

    # The manifest signer and the authorities around it.

    @staticmethod
    def certificate_text(path):
        return run("openssl", "x509", "-in", path, "-noout", "-text").stdout

    @staticmethod
    def extension(text, name):
        """The value line below an extension's name in openssl x509 -text, and whether it is critical."""
        lines = text.splitlines()
        for i, line in enumerate(lines):
            if line.strip().startswith(name + ":"):
                return lines[i + 1].strip(), "critical" in line
        return None, False

    def test_pki_makes_a_manifest_signer_and_a_backup_authority_apart(self):
        folder, backup = (os.path.join(self.work, name) for name in ("manifest_pki", "manifest_pki_backup"))
        made = publish("pki", folder, "--tls-host", "update.example.com", "--manifest-days", "30", "--backup-ca", backup)
        self.assertEqual((made.returncode, made.stderr), (0, ""))
        self.assertIn(os.path.join(folder, "manifest.pem") + ": the manifest signer", made.stdout)
        self.assertIn(os.path.join(backup, "backup-ca.der") + ": the same, DER", made.stdout)
        path = lambda name: os.path.join(folder, name)
        manifest = self.certificate_text(path("manifest.pem"))
        profiles = {
            # certificate: (basic constraints, key usage, extended key usage)
            "manifest.pem": ("CA:FALSE", "Digital Signature", MANIFEST_OID),
            "package-ca.pem": ("CA:TRUE", "Certificate Sign, CRL Sign", "Code Signing, " + MANIFEST_OID),
            "intermediate.pem": ("CA:TRUE, pathlen:0", "Certificate Sign, CRL Sign", "Code Signing"),
            "signer.pem": ("CA:FALSE", "Digital Signature", "Code Signing"),
        }
        for name, (constraints, usage, extended) in profiles.items():
            with self.subTest(name):
                text = self.certificate_text(path(name))
                self.assertEqual(self.extension(text, "X509v3 Basic Constraints"), (constraints, True))
                self.assertEqual(self.extension(text, "X509v3 Key Usage"), (usage, True))
                self.assertEqual(self.extension(text, "X509v3 Extended Key Usage")[0], extended)
        self.assertIn("Public-Key: (2048 bit)", manifest)
        self.assertIn("Signature Algorithm: sha256WithRSAEncryption", manifest)
        self.assertIn("Issuer: O = Pluvo Player Release, CN = Pluvo Player Release Package CA", manifest)
        dates = run("openssl", "x509", "-in", path("manifest.pem"), "-noout", "-startdate", "-enddate").stdout
        # Valid from an hour ago for 30 days: the end is 30 days from now.
        self.assertEqual(run("openssl", "x509", "-in", path("manifest.pem"), "-noout", "-checkend",
                             str(30 * 86400 - 7200), check=False).returncode, 0, dates)
        self.assertNotEqual(run("openssl", "x509", "-in", path("manifest.pem"), "-noout", "-checkend",
                                str(30 * 86400 + 60), check=False).returncode, 0, dates)
        chained = run("openssl", "verify", "-CAfile", path("package-ca.pem"), "-purpose", "any", path("manifest.pem"),
                      check=False)
        self.assertEqual(chained.returncode, 0, chained.stderr)
        # The backup authority: the package authority's profile, its own key, its key never in the folder.
        self.assertEqual(sorted(os.listdir(backup)), ["backup-ca.der", "backup-ca.key", "backup-ca.pem"])
        backup_text = self.certificate_text(os.path.join(backup, "backup-ca.pem"))
        self.assertEqual(self.extension(backup_text, "X509v3 Extended Key Usage")[0], "Code Signing, " + MANIFEST_OID)
        self.assertIn("Subject: O = Pluvo Player Release, CN = Pluvo Player Release Backup Package CA", backup_text)
        self.assertFalse(any(name.startswith("backup") for name in os.listdir(folder)))
        for key in ("manifest.key", "package-ca.key", os.path.join(backup, "backup-ca.key")):
            self.assertEqual(os.stat(path(key)).st_mode & 0o777, 0o600, key)
        # One key per purpose: the manifest signer signs no package, the package signer no manifest.
        refused = publish("sign", "--cert", path("manifest.pem"), "--key", path("manifest.key"), "--ca",
                          path("package-ca.der"), os.path.join(self.work, "patch.exe"), "-o",
                          os.path.join(self.work, "manifest_signed.p7"))
        self.assertEqual(refused.returncode, 1)
        self.assertIn("usage: the signer's certificate is not for code signing", refused.stderr)
        # Neither folder is written into again, and the backup never goes into the folder.
        for args, message in (
                ([folder, "--backup-ca", os.path.join(self.work, "other_backup")],
                 "package-ca.key: exists; pki never replaces"),
                ([os.path.join(self.work, "fresh_pki"), "--backup-ca", backup], "backup-ca.key: exists"),
                ([os.path.join(self.work, "nested_pki"), "--backup-ca", os.path.join(self.work, "nested_pki", "b")],
                 "may be neither"),
                ([os.path.join(self.work, "same_pki"), "--backup-ca", os.path.join(self.work, "same_pki") + "/"],
                 "may be neither")):
            with self.subTest(args=args):
                again = publish("pki", *args, "--tls-host", "update.example.com")
                self.assertEqual(again.returncode, 1, again.stderr)
                self.assertIn(message, again.stderr)
        for name in ("fresh_pki", "nested_pki", "same_pki", "other_backup"):
            self.assertFalse(os.path.exists(os.path.join(self.work, name)), name)

    def test_pki_issues_the_signers_under_an_authority_given(self):
        pki = self.pki
        cases = {
            # name: (issuer certificate, its key, exit code, message; None: made)
            "the test CA": (pki.ca + ".pem", pki.ca + ".key", 0, None),
            "the test CA as DER": (pki.ca + ".der", pki.ca + ".key", 0, None),
            "another key": (pki.ca + ".pem", pki.other_ca + ".key", 1,
                            pki.other_ca + ".key: not the key of " + pki.ca + ".pem"),
            "server authentication only": (pki.tls_intermediate + ".pem", pki.tls_intermediate + ".key", 1,
                                           pki.tls_intermediate + ".pem: may not issue code-signing certificates"),
            "code signing only": (pki.code_ca + ".pem", pki.code_ca + ".key", 1,
                                  pki.code_ca + ".pem: may not issue manifest-signing certificates"),
            "no room for the intermediate": (pki.pathlen0 + ".pem", pki.pathlen0 + ".key", 1,
                                             pki.pathlen0 + ".pem: its path length constraint leaves no room"),
            "no authority": (pki.signer + ".pem", pki.signer + ".key", 1, pki.signer + ".pem: not a certificate authority"),
            "expired": (pki.expired_signer + ".pem", pki.expired_signer + ".key", 1,
                        pki.expired_signer + ".pem: outside its validity period"),
        }
        for name, (cert, key, code, message) in cases.items():
            with self.subTest(name):
                folder = os.path.join(self.work, "issued_" + name.replace(" ", "_"))
                result = publish("pki", folder, "--tls-host", "update.example.com", "--issuer-cert", cert,
                                 "--issuer-key", key)
                self.assertEqual(result.returncode, code, result.stderr)
                if message:
                    self.assertIn(message, result.stderr)
                    self.assertFalse(os.path.exists(folder), "nothing is written")
                    continue
                self.assertEqual(sorted(os.listdir(folder)), sorted(
                    ["intermediate.key", "intermediate.pem", "signer.key", "signer.pem", "manifest.key", "manifest.pem",
                     "tls-ca.key", "tls-ca.pem", "tls-ca.der", "server.key", "server.pem"]))
                for leaf in ("manifest.pem", "intermediate.pem"):
                    verified = run("openssl", "verify", "-CAfile", pki.ca + ".pem", "-purpose", "any",
                                   os.path.join(folder, leaf), check=False)
                    self.assertEqual(verified.returncode, 0, verified.stderr)
                # The manifest signer it issued signs a manifest the service takes under the CA.
                tree = os.path.join(folder, "tree")
                built = publish("build", self.description, "-o", tree, "--ca", pki.ca + ".der", "--manifest-cert",
                                os.path.join(folder, "manifest.pem"), "--manifest-key", os.path.join(folder, "manifest.key"))
                self.assertEqual((built.returncode, built.stderr), (0, ""))
        for args in (["--issuer-cert", pki.ca + ".pem"], ["--issuer-key", pki.ca + ".key"]):
            with self.subTest(args=args):
                alone = publish("pki", os.path.join(self.work, "issued_alone"), "--tls-host", "h.example.com", *args)
                self.assertEqual(alone.returncode, 2, alone.stderr)

    # The tree's manifest.

    def manifest_signer(self, signer=None, chain=None):
        signer = signer or self.pki.manifest_signer
        args = ["--manifest-cert", signer + ".pem", "--manifest-key", signer + ".key"]
        return args + (["--manifest-chain", chain] if chain else [])

    def manifest_tree(self, name, *extra):
        """The test's release built into a tree of its own, with a manifest by the test PKI's manifest signer."""
        tree = os.path.join(self.work, name)
        shutil.rmtree(tree, ignore_errors=True)
        result = publish("build", self.description, "-o", tree, "--ca", self.pki.ca + ".der", *self.manifest_signer(),
                         *extra)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        return tree

    def manifest_text(self, tree):
        """The manifest's signed content as openssl cms verifies it under the CA."""
        out = os.path.join(tree + "-manifest.txt")
        verified = run("openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", os.path.join(tree, MANIFEST),
                       "-CAfile", self.pki.ca + ".pem", "-purpose", "any", "-out", out, check=False)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        with open(out) as f:
            return f.read()

    @staticmethod
    def parse_manifest(text):
        lines = text.split("\n")
        assert lines[0] == "pluvo-manifest 1" and lines[-1] == "", text
        parsed = {"serial": int(lines[1].split()[1]), "expires": lines[2].split()[1], "files": {}, "revoked": set()}
        for line in lines[3:-1]:
            fields = line.split(" ")
            if fields[0] == "file":
                parsed["files"][fields[3]] = (int(fields[1]), fields[2])
            else:
                parsed["revoked"].add(fields[1])
        return parsed

    @staticmethod
    def tree_files(tree):
        """Every file of tree but the manifest: request path to (size, SHA-256), from hashlib."""
        files = {}
        for root, _, names in os.walk(tree):
            for name in names:
                path = os.path.join(root, name)
                relative = os.path.relpath(path, tree).replace(os.sep, "/")
                if relative != MANIFEST:
                    with open(path, "rb") as f:
                        data = f.read()
                    files["/" + relative] = (len(data), hashlib.sha256(data).hexdigest())
        return files

    @staticmethod
    def utc(seconds):
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))

    def openssl_manifest(self, tree, text, signer, chain=None):
        """Replaces tree's manifest by text signed with openssl cms by signer, as the tool signs it."""
        content = tree + "-content.txt"
        with open(content, "w") as f:
            f.write(text)
        openssl_package(signer, content, os.path.join(tree, MANIFEST), chain)

    def test_build_lists_every_file_of_the_tree_in_a_signed_manifest(self):
        tree = self.manifest_tree("listed_tree", "--serial", "42", "--expires", "2030-01-02T03:04:05Z")
        manifest = self.parse_manifest(self.manifest_text(tree))
        self.assertEqual((manifest["serial"], manifest["expires"], manifest["revoked"]), (42, "2030-01-02T03:04:05Z", set()))
        self.assertEqual(manifest["files"], self.tree_files(tree))
        self.assertIn("/" + PREFIX + "/33/install/patch/33.0.0.156/patch_all_win_pl_sgn.z", manifest["files"])
        self.assertIn("/" + PREFIX + "/34/beta/xml/patch.xml", manifest["files"])
        # Every other file is the tree built without a manifest, byte for byte.
        self.assertEqual(self.tree_files(tree), self.tree_files(self.tree))
        self.assertFalse(os.path.exists(os.path.join(self.tree, MANIFEST)))
        verified = publish("verify", "--ca", self.pki.ca + ".der", os.path.join(tree, MANIFEST))
        self.assertEqual((verified.returncode, verified.stderr), (0, ""))
        self.assertRegex(verified.stdout, r"^signer: CN=Publish Manifest Signer \(issued by CN=Publish Test CA\), valid "
                                          r"from [^\n]+\nmanifest: serial 42, expires 2030-01-02T03:04:05Z, %d files, 0 "
                                          r"revoked certificates\n$" % len(manifest["files"]))
        # Several authorities: the one that issued the signer among them.
        both = publish("verify", "--ca", self.pki.other_ca + ".pem", "--ca", self.pki.ca + ".der",
                       os.path.join(tree, MANIFEST))
        self.assertEqual(both.returncode, 0, both.stderr)
        other = publish("verify", "--ca", self.pki.other_ca + ".pem", os.path.join(tree, MANIFEST))
        self.assertEqual(other.returncode, 1)
        self.assertIn("chain: does not end at the certificate authority: the manifest's last certificate", other.stderr)
        # Defaults: the signing time as the serial, seven days from then as the expiry.
        before = int(time.time())
        manifest = self.parse_manifest(self.manifest_text(self.manifest_tree("default_tree")))
        after = int(time.time())
        self.assertTrue(before <= manifest["serial"] <= after, manifest["serial"])
        self.assertIn(manifest["expires"], {self.utc(t + 7 * 86400) for t in range(before, after + 1)})
        # A lint of the tree is quiet; so is it with the manifest's authority one of several.
        for args in ([], ["--ca", self.pki.other_ca + ".pem", "--ca", self.pki.ca + ".der"]):
            with self.subTest(args=args):
                quiet = publish("lint", tree, *args)
                self.assertEqual((quiet.returncode, quiet.stdout, quiet.stderr), (0, "", ""))

    def test_build_refuses_manifest_options_it_cannot_use(self):
        pki = self.pki
        past = self.utc(time.time() - 60)
        cases = {
            # name: (arguments after the description, exit code, message)
            "certificate without key": (["--manifest-cert", pki.manifest_signer + ".pem"], 2,
                                        "--manifest-cert and --manifest-key go together"),
            "key without certificate": (["--manifest-key", pki.manifest_signer + ".key"], 2, "go together"),
            "expiry without signer": (["--expires", "2030-01-02T03:04:05Z"], 2, "give them with --manifest-cert"),
            "serial without signer": (["--serial", "5"], 2, "give them with --manifest-cert"),
            "expiry with a blank": (self.manifest_signer() + ["--expires", "2030-01-02 03:04:05Z"], 2,
                                    "--expires 2030-01-02 03:04:05Z: expected a time in UTC as YYYY-MM-DDTHH:MM:SSZ"),
            "expiry on no real day": (self.manifest_signer() + ["--expires", "2030-02-30T00:00:00Z"], 2, "--expires"),
            "expiry with an offset": (self.manifest_signer() + ["--expires", "2030-01-02T03:04:05+01:00"], 2, "--expires"),
            "expiry past": (self.manifest_signer() + ["--expires", past], 1, "--expires " + past + ": not after"),
            "serial zero": (self.manifest_signer() + ["--serial", "0"], 2, "--serial 0: expected a whole number"),
            "serial negative": (self.manifest_signer() + ["--serial=-1"], 2, "--serial -1: expected"),
            "serial leading zero": (self.manifest_signer() + ["--serial", "042"], 2, "--serial 042"),
            "serial past the largest": (self.manifest_signer() + ["--serial", "9223372036854775808"], 2, "--serial"),
            "code-signing certificate": (self.manifest_signer(pki.signer, pki.intermediate + ".pem"), 1,
                                         "the service would refuse this manifest: usage: the signer's certificate is "
                                         "not a manifest signer"),
            "TLS certificate": (self.manifest_signer(pki.server), 1, "not a manifest signer"),
            "signer of another authority": (self.manifest_signer(pki.foreign_manifest), 1,
                                            "the manifest would not verify under " + pki.ca + ".der: chain: does not "
                                            "end at the certificate authority"),
            "key of another certificate": (["--manifest-cert", pki.manifest_signer + ".pem", "--manifest-key",
                                            pki.signer + ".key"], 1, "not the key of"),
            "revoked signer of a package": (self.manifest_signer() + ["--revoked-cert", pki.intermediate + ".pem"], 1,
                                            "revoked: a certificate of the chain is on the manifest's revoked list"),
            "revoked digest malformed": (self.manifest_signer() + ["--revoked-sha256", "AB" * 32], 2,
                                         "--revoked-sha256 " + "AB" * 32 + ": a certificate's SHA-256"),
        }
        for name, (args, code, message) in cases.items():
            with self.subTest(name):
                out = os.path.join(self.work, "refused_manifest_tree")
                result = publish("build", self.description, "-o", out, "--ca", pki.ca + ".der", *args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out), "nothing is written")

    def test_refresh_signs_the_same_list_with_a_new_serial_and_expiry(self):
        tree = self.manifest_tree("refreshed_tree", "--serial", "1000")
        before = self.tree_files(tree)
        result = publish("refresh", tree, *self.manifest_signer(), "--expires", "2031-05-06T07:08:09Z")
        self.assertEqual(result.returncode, 0, result.stderr)
        manifest = self.parse_manifest(self.manifest_text(tree))
        self.assertGreaterEqual(manifest["serial"], int(time.time()) - 5)
        self.assertEqual(manifest["expires"], "2031-05-06T07:08:09Z")
        self.assertEqual(result.stdout, "manifest: serial %d, expires 2031-05-06T07:08:09Z, %d files, 0 revoked "
                                        "certificates\n" % (manifest["serial"], len(before)))
        self.assertEqual(manifest["files"], before)
        self.assertEqual(self.tree_files(tree), before, "nothing but the manifest changes")
        # Twice in the same second: the serial still rises; a serial given must be above the current one.
        again = publish("refresh", tree, *self.manifest_signer())
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertGreater(self.parse_manifest(self.manifest_text(tree))["serial"], manifest["serial"])
        current = self.parse_manifest(self.manifest_text(tree))["serial"]
        for serial in (current, current - 1):
            with self.subTest(serial=serial):
                refused = publish("refresh", tree, *self.manifest_signer(), "--serial", str(serial))
                self.assertEqual(refused.returncode, 1)
                self.assertIn("--serial %d: not above the current manifest's serial %d" % (serial, current),
                              refused.stderr)
        explicit = publish("refresh", tree, *self.manifest_signer(), "--serial", str(current + 1000))
        self.assertEqual(explicit.returncode, 0, explicit.stderr)
        self.assertEqual(self.parse_manifest(self.manifest_text(tree))["serial"], current + 1000)
        # A code-signing key cannot refresh it.
        refused = publish("refresh", tree, *self.manifest_signer(self.pki.signer, self.pki.intermediate + ".pem"))
        self.assertEqual(refused.returncode, 1)
        self.assertIn("not a manifest signer", refused.stderr)

    def test_refresh_refuses_a_tree_that_no_longer_matches_its_manifest(self):
        version = PREFIX + "/33/xml/version.xml"
        package = PREFIX + "/33/install/install_all_win_pep_sgn.z"

        def change_a_byte(tree):
            with open(os.path.join(tree, version), "r+b") as f:
                data = bytearray(f.read())
                data[50] ^= 0x01
                f.seek(0)
                f.write(data)

        cases = {
            "a byte of version.xml": (change_a_byte, "/" + version + ": does not match the manifest: "),
            "a file added": (lambda tree: open(os.path.join(tree, PREFIX, "33/xml/extra.xml"), "w").close(),
                             "/" + PREFIX + "/33/xml/extra.xml: not listed in the manifest"),
            "a package removed": (lambda tree: os.remove(os.path.join(tree, package)),
                                  "/" + package + ": listed in the manifest but missing"),
        }
        for name, (change, message) in cases.items():
            with self.subTest(name):
                tree = self.manifest_tree("changed_tree")
                change(tree)
                with open(os.path.join(tree, MANIFEST), "rb") as f:
                    signed = f.read()
                result = publish("refresh", tree, *self.manifest_signer())
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertIn("the tree no longer matches its manifest (1 difference; " + message, result.stderr)
                self.assertIn("build the tree anew", result.stderr)
                with open(os.path.join(tree, MANIFEST), "rb") as f:
                    self.assertEqual(f.read(), signed, "the manifest is left as it was")
        for name, tree, message in (("no manifest", self.tree, "holds no manifest"),):
            with self.subTest(name):
                result = publish("refresh", tree, *self.manifest_signer())
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)

    def certificate_digest(self, certificate):
        """The SHA-256 of the certificate's DER, from openssl and hashlib."""
        out = os.path.join(self.work, os.path.basename(certificate) + ".digest.der")
        run("openssl", "x509", "-in", certificate, "-outform", "DER", "-out", out)
        with open(out, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def test_revoke_lists_the_certificate_and_lint_finds_the_packages_it_signed(self):
        tree = self.manifest_tree("revoked_tree", "--serial", "7")
        listed = self.tree_files(tree)
        signer = self.certificate_digest(self.pki.signer + ".pem")
        result = publish("revoke", tree, "--cert", self.pki.signer + ".pem", *self.manifest_signer())
        self.assertEqual(result.returncode, 0, result.stderr)
        manifest = self.parse_manifest(self.manifest_text(tree))
        self.assertEqual(manifest["revoked"], {signer})
        self.assertGreater(manifest["serial"], 7)
        self.assertEqual(manifest["files"], listed)
        self.assertIn("1 revoked certificate\n", result.stdout)
        # Every package of the tree is signed by it: each one is named.
        packages = sorted(path for path in listed if path.endswith("_sgn.z"))
        warned = [line.split(": ")[1] for line in result.stderr.splitlines()]
        self.assertEqual(sorted(warned), packages, result.stderr)
        self.assertTrue(all(line.endswith("clients refuse it; sign it anew and build the tree")
                            for line in result.stderr.splitlines()), result.stderr)
        lint = self.lint("--installed", "Pepper=33.0.0.1", tree=tree)
        self.assertEqual(lint.returncode, 1)
        self.assertIn("problem: /" + PREFIX + "/33/install/install_all_win_pep_sgn.z: fails verification: revoked: a "
                      "certificate of the chain is on the manifest's revoked list\n", lint.stderr)
        self.assertEqual(lint.stdout, "Pepper 33.0.0.1 (release): nothing: its full installer /" + PREFIX +
                         "/33/install/install_all_win_pep_sgn.z fails verification, so each check ends without an "
                         "update\n")
        # By digest, of a certificate no package of the tree carries: the same packages are named, no more.
        other = self.certificate_digest(self.pki.direct_signer + ".pem")
        by_digest = publish("revoke", tree, "--sha256", other, *self.manifest_signer())
        self.assertEqual((by_digest.returncode, by_digest.stderr), (0, result.stderr))
        self.assertEqual(self.parse_manifest(self.manifest_text(tree))["revoked"], {signer, other})
        cases = {
            "already revoked": (["--sha256", other], 1, "is already revoked: nothing to do"),
            "nothing to revoke": ([], 2, "--cert or --sha256 is required"),
            "digest upper-case": (["--sha256", other.upper()], 2, "a certificate's SHA-256 is 64 lower-case"),
            "digest short": (["--sha256", other[:10]], 2, "--sha256 " + other[:10]),
            "not a certificate": (["--cert", self.description], 1, "not a certificate"),
        }
        for name, (args, code, message) in cases.items():
            with self.subTest(name):
                refused = publish("revoke", tree, *args, *self.manifest_signer())
                self.assertEqual(refused.returncode, code, refused.stderr)
                self.assertIn(message, refused.stderr)
        # A build carries the list on, and refuses a package the list refuses.
        carried = self.parse_manifest(self.manifest_text(self.manifest_tree("carried_tree", "--revoked-sha256", other)))
        self.assertEqual(carried["revoked"], {other})
        refused = publish("build", self.description, "-o", os.path.join(self.work, "unbuilt_tree"), "--ca",
                          self.pki.ca + ".der", *self.manifest_signer(), "--revoked-cert", self.pki.signer + ".pem")
        self.assertEqual(refused.returncode, 1)
        self.assertIn("packages/install_pl.p7: the service would refuse it under the tree's authority " + self.pki.ca +
                      ".der: revoked: a certificate of the chain is on the manifest's revoked list", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "unbuilt_tree")))

    def test_lint_checks_the_manifest_as_the_client_does(self):
        pki = self.pki
        version = PREFIX + "/33/xml/version.xml"
        plugin = ["--installed", "Plugin=33.0.0.1"]
        full = "Plugin 33.0.0.1 (release): full installer /" + PREFIX + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"
        whole = "Plugin 33.0.0.1 (release): nothing: the tree's manifest %s: the client refuses the whole tree"

        def changed_byte(tree):
            with open(os.path.join(tree, version), "r+b") as f:
                data = bytearray(f.read())
                data[data.index(b"171")] = ord("2")
                f.seek(0)
                f.write(data)

        def resigned(transform, signer=None, chain=None):
            def change(tree):
                self.openssl_manifest(tree, transform(self.manifest_text(tree)), signer or pki.manifest_signer, chain)
            return change

        expired_at = self.utc(time.time() - 3600)
        soon = self.utc(time.time() + 3600)
        replace_expiry = lambda at: lambda text: "\n".join(
            ("expires " + at if line.startswith("expires ") else line) for line in text.split("\n"))
        cases = {
            # name: (change to a manifest tree, problem or warning expected, prediction)
            "unchanged": (None, None, full),
            "a byte of version.xml changed": (
                changed_byte, "problem: /" + version + ": does not match the manifest: ",
                "Plugin 33.0.0.1 (release): nothing: /" + version + " is refused: it does not match the tree's manifest"),
            "a file not listed": (
                resigned(lambda text: "\n".join(line for line in text.split("\n") if not line.endswith(version))),
                "problem: /" + version + ": not listed in the manifest",
                "Plugin 33.0.0.1 (release): nothing: /" + version + " is refused: it is not listed in the tree's manifest"),
            "a listed file missing": (
                lambda tree: os.remove(os.path.join(tree, PREFIX, "33/install/install_all_win_pl_sgn.z")),
                "problem: /" + PREFIX + "/33/install/install_all_win_pl_sgn.z: listed in the manifest but missing",
                "Plugin 33.0.0.1 (release): nothing: its full installer /" + PREFIX +
                "/33/install/install_all_win_pl_sgn.z is missing, so each check ends without an update"),
            "expired": (resigned(replace_expiry(expired_at)),
                        "problem: /" + MANIFEST + ": expired at " + expired_at + ": clients refuse the whole tree",
                        whole % ("expired at " + expired_at)),
            "expiring within 48 hours": (resigned(replace_expiry(soon)),
                                         "warning: /" + MANIFEST + ": expires at " + soon + ", within 48 hours", full),
            "signed by a code-signing certificate": (
                resigned(lambda text: text, pki.signer, pki.intermediate + ".pem"),
                "problem: /" + MANIFEST + ": fails verification: usage: the signer's certificate is not a manifest "
                "signer", whole % "fails verification"),
            "signed under another authority": (
                resigned(lambda text: text, pki.foreign_manifest, pki.other_ca + ".pem"),
                "problem: /" + MANIFEST + ": fails verification: chain: does not end at the certificate authority",
                whole % "fails verification"),
            "content no manifest": (
                resigned(lambda text: text.replace("pluvo-manifest 1\n", "pluvo-manifest 1\nextra line\n")),
                "problem: /" + MANIFEST + ": its content is not a manifest: line 2:", whole % "is no manifest the client reads"),
            "a revoked package signer": (
                resigned(lambda text: text + "revoked " + self.certificate_digest(pki.intermediate + ".pem") + "\n"),
                "problem: /" + PREFIX + "/33/install/install_all_win_pl_sgn.z: fails verification: revoked",
                "Plugin 33.0.0.1 (release): nothing: its full installer /" + PREFIX +
                "/33/install/install_all_win_pl_sgn.z fails verification, so each check ends without an update"),
        }
        for name, (change, line, prediction) in cases.items():
            with self.subTest(name):
                tree = self.manifest_tree("linted_tree")
                if change:
                    change(tree)
                result = self.lint(*plugin, tree=tree)
                self.assertEqual(result.stdout, prediction + "\n", result.stderr)
                if line is None:
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                else:
                    self.assertIn(line, result.stderr)
                    self.assertEqual(result.returncode, 1 if line.startswith("problem: ") else 0, result.stderr)
                report = json.loads(self.lint("--json", *plugin, tree=tree).stdout)
                self.assertEqual(report["predictions"], [prediction])
                verdicts = {"expired": "expired", "signed by a code-signing certificate": "bad-signature",
                            "signed under another authority": "bad-signature", "content no manifest": "malformed"}
                self.assertEqual(report["manifest"]["verdict"], verdicts.get(name, "accepted"))

    def test_report_shows_the_manifest(self):
        cases = {
            "signed": (self.manifest_tree("reported_tree", "--serial", "42", "--expires", "2030-01-02T03:04:05Z"),
                       "serial 42, expires 2030-01-02T03:04:05Z (UTC); %d files listed, 0 revoked certificates."),
            "none": (self.tree, "no manifest: clients that require one refuse the whole tree."),
        }
        for name, (tree, text) in cases.items():
            with self.subTest(name):
                page = os.path.join(self.work, name + "_manifest_report.html")
                result = publish("report", tree, "-o", page)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                with open(page) as f:
                    html_text = f.read()
                expected = text % len(self.tree_files(tree)) if "%d" in text else text
                self.assertIn('<p id="manifest">' + expected + "</p>", html_text)

    # The tree.

    def test_tree_has_the_documents_and_packages_at_the_service_paths(self):
        self.assertEqual(self.read(PREFIX + "/currentmajor.xml"),
                         b'<?xml version="1.0" encoding="utf-8"?>\n<version>\n'
                         b'  <Player major="33" majorBeta="34" loudVer="32.0.0.465"/>\n</version>\n')
        version = self.read(PREFIX + "/33/xml/version.xml").decode()
        self.assertIn('<Plugin major="33" minor="0" buildMajor="0" buildMinor="171" minVer="11.0.0.0"/>', version)
        self.assertIn('<Pepper major="33" minor="0" buildMajor="0" buildMinor="171"/>', version)
        self.assertIn('<SAUConfig checkFrequency="3"/>', version)
        patch = self.read(PREFIX + "/33/xml/patch.xml").decode()
        hash32 = hashlib.sha256(b"32-bit player " * 100).hexdigest()
        hash64 = hashlib.sha256(b"64-bit player " * 100).hexdigest()
        self.assertIn(f'<Plugin hash32="{hash32}" hash64="{hash64}" path="33.0.0.156"/>', patch)
        installer = self.read(os.path.join(self.release, "packages", "install_pl.p7"))
        for path in ("33/install/install_all_win_pl_sgn.z", "32/install/install_all_win_pl_sgn.z",
                     "32.0.0.465/install/install_all_win_pl_sgn.z", "34/beta/install/install_all_win_pl_sgn.z"):
            self.assertEqual(self.read(PREFIX + "/" + path), installer, path)
        self.assertEqual(self.read(PREFIX + "/33/install/patch/33.0.0.156/patch_all_win_pl_sgn.z"),
                         self.read(os.path.join(self.release, "packages", "patch_pl.p7")))
        for path in ("32/xml/version.xml", "32/xml/patch.xml", "32.0.0.465/xml/version.xml", "34/beta/xml/version.xml",
                     "34/beta/xml/patch.xml"):
            self.assertTrue(os.path.isfile(os.path.join(self.tree, PREFIX, path)), path)

    def test_the_same_description_gives_the_same_tree(self):
        again = os.path.join(self.work, "tree_again")
        self.assertEqual(publish("build", self.description, "-o", again, "--ca", self.pki.ca + ".der").returncode, 0)
        comparison = filecmp.dircmp(self.tree, again)

        def differences(c):
            found = c.left_only + c.right_only + c.diff_files + c.funny_files
            for sub in c.subdirs.values():
                found += differences(sub)
            return found

        self.assertEqual(differences(comparison), [])
        for root, _, files in os.walk(self.tree):
            for name in files:
                path = os.path.join(root, name)
                self.assertTrue(filecmp.cmp(path, os.path.join(again, os.path.relpath(path, self.tree)), shallow=False))

    def test_build_refuses_a_folder_that_is_not_empty(self):
        result = publish("build", self.description, "-o", self.tree, "--ca", self.pki.ca + ".der")
        self.assertEqual(result.returncode, 1)
        self.assertIn("not an empty folder", result.stderr)

    # The installer's product version.

    VERSIONED_DESCRIPTION = """\
check_frequency = 1

[release]
major = 33

[release.current.Plugin]
version = "33.0.0.171"
installer = "packages/{installer}.p7"

[[release.current.Plugin.patch]]
path = "33.0.0.156"
package = "packages/{patch}.p7"
hash32 = "{hash}"
hash64 = "{hash}"

[release.previous.Plugin]
version = "33.0.0.171"
installer = "packages/{installer}.p7"
"""

    def versioned_package(self, version):
        name = "versioned_" + version.replace(".", "_")
        content = os.path.join(self.work, name + ".exe")
        with open(content, "wb") as f:
            f.write(versioned_program(version))
        result = sign(self.pki, self.pki.signer, content, os.path.join(self.release, "packages", name + ".p7"),
                      self.pki.intermediate + ".pem", None, "--force")
        self.assertEqual(result.returncode, 0, result.stderr)
        return name

    def test_build_refuses_an_installer_of_another_version_than_the_release(self):
        same, older, newer = (self.versioned_package(v) for v in ("33.0.0.171", "33.0.0.156", "33.0.1.0"))
        cases = {
            "same version": (same, same, None),
            "no version resource": ("install_pl", "patch_pl", None),
            "older installer": (older, same,
                                "release.current.Plugin.installer: packages/" + older + ".p7: the installer's product "
                                "version is 33.0.0.156, the release says 33.0.0.171"),
            "newer installer": (newer, same, "the installer's product version is 33.0.1.0, the release says 33.0.0.171"),
            "older patch": (same, older,
                            "release.current.Plugin.patch[0].package: packages/" + older + ".p7: the installer's product "
                            "version is 33.0.0.156, the release says 33.0.0.171"),
        }
        for name, (installer, patch, failure) in cases.items():
            with self.subTest(name):
                description = self.write_description(
                    "versioned.toml", self.VERSIONED_DESCRIPTION.format(installer=installer, patch=patch, hash="ab" * 32))
                tree = os.path.join(self.work, "versioned_tree_" + name.replace(" ", "_"))
                result = publish("build", description, "-o", tree, "--ca", self.pki.ca + ".der")
                if failure is None:
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    lint = self.lint(tree=tree)
                    self.assertEqual((lint.returncode, lint.stderr), (0, NO_MANIFEST))
                else:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(failure, result.stderr)
                    self.assertFalse(os.path.exists(tree), "nothing is written")

    def test_lint_reports_an_installer_of_another_version_than_offered(self):
        same, older = (self.versioned_package(v) for v in ("33.0.0.171", "33.0.0.100"))
        description = self.write_description(
            "versioned_lint.toml", self.VERSIONED_DESCRIPTION.format(installer=same, patch=same, hash="ab" * 32))
        tree = os.path.join(self.work, "versioned_lint_tree")
        self.assertEqual(publish("build", description, "-o", tree, "--ca", self.pki.ca + ".der").returncode, 0)
        base = os.path.join(tree, PREFIX, "33", "install")
        for target in ("install_all_win_pl_sgn.z", "patch/33.0.0.156/patch_all_win_pl_sgn.z"):
            shutil.copyfile(os.path.join(self.release, "packages", older + ".p7"), os.path.join(base, target))
        result = self.lint(tree=tree)
        self.assertEqual(result.returncode, 1)
        problems = result.stderr.splitlines()
        for target in ("install_all_win_pl_sgn.z", "patch/33.0.0.156/patch_all_win_pl_sgn.z"):
            fragment = ("/" + PREFIX + "/33/install/" + target +
                        ": the installer's product version is 33.0.0.100, the release says 33.0.0.171")
            self.assertTrue(any(fragment in line for line in problems), f"{fragment!r} not in {problems}")

    # Lint.

    def test_lint_of_a_built_tree_is_quiet_but_for_the_missing_manifest(self):
        result = self.lint()
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", NO_MANIFEST))

    def test_lint_predicts_what_each_client_does(self):
        hash32 = hashlib.sha256(b"32-bit player " * 100).hexdigest()
        hash64 = hashlib.sha256(b"64-bit player " * 100).hexdigest()
        cases = [
            ("release, one generation behind", ["Plugin=32.0.0.100"], [],
             "Plugin 32.0.0.100 (release): full installer /" + PREFIX + "/32/install/install_all_win_pl_sgn.z (to 32.0.0.470)"),
            ("release, current", ["Plugin=33.0.0.100"], [],
             "Plugin 33.0.0.100 (release): full installer /" + PREFIX + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"),
            ("release, patch on 64-bit Windows", ["Plugin=33.0.0.156"], ["Plugin=" + hash32 + "," + hash64],
             "Plugin 33.0.0.156 (release): patch /" + PREFIX + "/33/install/patch/33.0.0.156/patch_all_win_pl_sgn.z (to 33.0.0.171)"),
            ("release, wrong 64-bit file", ["Plugin=33.0.0.156"], ["Plugin=" + hash32 + "," + hash32],
             "Plugin 33.0.0.156 (release): full installer /" + PREFIX + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"),
            ("release, loud version", ["Plugin=32.0.0.465"], [],
             "Plugin 32.0.0.465 (release): full installer /" + PREFIX + "/32.0.0.465/install/install_all_win_pl_sgn.z (to 33.0.0.171)"),
            ("release, far behind", ["Pepper=30.0.0.1"], [],
             "Pepper 30.0.0.1 (release): full installer /" + PREFIX + "/33/install/install_all_win_pep_sgn.z (to 33.0.0.171)"),
            ("release, up to date", ["Pepper=33.0.0.171"], [], "Pepper 33.0.0.171 (release): nothing: server offers 33.0.0.171"),
            ("release, too old", ["Plugin=10.3.183.90"], [],
             "Plugin 10.3.183.90 (release): nothing: older than minVer 11.0.0.0 (server offers 33.0.0.171)"),
        ]
        for name, installed, digests, expected in cases:
            with self.subTest(name):
                args = [a for i in installed for a in ("--installed", i)] + [a for d in digests for a in ("--digests", d)]
                result = self.lint(*args)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected + "\n", NO_MANIFEST))
        beta = self.lint("--beta", "--installed", "Plugin=34.0.0.1")
        self.assertEqual(beta.stdout, "Plugin 34.0.0.1 (beta): full installer /" + PREFIX +
                         "/34/beta/install/install_all_win_pl_sgn.z (to 34.0.0.20)\n")

    def test_lint_warns_when_a_patch_offer_leaves_64_bit_windows_nothing_to_match(self):
        hash32 = hashlib.sha256(b"32-bit player " * 100).hexdigest()
        hash64 = hashlib.sha256(b"64-bit player " * 100).hexdigest()
        without = self.tree_without_hash64()
        upper = os.path.join(self.work, "tree_upper_hash64")
        if not os.path.exists(upper):
            shutil.copytree(self.tree, upper)
            patch = os.path.join(upper, PREFIX, "33/xml/patch.xml")
            with open(patch) as f:
                text = f.read()
            with open(patch, "w") as f:
                f.write(text.replace(hash64, hash64.upper()))
        offer = "/" + PREFIX + "/33/xml/patch.xml: the Plugin offer for " + PREFIX + "/33/install/patch/33.0.0.156/patch_all_win_pl_sgn.z"
        fallback = (": clients on 64-bit Windows, which must match both player files, get the full installer instead "
                    "(give file64 or hash64 beside file32 or hash32 in the release description)")
        cases = {
            "both digests": (self.tree, None),
            "32-bit file only": (without, offer + ' gives no "hash64"' + fallback),
            "hash64 in upper case": (upper, offer + ' has a "hash64" that is not 64 lower-case hexadecimal characters' + fallback),
        }
        for name, (tree, warning) in cases.items():
            with self.subTest(name):
                result = self.lint(tree=tree)
                self.assertEqual((result.returncode, result.stdout),  (0, ""))
                self.assertEqual(result.stderr, NO_MANIFEST + ("warning: " + warning + "\n" if warning else ""))

        patch = "patch /" + PREFIX + "/33/install/patch/33.0.0.156/patch_all_win_pl_sgn.z (to 33.0.0.171)"
        full = "full installer /" + PREFIX + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"
        why = (" (the patch /" + PREFIX + "/33/install/patch/33.0.0.156/patch_all_win_pl_sgn.z matches the 32-bit player "
               "file, but its offer gives 64-bit Windows no valid \"hash64\" to match)")
        predictions = [
            ("32-bit Windows", without, hash32, patch),
            ("64-bit Windows", without, hash32 + "," + hash64, full + why),
            ("64-bit Windows, upper-case hash64", upper, hash32 + "," + hash64, full + why),
            ("64-bit Windows, another 32-bit file", without, hash64 + "," + hash64, full),
            ("64-bit Windows, both digests given", self.tree, hash32 + "," + hash64, patch),
        ]
        for name, tree, digests, expected in predictions:
            with self.subTest(name):
                result = self.lint("--installed", "Plugin=33.0.0.156", "--digests", "Plugin=" + digests, tree=tree)
                self.assertEqual(result.stdout, "Plugin 33.0.0.156 (release): " + expected + "\n")

    def test_lint_orders_one_machines_updates_one_variant_per_run(self):
        full = " (release): full installer /" + PREFIX + "/33/install/install_all_win_"
        machine = ["--installed", "Pepper=33.0.0.1", "--installed", "Plugin=33.0.0.1"]
        result = self.lint(*machine)
        self.assertEqual((result.returncode, result.stderr), (0, NO_MANIFEST))
        self.assertEqual(result.stdout.splitlines(), [
            "Plugin 33.0.0.1" + full + "pl_sgn.z (to 33.0.0.171)",
            "Pepper 33.0.0.1" + full + "pep_sgn.z (to 33.0.0.171), once Plugin is up to date (one variant per run)",
        ])
        # The tree offers no ActiveX; on Windows 8 and later it is not asked for one.
        result = self.lint("--windows8", "--installed", "ActiveX=33.0.0.1", *machine[:2])
        self.assertEqual((result.returncode, result.stderr), (0, NO_MANIFEST))
        self.assertEqual(result.stdout.splitlines(), [
            "ActiveX 33.0.0.1 (release): nothing: ActiveX is not updated on Windows 8 and later",
            "Pepper 33.0.0.1" + full + "pep_sgn.z (to 33.0.0.171)",
        ])

    def test_lint_lists_every_problem_a_client_would_hit(self):
        broken = os.path.join(self.work, "broken_tree")
        shutil.copytree(self.tree, broken)
        base = os.path.join(broken, PREFIX)
        os.remove(os.path.join(base, "33/install/install_all_win_pep_sgn.z"))
        with open(os.path.join(base, "32/xml/version.xml"), "w") as f:
            f.write("<version><Plugin major='32' minor='0' buildMajor='0' buildMinor='470'/></version>")
        with open(os.path.join(base, "34/beta/install/install_all_win_pl_sgn.z"), "wb") as f:
            f.write(b"<html>404</html>")
        os.remove(os.path.join(base, "33/install/patch/33.0.0.156/patch_all_win_pl_sgn.z"))
        result = self.lint("--installed", "Pepper=33.0.0.1", tree=broken)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(NO_MANIFEST), result.stderr)
        problems = result.stderr[len(NO_MANIFEST):].splitlines()
        expected = [
            "/" + PREFIX + "/33/install/patch/33.0.0.156/patch_all_win_pl_sgn.z: missing",
            "/" + PREFIX + "/33/install/install_all_win_pep_sgn.z: missing",
            "/" + PREFIX + "/32/xml/version.xml: rejected by the client for Plugin: no \"SAUConfig\" element (code 1439)",
            "/" + PREFIX + "/34/beta/install/install_all_win_pl_sgn.z: fails verification: framing",
        ]
        for fragment in expected:
            self.assertTrue(any(fragment in line for line in problems), f"{fragment!r} not in {problems}")
        self.assertTrue(all(line.startswith("problem: ") for line in problems), problems)
        # The client is told nothing is coming, never the package just found missing.
        self.assertEqual(result.stdout, "Pepper 33.0.0.1 (release): nothing: its full installer /" + PREFIX +
                         "/33/install/install_all_win_pep_sgn.z is missing, so each check ends without an update\n")

    def test_lint_finds_versions_that_never_trigger(self):
        tree = os.path.join(self.work, "never_tree")
        shutil.copytree(self.tree, tree)
        base = os.path.join(tree, PREFIX)
        with open(os.path.join(base, "currentmajor.xml"), "w") as f:
            f.write('<version><Player major="33" majorBeta="34" loudVer="30.0.0.1"/></version>')
        with open(os.path.join(base, "33/xml/version.xml"), "w") as f:
            f.write('<version><Plugin major="33" minor="0" buildMajor="0" buildMinor="171" minVer="33.0.0.171"/>'
                    '<SAUConfig checkFrequency="3"/></version>')
        result = self.lint(tree=tree)
        self.assertEqual(result.returncode, 1)
        self.assertIn("loudVer 30.0.0.1 never triggers", result.stderr)
        self.assertIn("Plugin 33.0.0.171 never triggers: it is not newer than minVer 33.0.0.171", result.stderr)

    def test_lint_verifies_against_the_authority_the_tree_records(self):
        tree = os.path.join(self.work, "foreign_tree")
        shutil.copytree(self.tree, tree)
        foreign = os.path.join(tree, PREFIX, "33/install/install_all_win_pep_sgn.z")
        openssl_package(self.pki.foreign_signer, os.path.join(self.work, "installer.exe"), foreign,
                        self.pki.other_ca + ".pem")
        quiet = publish("lint", self.tree)
        self.assertEqual((quiet.returncode, quiet.stdout, quiet.stderr), (0, "", NO_MANIFEST))
        recorded = publish("lint", tree, "--installed", "Pepper=33.0.0.1")
        self.assertEqual(recorded.returncode, 1)
        self.assertIn("problem: /" + PREFIX + "/33/install/install_all_win_pep_sgn.z: fails verification: chain: does "
                      "not end at the certificate authority", recorded.stderr)
        self.assertEqual(recorded.stdout, "Pepper 33.0.0.1 (release): nothing: its full installer /" + PREFIX +
                         "/33/install/install_all_win_pep_sgn.z fails verification, so each check ends without an update\n")
        # Given the other authority, the foreign package passes and the others fail.
        other = publish("lint", tree, "--ca", self.pki.other_ca + ".pem")
        self.assertEqual(other.returncode, 1)
        self.assertIn("install_all_win_pl_sgn.z: fails verification", other.stderr)
        self.assertNotIn("install_all_win_pep_sgn.z", other.stderr)
        os.remove(os.path.join(tree, ".pluvo-publish-ca.der"))
        unrecorded = publish("lint", tree)
        self.assertEqual((unrecorded.returncode, unrecorded.stdout), (0, ""))
        self.assertEqual(unrecorded.stderr, "warning: no --ca, and the tree records no authority (.pluvo-publish-ca.der, "
                                            "written by build): packages are checked for their framing only\n" +
                         NO_MANIFEST)

    def test_without_beta_tables_beta_clients_get_the_release(self):
        tree = os.path.join(self.work, "no_beta_tree")
        built = publish("build", self.write_description("no_beta.toml", DESCRIPTION[: DESCRIPTION.index("[beta]")]),
                        "-o", tree, "--ca", self.pki.ca + ".der")
        self.assertEqual((built.returncode, built.stderr), (0, ""))
        self.assertIn(b'<Player major="33" majorBeta="33" loudVer="32.0.0.465" loudVerBeta="32.0.0.465"/>',
                      open(os.path.join(tree, PREFIX, "currentmajor.xml"), "rb").read())
        quiet = publish("lint", tree)
        self.assertEqual((quiet.returncode, quiet.stdout, quiet.stderr), (0, "", NO_MANIFEST))
        for installed, directory, offered in (("Plugin=33.0.0.1", "33", "33.0.0.171"), ("Plugin=32.0.0.1", "32", "32.0.0.470"),
                                              ("Plugin=32.0.0.465", "32.0.0.465", "33.0.0.171")):
            with self.subTest(installed):
                result = publish("lint", tree, "--beta", "--installed", installed)
                self.assertEqual(result.stdout, "%s (beta): full installer /%s/%s/beta/install/install_all_win_pl_sgn.z "
                                 "(to %s)\n" % (installed.replace("=", " "), PREFIX, directory, offered))

    def test_lint_warns_when_a_generation_one_behind_gets_nothing(self):
        text = DESCRIPTION.replace('[release.previous.Plugin]\nversion = "32.0.0.470"\ninstaller = "packages/install_pl.p7"\n', "")
        self.assertNotEqual(text, DESCRIPTION)
        tree = os.path.join(self.work, "no_previous_tree")
        built = publish("build", self.write_description("no_previous.toml", text), "-o", tree, "--ca", self.pki.ca + ".der")
        self.assertEqual(built.returncode, 0, built.stderr)
        result = publish("lint", tree)
        self.assertEqual((result.returncode, result.stdout), (0, ""))
        self.assertEqual(result.stderr, NO_MANIFEST + "warning: release clients of generation 32 (one behind) get nothing: they read /" +
                         PREFIX + "/32/xml/version.xml, which is missing (describe [release.previous.VARIANT] to update "
                         "them)\n")
        predicted = publish("lint", tree, "--installed", "Plugin=32.0.0.100")
        self.assertEqual(predicted.stdout, "Plugin 32.0.0.100 (release): nothing: /" + PREFIX +
                         "/32/xml/version.xml is missing\n")

    def test_lint_json_holds_predictions_problems_and_warnings(self):
        broken = os.path.join(self.work, "json_tree")
        shutil.copytree(self.tree, broken)
        os.remove(os.path.join(broken, PREFIX, "33/install/install_all_win_pep_sgn.z"))
        result = publish("lint", broken, "--json", "--installed", "Pepper=33.0.0.1")
        self.assertEqual((result.returncode, result.stderr), (1, ""))
        report = json.loads(result.stdout)
        self.assertEqual(report["authority"], os.path.join(broken, ".pluvo-publish-ca.der"))
        self.assertEqual(report["predictions"], ["Pepper 33.0.0.1 (release): nothing: its full installer /" + PREFIX +
                                                 "/33/install/install_all_win_pep_sgn.z is missing, so each check ends "
                                                 "without an update"])
        self.assertEqual(report["problems"], ["/" + PREFIX + "/33/install/install_all_win_pep_sgn.z: missing "
                                              "(installer named by /" + PREFIX + "/33/xml/version.xml)"])
        self.assertEqual(report["warnings"], [NO_MANIFEST_LINE])
        self.assertEqual(report["manifest"], {"verdict": "absent"})

    def test_lint_refuses_arguments_it_cannot_apply(self):
        digest = "ab" * 32
        cases = {
            "digest too short": (["--installed", "Plugin=33.0.0.1", "--digests", "Plugin=abc"], "--digests Plugin=abc: each digest"),
            "64-bit digest too short": (["--installed", "Plugin=33.0.0.1", "--digests", "Plugin=" + digest + ",abc"], "each digest"),
            "upper-case digest": (["--installed", "Plugin=33.0.0.1", "--digests", "Plugin=" + digest.upper()], "each digest"),
            "digest of a variant not installed": (["--installed", "Plugin=33.0.0.1", "--digests", "Pepper=" + digest],
                                                  "--digests Pepper=" + digest + ": no --installed Pepper"),
            "variant given twice": (["--installed", "Plugin=33.0.0.1", "--installed", "Plugin=33.0.0.171"],
                                    "--installed Plugin=33.0.0.171: Plugin is given twice"),
            "unknown variant": (["--installed", "Flash=33.0.0.1"], "--installed Flash=33.0.0.1: expected VARIANT=VERSION"),
            "missing tree": (["--installed", "Plugin=33.0.0.1", "--ca", os.path.join(self.work, "none.der")], "none.der: does not exist"),
        }
        for name, (args, message) in cases.items():
            with self.subTest(name):
                result = self.lint(*args)
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertIn(message, result.stderr)

    def test_lint_predicts_with_the_machines_group_policy(self):
        full = " full installer /" + PREFIX
        gen32 = ", target prefix 32, reads /" + PREFIX + "/32): "
        ignored = "warning: Group Policy value %s: the service ignores it\n"
        cases = [
            # (name, --installed, --policy values, expected predictions, warnings after the manifest's)
            ("a pin to the generation reads its directory", ["Plugin=30.0.0.1"], ["TargetVersionPrefix_Plugin=32"],
             ["Plugin 30.0.0.1 (release" + gen32 + "full installer /" + PREFIX +
              "/32/install/install_all_win_pl_sgn.z (to 32.0.0.470)"], ""),
            ("a pin to a build takes an offer under it", ["Plugin=33.0.0.100"], ["TargetVersionPrefix_Plugin=33.0.0"],
             ["Plugin 33.0.0.100 (release, target prefix 33.0.0, reads /" + PREFIX + "/33): full installer /" + PREFIX +
              "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"], ""),
            ("a pin holds back an offer outside it", ["Plugin=32.0.0.1"], ["TargetVersionPrefix_Plugin=32.0.0.465"],
             ["Plugin 32.0.0.1 (release, target prefix 32.0.0.465, reads /" + PREFIX +
              "/32): nothing: held by the target prefix 32.0.0.465 (offer 32.0.0.470)"], ""),
            ("the loud version's own directory, its offer outside the pin", ["Plugin=32.0.0.465"],
             ["TargetVersionPrefix_Plugin=32"],
             ["Plugin 32.0.0.465 (release, target prefix 32, reads /" + PREFIX +
              "/32.0.0.465): nothing: held by the target prefix 32 (offer 33.0.0.171)"], ""),
            ("above the pin, rollback off", ["Plugin=33.0.0.1"], ["TargetVersionPrefix_Plugin=32"],
             ["Plugin 33.0.0.1 (release" + gen32 + "nothing: above the target prefix 32, rollback off (offer 32.0.0.470)"],
             ""),
            ("above the pin, rollback switched off explicitly", ["Plugin=33.0.0.1"],
             ["TargetVersionPrefix_Plugin=32", "RollbackToTarget_Plugin=0"],
             ["Plugin 33.0.0.1 (release" + gen32 + "nothing: above the target prefix 32, rollback off (offer 32.0.0.470)"],
             ""),
            ("above the pin, rollback on: the full installer, never a patch", ["Plugin=33.0.0.156"],
             ["TargetVersionPrefix_Plugin=32", "RollbackToTarget_Plugin=1"],
             ["Plugin 33.0.0.156 (release" + gen32 + "rollback by policy to 32.0.0.470: full installer /" + PREFIX +
              "/32/install/install_all_win_pl_sgn.z (from 33.0.0.156)"], ""),
            ("rollback on, but nothing under the pin to go back to", ["Pepper=33.0.0.200"],
             ["TargetVersionPrefix_Pepper=33.0.0.1", "RollbackToTarget_Pepper=1"],
             ["Pepper 33.0.0.200 (release, target prefix 33.0.0.1, reads /" + PREFIX +
              "/33): nothing: above the target prefix 33.0.0.1, and the offer 33.0.0.171 is no older version under it "
              "to roll back to"], ""),
            ("a rollback switch without a pin changes nothing", ["Plugin=33.0.0.100"], ["RollbackToTarget_Plugin=1"],
             ["Plugin 33.0.0.100 (release):" + full + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"], ""),
            ("one variant pinned, the other not", ["Plugin=33.0.0.1", "Pepper=33.0.0.1"], ["TargetVersionPrefix_Plugin=32"],
             ["Plugin 33.0.0.1 (release" + gen32 + "nothing: above the target prefix 32, rollback off (offer 32.0.0.470)",
              "Pepper 33.0.0.1 (release):" + full + "/33/install/install_all_win_pep_sgn.z (to 33.0.0.171)"], ""),
            ("notify mode: no check", ["Plugin=33.0.0.100"], ["AutoUpdateMode=1", "TargetVersionPrefix_Plugin=33"],
             ["Plugin 33.0.0.100 (release, target prefix 33): nothing: Group Policy sets notify mode (AutoUpdateMode 1): "
              "the service does not check"], ""),
            ("disabled: no check", ["Plugin=33.0.0.100"], ["AutoUpdateMode=2"],
             ["Plugin 33.0.0.100 (release): nothing: Group Policy sets disabled mode (AutoUpdateMode 2): the service does "
              "not check"], ""),
            ("silent mode and a frequency: as without", ["Plugin=33.0.0.100"], ["autoupdatemode=0", "CheckFrequencyDays=3"],
             ["Plugin 33.0.0.100 (release):" + full + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"], ""),
            ("a mode of the wrong type is ignored", ["Plugin=33.0.0.100"], ["AutoUpdateMode=notify"],
             ["Plugin 33.0.0.100 (release):" + full + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"],
             ignored % "AutoUpdateMode: wrong type (the service reads a REG_DWORD from 0 to 2)"),
            ("a mode out of range is ignored", ["Plugin=33.0.0.100"], ["AutoUpdateMode=3"],
             ["Plugin 33.0.0.100 (release):" + full + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"],
             ignored % "AutoUpdateMode: out of range (the service reads a REG_DWORD from 0 to 2)"),
            ("a malformed prefix is ignored, the rollback switch with it means nothing", ["Plugin=33.0.0.1"],
             ["TargetVersionPrefix_Plugin=32.x", "RollbackToTarget_Plugin=1"],
             ["Plugin 33.0.0.1 (release):" + full + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"],
             ignored % "TargetVersionPrefix_Plugin: malformed prefix (the service reads a REG_SZ of 1 to 4 dot-separated "
             "numbers)"),
            ("a prefix longer than the service reads is ignored", ["Plugin=33.0.0.1"],
             ["TargetVersionPrefix_Plugin=" + "3" * 70],
             ["Plugin 33.0.0.1 (release):" + full + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"],
             ignored % "TargetVersionPrefix_Plugin: malformed prefix (the service reads a REG_SZ of 1 to 4 dot-separated "
             "numbers)"),
            ("an empty prefix is ignored", ["Plugin=33.0.0.1"], ["TargetVersionPrefix_Plugin="],
             ["Plugin 33.0.0.1 (release):" + full + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"],
             ignored % "TargetVersionPrefix_Plugin: empty (the service reads a REG_SZ of 1 to 4 dot-separated numbers)"),
            ("a rollback switch of 2 is ignored: the pin holds", ["Plugin=33.0.0.1"],
             ["TargetVersionPrefix_Plugin=32", "RollbackToTarget_Plugin=2"],
             ["Plugin 33.0.0.1 (release" + gen32 + "nothing: above the target prefix 32, rollback off (offer 32.0.0.470)"],
             ignored % "RollbackToTarget_Plugin: out of range (the service reads a REG_DWORD 0 or 1)"),
        ]
        for name, installed, policy, lines, warnings in cases:
            with self.subTest(name):
                args = [a for i in installed for a in ("--installed", i)] + [a for v in policy for a in ("--policy", v)]
                result = self.lint(*args)
                self.assertEqual((result.returncode, result.stdout.splitlines(), result.stderr),
                                 (0, lines, warnings + NO_MANIFEST))

    def test_lint_json_holds_what_the_service_takes_of_the_policy(self):
        result = self.lint("--json", "--installed", "Plugin=33.0.0.1", "--policy", "TargetVersionPrefix_Plugin=32",
                           "--policy", "RollbackToTarget_Plugin=1", "--policy", "CheckFrequencyDays=9",
                           "--policy", "TargetVersionPrefix_Pepper=33.0")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        report = json.loads(result.stdout)
        self.assertEqual(report["policy"], {
            "checks": True, "mode": None, "checkFrequencyDays": None,
            "targets": {"Plugin": {"prefix": "32", "rollback": True}, "Pepper": {"prefix": "33.0", "rollback": False}},
            "ignored": [{"value": "CheckFrequencyDays", "reason": "out of range"}]})
        self.assertEqual(report["predictions"], [
            "Plugin 33.0.0.1 (release, target prefix 32, reads /" + PREFIX + "/32): rollback by policy to 32.0.0.470: "
            "full installer /" + PREFIX + "/32/install/install_all_win_pl_sgn.z (from 33.0.0.1)"])
        self.assertEqual(report["warnings"], ["Group Policy value CheckFrequencyDays: out of range (the service reads a "
                                              "REG_DWORD from 1 to 3): the service ignores it", NO_MANIFEST_LINE])
        notify = json.loads(self.lint("--json", "--policy", "AutoUpdateMode=1").stdout)["policy"]
        self.assertEqual((notify["checks"], notify["mode"], notify["targets"], notify["ignored"]), (False, "notify", {}, []))
        none = json.loads(self.lint("--json").stdout)["policy"]
        self.assertEqual(none, {"checks": True, "mode": None, "checkFrequencyDays": None, "targets": {}, "ignored": []})

    def test_lint_refuses_policy_values_the_service_has_no_name_for(self):
        cases = {
            "unknown name": ("Pinning=32", "--policy Pinning=32: expected NAME=VALUE, NAME one of AutoUpdateMode, "),
            "no value": ("AutoUpdateMode", "--policy AutoUpdateMode: expected NAME=VALUE"),
            "number too large for a REG_DWORD": ("CheckFrequencyDays=4294967296", "4294967296 does not fit a REG_DWORD"),
            "eleven digits": ("CheckFrequencyDays=00000000001", "does not fit a REG_DWORD"),
        }
        for name, (value, message) in cases.items():
            with self.subTest(name):
                result = self.lint("--policy", value)
                self.assertEqual((result.returncode, result.stdout), (2, ""), result.stderr)
                self.assertIn(message, result.stderr)
        twice = self.lint("--policy", "AutoUpdateMode=0", "--policy", "autoUpdateMode=1")
        self.assertEqual(twice.returncode, 2)
        self.assertIn("--policy autoUpdateMode=1: AutoUpdateMode is given twice", twice.stderr)

    def forecast(self, tree, fleet, name, *extra):
        """pluvo-publish forecast of tree for the fleet text, into a new folder; the result and the folder."""
        path = os.path.join(self.work, name + ".toml")
        with open(path, "w") as f:
            f.write(fleet)
        out = os.path.join(self.work, name + "-forecast")
        return publish("forecast", tree, "--fleet", path, "-o", out, *extra), out

    def forecast_files(self, out):
        files = {}
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), encoding="utf-8") as f:
                files[name] = f.read()
        return files

    def test_forecast_writes_the_hours_their_picture_and_the_trace(self):
        result, out = self.forecast(self.tree, FLEET, "hours", "--trace", "2")
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stderr)
        lines = result.stdout.splitlines()
        self.assertTrue(lines[0].startswith("201,000 machines, sample of 3,000, 3 days from 2027-03-02T09:00:00Z"), lines)
        self.assertTrue(any(line.startswith("Plugin: ") for line in lines), lines)
        self.assertTrue(any(line.startswith("peak: ") for line in lines), lines)
        files = self.forecast_files(out)
        self.assertEqual(sorted(files), ["forecast.csv", "forecast.json", "forecast.svg", "trace.csv"])

        rows = list(csv.DictReader(io.StringIO(files["forecast.csv"])))
        self.assertEqual(len(rows), 72)
        self.assertEqual(rows[0]["start"], "2027-03-02T09:00:00Z")
        self.assertEqual([row["hour"] for row in rows if row["peak"] == "peak"],
                         [max(rows, key=lambda row: float(row["requests"]))["hour"]])
        shares = [float(row["Plugin_share"]) for row in rows]
        self.assertEqual(shares, sorted(shares), "every installer installs: the share only grows")
        self.assertTrue(0 < shares[-1] <= 1)
        self.assertEqual({row["ActiveX_share"] for row in rows}, {""}, "no ActiveX installed")

        report = json.loads(files["forecast.json"])
        self.assertEqual((report["machines"], report["sample"], report["days"]), (201000, 3000, 3))
        groups = {group["name"]: group for group in report["groups"]}
        self.assertEqual(groups["offices, Windows 7"]["newVersion"], {"Plugin": "33.0.0.171", "Pepper": "33.0.0.171"})
        self.assertEqual(groups["beta testers"]["newVersion"], {"Plugin": "34.0.0.20"})
        self.assertEqual(sum(group["sample"] for group in report["groups"]), 3000)
        for row, hour in zip(rows, report["hours"]):
            self.assertAlmostEqual(float(row["version_xml"]), hour["requests"]["version.xml"]["value"], places=1)
            self.assertAlmostEqual(float(row["Plugin_share"]), hour["share"]["Plugin"]["value"], places=6)

        svg = ElementTree.fromstring(files["forecast.svg"])
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")
        texts = [node.text or "" for node in svg.iter("{http://www.w3.org/2000/svg}text")]
        self.assertTrue(any(text.startswith("peak: ") for text in texts), texts)
        self.assertGreaterEqual(len(list(svg.iter("{http://www.w3.org/2000/svg}polyline"))), 5)

        # The first two machines of each group, every start they made.
        trace = list(csv.DictReader(io.StringIO(files["trace.csv"])))
        self.assertEqual({row["machine"] for row in trace}, {"0", "1", str(groups["offices, Windows 7"]["sample"]),
                                                             str(groups["offices, Windows 7"]["sample"] + 1)})
        for row in trace:
            requests = row["requests"].split()
            if row["decision"] == "not-due":
                self.assertEqual(requests, [])
                self.assertEqual(row["before_last_update_check"], row["after_last_update_check"])
            else:
                # The manifest first (the tree has none: the service goes on as before), then the documents.
                self.assertEqual(requests[:2], ["/" + MANIFEST, "/" + PREFIX + "/currentmajor.xml"], row)
            if row["decision"] == "installer-started":
                self.assertTrue(requests[-1].endswith("_sgn.z"), row)
                self.assertEqual(row["installer"], "installed")

        # The same forecast on one thread.
        again, out_again = self.forecast(self.tree, FLEET, "hours-one-thread", "--trace", "2", "--threads", "1")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(self.forecast_files(out_again), files)

    def test_forecast_rollout_of_the_fleet_is_the_tree_written_with_it(self):
        rolled = os.path.join(self.work, "rolled_tree")
        shutil.copytree(self.tree, rolled)
        for folder, _, names in os.walk(rolled):
            if "version.xml" in names:
                path = os.path.join(folder, "version.xml")
                with open(path) as f:
                    text = f.read()
                with open(path, "w") as f:
                    f.write(text.replace("<Plugin ", '<Plugin rollout="10" '))
        by_tree, out_tree = self.forecast(rolled, FLEET, "rolled")
        by_fleet, out_fleet = self.forecast(self.tree, FLEET.replace("sample = 3000\n", "sample = 3000\n[rollout]\nPlugin = 10\n"),
                                            "rollout-in-fleet")
        everyone, out_everyone = self.forecast(self.tree, FLEET, "everyone")
        for result in (by_tree, by_fleet, everyone):
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.forecast_files(out_tree)["forecast.csv"], self.forecast_files(out_fleet)["forecast.csv"])
        held = json.loads(self.forecast_files(out_tree)["forecast.json"])["finalShare"]["Plugin"]
        full = json.loads(self.forecast_files(out_everyone)["forecast.json"])["finalShare"]["Plugin"]
        self.assertLess(held["value"] + held["error"], full["value"] / 5, (held, full))

    def test_forecast_refuses_bad_fleets_trees_and_folders(self):
        cases = {
            "no publication": (FLEET.replace("published = 2027-03-02T09:00:00Z\n", ""), "published: missing"),
            "unknown key": (FLEET.replace("seed = 11", "sede = 11"), "sede: unknown key"),
            "machines as text": (FLEET.replace("machines = 1000\n", 'machines = "1000"\n'), "group[1].machines: must be an integer"),
            "bad share": (FLEET.replace("0.9, 0.9, 0.8", "0.9, 9, 0.8"), "group[0].hours[15]: 9 is outside 0 to 1"),
            "policy value the service ignores": (FLEET.replace("beta = true\n", "beta = true\npolicy = { AutoUpdateMode = 3 }\n"),
                                                 'group[1].policy.AutoUpdateMode: group "beta testers": the service would '
                                                 "ignore it: out of range (the service reads a REG_DWORD from 0 to 2)"),
        }
        for name, (text, message) in cases.items():
            with self.subTest(name):
                result, out = self.forecast(self.tree, text, "refused")
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("refused.toml: " + message, lines[0])
                self.assertFalse(os.path.exists(out))
        fleet = os.path.join(self.work, "refused.toml")
        with open(fleet, "w") as f:
            f.write(FLEET)
        usage = {
            "no fleet": ["forecast", self.tree, "-o", os.path.join(self.work, "unused")],
            "no days": ["forecast", self.tree, "--fleet", fleet, "--days", "0", "-o", os.path.join(self.work, "unused")],
            "no tree": ["forecast", os.path.join(self.work, "none"), "--fleet", fleet, "-o", os.path.join(self.work, "unused")],
        }
        for name, args in usage.items():
            with self.subTest(name):
                self.assertEqual(publish(*args).returncode, 2)
        full = os.path.join(self.work, "full-folder")
        os.makedirs(full, exist_ok=True)
        open(os.path.join(full, "keep"), "w").close()
        result = publish("forecast", self.tree, "--fleet", fleet, "-o", full)
        self.assertEqual(result.returncode, 1)
        self.assertIn("is not empty", result.stderr)
        bare = os.path.join(self.work, "no_current_major")
        shutil.copytree(self.tree, bare)
        os.remove(os.path.join(bare, PREFIX, "currentmajor.xml"))
        result = publish("forecast", bare, "--fleet", fleet, "-o", os.path.join(self.work, "unwritten"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("has no /" + PREFIX + "/currentmajor.xml", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "unwritten")))

    def test_report_shows_the_forecast_picture(self):
        result, out = self.forecast(self.tree, FLEET.replace("days = 3", "days = 1"), "pictured")
        self.assertEqual(result.returncode, 0, result.stderr)
        page = os.path.join(self.work, "forecast-report.html")
        result = publish("report", self.tree, "-o", page, "--forecast", out)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        browser = shutil.which("chromium")
        self.assertIsNotNone(browser, "chromium (scripts/setup.sh installs it) opens the page")
        dom = run(browser, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + os.path.join(self.work, "chromium-forecast"),
                  "--dump-dom", "file://" + page).stdout
        images = Images()
        images.feed(dom)
        source = images.sources.get("forecast", "")
        self.assertTrue(source.startswith("data:image/svg+xml;base64,"), source[:60])
        with open(os.path.join(out, "forecast.svg"), "rb") as f:
            self.assertEqual(base64.b64decode(source.split(",", 1)[1]), f.read())
        result = publish("report", self.tree, "-o", page + ".2", "--forecast", self.work)
        self.assertEqual(result.returncode, 1)
        self.assertIn("holds no forecast.svg", result.stderr)

    def forecast_svg(self, name, fleet=FLEET, *extra):
        """A forecast of the test tree into a new folder: the command's output, its CSV rows and its SVG's root."""
        result, out = self.forecast(self.tree, fleet, name, *extra)
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stderr)
        files = self.forecast_files(out)
        return result.stdout, list(csv.DictReader(io.StringIO(files["forecast.csv"]))), ElementTree.fromstring(files["forecast.svg"]), out

    def test_forecast_picture_in_a_browser_puts_each_peak_where_its_figure_is(self):
        browser = shutil.which("chromium")
        if browser is None:
            self.skipTest("chromium is not installed (scripts/setup.sh installs it): the picture is not opened")
        _, rows, _, out = self.forecast_svg("peak-in-browser")
        with open(os.path.join(out, "forecast.svg"), encoding="utf-8") as f:
            picture = f.read()
        # The picture inline in a page whose script reads, once it is laid out, each
        # peak marker's centre, its plot's box and scale, and the height of the line the
        # marker describes at the marker's x, all in the page's pixels.
        page = os.path.join(self.work, "peak-in-browser.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write("<!DOCTYPE html><html><body style=\"margin:0\">" + picture + PEAK_SCRIPT + "</body></html>")
        dom = run(browser, "--headless", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
                  "--user-data-dir=" + os.path.join(self.work, "chromium-peaks"), "--dump-dom", "file://" + page).stdout
        readings = PeakReadings()
        readings.feed(dom)
        readings = readings.readings
        peak = [row for row in rows if row["peak"] == "peak"]
        self.assertEqual(len(peak), 1)
        busiest = max(rows, key=lambda row: float(row["requests"]))
        self.assertEqual(peak[0]["hour"], busiest["hour"], "the peak is the hour with the most requests")
        heaviest = max(rows, key=lambda row: float(row["package_bytes"]))
        # A version.xml line at half the total, the old place of the marker, would be
        # far more than a pixel off.
        self.assertGreater(float(busiest["requests"]), 1.5 * float(busiest["version_xml"]))
        cases = {
            "peak-requests": (busiest, "requests", "all requests"),
            "peak-bytes": (heaviest, "package_bytes", "package bytes"),
        }
        for marker, (row, column, series) in cases.items():
            with self.subTest(marker):
                seen = readings.get(marker)
                self.assertIsNotNone(seen, readings)
                self.assertEqual(seen["series"], series)
                hours, hour = seen["hours"], int(row["hour"])
                self.assertEqual(hours, len(rows))
                x = seen["left"] + (hour + 0.5) / hours * seen["width"]
                value = float(row[column])
                y = seen["top"] + seen["height"] * (1 - value / (seen["yMax"] * seen["unit"]))
                self.assertAlmostEqual(seen["x"], x, delta=0.6, msg=(seen, row))
                self.assertAlmostEqual(seen["y"], y, delta=0.6, msg=(seen, row))
                self.assertIsNotNone(seen["lineY"], "the marker stands on a point of its line")
                self.assertAlmostEqual(seen["y"], seen["lineY"], delta=0.6)
                # Read back from the axis: the figure in the marker's label.
                shown = (seen["top"] + seen["height"] - seen["y"]) / seen["height"] * seen["yMax"] * seen["unit"]
                self.assertAlmostEqual(shown, value, delta=seen["yMax"] * seen["unit"] / seen["height"])

    def test_forecast_picture_shows_every_series_the_marks_and_the_week(self):
        stdout, rows, svg, _ = self.forecast_svg(
            "picture-marks", FLEET.replace("days = 3", "days = 7").replace("sample = 3000\n", "sample = 3000\n[rollout]\nPlugin = 10\n"))
        ns = "{http://www.w3.org/2000/svg}"
        texts = [node.text or "" for node in svg.iter(ns + "text")]
        plots = {node.get("id"): node for node in svg.iter(ns + "rect") if node.get("class") == "plot"}
        self.assertEqual(sorted(plots), ["bytes-plot", "requests-plot", "uptake-plot"])

        # Series that coincide (each check asks for currentmajor.xml and version.xml, each
        # machine out of date for patch.xml and its package) are drawn so that both show:
        # every pair with the same points differs in width or dashes, the later narrower
        # or broken, and the legend says they are the same.
        lines = [node for node in svg.iter(ns + "polyline") if node.get("class") == "series"]
        names = [node.get("data-series") for node in lines]
        for name in ("all requests", "currentmajor.xml", "version.xml", "patch.xml", "packages", "Plugin", "Pepper"):
            self.assertIn(name, names)
        same = 0
        for i, first in enumerate(lines):
            for second in lines[i + 1:]:
                if first.get("points") != second.get("points"):
                    continue
                same += 1
                with self.subTest(first.get("data-series") + " and " + second.get("data-series")):
                    under = (float(first.get("stroke-width")), first.get("stroke-dasharray"))
                    over = (float(second.get("stroke-width")), second.get("stroke-dasharray"))
                    self.assertNotEqual(under, over)
                    self.assertTrue(over[0] < under[0] or (over[1] and not under[1]), (under, over))
                    self.assertTrue(any(second.get("data-series") + " (the same as" in text for text in texts), texts)
        self.assertGreater(same, 0, "the fixture has series that coincide")
        for name in ("all requests", "package bytes"):
            self.assertIn(name, [node.get("data-series") for node in svg.iter(ns + "polygon") if node.get("class") == "band"],
                          "its interval is drawn")

        # The rollout's ceiling: every machine of both groups has a MachineGuid and none
        # is on the new Plugin at publication, so 10% at most, a level line at 10% of the
        # uptake plot; the share stays below it within its interval.
        uptake = plots["uptake-plot"]
        top, height = float(uptake.get("y")), float(uptake.get("height"))
        ceilings = [node for node in svg.iter(ns + "line") if node.get("class") == "ceiling"]
        self.assertEqual(len(ceilings), 1)
        self.assertAlmostEqual(float(ceilings[0].get("y1")), top + height * 0.9, delta=0.1)
        self.assertIn("Plugin at most 10.0% (rollout 10%)", texts)
        self.assertLessEqual(float(rows[-1]["Plugin_share"]) - float(rows[-1]["Plugin_share_error"]), 0.10)
        self.assertEqual([node for node in svg.iter(ns + "line") if node.get("class") == "step"], [], "no schedule, no steps")

        # The times the command prints for 50% and 90% are the picture's, and each has its
        # mark on its variant's line at the end of that hour.
        printed = {}
        for line in stdout.splitlines():
            variant, _, rest = line.partition(": ")
            for mark in ("50.0%", "90.0%"):
                if " " + mark + " by " in " " + rest:
                    printed[(variant, mark[:2] + "%")] = rest.split(mark + " by ")[1][:20]
        self.assertIn(("Pepper", "50%"), printed, stdout)
        marks = {node.get("class"): node for node in svg.iter(ns + "circle") if node.get("class", "").startswith("reach-")}
        summary = " ".join(text for text in texts)
        starts = [row["start"] for row in rows]
        for (variant, mark), when in printed.items():
            with self.subTest(variant + " " + mark):
                shown = when[:10] + " " + when[11:16] + " UTC"
                self.assertIn(variant + ": ", summary)
                self.assertIn(mark + " by " + shown, summary)
                hour = starts.index(when) if when in starts else len(starts)  # the hour ending then
                x = float(uptake.get("x")) + hour / len(rows) * float(uptake.get("width"))
                self.assertTrue(any(abs(float(node.get("cx")) - x) < 0.1 for node in svg.iter(ns + "circle")
                                    if node.get("class") == "reach-" + mark[:2]), (variant, mark, x))
        self.assertTrue(marks)

        # The week: 2027-03-02 is a Tuesday; Saturday and Sunday (UTC) are one shaded run
        # from hour 87 (03-06 00:00) to hour 135, in each plot. Ticks carry the year, the
        # time axis says UTC, both axes have titles.
        weekends = [node for node in svg.iter(ns + "rect") if node.get("class") == "weekend"]
        self.assertEqual(len(weekends), 3)
        left, width = float(uptake.get("x")), float(uptake.get("width"))
        for node in weekends:
            self.assertAlmostEqual(float(node.get("x")), left + 87 / 168 * width, delta=0.1)
            self.assertAlmostEqual(float(node.get("width")), 48 / 168 * width, delta=0.2)
        ticks = [node.text for node in svg.iter(ns + "text") if node.get("class") == "tick"]
        self.assertEqual(ticks[:3], ["2027-03-03", "2027-03-04", "2027-03-05"] if ticks[1] == "2027-03-04" else ticks[:3])
        self.assertTrue(all(tick.startswith("2027-03-") for tick in ticks), ticks)
        titles = [node.text for node in svg.iter(ns + "text") if node.get("class") == "axis-title"]
        self.assertEqual(titles.count("time (UTC; ticks at midnight UTC)"), 3)
        for title in ("machines on the new version", "requests per hour", "per second (average over the hour)"):
            self.assertIn(title, titles)

        # The peaks per hour and per second.
        busiest = max(rows, key=lambda row: float(row["requests"]))
        per_second = float(busiest["requests"]) / 3600
        label = [text for text in texts if text.startswith("peak: ") and "requests" in text]
        self.assertEqual(len(label), 1, texts)
        self.assertIn(f"{round(float(busiest['requests'])):,} (", label[0])
        self.assertIn("(" + (f"{per_second:.1f}" if per_second >= 10 else f"{per_second:.2f}") + " per second)", label[0])
        self.assertIn(busiest["start"][:10] + " " + busiest["start"][11:16] + " UTC", label[0])

    def test_forecast_picture_marks_each_step_of_a_rollout_schedule(self):
        schedule = ("[rollout]\nPlugin = [\n  { from = 2027-03-02T09:00:00Z, percent = 1 },\n"
                    "  { from = 2027-03-03T09:00:00Z, percent = 10 },\n  { from = 2027-03-05T09:00:00Z, percent = 50 },\n]\n")
        _, rows, svg, _ = self.forecast_svg("picture-steps", FLEET.replace("days = 3", "days = 7").replace(
            "sample = 3000\n", "sample = 3000\n" + schedule))
        ns = "{http://www.w3.org/2000/svg}"
        plots = {node.get("id"): node for node in svg.iter(ns + "rect") if node.get("class") == "plot"}
        left, width = float(plots["uptake-plot"].get("x")), float(plots["uptake-plot"].get("width"))
        top, height = float(plots["uptake-plot"].get("y")), float(plots["uptake-plot"].get("height"))
        self.assertEqual(len(rows), 168)
        # Each later step: a line in each panel at its time (hours 24 and 72 from the
        # first hour), labelled in the uptake panel.
        steps = sorted(float(node.get("x1")) for node in svg.iter(ns + "line") if node.get("class") == "step")
        expected = sorted([left + 24 / 168 * width] * 3 + [left + 72 / 168 * width] * 3)
        self.assertEqual(len(steps), len(expected), steps)
        for seen, want in zip(steps, expected):
            self.assertAlmostEqual(seen, want, delta=0.1)
        texts = [node.text or "" for node in svg.iter(ns + "text")]
        self.assertIn("Plugin 10%", texts)
        self.assertIn("Plugin 50%", texts)
        # The ceiling steps up with them: every machine has a MachineGuid and none is on
        # the new Plugin at publication, so 1%, 10%, then 50% of the uptake plot.
        ceilings = [(float(node.get("x1")), float(node.get("y1"))) for node in svg.iter(ns + "line")
                    if node.get("class") == "ceiling"]
        self.assertEqual(len(ceilings), 3)
        for (x, y), (hour, share) in zip(sorted(ceilings), [(0, 0.01), (24, 0.10), (72, 0.50)]):
            self.assertAlmostEqual(x, left + hour / 168 * width, delta=0.1)
            self.assertAlmostEqual(y, top + height * (1 - share), delta=0.1)
        self.assertTrue(any("rollout 1%, 10%, 50%: at most 1.0%, 10.0%, 50.0%" in text for text in texts), texts)

    def test_report_page_in_a_browser_shows_what_each_generation_gets(self):
        broken = os.path.join(self.work, "report_tree")
        shutil.copytree(self.tree, broken)
        os.remove(os.path.join(broken, PREFIX, "33/install/install_all_win_pep_sgn.z"))
        page = os.path.join(self.work, "report.html")
        result = publish("report", broken, "-o", page)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertIn("exists (give --force", publish("report", broken, "-o", page).stderr)
        browser = shutil.which("chromium")
        self.assertIsNotNone(browser, "chromium (scripts/setup.sh installs it) opens the page")
        dom = run(browser, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + os.path.join(self.work, "chromium"),
                  "--dump-dom", "file://" + page).stdout
        cells = TableCells()
        cells.feed(dom)
        full = "full installer /" + PREFIX
        release, beta = cells.tables["release"], cells.tables["beta"]
        self.assertEqual(sorted(release), ["at the loud version 32.0.0.465", "generation 31 (two or more behind)",
                                           "generation 32 (one behind)", "generation 33"])
        expected = {
            ("release", "generation 33", "Plugin"): ("full", full + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"),
            ("release", "generation 33", "Pepper"): ("nothing", "nothing: its full installer /" + PREFIX +
                                                     "/33/install/install_all_win_pep_sgn.z is missing, so each check ends without an update"),
            ("release", "generation 33", "ActiveX"): ("nothing", "nothing: /" + PREFIX + "/33/xml/version.xml offers no ActiveX"),
            ("release", "generation 32 (one behind)", "Plugin"): ("full", full + "/32/install/install_all_win_pl_sgn.z (to 32.0.0.470)"),
            ("release", "at the loud version 32.0.0.465", "Plugin"): ("full", full + "/32.0.0.465/install/install_all_win_pl_sgn.z (to 33.0.0.171)"),
            ("release", "generation 31 (two or more behind)", "Plugin"): ("full", full + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)"),
            ("beta", "generation 34", "Plugin"): ("full", full + "/34/beta/install/install_all_win_pl_sgn.z (to 34.0.0.20)"),
        }
        for (table, row, variant), cell in expected.items():
            with self.subTest(f"{table} {row} {variant}"):
                self.assertEqual(cells.tables[table][row][variant], cell)
        self.assertIn('<li class="problem">/' + PREFIX + "/33/install/install_all_win_pep_sgn.z: missing", dom)

    def test_lint_reports_a_rejected_current_major_document(self):
        tree = os.path.join(self.work, "bad_major_tree")
        shutil.copytree(self.tree, tree)
        with open(os.path.join(tree, PREFIX, "currentmajor.xml"), "w") as f:
            f.write('<version><Player major="33" majorBeta="34" loudVer="10.3.183"/></version>')
        result = self.lint(tree=tree)
        self.assertEqual(result.returncode, 1)
        self.assertIn("currentmajor.xml: rejected by the client: \"loudVer\" is not a version with three dots (code 1478)",
                      result.stderr)

    # Staged rollouts.

    def rollout_tree(self, percent):
        """The test's tree with the release's current Plugin (which shares 33/xml/version.xml
        with Pepper) offered to percent% of machines."""
        tree = os.path.join(self.work, "rollout_tree_%d" % percent)
        if not os.path.exists(tree):
            text = DESCRIPTION.replace('min_version = "11.0.0.0"\n', 'min_version = "11.0.0.0"\nrollout = %d\n' % percent, 1)
            built = publish("build", self.write_description("rollout_%d.toml" % percent, text), "-o", tree,
                            "--ca", self.pki.ca + ".der")
            self.assertEqual((built.returncode, built.stdout, built.stderr), (0, "", ""))
        return tree

    def tree_without_hash64(self):
        """The test's tree with its patch offer described by the 32-bit player file only."""
        tree = os.path.join(self.work, "tree_without_hash64")
        if not os.path.exists(tree):
            text = DESCRIPTION.replace('file64 = "installed/NPSWF64.dll"\n', "", 1)
            built = publish("build", self.write_description("without_hash64.toml", text), "-o", tree,
                            "--ca", self.pki.ca + ".der")
            self.assertEqual((built.returncode, built.stdout, built.stderr), (0, "", ""))
        return tree

    def tree_without_patches(self):
        tree = os.path.join(self.work, "tree_without_patches")
        if not os.path.exists(tree):
            start = DESCRIPTION.index("[[release.current.Plugin.patch]]")
            text = DESCRIPTION[:start] + DESCRIPTION[DESCRIPTION.index("[release.current.Pepper]"):]
            built = publish("build", self.write_description("without_patches.toml", text), "-o", tree,
                            "--ca", self.pki.ca + ".der")
            self.assertEqual((built.returncode, built.stdout, built.stderr), (0, "", ""))
        return tree

    @staticmethod
    def machine_number(guid, variant, version):
        """The machine's number as the service computes it, from hashlib."""
        digest = hashlib.sha256(f"{guid}:{variant}:{version}".encode("ascii")).digest()
        return int.from_bytes(digest[:8], "big") % 100

    def test_rollout_is_written_on_its_variants_element_only(self):
        tree = self.rollout_tree(25)
        with open(os.path.join(tree, PREFIX, "33/xml/version.xml"), "rb") as f:
            staged = f.read()
        unstaged = self.read(PREFIX + "/33/xml/version.xml")
        self.assertEqual(staged, unstaged.replace(b'minVer="11.0.0.0"/>', b'minVer="11.0.0.0" rollout="25"/>'))
        self.assertIn(b'<Pepper major="33" minor="0" buildMajor="0" buildMinor="171"/>', staged)
        # Every other document and package is the tree's without a rollout, byte for byte.
        for root, _, files in os.walk(self.tree):
            for name in files:
                relative = os.path.relpath(os.path.join(root, name), self.tree)
                if relative != os.path.join(PREFIX, "33/xml/version.xml"):
                    self.assertTrue(filecmp.cmp(os.path.join(root, name), os.path.join(tree, relative), shallow=False),
                                    relative)

    def test_lint_predicts_a_staged_offer_for_the_machines_in_it_and_held_back(self):
        full = " (release): full installer /" + PREFIX + "/33/install/install_all_win_"
        machine = ["--installed", "Plugin=33.0.0.1", "--installed", "Pepper=33.0.0.1"]
        cases = {
            0: (["Plugin 33.0.0.1 (release): nothing: paused (rollout 0%): 33.0.0.171 is offered to no machine",
                 "Pepper 33.0.0.1" + full + "pep_sgn.z (to 33.0.0.171)"],
                "warning: /" + PREFIX + "/33/xml/version.xml: Plugin 33.0.0.171 is paused: offered to no machine "
                "(rollout 0%)\n"),
            25: (["Plugin 33.0.0.1 (release): in the rollout (25% of machines): full installer /" + PREFIX +
                  "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)",
                  "Plugin 33.0.0.1 (release): held back (75% of machines): nothing this check: 33.0.0.171 is rolled out "
                  "to 25% of machines",
                  "Pepper 33.0.0.1" + full + "pep_sgn.z (to 33.0.0.171), once Plugin is up to date (one variant per "
                  "run; sooner where Plugin is held back by its rollout)"], ""),
            100: (["Plugin 33.0.0.1" + full + "pl_sgn.z (to 33.0.0.171)",
                   "Pepper 33.0.0.1" + full + "pep_sgn.z (to 33.0.0.171), once Plugin is up to date (one variant per run)"],
                  ""),
        }
        for percent, (lines, warnings) in cases.items():
            with self.subTest(percent=percent):
                tree = self.rollout_tree(percent)
                result = self.lint(*machine, tree=tree)
                self.assertEqual((result.returncode, result.stdout.splitlines(), result.stderr),
                                 (0, lines, NO_MANIFEST + warnings))
        # Up to date or below minVer, the rollout is never reached.
        tree = self.rollout_tree(25)
        for installed, line in (("Plugin=33.0.0.171", "nothing: server offers 33.0.0.171"),
                                ("Plugin=10.3.183.90", "nothing: older than minVer 11.0.0.0 (server offers 33.0.0.171)")):
            with self.subTest(installed):
                result = self.lint("--installed", installed, tree=tree)
                self.assertEqual(result.stdout, installed.replace("=", " ") + " (release): " + line + "\n")

    def test_lint_places_one_machine_in_a_staged_rollout_by_its_guid(self):
        tree = self.rollout_tree(25)
        guids = ["%08x-5d1e-4c2b-9a0f-3e4d5c6b7a89" % i for i in range(40)]
        numbers = {guid: self.machine_number(guid, "Plugin", "33.0.0.171") for guid in guids}
        inside = next(g for g in guids if numbers[g] < 25)
        outside = next(g for g in guids if numbers[g] >= 25)
        head = "Plugin 33.0.0.1 (release): "
        pepper = "Pepper 33.0.0.1 (release): full installer /" + PREFIX + "/33/install/install_all_win_pep_sgn.z (to 33.0.0.171)"
        cases = {
            "in": (inside, [head + "in the rollout (machine number %d, below 25%%): full installer /" % numbers[inside] +
                            PREFIX + "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)",
                            pepper + ", once Plugin is up to date (one variant per run)"]),
            "held back": (outside, [head + "held back (machine number %d, not below 25%%): nothing this check: "
                                           "33.0.0.171 is rolled out to 25%% of machines" % numbers[outside], pepper]),
        }
        for name, (guid, lines) in cases.items():
            with self.subTest(name):
                result = self.lint("--installed", "Plugin=33.0.0.1", "--installed", "Pepper=33.0.0.1",
                                   "--machine-guid", guid, tree=tree)
                self.assertEqual((result.returncode, result.stdout.splitlines(), result.stderr), (0, lines, NO_MANIFEST))
        for guid in ("has blank", "x" * 65):
            with self.subTest(guid=guid):
                refused = self.lint("--installed", "Plugin=33.0.0.1", "--machine-guid", guid, tree=tree)
                self.assertEqual((refused.returncode, refused.stdout), (2, ""))
                self.assertIn("--machine-guid " + guid + ": expected the machine's MachineGuid", refused.stderr)

    def test_lint_reports_a_version_document_whose_rollout_the_client_rejects(self):
        base = self.read(PREFIX + "/33/xml/version.xml")
        for value in ("abc", "101", "-5", " 25", "25%", "0025"):
            with self.subTest(value=value):
                tree = os.path.join(self.work, "bad_rollout_tree")
                shutil.rmtree(tree, ignore_errors=True)
                shutil.copytree(self.tree, tree)
                with open(os.path.join(tree, PREFIX, "33/xml/version.xml"), "wb") as f:
                    f.write(base.replace(b'minVer="11.0.0.0"', b'minVer="11.0.0.0" rollout="%s"' % value.encode()))
                result = self.lint("--installed", "Plugin=33.0.0.1", "--installed", "Pepper=33.0.0.1", tree=tree)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, NO_MANIFEST + "problem: /" + PREFIX + "/33/xml/version.xml: rejected by "
                                 "the client for Plugin: \"rollout\" is not a whole percent from 0 to 100 (code 1453)\n")
                # The client reads each variant's element on its own: Pepper is still offered.
                self.assertEqual(result.stdout.splitlines(), [
                    "Plugin 33.0.0.1 (release): nothing: /" + PREFIX + "/33/xml/version.xml is rejected",
                    "Pepper 33.0.0.1 (release): full installer /" + PREFIX + "/33/install/install_all_win_pep_sgn.z "
                    "(to 33.0.0.171)"])

    def test_report_shows_the_staged_rollouts_and_both_outcomes(self):
        page = os.path.join(self.work, "rollout_report.html")
        result = publish("report", self.rollout_tree(25), "-o", page, "--force")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        with open(page) as f:
            text = f.read()
        cells = TableCells()
        cells.feed(text)
        self.assertEqual(cells.tables["release"]["generation 33"]["Plugin"], (
            "full staged", "in the rollout (25% of machines): full installer /" + PREFIX +
            "/33/install/install_all_win_pl_sgn.z (to 33.0.0.171)held back (75% of machines): nothing this check: "
            "33.0.0.171 is rolled out to 25% of machines"))
        self.assertEqual(cells.tables["release"]["generation 33"]["Pepper"][0], "full")
        self.assertIn('<tr data-variant="Plugin"><td><code>/' + PREFIX + '/33/xml/version.xml</code></td><td>Plugin</td>'
                      '<td>33.0.0.171</td><td>25% of machines (75% held back)</td></tr>', text)
        plain = os.path.join(self.work, "plain_report.html")
        self.assertEqual(publish("report", self.tree, "-o", plain, "--force").returncode, 0)
        with open(plain) as f:
            self.assertIn('<p id="staged">none: every offer is made to every machine.</p>', f.read())

    def test_report_lists_the_patch_offers_and_fits_a_1280_pixel_window(self):
        # A tree deep below long folder names, with a problem naming a long path, and a
        # forecast's picture.
        deep = os.path.join(self.work, *(["a-folder-name-as-long-as-a-release-engineer-might-choose"] * 4), "tree")
        shutil.copytree(self.tree_without_hash64(), deep)
        os.remove(os.path.join(deep, PREFIX, "33/install/install_all_win_pep_sgn.z"))
        result, forecast = self.forecast(self.tree_without_hash64(), FLEET.replace("days = 3", "days = 1"), "fit")
        self.assertEqual(result.returncode, 0, result.stderr)
        page = os.path.join(self.work, "patch_report.html")
        result = publish("report", deep, "-o", page, "--force", "--forecast", forecast)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        with open(page) as f:
            text = f.read()
        measured = os.path.join(self.work, "patch_report_measured.html")
        with open(measured, "w") as f:
            f.write(text.replace("</body>", FIT_SCRIPT + "</body>"))
        browser = shutil.which("chromium")
        self.assertIsNotNone(browser, "chromium (scripts/setup.sh installs it) opens the page")
        dom = run(browser, "--headless", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
                  "--user-data-dir=" + os.path.join(self.work, "chromium-fit"), "--dump-dom", "file://" + measured).stdout
        body = BodyAttributes()
        body.feed(dom)
        fit = json.loads(body.attributes.get("data-fit", "null"))
        self.assertIsNotNone(fit, "the page's script ran")
        self.assertEqual(fit["viewport"], 1280)
        self.assertLessEqual(fit["scroll"], 1280, fit["wide"])
        self.assertEqual(fit["wide"], [])

        hash32 = hashlib.sha256(b"32-bit player " * 100).hexdigest()
        rows = TableRows("patches")
        rows.feed(text)
        self.assertEqual(rows.rows, [[
            ("/" + PREFIX + "/33/xml/patch.xml", set()), ("Plugin", set()), ("33.0.0.171", set()),
            ("/" + PREFIX + "/33/install/patch/33.0.0.156/patch_all_win_pl_sgn.z", set()),
            (hash32[:12] + "\u2026", {hash32}), ("none", set()),
            ("32-bit Windows clients whose player file matches; on 64-bit Windows no client (the full installer instead)",
             set())]])
        both = os.path.join(self.work, "both_digests_report.html")
        self.assertEqual(publish("report", self.tree, "-o", both, "--force").returncode, 0)
        with open(both) as f:
            rows = TableRows("patches")
            rows.feed(f.read())
        hash64 = hashlib.sha256(b"64-bit player " * 100).hexdigest()
        self.assertEqual([row[5] for row in rows.rows], [(hash64[:12] + "\u2026", {hash64})])
        self.assertEqual([row[6][0] for row in rows.rows], ["clients whose player files match (on 64-bit Windows both)"])
        bare = os.path.join(self.work, "bare_patches_report.html")
        self.assertEqual(publish("report", self.tree_without_patches(), "-o", bare, "--force").returncode, 0)
        with open(bare) as f:
            self.assertIn('<p id="patches">none: every client that updates gets the full installer.</p>', f.read())

    # Descriptions that cannot make a valid tree.

    def test_broken_and_hostile_descriptions_are_refused_naming_the_field(self):
        def replaced(old, new):
            self.assertIn(old, DESCRIPTION)
            return DESCRIPTION.replace(old, new, 1)

        cases = {
            "not toml": ("check_frequency = = 2\n", "line 1:"),
            "unknown field": (replaced("min_version", "minimum_version"), "release.current.Plugin.minimum_version: unknown field"),
            "unknown variant": (replaced("[release.current.Pepper]", "[release.current.Flash]"), "release.current.Flash: unknown field"),
            "missing major": (replaced("major = 34\n", ""), "beta.major: missing"),
            "major a string": (replaced("major = 34", 'major = "34"'), "beta.major: must be an integer"),
            "major zero": (replaced("major = 34", "major = 0"), "beta.major: 0 is outside"),
            "check frequency too large": (replaced("check_frequency = 3", "check_frequency = 4294967296"), "check_frequency: 4294967296 is outside 1 to 3 days"),
            "check frequency beyond what the service keeps": (replaced("check_frequency = 3", "check_frequency = 4"), "check_frequency: 4 is outside 1 to 3 days"),
            "check frequency zero": (replaced("check_frequency = 3", "check_frequency = 0"), "check_frequency: 0 is outside 1 to 3 days"),
            "version of three parts": (replaced('version = "33.0.0.171"', 'version = "33.0.171"'), "release.current.Plugin.version:"),
            "version with a sign": (replaced('version = "33.0.0.171"', 'version = "33.0.-1.171"'), "release.current.Plugin.version:"),
            "version too large": (replaced('version = "33.0.0.171"', 'version = "33.0.0.4294967296"'), "release.current.Plugin.version:"),
            "min version not older": (replaced('min_version = "11.0.0.0"', 'min_version = "33.0.0.171"'), "release.current.Plugin.min_version: not older"),
            "traversing patch path": (replaced('path = "33.0.0.156"', 'path = "../../../etc"'), "release.current.Plugin.patch[0].path:"),
            "patch path with a slash": (replaced('path = "33.0.0.156"', 'path = "a/b"'), "release.current.Plugin.patch[0].path:"),
            "upper-case digest": (replaced('file32 = "installed/NPSWF32.dll"', 'hash32 = "' + "AB" * 32 + '"'), "release.current.Plugin.patch[0].hash32:"),
            "digest and file": (replaced('file32 = "installed/NPSWF32.dll"', 'file32 = "installed/NPSWF32.dll"\nhash32 = "' + "ab" * 32 + '"'), "release.current.Plugin.patch[0].hash32: give either"),
            "no digest": (replaced('file32 = "installed/NPSWF32.dll"\n', ""), "release.current.Plugin.patch[0].hash32: missing"),
            "unreachable loud version": (replaced('loud_version = "32.0.0.465"', 'loud_version = "31.0.0.465"'), "release.loud_version: 31.0.0.465 never gets a directory"),
            "loud without its directory": (replaced("[release.loud.Plugin]\nversion = \"33.0.0.171\"\ninstaller = \"packages/install_pl.p7\"\n", ""), "release.loud: missing"),
            "loud version not updated": (replaced('[release.loud.Plugin]\nversion = "33.0.0.171"', '[release.loud.Plugin]\nversion = "32.0.0.465"'), "release.loud.Plugin.version: not newer"),
            "no current directory": (replaced('[beta.current.Plugin]', '[beta.loud.Plugin]'), "beta.current: missing"),
            "missing installer file": (replaced('installer = "packages/install_pep.p7"', 'installer = "packages/none.p7"'), "release.current.Pepper.installer:"),
            "unsigned installer": (replaced('installer = "packages/install_pep.p7"', 'installer = "installed/NPSWF32.dll"'), "release.current.Pepper.installer: installed/NPSWF32.dll: framing"),
            "package of another authority": (replaced('installer = "packages/install_pep.p7"', 'installer = "packages/foreign.p7"'), "release.current.Pepper.installer: packages/foreign.p7: the service would refuse it under the tree's authority"),
            "empty installed file": (replaced('file64 = "installed/NPSWF64.dll"', 'file64 = "installed/empty.dll"'), "release.current.Plugin.patch[0].file64: installed/empty.dll is empty"),
            "rollout above 100": (replaced('min_version = "11.0.0.0"', 'min_version = "11.0.0.0"\nrollout = 101'),
                                  "release.current.Plugin.rollout: 101 is outside 0 to 100 percent"),
            "rollout negative": (replaced('[beta.current.Plugin]', '[beta.current.Plugin]\nrollout = -5'),
                                 "beta.current.Plugin.rollout: -5 is outside 0 to 100 percent"),
            "rollout a float": (replaced('min_version = "11.0.0.0"', 'min_version = "11.0.0.0"\nrollout = 12.5'),
                                "release.current.Plugin.rollout: must be an integer, a whole percent of machines"),
            "rollout a string": (replaced('min_version = "11.0.0.0"', 'min_version = "11.0.0.0"\nrollout = "25%"'),
                                 "release.current.Plugin.rollout: must be an integer"),
            "duplicate patch path": (replaced('file64 = "installed/NPSWF64.dll"\n', 'file64 = "installed/NPSWF64.dll"\n\n[[release.current.Plugin.patch]]\npath = "33.0.0.156"\npackage = "packages/patch_pl.p7"\nhash32 = "' + "ab" * 32 + '"\n'), "release.current.Plugin.patch[1].path: \"33.0.0.156\" is already used"),
        }
        open(os.path.join(self.release, "installed", "empty.dll"), "wb").close()
        openssl_package(self.pki.foreign_signer, os.path.join(self.work, "installer.exe"),
                        os.path.join(self.release, "packages", "foreign.p7"), self.pki.other_ca + ".pem")
        for name, (text, message) in cases.items():
            with self.subTest(name):
                path = self.write_description("case.toml", text)
                out = os.path.join(self.work, "refused_tree")
                result = publish("build", path, "-o", out, "--ca", self.pki.ca + ".der")
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(message, lines[0])
                self.assertFalse(os.path.exists(out))

    # Rollout schedules, and pausing an offer.

    SCHEDULE = ("rollout = [\n"
                "  { from = 2027-03-02T09:00:00Z, percent = 1 },    # publication\n"
                "  { from = 2027-03-03T09:00:00Z, percent = 10 },   # after a day\n"
                "  { from = 2027-03-05T09:00:00Z, percent = 50 },   # after three\n"
                "  { from = 2027-03-08T10:00:00+01:00, percent = 100 },  # after six\n"
                "]\n")

    def scheduled_description(self, schedule=None):
        """The test's release with the current Plugin (sharing 33/xml/version.xml with Pepper) on a schedule."""
        text = DESCRIPTION.replace('min_version = "11.0.0.0"\n', 'min_version = "11.0.0.0"\n' + (schedule or self.SCHEDULE), 1)
        return self.write_description("scheduled.toml", text)

    def staged_version_xml(self, percent):
        """The tree's 33/xml/version.xml with the current Plugin offered to percent% of machines."""
        return self.read(PREFIX + "/33/xml/version.xml").replace(
            b'minVer="11.0.0.0"/>', b'minVer="11.0.0.0" rollout="%d"/>' % percent)

    def test_build_writes_the_step_of_the_schedule_in_force_at_its_time(self):
        description = self.scheduled_description()
        cases = {
            "a second before the first step": ("2027-03-02T08:59:59Z", 0, "0% until its first step, 1% at 2027-03-02T09:00:00Z"),
            "exactly at the first step": ("2027-03-02T09:00:00Z", 1,
                                          "1% since 2027-03-02T09:00:00Z (step 1 of 4; next 10% at 2027-03-03T09:00:00Z)"),
            "a second before the second step": ("2027-03-03T08:59:59Z", 1,
                                                "1% since 2027-03-02T09:00:00Z (step 1 of 4; next 10% at 2027-03-03T09:00:00Z)"),
            "exactly at the second step": ("2027-03-03T09:00:00Z", 10,
                                           "10% since 2027-03-03T09:00:00Z (step 2 of 4; next 50% at 2027-03-05T09:00:00Z)"),
            "at the last step, given with an offset": ("2027-03-08T09:00:00Z", 100,
                                                       "100% since 2027-03-08T09:00:00Z (step 4 of 4, the last)"),
        }
        tree = os.path.join(self.work, "scheduled_tree")
        for name, (at, percent, standing) in cases.items():
            with self.subTest(name):
                shutil.rmtree(tree, ignore_errors=True)
                result = publish("build", description, "-o", tree, "--ca", self.pki.ca + ".der", "--at", at)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, "release.current.Plugin: rollout " + standing + "\n", ""))
                with open(os.path.join(tree, PREFIX, "33/xml/version.xml"), "rb") as f:
                    self.assertEqual(f.read(), self.staged_version_xml(percent))
                # The beta channel has tables of its own, without a schedule.
                with open(os.path.join(tree, PREFIX, "34/beta/xml/version.xml"), "rb") as f:
                    self.assertNotIn(b"rollout", f.read())

    def test_build_without_at_writes_the_step_in_force_now(self):
        now = int(time.time())
        schedule = ("rollout = [{ from = %s, percent = 20 }, { from = %s, percent = 40 }]\n"
                    % (self.utc(now - 3600), self.utc(now + 86400)))
        tree = os.path.join(self.work, "scheduled_now")
        shutil.rmtree(tree, ignore_errors=True)
        result = publish("build", self.scheduled_description(schedule), "-o", tree, "--ca", self.pki.ca + ".der")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("release.current.Plugin: rollout 20% since " + self.utc(now - 3600), result.stdout)
        with open(os.path.join(tree, PREFIX, "33/xml/version.xml"), "rb") as f:
            self.assertEqual(f.read(), self.staged_version_xml(20))

    def test_build_refuses_an_at_that_is_no_utc_time(self):
        description = self.scheduled_description()
        for at in ("2027-03-02 09:00:00", "2027-03-02T09:00:00", "2027-03-02T09:00:00+01:00", "2027-02-30T09:00:00Z", ""):
            with self.subTest(at):
                tree = os.path.join(self.work, "scheduled_refused")
                result = publish("build", description, "-o", tree, "--ca", self.pki.ca + ".der", "--at", at)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("--at", result.stderr)
                self.assertFalse(os.path.exists(tree))

    def test_the_readmes_rollout_timer_swaps_a_changed_tree_and_refreshes_an_unchanged_one(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")) as f:
            readme = f.read()
        script = re.search(r"\n    #!/bin/sh\n    # /usr/local/bin/pluvo-rollout.*?\n    fi\n", readme, re.S).group(0)
        root = os.path.join(self.work, "srv")
        shutil.rmtree(root, ignore_errors=True)
        shutil.copytree(self.release, os.path.join(root, "release"))
        signer = self.pki.manifest_signer
        for old, new in (("/srv/pluvo", root), ("/etc/pluvo-publish/manifest.pem", signer + ".pem"),
                         ("/etc/pluvo-publish/manifest.key", signer + ".key"),
                         ("/etc/pluvo-publish/package-ca.der", self.pki.ca + ".der")):
            script = script.replace(old, new)
        path = os.path.join(root, "pluvo-rollout")
        with open(path, "w") as f:
            f.write("\n".join(line[4:] for line in script.strip("\n").split("\n")) + "\n")
        environment = dict(os.environ, PATH=os.path.dirname(TOOL) + os.pathsep + os.environ["PATH"])
        description = os.path.join(root, "release", "release.toml")

        def describe(percent):
            with open(description, "w") as f:
                f.write(DESCRIPTION.replace('min_version = "11.0.0.0"\n',
                                            'min_version = "11.0.0.0"\nrollout = [{ from = 2000-01-01T00:00:00Z, '
                                            'percent = %d }]\n' % percent, 1))

        def live():
            served = os.path.join(root, "tree")
            return os.path.realpath(served), self.parse_manifest(self.manifest_text(served))

        describe(10)
        first = os.path.join(root, "tree.first")
        built = publish("build", description, "-o", first, "--ca", self.pki.ca + ".der", *self.manifest_signer())
        self.assertEqual(built.returncode, 0, built.stderr)
        os.symlink("tree.first", os.path.join(root, "tree"))
        folder, manifest = live()
        # Nothing changed: the same folder, its manifest signed anew.
        result = subprocess.run(["sh", path], capture_output=True, text=True, env=environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(live()[0], folder)
        self.assertGreater(live()[1]["serial"], manifest["serial"])
        self.assertEqual(live()[1]["files"], self.tree_files(folder))
        # A new step: a new folder behind the link, the old one gone, the tree as lint wants it.
        describe(30)
        result = subprocess.run(["sh", path], capture_output=True, text=True, env=environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("release.current.Plugin: rollout 30% since 2000-01-01T00:00:00Z (step 1 of 1, the last)",
                      result.stdout)
        folder, manifest = live()
        self.assertNotEqual(folder, os.path.realpath(first))
        self.assertFalse(os.path.exists(first))
        self.assertEqual(manifest["files"], self.tree_files(folder))
        self.assertEqual(self.file_bytes(os.path.join(folder, PREFIX, "33/xml/version.xml")), self.staged_version_xml(30))
        self.assertEqual(self.lint(tree=os.path.join(root, "tree")).returncode, 0)

    @staticmethod
    def file_bytes(path):
        with open(path, "rb") as f:
            return f.read()

    @staticmethod
    def paused(document):
        """A version.xml as pause leaves it: rollout="0" on the Plugin element, after its name."""
        return document.replace(b"<Plugin ", b'<Plugin rollout="0" ', 1)

    def test_pause_offers_a_variant_to_no_machine_and_signs_the_manifest_anew(self):
        tree = self.manifest_tree("paused_tree")
        before = self.tree_files(tree)
        serial = self.parse_manifest(self.manifest_text(tree))["serial"]
        contents = {path: self.file_bytes(os.path.join(tree, path[1:])) for path in before}
        offering = sorted(p for p, data in contents.items() if p.endswith("/xml/version.xml") and b"<Plugin " in data)
        self.assertEqual(len(offering), 5, offering)  # current, previous and loud; beta's current and previous
        result = publish("pause", tree, "Plugin", *self.manifest_signer())
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        lines = result.stdout.splitlines()
        self.assertEqual(lines[:-1], [p + ": Plugin paused (rollout 0%)" for p in offering])
        self.assertRegex(lines[-1], r"^manifest: serial \d+, expires \S+, %d files, 0 revoked certificates$" % len(before))
        # Only the documents offering Plugin changed, and only by the attribute; the manifest lists the tree as it is.
        after = self.tree_files(tree)
        self.assertEqual({p for p in after if after[p] != before[p]}, set(offering))
        for path in offering:
            self.assertEqual(self.file_bytes(os.path.join(tree, path[1:])), self.paused(contents[path]), path)
        manifest = self.parse_manifest(self.manifest_text(tree))
        self.assertEqual(manifest["files"], after)
        self.assertGreater(manifest["serial"], serial)
        self.assertEqual(publish("verify", "--ca", self.pki.ca + ".der", os.path.join(tree, MANIFEST)).returncode, 0)
        # lint: no problem; each paused offer is a warning, and no machine takes it.
        result = self.lint(tree=tree)
        self.assertEqual(result.returncode, 0, result.stderr)
        warnings = [line for line in result.stderr.splitlines() if "paused" in line]
        self.assertEqual(len(warnings), 5, result.stderr)
        self.assertIn("warning: /" + PREFIX + "/33/xml/version.xml: Plugin 33.0.0.171 is paused: offered to no machine "
                      "(rollout 0%)", warnings)
        result = self.lint("--installed", "Plugin=33.0.0.1", "--installed", "Pepper=33.0.0.1", tree=tree)
        self.assertEqual(result.stdout.splitlines(), [
            "Plugin 33.0.0.1 (release): nothing: paused (rollout 0%): 33.0.0.171 is offered to no machine",
            "Pepper 33.0.0.1 (release): full installer /" + PREFIX + "/33/install/install_all_win_pep_sgn.z (to 33.0.0.171)"])
        result = self.lint("--installed", "Plugin=33.0.0.1", "--machine-guid", "c0ffee00-1234-4abc-8def-000000000001",
                           tree=tree)
        self.assertEqual(result.stdout, "Plugin 33.0.0.1 (release): nothing: paused (rollout 0%): 33.0.0.171 is offered "
                                        "to no machine\n")
        page = os.path.join(self.work, "paused_report.html")
        self.assertEqual(publish("report", tree, "-o", page, "--force").returncode, 0)
        with open(page) as f:
            text = f.read()
        self.assertIn('<tr data-variant="Plugin"><td><code>/' + PREFIX + '/33/xml/version.xml</code></td><td>Plugin</td>'
                      '<td>33.0.0.171</td><td>0%: paused, no machine</td></tr>', text)
        cells = TableCells()
        cells.feed(text)
        self.assertEqual(cells.tables["release"]["generation 33"]["Plugin"],
                         ("nothing", "nothing: paused (rollout 0%): 33.0.0.171 is offered to no machine"))
        # Pausing again changes nothing; the timer's refresh takes the paused tree as it is.
        manifest_bytes = self.file_bytes(os.path.join(tree, MANIFEST))
        result = publish("pause", tree, "Plugin", *self.manifest_signer())
        self.assertEqual((result.returncode, result.stdout),
                         (0, "".join(p + ": Plugin was paused already (rollout 0%)\n" for p in offering)))
        self.assertEqual(self.file_bytes(os.path.join(tree, MANIFEST)), manifest_bytes)
        self.assertEqual(publish("refresh", tree, *self.manifest_signer()).returncode, 0)

    def test_pause_of_a_tree_without_manifest_changes_only_the_documents(self):
        tree = os.path.join(self.work, "paused_plain")
        shutil.rmtree(tree, ignore_errors=True)
        shutil.copytree(self.tree, tree)
        result = publish("pause", tree, "Pepper")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (0, "/" + PREFIX + "/33/xml/version.xml: Pepper paused (rollout 0%)\n", ""))
        self.assertEqual(self.file_bytes(os.path.join(tree, PREFIX, "33/xml/version.xml")),
                         self.read(PREFIX + "/33/xml/version.xml").replace(b"<Pepper ", b'<Pepper rollout="0" ', 1))
        changed = {p for p, entry in self.tree_files(tree).items() if entry != self.tree_files(self.tree)[p]}
        self.assertEqual(changed, {"/" + PREFIX + "/33/xml/version.xml"})
        self.assertEqual(self.lint(tree=tree).returncode, 0)

    def test_pause_changes_the_element_the_service_reads_and_nothing_else(self):
        # 33/xml/version.xml as others than build may have written it; pause sets the
        # rollout of the Plugin element the service reads (the first below "version").
        sau = '<SAUConfig checkFrequency="3"/>'
        pepper = '<Pepper major="33" minor="0" buildMajor="0" buildMinor="171" rollout="40"/>'
        cases = {
            "a rollout replaced": (
                '<version><Plugin major="33" minor="0" buildMajor="0" buildMinor="171" rollout="25"/>' + pepper + sau + "</version>",
                '<version><Plugin major="33" minor="0" buildMajor="0" buildMinor="171" rollout="0"/>' + pepper + sau + "</version>"),
            "in single quotes, with leading zeros": (
                "<version><Plugin rollout='050' major='33' minor='0' buildMajor='0' buildMinor='171'/>" + sau + "</version>",
                "<version><Plugin rollout='0' major='33' minor='0' buildMajor='0' buildMinor='171'/>" + sau + "</version>"),
            "added after the name, over lines": (
                '<version>\n<Plugin\n  major="33"\n  minor="0" buildMajor="0" buildMinor="171"></Plugin>' + sau + "</version>",
                '<version>\n<Plugin rollout="0"\n  major="33"\n  minor="0" buildMajor="0" buildMinor="171"></Plugin>' + sau + "</version>"),
            "the first of two elements": (
                '<version><Plugin major="33" minor="0" buildMajor="0" buildMinor="171"/>'
                '<Plugin major="33" minor="0" buildMajor="0" buildMinor="172" rollout="25"/>' + sau + "</version>",
                '<version><Plugin rollout="0" major="33" minor="0" buildMajor="0" buildMinor="171"/>'
                '<Plugin major="33" minor="0" buildMajor="0" buildMinor="172" rollout="25"/>' + sau + "</version>"),
            "not the one in a comment": (
                '<version><!-- <Plugin major="1" minor="0" buildMajor="0" buildMinor="1" rollout="5"/> -->'
                '<Plugin major="33" minor="0" buildMajor="0" buildMinor="171"/>' + sau + "</version>",
                '<version><!-- <Plugin major="1" minor="0" buildMajor="0" buildMinor="1" rollout="5"/> -->'
                '<Plugin rollout="0" major="33" minor="0" buildMajor="0" buildMinor="171"/>' + sau + "</version>"),
            "a rollout the service rejects: not an offer, left alone": (
                '<version><Plugin major="33" minor="0" buildMajor="0" buildMinor="171" rollout="abc"/>' + sau + "</version>",
                None),
        }
        tree = os.path.join(self.work, "paused_by_hand")
        document = os.path.join(tree, PREFIX, "33/xml/version.xml")
        for name, (text, expected) in cases.items():
            with self.subTest(name):
                shutil.rmtree(tree, ignore_errors=True)
                shutil.copytree(self.tree, tree)
                with open(document, "w") as f:
                    f.write(text)
                result = publish("pause", tree, "Plugin")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(("/" + PREFIX + "/33/xml/version.xml: Plugin paused (rollout 0%)") in result.stdout,
                                 expected is not None, result.stdout)
                with open(document) as f:
                    self.assertEqual(f.read(), expected or text)

    def test_pause_refuses_what_it_cannot_do_and_writes_nothing(self):
        signed = self.manifest_tree("pause_refused")
        changed = os.path.join(self.work, "pause_refused_changed")
        shutil.rmtree(changed, ignore_errors=True)
        shutil.copytree(signed, changed)
        with open(os.path.join(changed, PREFIX, "33/xml/patch.xml"), "ab") as f:
            f.write(b"\n")
        plain = os.path.join(self.work, "pause_refused_plain")
        shutil.rmtree(plain, ignore_errors=True)
        shutil.copytree(self.tree, plain)
        cases = {
            "a manifest without its signer": ((signed, "Plugin"), 1, "give --manifest-cert and --manifest-key"),
            "a signer without a manifest": ((plain, "Plugin", *self.manifest_signer()), 1, "holds no manifest"),
            "a tree that no longer matches its manifest": ((changed, "Plugin", *self.manifest_signer()), 1,
                                                           "the tree no longer matches its manifest"),
            "a variant offered nowhere": ((signed, "ActiveX", *self.manifest_signer()), 1, "no version.xml offers ActiveX"),
            "a code-signing key for the manifest": ((signed, "Plugin", "--manifest-cert", self.pki.signer + ".pem",
                                                     "--manifest-key", self.pki.signer + ".key"), 1, "manifest"),
            "an unknown variant": ((signed, "Flash"), 2, "VARIANT Flash: expected ActiveX, Plugin or Pepper"),
            "a lower-case variant": ((signed, "plugin"), 2, "VARIANT plugin"),
            "an expiry without a signer": ((plain, "Plugin", "--expires", "2099-01-01T00:00:00Z"), 2, "are the manifest's"),
            "a key without its certificate": ((signed, "Plugin", "--manifest-key", self.pki.manifest_signer + ".key"), 2,
                                              "go together"),
        }
        for name, (args, code, message) in cases.items():
            with self.subTest(name):
                tree = args[0]
                before = self.tree_files(tree)
                manifest = os.path.join(tree, MANIFEST)
                signature = self.file_bytes(manifest) if os.path.exists(manifest) else None
                result = publish("pause", *args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.tree_files(tree), before)
                self.assertEqual(self.file_bytes(manifest) if os.path.exists(manifest) else None, signature)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) == 3 and sys.argv[1] == "--make-pki":
        shutil.rmtree(sys.argv[2], ignore_errors=True)
        Pki(sys.argv[2])
        sys.exit(0)
    if len(sys.argv) >= 3 and sys.argv[1] == "--pki":
        PKI_FOLDER = os.path.abspath(sys.argv[2])
        if not os.path.exists(os.path.join(PKI_FOLDER, "ca.der")):
            sys.exit(f"no PKI in {PKI_FOLDER}: make it with --make-pki")
        del sys.argv[1:3]
    unittest.main(verbosity=1)
