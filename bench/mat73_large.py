#!/usr/bin/env python3
"""The large check of -v7.3 (writes 1.2 GB of text and a 4.8 GB file): a table
of 1,000 columns by 600,000 lines of small integers converts into a MATLAB
7.3 MAT-file of more than 4 GiB of values, in constant memory (the peak
resident set printed), that h5py reads back exactly at sampled rows and the
corners; and the time against the default format on the same table.
Usage: mat73_large.py PATH_TO_ZIVUVI [SCRATCH_DIR]
Needs Debian's python3-h5py; run it with /usr/bin/python3."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

COLUMNS = 1000
LINES = 600000
PERIOD = 1000  # lines of the block that repeats


def value(line, column):
    return (line % PERIOD + column) % 10


def main():
    import h5py
    import numpy

    zivuvi = sys.argv[1]
    scratch = tempfile.mkdtemp(dir=sys.argv[2] if len(sys.argv) > 2 else None)
    failures = []
    try:
        table = os.path.join(scratch, "large.csv")
        block = b"".join(b";".join(b"%d" % value(line, column) for column in range(COLUMNS)) + b"\n"
                         for line in range(PERIOD))
        with open(table, "wb") as f:
            for _ in range(LINES // PERIOD):
                f.write(block)
        print("table: %.2f GB" % (os.path.getsize(table) / 1e9), flush=True)
        timings = {}
        for name, options, destination in [("default", [], "large.bin"),
                                           ("-v7.3", ["-v7.3"], "large.mat")]:
            path = os.path.join(scratch, destination)
            start = time.monotonic()
            before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            result = subprocess.run(["/usr/bin/time", "-f", "%M", zivuvi, *options, table, path,
                                     ".", ";", "x"], capture_output=True)
            timings[name] = time.monotonic() - start
            peak_kib = int(result.stderr.split()[-1])
            print("%-8s exit %d, %.2f s, %.1f GB, peak %d KiB" % (
                name, result.returncode, timings[name], os.path.getsize(path) / 1e9, peak_kib),
                flush=True)
            if result.returncode != 0:
                failures.append("%s exited %d: %r" % (name, result.returncode, result.stderr))
            if peak_kib > 64 * 1024:
                failures.append("%s peak %d KiB" % (name, peak_kib))
            if name == "default":
                os.remove(path)  # room for the other
        print("-v7.3 / default time: %.2f" % (timings["-v7.3"] / timings["default"]))
        mat = os.path.join(scratch, "large.mat")
        if os.path.getsize(mat) <= 8 * COLUMNS * LINES:
            failures.append("the file holds fewer than 4.8 GB")
        with h5py.File(mat, "r") as f:
            x = f["x"]
            if x.shape != (LINES, COLUMNS):
                failures.append("shape %r" % (x.shape,))
            for line in [0, 1, 999, 1000, 123457, LINES // 2, LINES - 1]:
                want = numpy.array([value(line, column) for column in range(COLUMNS)], float)
                if not numpy.array_equal(x[line, :], want):
                    failures.append("line %d differs" % line)
            for line, column in [(0, 0), (0, COLUMNS - 1), (LINES - 1, 0),
                                 (LINES - 1, COLUMNS - 1)]:
                if x[line, column] != value(line, column):
                    failures.append("corner %d, %d differs" % (line, column))
    finally:
        shutil.rmtree(scratch)
    for failure in failures:
        print("FAILED", failure)
    print("mat73 large: %s" % ("failed" if failures else "read back exactly"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
