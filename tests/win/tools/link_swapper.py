#!/usr/bin/env python3
"""Swaps folders for links to victim folders, as fast as it can, for the leftover sweep's
race test: for every NAME, TEMP/NAME (a folder) and TEMP/.NAME.link (a symbolic link to
VICTIMS/NAME) trade places atomically (renameat2 with RENAME_EXCHANGE), and back, again
and again. A folder the sweep removed meanwhile is made again. Ends when STOP exists, or
after --lifetime seconds; leaves the folders in place and removes its links.

  link_swapper.py --temp DIR --victims DIR --stop FILE NAME...
"""

import argparse
import ctypes
import os
import random
import sys
import time

AT_FDCWD = -100
RENAME_EXCHANGE = 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--temp", required=True)
    parser.add_argument("--victims", required=True)
    parser.add_argument("--stop", required=True)
    parser.add_argument("--lifetime", type=float, default=600)
    parser.add_argument("names", nargs="+")
    args = parser.parse_args()

    libc = ctypes.CDLL(None, use_errno=True)
    renameat2 = libc.renameat2
    renameat2.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]

    def exchange(a, b):
        return renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) == 0

    pairs = []
    for name in args.names:
        folder = os.path.join(args.temp, name)
        link = os.path.join(args.temp, "." + name + ".link")
        if not os.path.lexists(link):
            os.symlink(os.path.join(args.victims, name), link)
        pairs.append((folder, link))

    swaps = 0
    deadline = time.monotonic() + args.lifetime
    with open(os.path.join(os.path.dirname(args.stop), "swapper.started"), "w") as f:
        f.write("%d\n" % os.getpid())
    while not os.path.exists(args.stop) and time.monotonic() < deadline:
        for folder, link in pairs:
            if not os.path.lexists(folder):
                os.mkdir(folder)  # the sweep removed it: there is a folder to race for again
            if exchange(folder, link):
                time.sleep(random.random() / 2000)
                exchange(folder, link)
                swaps += 1
    for folder, link in pairs:
        if os.path.islink(folder):
            exchange(folder, link)
        if os.path.islink(link):
            os.unlink(link)
    with open(args.stop + ".done", "w") as f:
        f.write("%d\n" % swaps)
    return 0


if __name__ == "__main__":
    sys.exit(main())
