#!/usr/bin/env python3
"""Times compressed output against the uncompressed run and against
compressing the uncompressed stream in a pipe, on two tables: the benchmark's
mix (20 columns, doubles that compress poorly) and a logger-like table (a
time stamp and five channels of 1 to 4 decimals, which compress well).
Interleaved rounds, medians; sizes against gzip -1 of the uncompressed file.

  zivuvi              the default format, uncompressed
  zivuvi -z           the same as one gzip stream
  zivuvi -v7          a compressed MAT-file
  zivuvi - | pigz -1  the pipe a user would write otherwise (when pigz is installed)

Usage: bench/compressed.py [SIZE_MB] [RUNS]   (default 100 MB a table, 7 runs)
Builds into build-bench/ (override with BUILD=dir), as bench/run.py does."""

import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

from run import build, seconds_of, write_table


def write_logger_table(path, size_mb):
    generator = random.Random(3)
    with open(path, "w") as f:
        written, t = 0, 0.0
        while written < size_mb * 1000000:
            rows = []
            for _ in range(10000):
                t += 0.01
                rows.append("%.2f;%.3f;%.3f;%.2f;%.4f;%.1f\n" % (
                    t, 20 + generator.random() * 2, 3.3 + generator.random() * 0.01,
                    50 + generator.random() * 10, generator.random(),
                    1000 + generator.random() * 50))
            text = "".join(rows)
            f.write(text)
            written += len(text)


def main():
    size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    build_dir = build()
    zivuvi = os.path.join(build_dir, "zivuvi")
    pigz = shutil.which("pigz")
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as scratch:
        tables = [("benchmark", os.path.join(scratch, "benchmark.csv")),
                  ("logger", os.path.join(scratch, "logger.csv"))]
        write_table(os.path.join(build_dir, "bench"), tables[0][1], size_mb, ["20"])
        write_logger_table(tables[1][1], size_mb)
        for name, table in tables:
            out = os.path.join(scratch, "out")
            commands = {
                "zivuvi": [zivuvi, table, out, ".", ";", "x"],
                "zivuvi -z": [zivuvi, "-z", table, out, ".", ";", "x"],
                "zivuvi -v7": [zivuvi, "-v7", table, out, ".", ";", "x"],
            }
            if pigz:
                commands["zivuvi - | pigz -1"] = [
                    "sh", "-c", '"$0" "$1" - . ";" x | pigz -1 > "$2"', zivuvi, table, out]
            times = {label: [] for label in commands}
            sizes = {}
            for _ in range(runs):
                for label, command in commands.items():
                    times[label].append(seconds_of(command, remove=out))
                    sizes[label] = os.path.getsize(out)
            subprocess.run([zivuvi, table, out, ".", ";", "x"], check=True)
            with open(out, "rb") as source:
                gzip_size = len(subprocess.run(["gzip", "-1"], stdin=source, capture_output=True,
                                               check=True).stdout)
            text_mb = os.path.getsize(table) / 1e6
            base = statistics.median(times["zivuvi"])
            print("%s table, %.0f MB of text, %.0f MB of doubles (gzip -1: %.1f %%):" % (
                name, text_mb, sizes["zivuvi"] / 1e6, 100.0 * gzip_size / sizes["zivuvi"]))
            for label in commands:
                median = statistics.median(times[label])
                print("  %-20s %7.0f MB/s of text  %5.2fx the uncompressed time  "
                      "size %5.1f %% (%+.1f %% against gzip -1)" % (
                          label, text_mb / median, median / base,
                          100.0 * sizes[label] / sizes["zivuvi"],
                          100.0 * (sizes[label] - gzip_size) / gzip_size))


if __name__ == "__main__":
    main()
