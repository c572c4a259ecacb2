#!/usr/bin/env python3
"""--lines-as-rows on the shapes that test it (Linux only): a table of many
lines and 4 columns, one of few lines and 200,000 columns, and the 100 MB
benchmark table of 20 columns. For each: the time against the default layout
(medians of interleaved runs), the peak memory (GNU time, /usr/bin/time), and
values at sampled places, which must be the default file's, transposed.
Usage: bench/lines_as_rows.py [LONG_LINES_MILLIONS] [WIDE_LINES] [RUNS]
(default 10, 1000 and 5: 10 million lines by 4 columns, 1,000 lines by
200,000 columns; about 1.3 GB of tables in BENCH_DIR or /tmp).
Builds into build-bench/ (override with BUILD=dir)."""

import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from run import build


def timed(command):
    """Seconds and peak KiB of one run."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], capture_output=True,
                            text=True, check=True)
    return time.perf_counter() - start, int(result.stderr.split()[-1])


def matrix_shape(path, name):
    with open(path, "rb") as f:
        head = f.read(44 + len(name))
    return struct.unpack_from("<ii", head, 44 + len(name) - 9)


def value_at(path, name, rows, row, column):
    """Value (row, column) of the rows x columns matrix stored column by column."""
    with open(path, "rb") as f:
        f.seek(44 + len(name) + 8 * (column * rows + row))
        return f.read(8)


def main():
    long_millions = float(sys.argv[1]) if len(sys.argv) > 1 else 10
    wide_lines = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    build_dir = build()
    zivuvi = os.path.join(build_dir, "zivuvi")
    make_table = os.path.join(build_dir, "bench", "make_table")
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        tables = []
        long_table = os.path.join(work, "long.csv")
        with open(long_table, "w") as f:
            for start in range(0, int(long_millions * 1e6), 100000):
                f.write("".join("%d;%d.5;-%d;%de-3\n" % (i, i % 1000, i % 77, i % 13)
                                for i in range(start, start + 100000)))
        tables.append(("%g million lines x 4 columns" % long_millions, long_table))
        wide_table = os.path.join(work, "wide.csv")
        with open(wide_table, "w") as f:
            base = ";".join(str(j % 997) for j in range(200000))
            for i in range(wide_lines):
                f.write("%d;%s\n" % (i, base[base.index(";") + 1:]))
        tables.append(("%d lines x 200,000 columns" % wide_lines, wide_table))
        bench_table = os.path.join(work, "bench.csv")
        with open(bench_table, "wb") as f:
            subprocess.run([make_table, "100000000", "20"], stdout=f, check=True)
        tables.append(("100 MB benchmark table, 20 columns", bench_table))

        rng = random.Random(7)
        for label, table in tables:
            subprocess.run(["cat", table], stdout=subprocess.DEVNULL, check=True)
            default_file = os.path.join(work, "default.bin")
            rows_file = os.path.join(work, "rows.bin")
            default_seconds, rows_seconds, rows_peaks = [], [], []
            for _ in range(runs):
                default_seconds.append(timed([zivuvi, table, default_file, ".", ";", "x"])[0])
                seconds, peak = timed([zivuvi, "--lines-as-rows", table, rows_file, ".", ";", "x"])
                rows_seconds.append(seconds)
                rows_peaks.append(peak)
            columns, lines = matrix_shape(default_file, b"x")
            shape = matrix_shape(rows_file, b"x")
            checked = 0
            wrong = 0
            for _ in range(2000):
                line, column = rng.randrange(lines), rng.randrange(columns)
                checked += 1
                if value_at(default_file, b"x", columns, column, line) != \
                        value_at(rows_file, b"x", lines, line, column):
                    wrong += 1
            ratio = statistics.median(r / d for r, d in zip(rows_seconds, default_seconds))
            print("%s: --lines-as-rows %.3f s, default %.3f s: %.2fx the speed; peak %.1f MiB; "
                  "shape %d x %d; %d sampled values, %d wrong" % (
                      label, statistics.median(rows_seconds), statistics.median(default_seconds),
                      1 / ratio, max(rows_peaks) / 1024, shape[0], shape[1], checked, wrong))
            os.remove(default_file)
            os.remove(rows_file)


if __name__ == "__main__":
    main()
