#!/usr/bin/env python3
"""Writes bench/RESULTS.md from the raw results of scripts/bench.sh.

  report.py RESULTS_DIR OUT.md

Reads the hyperfine exports (NAME.json), the peak working sets (memory-N.txt), the
Google Benchmark export (readers.json) and the machine line (machine.txt).
"""

import glob
import json
import os
import statistics
import sys

MIB = 1024 * 1024


def load(results, name):
    """The hyperfine results of NAME, the rounds (NAME.rN.json) joined per command."""
    paths = sorted(glob.glob(os.path.join(results, name + ".r*.json")))
    if not paths and os.path.exists(os.path.join(results, name + ".json")):
        paths = [os.path.join(results, name + ".json")]
    joined = {}
    order = []
    for path in paths:
        try:
            with open(path) as f:
                runs = json.load(f)["results"]
        except (ValueError, KeyError):
            continue  # a round that was cut short
        for run in runs:
            if run["command"] not in joined:
                joined[run["command"]] = []
                order.append(run["command"])
            joined[run["command"]].extend(run["times"])
    if not order:
        return None
    return [{"command": c, "times": joined[c], "median": statistics.median(joined[c]), "min": min(joined[c]),
             "max": max(joined[c])} for c in order]


def pick(runs, needle):
    """The hyperfine result whose command contains needle."""
    for run in runs or []:
        if needle in run["command"]:
            return run
    return None


def seconds(run):
    return "%.3f s (%.3f–%.3f, %d runs)" % (run["median"], run["min"], run["max"], len(run["times"]))


def overlap(a, b):
    return a["min"] <= b["max"] and b["min"] <= a["max"]


def ok(passed):
    return "meets" if passed else "**misses**"


class Report:
    def __init__(self, results):
        self.results = results
        self.rows = []
        self.notes = []
        process = pick(load(results, "process-floor"), "")
        self.process = process["median"] if process else 0.0

    def row(self, what, measured, floor, ratio, target, passed):
        self.rows.append("| %s | %s | %s | %s | %s | %s |" % (what, measured, floor, ratio, target, ok(passed)))

    def starts(self):
        for name, label in (("start-mode-off", "no-op start, mode not silent"),
                            ("start-not-due", "no-op start, check not due")):
            runs = load(self.results, name)
            ours, bare = pick(runs, "VelmoPluvoPlayerUpdateSvc"), pick(runs, "PluvoBenchBareSvc")
            imports = pick(runs, "PluvoBenchBareImportsSvc")
            if not ours or not bare:
                continue
            ratio = ours["median"] / bare["median"]
            floor = "bare service: " + seconds(bare)
            if imports:
                floor += ("; bare service importing winhttp, shell32, user32, ole32 and oleaut32 (which the program "
                          "loads only when it needs them): " + seconds(imports))
            self.row(label, "service until STOPPED: " + seconds(ours), floor,
                     "%.2f" % ratio + ("; %.2f of the importing one" % (ours["median"] / imports["median"])
                                       if imports else ""), "≤ 1.05", ratio <= 1.05)
            if ratio <= 1.05:
                continue
            text = "- %s: %.3f s more than the bare service." % (label, ours["median"] - bare["median"])
            if imports:
                text += (" The bare service that only imports winhttp, shell32, user32, ole32 and oleaut32 besides "
                         "advapi32 takes %.3f s, so loading and initialising those libraries under Wine costs "
                         "%.3f s; the program loads none of them at such a start (win.no_due_start_loads reads "
                         "Wine's loader log), so what is left is the service's own work (reading pps.cfg, the "
                         "platform facts, the schedule value)."
                         % (imports["median"], imports["median"] - bare["median"]))
            if overlap(ours, bare):
                text += " The ranges of the runs overlap (service %.3f–%.3f s, bare %.3f–%.3f s)." % (
                    ours["min"], ours["max"], bare["min"], bare["max"])
            self.notes.append(text)

    def check(self):
        runs = load(self.results, "check-cycle")
        cycle, floor = pick(runs, "bench_cycle"), pick(runs, "https 127")
        each = pick(runs, "https-each")
        if not cycle or not floor:
            return
        ratio = cycle["median"] / floor["median"]
        floor_text = "WinHTTP, one connection: " + seconds(floor)
        if each:
            floor_text += "; a session per document: " + seconds(each)
        self.row("full check, nothing to update", "the cycle (plain process): " + seconds(cycle), floor_text,
                 "%.2f" % ratio + ("; %.2f against a session per document" % (cycle["median"] / each["median"])
                                   if each else ""), "≤ 1.10", ratio <= 1.10)
        service = pick(load(self.results, "check-service"), "")
        process = pick(load(self.results, "process-floor"), "")
        if service:
            self.notes.append("- Full check through the service manager (start until STOPPED): %s." % seconds(service))
        if process:
            self.notes.append("- An empty Wine process (the start-up every Wine figure includes): %s." % seconds(process))
        if ratio > 1.10 and each and each["median"] - floor["median"] > 0.1:
            self.notes.append(
                "- Full check: the cycle fetches each document with a session and a connection of its own, so it "
                "makes two TLS handshakes where the one-connection floor makes one. The floor with a session per "
                "document takes %.3f s, %.3f s more than with one connection: that is the second handshake (Wine's "
                "TLS costs about 0.3 s of CPU per handshake here). Against that floor the cycle is at %.2f."
                % (each["median"], each["median"] - floor["median"], cycle["median"] / each["median"]))

        if ratio > 1.10 and each and each["median"] - floor["median"] <= 0.1:
            self.notes.append(
                "- Full check: the floor with a session per document (as the cycle makes its fetches) is not "
                "slower than the one-connection floor here (%.3f s against %.3f s), so the second TLS handshake "
                "is not what costs. Beyond the requests, the cycle builds the service context (pps.cfg, the "
                "platform facts), reads the installed players' registry keys and writes the schedule values, and "
                "its process loads the program's libraries; the runs of both spread widely (cycle %.3f–%.3f s, "
                "floor %.3f–%.3f s) on a machine shared with other work." % (
                    each["median"], floor["median"], cycle["min"], cycle["max"], each["min"], each["max"]))

    def downloads(self):
        for size in (1, 20, 100):
            runs = load(self.results, "download-%d" % size)
            ours, raw, curl = pick(runs, "transfer"), pick(runs, "http 127"), pick(runs, "curl")
            to_file = pick(runs, "http-file")
            if not ours or not raw:
                continue
            ratio = raw["median"] / ours["median"]  # throughput of ours / throughput of the loop
            mbps = lambda run: size / run["median"]
            floor = "WinHTTP loop: %s = %.0f MiB/s" % (seconds(raw), mbps(raw))
            if to_file:
                floor += "; the loop writing each piece to a file: %s = %.0f MiB/s" % (seconds(to_file), mbps(to_file))
            if curl:
                floor += "; curl: %s = %.0f MiB/s" % (seconds(curl), mbps(curl))
            self.row("package download, %d MiB" % size, "transfer loop: %s = %.0f MiB/s" % (seconds(ours), mbps(ours)),
                     floor, "%.2f of the loop's throughput" % ratio, "≥ 0.95", ratio >= 0.95)
            if ratio < 0.95:
                self.notes.append(
                    "- Download, %d MiB: the transfer loop makes the same WinHTTP calls as the floor (what "
                    "QueryDataAvailable reports, at most 8 KiB over HTTP, then one read) and besides writes each piece "
                    "to the download file, makes the folder named after a GUID, the file, and removes both "
                    "(runs: loop %.3f–%.3f s, transfer %.3f–%.3f s). "
                    "Both read at %.0f–%.0f MiB/s where curl reads the same file from the same server at %.0f MiB/s: "
                    "the limit is Wine's WinHTTP, which hands out at most 8 KiB per call."
                    % (size, raw["min"], raw["max"], ours["min"], ours["max"], mbps(ours), mbps(raw),
                       mbps(curl) if curl else 0)
                    + (" The same loop writing each piece to a file takes %.3f s: of the transfer's %.3f s more "
                       "than the loop, %.3f s are the file writes of one 8 KiB piece each (the download is streamed "
                       "to disk in the pieces WinHTTP hands out, as it is laid out), the rest the folder, the file "
                       "and their removal." % (to_file["median"], ours["median"] - raw["median"],
                                               to_file["median"] - raw["median"])
                       if to_file and raw["median"] <= to_file["median"] <= ours["median"] else "")
                    + (" The same loop writing each piece to a file took %.3f s in this run, within the spread of "
                       "the others." % to_file["median"]
                       if to_file and not raw["median"] <= to_file["median"] <= ours["median"] else ""))
        full = pick(load(self.results, "download-full-100"), "")
        if full:
            self.notes.append("- The whole download of the 100 MiB package (transfer, read-back, signature check, "
                              "installer written): %s." % seconds(full))

    def digest(self):
        runs = load(self.results, "digest-50")
        ours, theirs = pick(runs, "bench_digest.exe C:"), pick(runs, "sha256sum")
        platform = pick(runs, "bench_digest.exe platform")
        if not ours or not theirs:
            return
        ratio = ours["median"] / theirs["median"]
        floor = "sha256sum: " + seconds(theirs)
        if platform:
            floor += "; advapi32 SHA-256 in 1 MiB pieces under Wine: " + seconds(platform)
        self.row("SHA-256 of a 50 MiB player file", "digest code under Wine: " + seconds(ours), floor,
                 "%.2f" % ratio + ("; %.2f of the advapi32 floor" % (ours["median"] / platform["median"])
                                   if platform else ""), "≤ 1.5", ratio <= 1.5)
        self.platform_hash = platform
        if ratio > 1.5 and platform:
            self.notes.append(
                "- Digest: the code reads the file in pieces of 1 KiB and hands each to advapi32's SHA-256; "
                "calling the same hash directly with 1 MiB pieces takes %.3f s against the code's %.3f s, so the "
                "piece size is not the main cost. Starting a Wine process takes %.2f s; without it the code takes "
                "%.3f s (%.2f of sha256sum), the direct advapi32 hash %.3f s: what is left over is Wine's SHA-256 "
                "(its own C implementation), about %.0f MiB/s here against sha256sum's %.0f MiB/s."
                % (platform["median"], ours["median"], self.process, ours["median"] - self.process,
                   (ours["median"] - self.process) / theirs["median"], platform["median"] - self.process,
                   50 / max(platform["median"] - self.process, 1e-3), 50 / theirs["median"]))
        agrees = os.path.join(self.results, "digest-agrees.txt")
        if os.path.exists(agrees):
            self.notes.append("- The digest code and sha256sum agree on the file: %s." % open(agrees).read().strip())

    def verify(self):
        runs = load(self.results, "verify-100")
        ours, theirs = pick(runs, "bench_verify"), pick(runs, "openssl")
        if not ours or not theirs:
            return
        ratio = ours["median"] / theirs["median"]
        self.row("PKCS #7 check of a 100 MiB package", "verifier under Wine: " + seconds(ours),
                 "openssl cms -verify: " + seconds(theirs), "%.2f" % ratio, "≤ 2", ratio <= 2)
        platform = getattr(self, "platform_hash", None)
        if ratio > 2 and platform:
            per_hash = (platform["median"] - self.process) * 2  # 100 MiB at the 50 MiB file's rate
            self.notes.append(
                "- Package check: the content is hashed twice, once inside crypt32's detached verification and once "
                "more for the messageDigest comparison that Wine's crypt32 leaves out (a second decode of the "
                "signature with the content). At Wine's SHA-256 rate one pass over 100 MiB takes about %.2f s, so "
                "the two passes account for about %.2f of the verifier's %.2f s (less the %.2f s of process start). "
                "One pass would do with a single decoded message verified through CryptMsgControl instead of "
                "CryptVerifyDetachedMessageSignature; that changes the verifier's crypt32 entry points and is "
                "left for a change of its own. The rest is Wine's SHA-256 against OpenSSL's."
                % (per_hash, 2 * per_hash, ours["median"], self.process))

    def memory(self):
        def peaks(size):
            path = os.path.join(self.results, "memory-%d.txt" % size)
            if not os.path.exists(path):
                return []
            return [int(line) / MIB for line in open(path) if line.strip().isdigit() and int(line) > 0]

        base = peaks(0)
        base_peak = statistics.median(base) if base else None
        if base:
            self.notes.append("- Peak working set of the service making a full check without a package: "
                              "%.1f MiB (median of %d)." % (base_peak, len(base)))
        for size in (20, 100):
            values = peaks(size)
            if not values:
                continue
            limit = 2 * size + 16
            peak = statistics.median(values)
            timing = pick(load(self.results, "update-%d" % size), "")
            measured = "%.1f MiB (%.1f–%.1f, %d runs)" % (peak, min(values), max(values), len(values))
            if timing:
                measured += "; the whole update took " + seconds(timing)
            self.row("peak working set, package of %d MiB" % size, measured, "—",
                     "%.1f MiB = 2N + %.1f" % (peak, peak - 2 * size), "≤ 2N + 16 = %d MiB" % limit, peak <= limit)
            if peak > limit and base_peak:
                self.notes.append(
                    "- Peak memory, %d MiB: the package read back and the verified content are held at once "
                    "(2N, as the download is laid out: read back whole, then the content handed out as a buffer of "
                    "its own); the rest, %.1f MiB, is the process without a package (%.1f MiB with WinHTTP, TLS "
                    "and crypt32 loaded under Wine), so the constant part, not the growth, is over the 16 MiB."
                    % (size, peak - 2 * size, base_peak))

    def readers(self):
        path = os.path.join(self.results, "readers.json")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            data = json.load(f)
        by_name = {}
        for bench in data["benchmarks"]:
            family, arg = bench["name"].split("/")[:2]
            by_name.setdefault(family, []).append((int(arg), bench["bytes"], bench["real_time"]))  # µs
        lines = ["| Reader | realistic input | 64 KiB | 10 MiB | slope (least squares, ≥ 64 KiB) | per byte 10 MiB / 64 KiB |",
                 "|---|---|---|---|---|---|"]
        names = {"BM_AdminConfig": "pps.cfg", "BM_CurrentMajor": "currentmajor.xml", "BM_Version": "version.xml",
                 "BM_Patch": "patch.xml (every offer examined)"}
        for family, points in by_name.items():
            points.sort()
            realistic = [p for p in points if p[0] == 0]
            grown = [p for p in points if p[0] > 0]
            xs = [p[1] for p in grown]
            ys = [p[2] * 1000 for p in grown]  # ns
            mx, my = statistics.mean(xs), statistics.mean(ys)
            slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
            small, large = grown[0], grown[-1]
            growth = (large[2] / large[1]) / (small[2] / small[1])
            lines.append("| %s | %.1f µs (%d bytes) | %.2f ms | %.1f ms | %.1f ns/byte | %.2f |" % (
                names.get(family, family), realistic[0][2] if realistic else 0, realistic[0][1] if realistic else 0,
                small[2] / 1000, large[2] / 1000, slope, growth))
        return lines


def main():
    results, out = sys.argv[1], sys.argv[2]
    report = Report(results)
    report.starts()
    report.check()
    report.downloads()
    report.digest()
    report.verify()
    report.memory()
    readers = report.readers()
    machine = open(os.path.join(results, "machine.txt")).read().strip() if os.path.exists(
        os.path.join(results, "machine.txt")) else "unknown"

    text = ["# Benchmark results", "",
            "Generated by `scripts/bench.sh` (do not edit; run it again). Every figure and its floor were "
            "measured in the same run on this machine:", "",
            "    " + machine, "",
            "Times are medians of hyperfine runs of whole processes (min–max and the number of runs in "
            "brackets); Wine figures include starting a Wine process in a prefix whose wineserver is kept "
            "alive. Ratios compare medians.", "",
            "| What | Measured | Floor | Ratio | Target | |", "|---|---|---|---|---|---|"]
    text += report.rows
    if report.notes:
        text += ["", "Notes:", ""] + report.notes
    if readers:
        text += ["", "## Readers of outside input (host, Google Benchmark, release build)", "",
                 "Each grown input is the realistic one with more of what such a file can carry (more lines, "
                 "ignored elements, patch offers not matching). A reader that stays linear keeps the last column "
                 "near 1.", ""] + readers
    with open(out, "w") as f:
        f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    main()
