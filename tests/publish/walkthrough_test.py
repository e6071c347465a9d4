#!/usr/bin/env python3
"""Runs the README's release walkthrough exactly as written: the indented command blocks
between "<!-- walkthrough:begin -->" and "<!-- walkthrough:end -->", in order, as one
bash script (-e: the first command that fails fails the test), from the project's
folder, with R set to a fresh work folder. Whatever fails, nginx and the client's Wine
are stopped afterwards.

  walkthrough_test.py --readme README.md --work WORK_DIR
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", required=True)
    parser.add_argument("--work", required=True)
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
    os.makedirs(work)
    with open(os.path.join(work, "walkthrough.sh"), "w") as f:
        f.write(script)
    try:
        result = subprocess.run(["bash", os.path.join(work, "walkthrough.sh")], cwd=source,
                                env=dict(os.environ, R=work))
    finally:
        cleanup()
    if result.returncode != 0:
        sys.exit(f"the walkthrough failed (exit code {result.returncode}); the script: {work}/walkthrough.sh")
    print(f"the walkthrough's {len(blocks)} blocks ran")


if __name__ == "__main__":
    main()
