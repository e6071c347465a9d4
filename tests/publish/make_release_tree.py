#!/usr/bin/env python3
"""Makes a release the way a release engineer does, for the Windows tests that run the
service against it: pluvo-publish (built in its host build folder) signs the
test installer under the build's CA, builds the update server's tree from a release
description with its manifest signed by the test PKI's manifest signer and lints it with
the CA; the tree must lint clean.

  make_release_tree.py --source-dir SRC --tool PLUVO_PUBLISH --pki BUILD/test-pki
                       --ca BUILD/ca/ca.der --out BUILD/published-release

Output in --out:
  release/release.toml     the description
  release/installed/       the installed player files its patch offer is digested from
  tree/                    the tree, as a web server would serve it, with its signed
                           manifest (serial: the build's time; expiry: seven days on)
  ready                    written last: the run is complete
"""

import argparse
import os
import shutil
import subprocess
import sys

DESCRIPTION = """\
check_frequency = 3

[release]
major = 11
loud_version = "11.0.0.50"

[release.current.ActiveX]
version = "11.2.202.233"
installer = "packages/install.p7"

[release.current.Plugin]
version = "11.2.202.233"
min_version = "11.1.0.0"
installer = "packages/install.p7"

[[release.current.Plugin.patch]]
path = "p1"
package = "packages/patch.p7"
file32 = "installed/player32.dll"
file64 = "installed/player64.dll"

[release.current.Pepper]
version = "11.2.202.233"
installer = "packages/install.p7"

[release.loud.Plugin]
version = "11.2.202.233"
installer = "packages/install.p7"

[release.previous.Plugin]
version = "11.2.202.233"
installer = "packages/install.p7"

[beta]
major = 12

[beta.current.Plugin]
version = "12.0.0.20"
installer = "packages/install.p7"

[beta.previous.Plugin]
version = "11.2.202.233"
installer = "packages/install.p7"
"""


def run(*args, cwd=None):
    result = subprocess.run(list(args), capture_output=True, text=True, cwd=cwd)
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    # The tool is a host program; the Windows build alone does not make it. It is built
    # in the host build folder it lies in (BUILD/tools/publish/pluvo-publish).
    host_build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(args.tool))))
    if not os.path.exists(os.path.join(host_build, "build.ninja")):
        run("cmake", "--preset", "host", "-B", host_build, cwd=args.source_dir)
    run("cmake", "--build", host_build, "--target", "pluvo-publish", cwd=args.source_dir)

    shutil.rmtree(args.out, ignore_errors=True)
    release = os.path.join(args.out, "release")
    os.makedirs(os.path.join(release, "packages"))
    os.makedirs(os.path.join(release, "installed"))
    with open(os.path.join(release, "installed", "player32.dll"), "wb") as f:
        f.write(b"the released 32-bit player " * 64)
    with open(os.path.join(release, "installed", "player64.dll"), "wb") as f:
        f.write(b"the released 64-bit player " * 64)

    certs = os.path.join(args.pki, "certs")
    installer = os.path.join(args.pki, "content", "installer.exe")
    # The full installer through an intermediate the package carries, the patch signed
    # directly under the CA.
    run(args.tool, "sign", "--cert", os.path.join(certs, "intermediate_signer.pem"),
        "--key", os.path.join(certs, "intermediate_signer.key"), "--chain", os.path.join(certs, "intermediate.pem"),
        "--ca", args.ca, installer, "-o", os.path.join(release, "packages", "install.p7"))
    run(args.tool, "sign", "--cert", os.path.join(certs, "signer.pem"), "--key", os.path.join(certs, "signer.key"),
        "--ca", args.ca, installer, "-o", os.path.join(release, "packages", "patch.p7"))

    description = os.path.join(release, "release.toml")
    with open(description, "w") as f:
        f.write(DESCRIPTION)
    tree = os.path.join(args.out, "tree")
    # With the tree's signed manifest, by the test PKI's manifest signer under the CA.
    run(args.tool, "build", description, "-o", tree, "--ca", args.ca,
        "--manifest-cert", os.path.join(certs, "manifest.pem"), "--manifest-key", os.path.join(certs, "manifest.key"))
    # The tree records its authority: lint verifies the packages and the manifest against it.
    result = run(args.tool, "lint", tree)
    if result.stderr:
        sys.exit(f"lint of {tree} is not clean:\n{result.stderr}")
    with open(os.path.join(args.out, "ready"), "w") as f:
        f.write("ready\n")


if __name__ == "__main__":
    main()
