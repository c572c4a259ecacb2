#!/usr/bin/env python3
"""Converts the load tests' tables with zivuvi -v6 and loads every MAT-file
with scipy.io.loadmat, as Python users (and, through the same format, MATLAB,
Julia and R users) do: one variable of the table's name, class double, the
dimensions and the bits of every value the same as in the Octave file that
the default call writes from the same table; -v6 into a pipe writes the
same bytes as into a file; with --lines-as-rows, the transpose. Usage: mat_load_test.py PATH_TO_ZIVUVI

Runs itself again under Debian's /usr/bin/python3 when this Python has no
scipy; exits 77 (skipped) when neither has, except under CI=true."""

import os
import subprocess
import sys
import tempfile

from load_fixtures import (FIXTURES, expected_bits, lines_as_rows_bits, missing, octave_values,
                           under_system_python_with)



def main():
    try:
        import numpy
        import scipy.io
    except ImportError:
        under_system_python_with("scipy.io")
        return missing("scipy", "load our MAT-files with it", "python3-scipy")

    zivuvi = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, text, separator, delimiter, rows, columns, values in FIXTURES:
            source = os.path.join(scratch, name + ".csv")
            with open(source, "wb") as f:
                f.write(text)
            octave_file = os.path.join(scratch, name + ".bin")
            mat_file = os.path.join(scratch, name + ".mat")
            for command in [[zivuvi, source, octave_file, separator, delimiter, name],
                            [zivuvi, "-v6", source, mat_file, separator, delimiter, name]]:
                result = subprocess.run(command, capture_output=True)
                if result.returncode != 0 or result.stdout:
                    failures.append("%s: %s exited %d: %r" % (name, command[1],
                                                              result.returncode, result.stdout))
            piped = subprocess.run([zivuvi, "-v6", source, "/dev/stdout", separator, delimiter,
                                    name], stdout=subprocess.PIPE).stdout
            with open(octave_file, "rb") as f:
                octave_dimensions, octave_bits = octave_values(f.read(), name.encode())
            with open(mat_file, "rb") as f:
                mat_bytes = f.read()
            if piped != mat_bytes:
                failures.append("%s: -v6 into a pipe differs from -v6 into a file" % name)

            listed = scipy.io.whosmat(mat_file)
            loaded = scipy.io.loadmat(mat_file)
            matrix = loaded.get(name)
            got = {
                "variables": listed,
                "dtype": None if matrix is None else str(matrix.dtype),
                "shape": None if matrix is None else matrix.shape,
                "bits": None if matrix is None else
                [int(b) for b in numpy.asarray(matrix).ravel(order="F").view(numpy.uint64)],
            }
            want = {
                "variables": [(name, (rows, columns), "double")],
                "dtype": "float64",
                "shape": octave_dimensions,
                "bits": octave_bits,
            }
            if octave_bits != [expected_bits(v) for v in values]:
                failures.append("%s: the Octave file does not hold the table's values" % name)
            for key in want:
                if got[key] != want[key]:
                    failures.append("%s: %s is %.200r, expected %.200r" % (name, key, got[key],
                                                                         want[key]))
            # One row a line: the table's own shape.
            rows_file = os.path.join(scratch, name + "-rows.mat")
            run_as_rows = subprocess.run([zivuvi, "-v6", "--lines-as-rows", source, rows_file,
                                          separator, delimiter, name], capture_output=True)
            as_rows = scipy.io.loadmat(rows_file).get(name)
            got_as_rows = (run_as_rows.returncode, None if as_rows is None else as_rows.shape,
                           None if as_rows is None else
                           [int(b) for b in numpy.asarray(as_rows).ravel(order="F").view(
                               numpy.uint64)])
            want_as_rows = (0, (columns, rows), lines_as_rows_bits(octave_bits, rows, columns))
            if got_as_rows != want_as_rows:
                failures.append("%s: --lines-as-rows gives %.200r, expected %.200r" % (
                    name, got_as_rows, want_as_rows))
            print("%-8s loaded by scipy as %d x %d double: %s" % (
                name, rows, columns,
                "ok" if not any(f.startswith(name + ":") for f in failures) else "FAILED"))

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
