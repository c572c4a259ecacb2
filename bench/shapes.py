#!/usr/bin/env python3
"""Times the tool on the shapes of table that real exports have, side by side
with the from_chars loop over the same bytes in memory, and prints the ratios
that the per-core goals are stated in:

  benchmark     20 columns of the benchmark's mix, decimal point, LF
  comma         the same with a decimal comma (the loop cannot read it)
  crlf          the same with CR LF line ends
  1 column, 200 columns
  17 digits     doubles printed in full (%.17g), 20 columns
  alternating   every other column printed in full, the rest the mix
  2 MB lines    lines of about 2 MB (about 180,000 fields)
  70k columns   70,000 columns: wider than a chunk's 64 Ki values

Usage: bench/shapes.py [SIZE_MB] [RUNS]   (default 64 MB a shape, 5 runs)
Builds into build-bench/ (override with BUILD=dir), as bench/run.py does."""

import os
import statistics
import sys
import tempfile

from run import build, parse_loop_rate, seconds_of, write_table

SHAPES = [
    ("benchmark", ["20"]),
    ("comma", ["20", ","]),
    ("crlf", ["20", ".", "crlf"]),
    ("1 column", ["1"]),
    ("200 columns", ["200"]),
    ("17 digits", ["20", ".", "lf", "17digits"]),
    ("alternating", ["20", ".", "lf", "alternating"]),
    ("2 MB lines", ["180000"]),
    ("70k columns", ["70000"]),
]


def main():
    size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    build_dir = build()
    bench = os.path.join(build_dir, "bench")
    zivuvi = os.path.join(build_dir, "zivuvi")
    threads = len(os.sched_getaffinity(0))
    one_thread = dict(os.environ, ZIVUVI_THREADS="1")
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        tables = {}
        for name, arguments in SHAPES:
            table = os.path.join(work, name.replace(" ", "_") + ".csv")
            write_table(bench, table, size_mb, arguments)
            tables[name] = (table, arguments[1] if len(arguments) > 1 else ".")
        output = os.path.join(work, "out.bin")

        def tool(name, env=None):
            table, separator = tables[name]
            seconds = seconds_of([zivuvi, table, output, separator, ";", "x"], output, env=env)
            return os.path.getsize(table) / seconds / 1e6

        measures = {}
        for name, _ in SHAPES:
            measures[(name, "tool")] = lambda name=name: tool(name)
            measures[(name, "tool 1")] = lambda name=name: tool(name, one_thread)
            if name != "comma":
                measures[(name, "loop 1")] = lambda name=name: parse_loop_rate(bench, tables[name][0], 1)
                measures[(name, "loop")] = lambda name=name: parse_loop_rate(bench, tables[name][0], threads)
        rates = {key: [] for key in measures}
        # Round by round, so that the shared machine's ups and downs fall on
        # every shape alike.
        for _ in range(runs):
            for key, measure in measures.items():
                rates[key].append(measure())
        rate = {key: statistics.median(values) for key, values in rates.items()}

    print("%d MB a shape, median of %d runs, MB/s; %d threads by default" % (
        size_mb, runs, runs and threads))
    print("%-12s %8s %8s %8s %8s %10s %10s" % ("shape", "tool", "tool 1", "loop", "loop 1",
                                               "tool/loop", "1/loop 1"))
    for name, _ in SHAPES:
        has_loop = (name, "loop") in rate
        print("%-12s %8.0f %8.0f %8s %8s %10s %10s" % (
            name, rate[(name, "tool")], rate[(name, "tool 1")],
            "%.0f" % rate[(name, "loop")] if has_loop else "-",
            "%.0f" % rate[(name, "loop 1")] if has_loop else "-",
            "%.2fx" % (rate[(name, "tool")] / rate[(name, "loop")]) if has_loop else "-",
            "%.2fx" % (rate[(name, "tool 1")] / rate[(name, "loop 1")]) if has_loop else "-"))
    base = rate[("benchmark", "tool")], rate[("benchmark", "tool 1")]
    print("crlf against lf: %.2fx (1 thread %.2fx)" % (rate[("crlf", "tool")] / base[0],
                                                        rate[("crlf", "tool 1")] / base[1]))
    for name in ("2 MB lines", "70k columns"):
        print("%s against the benchmark, per byte: %.2fx (1 thread %.2fx); threads gain %.2fx" % (
            name, rate[(name, "tool")] / base[0], rate[(name, "tool 1")] / base[1],
            rate[(name, "tool")] / rate[(name, "tool 1")]))


if __name__ == "__main__":
    main()
