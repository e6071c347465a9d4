#!/usr/bin/env python3
"""The packages CPack makes of a build, as their users meet them.

deb BUILD: the Debian package of pluvo-publish passes lintian without an error (every
tag it gives is printed), carries its changelog at the package's version, and its man
page shows the release description's and the fleet file's examples line for line.

zip BUILD WINE_WORK: the Windows zip holds the programs, the readme, the sample
pps.cfg, the companion's help and, in policy/, the administrative templates of
resources/policy (nothing else there), the text files with Windows line ends; the help
is what the zip's PluvoUpdateDiag.exe prints under Wine, command by command.

Each run packs into a folder of its own below BUILD, made afresh.
"""
import argparse
import gzip
import os
import shutil
import subprocess
import sys
import zipfile

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def pack(build, generator, name):
    out = os.path.join(build, name)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    packed = run(["cpack", "-G", generator, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    if packed.returncode != 0:
        fail("cpack -G %s failed:\n%s" % (generator, packed.stdout))
    suffix = {"DEB": ".deb", "ZIP": ".zip"}[generator]
    made = [f for f in os.listdir(out) if f.endswith(suffix)]
    if len(made) != 1:
        fail("cpack -G %s made %s in %s" % (generator, made or "nothing", out))
    return os.path.join(out, made[0])


def rendered_lines(man_page):
    """The man page as a reader sees it: lines without their indentation."""
    with gzip.open(man_page, "rt") as page:
        source = page.read()
    text = run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=200n"], input=source)
    if text.returncode != 0:
        fail("groff cannot render %s:\n%s" % (man_page, text.stdout))
    return [line.strip() for line in text.stdout.splitlines()]


def check_deb(args):
    if not shutil.which("lintian"):
        print("SKIP: lintian is not installed (scripts/setup.sh installs it)")
        sys.exit(SKIP)
    deb = pack(args.build, "DEB", "package-test-deb")
    work = os.path.join(os.path.dirname(deb), "contents")
    extracted = run(["dpkg-deb", "-x", deb, work])
    if extracted.returncode != 0:
        fail("dpkg-deb -x %s:\n%s" % (deb, extracted.stdout))

    # lintian's tags: errors fail, the rest is shown.
    lint = run(["lintian", "--no-cfg", "--fail-on", "error", "--display-info", "--tag-display-limit", "0", deb])
    print(lint.stdout)
    errors = [line for line in lint.stdout.splitlines() if line.startswith("E: ")]
    if lint.returncode not in (0, 1):
        fail("lintian could not check %s (exit %d):\n%s" % (deb, lint.returncode, lint.stdout))
    if errors or lint.returncode == 1:
        fail("lintian reports errors on %s:\n%s" % (os.path.basename(deb), "\n".join(errors) or lint.stdout))

    # The changelog's latest entry is the package's version.
    version = run(["dpkg-deb", "-f", deb, "Version"]).stdout.strip()
    doc = os.path.join(work, "usr", "share", "doc", "pluvo-publish")
    with gzip.open(os.path.join(doc, "changelog.Debian.gz"), "rt") as changelog:
        first = changelog.readline()
    if not first.startswith("pluvo-publish (%s) " % version):
        fail("changelog.Debian.gz begins %r; the package's version is %s" % (first, version))

    # Every line of both examples, in order, in the man page.
    lines = rendered_lines(os.path.join(work, "usr", "share", "man", "man1", "pluvo-publish.1.gz"))
    for section in ("RELEASE DESCRIPTION", "FLEET FILE"):
        if section not in lines:
            fail("the man page has no section %s" % section)
    for example in ("release.toml", "fleet.toml"):
        with open(os.path.join(doc, "examples", example)) as source:
            expected = [line.strip() for line in source if line.strip()]
        at = 0
        for line in expected:
            try:
                at = lines.index(line, at) + 1
            except ValueError:
                fail("the man page's example %s lacks, or shows otherwise, the line %r" % (example, line))
    print("lintian: no error; changelog at %s; the man page shows both examples" % version)


def companion_help(wine_work, program, arguments):
    helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-test.sh")
    ran = subprocess.run([helper, wine_work, "package-zip-help", program] + arguments,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if ran.returncode != 0:
        fail("PluvoUpdateDiag.exe %s under Wine: exit %d\n%s" % (" ".join(arguments), ran.returncode,
                                                                  ran.stderr.decode(errors="replace")))
    return ran.stdout


def policy_templates():
    """The administrative templates as the zip holds them: {"policy/...": source path}."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "policy")
    templates = {}
    for top, _, names in os.walk(source):
        for name in names:
            if name.endswith((".admx", ".adml")):
                path = os.path.join(top, name)
                templates["policy/" + os.path.relpath(path, source).replace(os.sep, "/")] = path
    if not templates:
        fail("%s holds no template" % source)
    return templates


def check_zip(args):
    archive = pack(args.build, "ZIP", "package-test-zip")
    with zipfile.ZipFile(archive) as zipped:
        names = zipped.namelist()
        top = os.path.splitext(os.path.basename(archive))[0]
        contents = {name[len(top) + 1:]: name for name in names if name.startswith(top + "/")}
        if len(contents) != len(names):
            fail("%s holds files outside its folder %s: %s" % (archive, top, names))
        templates = policy_templates()
        shipped = ["PluvoPlayerUpdateService.exe", "PluvoUpdateDiag.exe", "README.txt", "pps.cfg",
                   "PluvoUpdateDiag-help.txt"] + sorted(templates)
        missing = [name for name in shipped if name not in contents]
        if missing:
            fail("%s lacks %s (it holds %s)" % (os.path.basename(archive), missing, sorted(contents)))
        strays = [name for name in contents
                  if name.startswith("policy/") and not name.endswith("/") and name not in templates]
        if strays:
            fail("%s holds in policy/ what resources/policy does not: %s" % (os.path.basename(archive), strays))
        texts = {}
        for name in ["README.txt", "pps.cfg", "PluvoUpdateDiag-help.txt"] + sorted(templates):
            data = zipped.read(contents[name])
            if b"\n" not in data or data.replace(b"\r\n", b"").find(b"\n") >= 0 or b"\r\r" in data:
                fail("%s: not every line ends in CR LF" % name)
            texts[name] = data
        for name, source in sorted(templates.items()):
            with open(source, "rb") as template:
                expected = template.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            if texts[name] != expected:
                fail("%s is not %s with Windows line ends" % (name, os.path.relpath(source)))
        work = os.path.join(os.path.dirname(archive), "contents")
        zipped.extract(contents["PluvoUpdateDiag.exe"], work)
        diag = os.path.join(work, contents["PluvoUpdateDiag.exe"])

    # The readme's title names the version the archive's name gives.
    version = top.split("-")[1]
    title = texts["README.txt"].split(b"\r\n", 1)[0].decode()
    if not title.endswith(" " + version):
        fail("README.txt's title %r does not end in the version %s" % (title, version))

    # The help file: "> PluvoUpdateDiag ARGS", a blank line, what the program prints.
    blocks = texts["PluvoUpdateDiag-help.txt"].split(b"\r\n> PluvoUpdateDiag ")
    blocks[0] = blocks[0][len(b"> PluvoUpdateDiag "):]
    if len(blocks) < 2:
        fail("PluvoUpdateDiag-help.txt holds %d block(s)" % len(blocks))
    for block in blocks:
        line, _, printed = block.partition(b"\r\n\r\n")
        arguments = line.decode().split()
        shown = companion_help(args.wine_work, diag, arguments)
        if shown != printed:
            fail("PluvoUpdateDiag.exe %s prints:\n%r\nPluvoUpdateDiag-help.txt shows:\n%r" %
                 (line.decode(), shown, printed))
    print("%s: %s; the help of %d commands as the companion prints it" %
          (os.path.basename(archive), ", ".join(sorted(contents)), len(blocks)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="kind", required=True)
    deb = sub.add_parser("deb")
    deb.add_argument("build")
    zipped = sub.add_parser("zip")
    zipped.add_argument("build")
    zipped.add_argument("wine_work")
    args = parser.parse_args()
    for name in ("build", "wine_work"):
        if getattr(args, name, None):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    {"deb": check_deb, "zip": check_zip}[args.kind](args)


if __name__ == "__main__":
    main()
