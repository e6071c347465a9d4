#!/usr/bin/env python3
"""Turns the soak's samples (scripts/soak.sh) into bench/SOAK.md and bench/soak.png.

Exit code 1 when, in a phase, the median handle count or private bytes of the last tenth
of its runs exceeds that of the first tenth by more than the slack, when the files in the
temporary folder or in C:\\windows grew from the phase's first run to its last, or when
fewer installers ran than install runs were made."""
import argparse
import csv
import statistics
import sys

PHASES = [
    ("idle", "no check due (LastUpdateCheck = now, CheckFrequency 3)"),
    ("current", "full cycle, nothing to update"),
    ("install", "download and start the test installer"),
]


def tenth_medians(values):
    k = max(1, len(values) // 10)
    return statistics.median(values[:k]), statistics.median(values[-k:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("samples")
    parser.add_argument("report")
    parser.add_argument("plot")
    parser.add_argument("--counts", nargs=3, type=int, required=True)
    parser.add_argument("--installer-runs", type=int, required=True)
    parser.add_argument("--handle-slack", type=float, default=2)
    parser.add_argument("--private-slack-kib", type=float, default=256)
    args = parser.parse_args()

    with open(args.samples, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for row in rows:
        for key in ("run", "temp_files", "windows_files", "log_bytes", "exit"):
            row[key] = int(row[key])
        # Empty when the service stopped before the probe could sample it.
        row["sampled"] = row["handles"] != ""
        if row["sampled"]:
            row["handles"] = int(row["handles"])
            row["private"] = int(row["private"])

    failures = []
    lines = []
    defaults = args.counts == [1000, 100, 20]
    lines.append("# Soak of the update service under Wine")
    lines.append("")
    lines.append(
        "Made by `scripts/soak.sh %d %d %d`%s: one throwaway prefix, the service installed with "
        "\"-install\", documents served by nginx on a loopback address. After every service start "
        "`soak_probe.exe` (polling QueryServiceStatusEx every millisecond) reports the service "
        "process's last sample before STOPPED: GetProcessHandleCount and "
        "PROCESS_MEMORY_COUNTERS_EX.PrivateUsage where they answer; Wine 8 answers 0 and fills only "
        "PROCESS_MEMORY_COUNTERS, so there the handles are counted in the system handle table "
        "(NtQuerySystemInformation) and the private bytes are PagefileUsage (the commit charge). "
        "Then the entries below "
        "the temporary folder, the files in C:\\windows (the service's current directory) and the "
        "install log's size (with PluvoInstall.log.old) are counted."
        % (*args.counts, "" if defaults else " (smaller counts than the defaults 1000 100 20)")
    )
    lines.append("")
    lines.append(
        "Growth check: median of the last tenth of a phase's runs against the first tenth, "
        "allowed +%g handles and +%g KiB private bytes; files must not grow from a phase's "
        "first run to its last." % (args.handle_slack, args.private_slack_kib)
    )
    lines.append("")
    lines.append(
        "| phase | runs | handles first / last / max | private KiB first / last / max | "
        "handles median first→last tenth | private KiB median first→last tenth | "
        "temp entries first→last | C:\\windows files first→last | log bytes at end | exit codes | runs without a sample |"
    )
    lines.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for phase, _ in PHASES:
        data = [r for r in rows if r["phase"] == phase]
        if not data:
            continue
        sampled = [r for r in data if r["sampled"]]
        unsampled = len(data) - len(sampled)
        if not sampled:
            failures.append("%s: no run was sampled" % phase)
            continue
        h = [r["handles"] for r in sampled]
        p = [r["private"] for r in sampled]
        hm0, hm1 = tenth_medians(h)
        pm0, pm1 = tenth_medians(p)
        exits = sorted({r["exit"] for r in data})
        lines.append(
            "| %s | %d | %d / %d / %d | %d / %d / %d | %g → %g | %.0f → %.0f | %d → %d | %d → %d | %d | %s | %d |"
            % (phase, len(data), h[0], h[-1], max(h), p[0] // 1024, p[-1] // 1024, max(p) // 1024,
               hm0, hm1, pm0 / 1024, pm1 / 1024, data[0]["temp_files"], data[-1]["temp_files"],
               data[0]["windows_files"], data[-1]["windows_files"], data[-1]["log_bytes"],
               ", ".join(str(e) for e in exits), unsampled)
        )
        if hm1 - hm0 > args.handle_slack:
            failures.append("%s: handles grew from %g to %g" % (phase, hm0, hm1))
        if (pm1 - pm0) / 1024 > args.private_slack_kib:
            failures.append("%s: private bytes grew from %.0f KiB to %.0f KiB" % (phase, pm0 / 1024, pm1 / 1024))
        if data[-1]["temp_files"] > data[0]["temp_files"]:
            failures.append("%s: temporary folder grew from %d to %d entries"
                            % (phase, data[0]["temp_files"], data[-1]["temp_files"]))
        if data[-1]["windows_files"] > data[0]["windows_files"]:
            failures.append("%s: C:\\windows grew from %d to %d files"
                            % (phase, data[0]["windows_files"], data[-1]["windows_files"]))
        if any(r["exit"] != 0 for r in data):
            failures.append("%s: the service stopped with exit codes %s" % (phase, exits))
    install_runs = len([r for r in rows if r["phase"] == "install"])
    if args.installer_runs < install_runs:
        failures.append("install: the installer ran %d times in %d runs" % (args.installer_runs, install_runs))
    lines.append("")
    lines.append("Phases: " + "; ".join("%s = %s" % p for p in PHASES) + ".")
    lines.append("The test installer recorded %d starts in %d install runs." % (args.installer_runs, install_runs))
    lines.append("")
    lines.append("Result: " + ("**failed**: " + "; ".join(failures) if failures else "passed: no growth beyond noise, no files left accumulating."))
    lines.append("")
    lines.append("![handles and private bytes per run](soak.png)")
    lines.append("")
    with open(args.report, "w") as f:
        f.write("\n".join(lines))

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, (ax1, ax2) = plt.subplots(2, 1, figsize=(8, 5), sharex=True)
    offset = 0
    for phase, _ in PHASES:
        data = [r for r in rows if r["phase"] == phase]
        if not data:
            continue
        sampled = [r for r in data if r["sampled"]]
        xs = [offset + r["run"] for r in sampled]
        ax1.plot(xs, [r["handles"] for r in sampled], ".", markersize=3, label=phase)
        ax2.plot(xs, [r["private"] / 1024 for r in sampled], ".", markersize=3, label=phase)
        offset += len(data)
    ax1.set_ylabel("handles")
    ax2.set_ylabel("private KiB")
    ax2.set_xlabel("service start (all phases in order)")
    ax1.legend(loc="best", fontsize="small")
    ax1.set_title("Service process before STOPPED, per start")
    fig.tight_layout()
    fig.savefig(args.plot, dpi=80)

    for failure in failures:
        print("soak: " + failure, file=sys.stderr)
    print("soak: %s (bench/SOAK.md)" % ("failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
