#!/usr/bin/env python3
"""Converts the load tests' tables with zivuvi -v7.3 and reads every file as
MATLAB's users' other tools do: h5py (the dataset, its shape, the class
attribute as MATLAB writes it, the bits of every value against the Octave
file the default call writes), Octave's load and R's hdf5r (the default
format's values bit for bit), matio's matdump and h5dump when installed; the 512-byte header's
bytes; the same bytes on 1, 2 and 3 threads and over a longer existing file;
all of it with -z too (the dataset chunked and deflated); a pipe as
destination refused before the source is read.
Usage: mat73_load_test.py PATH_TO_ZIVUVI

Runs itself again under Debian's /usr/bin/python3 when this Python has no
h5py; exits 77 (skipped) when neither has or the tool was built without
libhdf5, except under CI=true."""

import os
import shutil
import subprocess
import sys
import tempfile

from load_fixtures import (FIXTURES, lines_as_rows_bits, missing, octave_values, run,
                           under_system_python_with)

HEADER = (b"MATLAB 7.3 MAT-file, Platform: GLNXA64, Created on: Thu Jan  1 00:00:00 1970 "
          b"HDF5 schema 1.00 .").ljust(116) + bytes(8) + b"\x00\x02IM" + bytes(384)


def main():
    try:
        import h5py
        import numpy
    except ImportError:
        under_system_python_with("h5py")
        return missing("h5py", "read our -v7.3 files with it", "python3-h5py")

    zivuvi = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe.csv")
        with open(probe, "wb") as f:
            f.write(b"1;2\n")
        result = run(zivuvi, "-v7.3", probe, os.path.join(scratch, "probe.mat"), ".", ";", "p")
        if b"lacks" in result.stderr:
            return missing("libhdf5 in this build", "write -v7.3", "libhdf5-dev")

        octave_checks = []
        r_checks = []
        for name, text, separator, delimiter, rows, columns, values in FIXTURES:
            source = os.path.join(scratch, name + ".csv")
            with open(source, "wb") as f:
                f.write(text)
            octave_file = os.path.join(scratch, name + ".bin")
            run(zivuvi, source, octave_file, separator, delimiter, name, check=True)
            with open(octave_file, "rb") as f:
                (octave_columns, octave_lines), octave_bits = octave_values(f.read(), name.encode())
            # -z: the dataset chunked and deflated, the same values.
            for options in ([], ["-z"]):
                label = " ".join([name] + options)
                mat_file = os.path.join(scratch, name + "".join(options) + ".mat")
                written = []
                for threads in ["1", "2", "3"]:
                    result = run(zivuvi, "-v7.3", *options, source, mat_file, separator, delimiter,
                                 name, env=dict(os.environ, ZIVUVI_THREADS=threads))
                    if result.returncode != 0 or result.stdout:
                        failures.append("%s: -v7.3 exited %d: %r %r" % (
                            label, result.returncode, result.stdout, result.stderr))
                    with open(mat_file, "rb") as f:
                        written.append(f.read())
                # Over a longer file: the same bytes.
                with open(mat_file, "wb") as f:
                    f.write(b"\xff" * (len(written[0]) + 100000))
                run(zivuvi, "-v7.3", *options, source, mat_file, separator, delimiter, name)
                with open(mat_file, "rb") as f:
                    written.append(f.read())
                if any(data != written[0] for data in written):
                    failures.append("%s: not the same bytes on every thread count and over a "
                                    "longer file" % label)
                if written[0][:512] != HEADER:
                    failures.append("%s: header %r" % (label, written[0][:128]))

                with h5py.File(mat_file, "r") as mat:
                    dataset = mat.get(name)
                    attribute = dataset.attrs.get_id("MATLAB_class") if dataset is not None else None
                    got = {
                        "names": list(mat.keys()),
                        "shape": dataset.shape,
                        "dtype": str(dataset.dtype),
                        "compression": dataset.compression,
                        "class": dataset.attrs["MATLAB_class"],
                        "class type": (attribute.get_type().get_size(),
                                       attribute.get_type().get_strpad(),
                                       attribute.get_space().get_simple_extent_type()),
                        "bits": [int(b) for b in
                                 numpy.asarray(dataset[()]).ravel().view(numpy.uint64)],
                    }
                want = {
                    "names": [name],
                    "shape": (octave_lines, octave_columns),
                    "dtype": "float64",
                    "compression": "gzip" if options else None,
                    "class": b"double",
                    "class type": (6, h5py.h5t.STR_NULLTERM, h5py.h5s.SCALAR),
                    "bits": octave_bits,
                }
                for key in want:
                    if got[key] != want[key]:
                        failures.append("%s: %s is %.200r, expected %.200r" % (
                            label, key, got[key], want[key]))
                if shutil.which("matdump"):
                    listed = run("matdump", "-f", "whos", mat_file).stdout.split()
                    if ("%dx%d" % (rows, columns)).encode() not in listed:
                        failures.append("%s: matdump lists %r" % (label, listed))
                    # matio decompresses the chunks itself.
                    dumped = run("matdump", "-d", mat_file, name).stdout.split()
                    if len(dumped) != rows * columns:
                        failures.append("%s: matdump -d gives %d values" % (label, len(dumped)))
                if shutil.which("h5dump"):
                    dumped = run("h5dump", "-H", mat_file)
                    if dumped.returncode != 0:
                        failures.append("%s: h5dump -H: %r" % (label, dumped.stderr))
                octave_checks.append((name, mat_file, octave_file))
                r_checks.append((name, mat_file, "%d %d" % (rows, columns), "".join(
                    bits.to_bytes(8, "little").hex() for bits in octave_bits)))
            # One row a line: the table's own shape, on any thread count, with
            # -z too.
            as_rows = []
            rows_file = os.path.join(scratch, name + "-rows.mat")
            for options in ([], ["-z"]):
                for threads in ["1", "2"]:
                    run(zivuvi, "-v7.3", "--lines-as-rows", *options, source, rows_file, separator,
                        delimiter, name, env=dict(os.environ, ZIVUVI_THREADS=threads))
                    with h5py.File(rows_file, "r") as mat:
                        dataset = mat.get(name)
                        as_rows.append(None if dataset is None else (dataset.shape, [
                            int(b) for b in
                            numpy.asarray(dataset[()]).ravel().view(numpy.uint64)]))
            want_as_rows = ((octave_columns, octave_lines),
                            lines_as_rows_bits(octave_bits, octave_columns, octave_lines))
            if as_rows != [want_as_rows] * 4:
                failures.append("%s: --lines-as-rows gives %.200r" % (name, as_rows))
            print("%-8s read as %d x %d double: %s" % (
                name, rows, columns,
                "ok" if not any(f.startswith(name + ":") or f.startswith(name + " -z:")
                                for f in failures) else "FAILED"))

        octave = shutil.which("octave-cli")
        if octave is not None:
            script = "".join(
                'a = load("%s"); b = load("%s"); printf("%%s %%d\\n", "%s", '
                'isequal(size(a.%s), size(b.%s)) && isequal(typecast(a.%s(:), "uint64"), '
                'typecast(b.%s(:), "uint64")));\n' % (mat, binary, os.path.basename(mat), name, name,
                                                      name, name)
                for name, mat, binary in octave_checks)
            loaded = run(octave, "--no-gui", "--norc", "-q", "--eval", script, timeout=600)
            for name, mat, _ in octave_checks:
                if ("%s 1" % os.path.basename(mat)).encode() not in loaded.stdout.splitlines():
                    failures.append("%s: Octave: %r %r" % (mat, loaded.stdout, loaded.stderr))
            print("Octave loads them with the default format's values: %s" % (
                "ok" if b" 0" not in loaded.stdout and loaded.returncode == 0 else "FAILED"))
        elif os.environ.get("CI") == "true":
            failures.append("octave-cli is missing, and CI must load our -v7.3 files with it")

        # R's hdf5r: MATLAB's shape (it lists HDF5's dimensions the other way
        # round, as MATLAB does) and the values' bytes in the file's order.
        rscript = shutil.which("Rscript")
        if rscript is not None:
            script = "library(hdf5r)\n" + "".join(
                'f <- H5File$new("%s", mode = "r"); x <- f[["%s"]]$read(drop = FALSE); '
                'cat("%s", paste(dim(x), collapse = " "), paste(writeBin(as.vector(x), raw(), '
                'endian = "little"), collapse = ""), "\\n"); f$close_all()\n' % (
                    mat, name, os.path.basename(mat))
                for name, mat, _, _ in r_checks)
            loaded = run(rscript, "-e", script, timeout=600)
            read = {line.split(maxsplit=1)[0]: line.split(maxsplit=1)[1].strip()
                    for line in loaded.stdout.decode().splitlines() if line.strip()}
            for name, mat, shape, hex_values in r_checks:
                if read.get(os.path.basename(mat)) != ("%s %s" % (shape, hex_values)).strip():
                    failures.append("%s: R hdf5r reads %.200r (%r)" % (
                        mat, read.get(os.path.basename(mat)), loaded.stderr[-300:]))
            print("R's hdf5r reads them with the default format's values: %s" % (
                "ok" if loaded.returncode == 0 and not any("hdf5r" in f for f in failures)
                else "FAILED"))
        elif os.environ.get("CI") == "true":
            failures.append("Rscript is missing, and CI must read our -v7.3 files with hdf5r")

        # A pipe cannot take HDF5: refused before a byte of the source is read.
        refused = subprocess.run([zivuvi, "-v7.3", "-", "-", ".", ";", "x"], input=b"1;2\n" * 10,
                                 capture_output=True)
        if (refused.returncode, refused.stdout) != (1, b"") or \
                b"can't create destination file" not in refused.stderr:
            failures.append("pipe destination: %r" % (refused,))

    for failure in failures:
        print(failure)
    print("mat73 load: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
