#!/usr/bin/env python3
"""Writes bench/RESULTS.md from the raw results of scripts/bench.sh.

  report.py RESULTS_DIR OUT.md

Reads the hyperfine exports (NAME.rN.json), the peak working sets (memory-N.txt), the
traced package check (verify-trace.txt), the WinHTTP call counts (download-calls-*.txt),
the loader logs and static imports (*-loaddll.txt, start-imports.txt), the connection
count of a check (check-connections.txt), the retried starts and left-out steps
(failures.txt), the Google Benchmark export (readers.json) and the
machine line (machine.txt).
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


def read_lines(results, name):
    path = os.path.join(results, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [line.strip() for line in f if line.strip()]


def read_pairs(results, name):
    """A file of "name value" lines (or one line of name value pairs) as a dict of ints."""
    lines = read_lines(results, name)
    if lines is None:
        return None
    words = " ".join(lines).split()
    pairs = {}
    for key, value in zip(words[::2], words[1::2]):
        try:
            pairs[key] = int(value)
        except ValueError:
            pass
    return pairs


def mib(value):
    return value / MIB


def ratio_text(ratio, goal):
    """The ratio with two decimals, or three where two would read as the goal itself."""
    return ("%.3f" if round(ratio, 2) == goal else "%.2f") % ratio


class Report:
    def __init__(self, results):
        self.results = results
        self.rows = []
        self.notes = []
        process = pick(load(results, "process-floor"), "bench_winhttp.exe none")
        self.process = process["median"] if process else 0.0

    def row(self, what, measured, floor, limit, ratio, goal, passed):
        self.rows.append("| %s | %s | %s | %s | %s | %s | %s |" % (what, measured, floor, limit, ratio, goal,
                                                                   ok(passed)))

    def starts(self):
        empty = pick(load(self.results, "process-floor"), "bench_winhttp.exe none")
        for name, label in (("start-mode-off", "start, mode not silent"),
                            ("start-not-due", "start with no check due")):
            runs = load(self.results, name)
            ours, bare = pick(runs, "VelmoPluvoPlayerUpdateSvc"), pick(runs, "PluvoBenchBareSvc")
            imports = pick(runs, "PluvoBenchBareImportsSvc")
            if not ours or not bare:
                continue
            ratio = ours["median"] / bare["median"]
            floor = "bare service: " + seconds(bare)
            limit = "the bare service (nothing starts and stops faster under Wine's service manager)"
            if empty:
                limit += "; of it, starting an empty Wine process: %.3f s" % empty["median"]
            shown = ratio_text(ratio, 1.05)
            if imports:
                shown += ("; a bare service importing winhttp, shell32, user32, ole32 and oleaut32 (which the "
                               "program loads only when it needs them): %.2f" % (imports["median"] / bare["median"]))
            self.row(label, "service until STOPPED: " + seconds(ours), floor, limit, shown, "≤ 1.05 × bare",
                     ratio <= 1.05)
            if name != "start-not-due":
                continue
            text = "- Start with no check due: %.3f s more than the bare service (%s ×)." % (
                ours["median"] - bare["median"], ratio_text(ratio, 1.05))
            if imports:
                text += (" A bare service that imports winhttp, shell32, user32, ole32 and oleaut32 besides advapi32, "
                         "without calling them, takes %.3f s, %.3f s more than the bare one: that is what loading "
                         "and initialising those libraries costs a start under Wine (the loader log below shows "
                         "which libraries a start with no check due loads)." % (
                             imports["median"], imports["median"] - bare["median"]))
            if overlap(ours, bare):
                text += " The ranges of the runs overlap (service %.3f–%.3f s, bare %.3f–%.3f s)." % (
                    ours["min"], ours["max"], bare["min"], bare["max"])
            self.notes.append(text)
        imports = read_lines(self.results, "start-imports.txt")
        if imports:
            self.notes.append("- The program's static imports (`objdump -p`): %s." % ", ".join(imports))
        loaded = None
        for line in read_lines(self.results, "start-loaddll.txt") or []:
            # tests/win/no_due_start_loads.sh: "ok: DLL..." or "FAIL: ... it loaded: DLL..."
            if line.startswith("ok: "):
                loaded = line[len("ok: "):].split()
            elif "it loaded: " in line:
                loaded = line.split("it loaded: ", 1)[1].split()
        bare = read_lines(self.results, "bare-loaddll.txt")
        if loaded is not None:
            loaded = [dll for dll in loaded if dll.endswith(".dll")]
            text = ("- Measured with Wine's loader log (`WINEDEBUG=+loaddll`, tests/win/no_due_start_loads.sh) of "
                    "the installed service at a start with no check due: it loads %s" % ", ".join(loaded))
            if bare is not None:
                bare = [dll for dll in bare if dll.endswith(".dll")]
                extra = [dll for dll in loaded if dll not in set(bare)]
                text += "; beyond what the bare service loads: %s" % (", ".join(extra) if extra else "nothing")
                if "shell32.dll" in extra:
                    text += " (shell32 brings user32, gdi32 and imm32 with it)"
            self.notes.append(text + ".")

    def check(self):
        runs = load(self.results, "check-cycle")
        cycle, floor = pick(runs, "bench_cycle"), pick(runs, "https 127")
        each = pick(runs, "https-each")
        if not cycle or not floor:
            return
        floors = load(self.results, "process-floor")
        empty, root = pick(floors, "bench_winhttp.exe none"), pick(floors, "root-store")
        ratio = cycle["median"] / floor["median"]
        floor_text = "a minimal WinHTTP client, one session: " + seconds(floor)
        if each:
            floor_text += "; a session per document: " + seconds(each)
        limit = "—"
        if root:
            limit = "a process that only opens the Root store: " + seconds(root)
        self.row("full check, nothing to update", "the cycle (plain process): " + seconds(cycle), floor_text, limit,
                 "%.2f" % ratio + ("; %.2f against a session per document" % (cycle["median"] / each["median"])
                                   if each else ""), "at the floor (≤ 1.10 ×)", ratio <= 1.10)
        service = pick(load(self.results, "check-service"), "")
        if service:
            self.notes.append("- Full check through the service manager (start until STOPPED): %s." % seconds(service))
        if empty:
            self.notes.append("- An empty Wine process (the start-up every Wine figure includes): %s." % seconds(empty))
        if root and empty:
            share = (root["median"] - empty["median"]) / max(cycle["median"] - empty["median"], 1e-3)
            self.notes.append(
                "- Full check, measured by a process that opens the Root certificate store and nothing else: it "
                "takes %.3f s, %.3f s more than an empty process. That is Wine importing the host's root "
                "certificates into the store, which it does in every process that opens it (the first TLS "
                "connection does), and %s of what the check costs beyond starting a process (%.3f s)." % (
                    root["median"], root["median"] - empty["median"],
                    "%.0f %%" % (100 * share) if share <= 1 else "as much as all (the runs spread)",
                    cycle["median"] - empty["median"]))
        connections = read_lines(self.results, "check-connections.txt")
        requests = read_lines(self.results, "check-requests.log")
        if each:
            text = ("- TLS handshakes are not the check's cost: the floor with a session and a connection per "
                    "document takes %.3f s against %.3f s with one" % (each["median"], floor["median"]))
            if connections and connections[0].lstrip("-").isdigit():
                text += ("; the cycle's own run opened %s TCP connection(s) to port 443 for its %d request(s) "
                         "(counted with `ss` as TIME-WAIT entries after one run), as Wine's WinHTTP keeps one "
                         "connection pool per process across sessions" % (connections[0], len(requests or [])))
            self.notes.append(text + ".")

    def downloads(self):
        for size in (1, 20, 100):
            runs = load(self.results, "download-%d" % size)
            ours, raw, curl = pick(runs, "transfer"), pick(runs, "http 127"), pick(runs, "curl")
            to_file, large = pick(runs, "http-file"), pick(runs, "http-large")
            if not ours or not raw:
                continue
            ratio = ours["median"] / raw["median"]
            mbps = lambda run: size / run["median"]
            floor = "a raw WinHTTP loop that writes nothing: %s = %.0f MiB/s" % (seconds(raw), mbps(raw))
            if to_file:
                floor += "; the loop writing each piece to a file: %s = %.0f MiB/s" % (seconds(to_file), mbps(to_file))
            limits = []
            if large:
                limits.append("WinHTTP asked for 1 MiB per read: %s = %.0f MiB/s" % (seconds(large), mbps(large)))
            if curl:
                limits.append("curl: %s = %.0f MiB/s" % (seconds(curl), mbps(curl)))
            self.row("package download, %d MiB" % size, "the transfer: %s = %.0f MiB/s" % (seconds(ours), mbps(ours)),
                     floor, "; ".join(limits) or "—", ratio_text(ratio, 1.10), "≤ 1.10 × the loop", ratio <= 1.10)
        calls = {mode: read_pairs(self.results, "download-calls-%s.txt" % mode) for mode in ("http", "http-large")}
        small, big = calls["http"], calls["http-large"]
        if small and "reads" in small:
            text = ("- Download, measured by counting the raw loops' WinHTTP calls on the 100 MiB package: asking "
                    "`WinHttpQueryDataAvailable` first and reading what it reports takes %d queries and %d reads, "
                    "the query reporting at most %d bytes" % (small.get("queries", 0), small["reads"],
                                                               small.get("largest_available", 0)))
            if big and "reads" in big:
                text += ("; asking `WinHttpReadData` for 1 MiB without the query takes %d reads of up to %d bytes. "
                         "The 8 KiB is only what the availability query reports, not what WinHTTP can hand out"
                         % (big["reads"], big.get("largest_read", 0)))
            transfer = read_pairs(self.results, "download-calls-transfer.txt")
            if transfer and "writes" in transfer:
                text += ("; the transfer writes the download file %d times, at most %d bytes at once" % (
                    transfer["writes"], transfer.get("largest_write", 0)))
                if transfer.get("largest_write", 0) <= 16384:
                    text += ", one write per piece the availability query reported"
            self.notes.append(text + ".")
        runs = load(self.results, "download-100")
        ours, raw, large = pick(runs, "transfer"), pick(runs, "http 127"), pick(runs, "http-large")
        to_file = pick(load(self.results, "download-20"), "http-file")
        plain = pick(load(self.results, "download-20"), "http 127")
        if ours and raw:
            text = "- Download, 100 MiB: the transfer takes %.3f s more than the loop that writes nothing" % (
                ours["median"] - raw["median"])
            text += (": besides the same reads it writes the download file and makes and removes its folder and "
                     "file, which the loop does not")
            if to_file and plain:
                text += ("; on 20 MiB the raw loop writing each of its pieces to a file takes %.2f × the loop that "
                         "writes nothing" % (to_file["median"] / plain["median"]))
            if large:
                text += ("; reading 1 MiB per call takes the raw loop %.2f × the time of reading the reported pieces"
                         % (large["median"] / raw["median"]))
            self.notes.append(text + ".")
        full = pick(load(self.results, "download-full-100"), "")
        if full:
            self.notes.append("- The whole download of the 100 MiB package (transfer, read-back, signature check, "
                              "installer written): %s." % seconds(full))

    def digest(self):
        runs = load(self.results, "digest-50")
        ours, theirs = pick(runs, "bench_digest.exe C:"), pick(runs, "sha256sum")
        platform = pick(runs, "bench_digest.exe platform")
        if not ours or not platform:
            return
        ratio = ours["median"] / platform["median"]
        rate = 50 / max(platform["median"] - self.process, 1e-3)
        limit = "sha256sum: %s = %.0f MiB/s" % (seconds(theirs), 50 / theirs["median"]) if theirs else "—"
        self.row("SHA-256 of a 50 MiB player file", "the digest code under Wine: " + seconds(ours),
                 "advapi32's SHA-256 called directly in 1 MiB pieces: %s (%.0f MiB/s without the process start)"
                 % (seconds(platform), rate), limit,
                 ratio_text(ratio, 1.15) + ("; %.2f of sha256sum" % (ours["median"] / theirs["median"])
                                            if theirs else ""),
                 "at the platform's rate (≤ 1.15 × advapi32)", ratio <= 1.15)
        if ours["median"] > platform["median"]:
            self.notes.append(
                "- Digest: the digest code reads and hashes the file in pieces of 1 KiB (51,200 reads and hash "
                "calls for 50 MiB), the floor in pieces of 1 MiB (50); the hash is the same advapi32 SHA-256, so "
                "the %.3f s between them are what the smaller pieces cost. The platform's SHA-256 itself runs at "
                "%.0f MiB/s here, sha256sum at %s." % (ours["median"] - platform["median"], rate,
                                                       "%.0f MiB/s" % (50 / theirs["median"]) if theirs else "—"))
        agrees = os.path.join(self.results, "digest-agrees.txt")
        if os.path.exists(agrees):
            self.notes.append("- The digest code and sha256sum agree on the file: %s." % open(agrees).read().strip())

    def verify(self):
        runs = load(self.results, "verify-100")
        ours, theirs = pick(runs, "bench_verify"), pick(runs, "openssl")
        one_pass = pick(runs, "bench_digest.exe platform")
        if not ours or not theirs:
            return
        ratio = ours["median"] / theirs["median"]
        limit = ("one pass of advapi32's SHA-256 over the content under Wine: " + seconds(one_pass)) if one_pass else "—"
        self.row("package check, 100 MiB", "the verifier under Wine: " + seconds(ours),
                 "openssl cms -verify: " + seconds(theirs), limit, ratio_text(ratio, 2), "≤ 1.75 × openssl",
                 ratio <= 1.75)
        trace = read_pairs(self.results, "verify-trace.txt")
        if trace and trace.get("content"):
            text = ("- Package check, measured in a traced run: the %d bytes of content were read once and passed "
                    "on as they came (%d bytes), crypt32 was handed %d of them (it decodes the message without its "
                    "content)" % (trace["content"], trace.get("content_bytes_taken", 0),
                                  trace.get("content_bytes_to_crypt32", 0)))
            if one_pass:
                text += ("; one pass of the platform's SHA-256 over the content takes %.3f s in a process of its "
                         "own, %.0f %% of the verifier's %.3f s" % (one_pass["median"],
                                                                    100 * one_pass["median"] / ours["median"],
                                                                    ours["median"]))
            self.notes.append(text + ".")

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
        for size in (1, 100, 1023):
            values = peaks(size)
            if not values or base_peak is None:
                continue
            limit = base_peak + 8
            peak = statistics.median(values)
            timing = pick(load(self.results, "update-%d" % size), "")
            measured = "%.1f MiB (%.1f–%.1f, %d runs)" % (peak, min(values), max(values), len(values))
            if timing:
                measured += "; the whole update took " + seconds(timing)
            floor = "the service without a package: %.1f MiB" % base_peak
            physical = ("the service without a package (the check holds one piece of 1 MiB and what the package "
                        "carries besides its content, never the content)")
            errors = read_lines(self.results, "memory-%d-errors.txt" % size) or ["?"]
            installed = errors[0].strip() == "0"
            if not installed:
                measured += " (the update logged %s error entries: not installed)" % errors[0].strip()
            self.row("peak working set, package of %d MiB" % size, measured, floor, physical,
                     "+%.1f MiB" % (peak - base_peak), "constant: ≤ %.1f MiB (+8 MiB)" % limit,
                     installed and peak <= limit)
        trace = read_pairs(self.results, "verify-trace.txt")
        if trace and "peak_end" in trace:
            self.notes.append(
                "- Peak memory of the check alone, traced on the 100 MiB package: %.1f MiB at the start of the "
                "process, a peak of %.1f MiB and %.1f MiB at the end." % (
                    mib(trace.get("working_set_start", 0)), mib(trace["peak_end"]),
                    mib(trace.get("working_set_end", 0))))

    def incidents(self):
        """What scripts/bench.sh noted in failures.txt: starts made once more after failing
        with a Windows error (scripts/bench-start.sh), rounds and probes left out."""
        lines = read_lines(self.results, "failures.txt") or []
        retried = [line.split(" ", 1)[-1] for line in lines if "started once more" in line]
        other = [line.split(" ", 1)[-1] for line in lines if "started once more" not in line]
        if retried:
            self.notes.append("- Starts that failed with a Windows error and were made once more: %s." %
                              "; ".join(retried))
        for line in other:
            self.notes.append("- Left out of this run: %s." % line)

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


def forecast(results):
    """The forecast's benchmark: one whole forecast per row."""
    path = os.path.join(results, "forecast.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        data = json.load(f)
    names = {"BM_ForecastRealistic": "realistic fleet", "BM_ForecastAlwaysOn": "every machine always on",
             "BM_ForecastNoCheckDue": "no start finds a check due", "BM_ForecastThreads": "realistic fleet"}
    lines = ["| Fleet | machines | days | threads | time | starts | checks | processor time per start | "
             "machine-days per second |", "|---|---|---|---|---|---|---|---|---|"]
    state = None
    for bench in data["benchmarks"]:
        family = bench["name"].split("/")[0]
        seconds = bench["real_time"] if bench.get("time_unit") == "s" else bench["real_time"] / 1e9
        state = state or bench.get("state_bytes_per_machine")
        lines.append("| %s | %s | %d | %d | %.1f s | %s | %s | %.2f µs | %s |" % (
            names.get(family, family), "{:,}".format(int(bench["machines"])), bench["days"], bench["threads"], seconds,
            "{:,}".format(int(bench["starts"])), "{:,}".format(int(bench["checks"])), bench["cpu_us_per_start"],
            "{:,}".format(int(bench["machine_days_per_second"]))))
    if state:
        lines += ["", "Each simulated machine keeps %d bytes between its starts (its state and its place in the run); "
                  "each thread keeps its counters per group and hour besides." % state]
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
    report.incidents()
    readers = report.readers()
    forecasts = forecast(results)
    machine = open(os.path.join(results, "machine.txt")).read().strip() if os.path.exists(
        os.path.join(results, "machine.txt")) else "unknown"

    text = ["# Benchmark results", "",
            "Generated by `scripts/bench.sh` (do not edit; run it again). Every figure and its floor were "
            "measured in the same run on this machine:", "",
            "    " + machine, "",
            "Times are medians of hyperfine runs of whole processes (min–max and the number of runs in "
            "brackets); Wine figures include starting a Wine process in a prefix whose wineserver is kept "
            "alive. Ratios compare medians with the floor. The floor is what the same work costs done "
            "directly, with nothing around it; the physical limit is the least the machine or the platform "
            "needs for it at all.", "",
            "| What | Measured | Floor | Physical limit | Ratio to the floor | Goal | |",
            "|---|---|---|---|---|---|---|"]
    text += report.rows
    if report.notes:
        text += ["", "Notes:", ""] + report.notes
    if readers:
        text += ["", "## Readers of outside input (host, Google Benchmark, release build)", "",
                 "Each grown input is the realistic one with more of what such a file can carry (more lines, "
                 "ignored elements, patch offers not matching). A reader that stays linear keeps the last column "
                 "near 1.", ""] + readers
    if forecasts:
        text += ["", "## pluvo-publish forecast (host, Google Benchmark, release build)", "",
                 "One whole forecast per row: every start of every simulated machine is one run of the service's "
                 "update cycle over the machine's in-memory registry and the tree. Time is the wall clock of the "
                 "run; the processor time per start is every thread's, divided by the starts.", ""] + forecasts
    with open(out, "w") as f:
        f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    main()
