#!/usr/bin/env python3
"""Runs the README's release walkthrough exactly as written: the indented command blocks
between "<!-- walkthrough:begin -->" and "<!-- walkthrough:end -->", in order, as one
bash script (-e: the first command that fails fails the test), from the project's
folder, with R set to a fresh work folder that only its owner may enter. Whatever
fails, nginx and the client's Wine are stopped afterwards; on a failure the test
prints nginx's error log and the service's log (as the companion explains it, else its
raw lines), which say why the client did not update (a 403 from the server, a refused
manifest, ...).

  walkthrough_test.py --readme README.md --work WORK_DIR [--host ADDRESS]

--host sets HOST for the walkthrough (the update server's address); without it a HOST
of the caller's environment is dropped and the walkthrough's own address is used.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys


def commands(readme):
    text = open(readme, encoding="utf-8").read()
    match = re.search(r"<!-- walkthrough:begin -->\n(.*?)<!-- walkthrough:end -->", text, re.S)
    if not match:
        sys.exit(f"{readme}: no walkthrough markers")
    blocks, current = [], []
    for line in match.group(1).split("\n"):
        if line.startswith("    ") or (current and line == ""):
            current.append(line[4:])
        elif current:
            blocks.append("\n".join(current).rstrip())
            current = []
    if current:
        blocks.append("\n".join(current).rstrip())
    return blocks


def tail(path, lines=60):
    """The last lines of a text file, or why there are none."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:]) or "(empty)\n"
    except OSError as error:
        return f"({error.strerror})\n"


def service_log(work):
    """The service's log in the client's prefix: the companion's explanation of it, else its
    raw lines (UTF-16LE, a code per entry)."""
    log = os.path.join(work, "client", "drive_c", "windows", "Pelmaron", "Pluvo", "PluvoInstall.log")
    if not os.path.exists(log):
        return f"({log} does not exist: the service never ran)\n"
    companion = os.path.join(work, "client", "drive_c", "Pluvo", "PluvoUpdateDiag.exe")
    if os.path.exists(companion) and shutil.which("wine"):
        env = dict(os.environ, WINEPREFIX=os.path.join(work, "client"), WINEDEBUG="-all")
        try:
            shown = subprocess.run(["wine", companion, "log", "C:\\windows\\Pelmaron\\Pluvo\\PluvoInstall.log"],
                                   env=env, capture_output=True, text=True, errors="replace", timeout=120)
            if shown.returncode == 0 and shown.stdout:
                return shown.stdout
        except subprocess.TimeoutExpired:
            pass
    with open(log, "rb") as f:
        return f.read().decode("utf-16-le", errors="replace").replace("\r\n", "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--host")
    args = parser.parse_args()
    source = os.path.dirname(os.path.abspath(args.readme))
    work = os.path.abspath(args.work)

    def cleanup():
        conf = os.path.join(work, "nginx", "nginx.conf")
        if os.path.exists(os.path.join(work, "nginx", "nginx.pid")):
            subprocess.run(["nginx", "-e", os.path.join(work, "nginx", "error.log"), "-c", conf, "-s", "stop"])
        if os.path.isdir(os.path.join(work, "client")):
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=os.path.join(work, "client")))

    cleanup()
    shutil.rmtree(work, ignore_errors=True)
    blocks = commands(args.readme)
    script = "set -euo pipefail\nset -x\n" + "\n".join(blocks) + "\n"
    # Entered by its owner only, as a mktemp -d folder or a clone in root's home is: the
    # walkthrough's nginx must serve the tree from below such a folder.
    os.makedirs(work, mode=0o700)
    os.chmod(work, 0o700)
    with open(os.path.join(work, "walkthrough.sh"), "w") as f:
        f.write(script)
    try:
        env = {name: value for name, value in os.environ.items() if name != "HOST"}
        env["R"] = work
        if args.host:
            env["HOST"] = args.host
        result = subprocess.run(["bash", os.path.join(work, "walkthrough.sh")], cwd=source, env=env)
        if result.returncode != 0:
            print(f"--- nginx's error log ({work}/nginx/error.log):\n" + tail(os.path.join(work, "nginx", "error.log")) +
                  "--- the service's log:\n" + service_log(work), flush=True)
    finally:
        cleanup()
    if result.returncode != 0:
        sys.exit(f"the walkthrough failed (exit code {result.returncode}); the script: {work}/walkthrough.sh")
    print(f"the walkthrough's {len(blocks)} blocks ran")


if __name__ == "__main__":
    main()
