#!/usr/bin/env python3
"""Converts the load tests' tables, and one of many blocks, with -z, -z -v6
and -v7, and reads every file back as its users do: -z must be exactly the
gzip of the uncompressed file; -v7 exactly the -v6 file with its matrix
element in one zlib stream, loaded by scipy and matio with the default
format's values (matio returns wrong values without a word from some
streams that zlib itself accepts), and Octave's load must read all three
with those values bit for bit. The same bytes on 1 to 4 threads, through a
pipe either way (-z), from a pipe into a file, and over a longer existing file; -v7 into a pipe
refused with nothing written. Usage: compressed_load_test.py PATH_TO_ZIVUVI

Runs itself again under Debian's /usr/bin/python3 when this Python has no
scipy; exits 77 (skipped) when neither has or the tool was built without
zlib, except under CI=true."""

import gzip
import os
import random
import shutil
import struct
import sys
import tempfile
import zlib

from load_fixtures import FIXTURES, missing, octave_values, run, under_system_python_with


def many_blocks_table():
    """Logger values of at most six digits, which matdump prints exactly:
    2.9 MB of doubles, a dozen blocks."""
    generator = random.Random(7)
    lines = ["%.3f;%.2f;%d;%.4f;%.1f;%.3f" % (
        generator.uniform(-50, 50), generator.uniform(0, 1000), generator.randrange(100000),
        generator.uniform(0, 10), generator.uniform(-999, 999), generator.uniform(20, 25))
        for _ in range(60000)]
    return ("blocks", ("\n".join(lines) + "\n").encode(), b".", b";")


def matdump_values(mat_file, name):
    """The values matio reads, as matdump prints them (%g), or None."""
    dumped = run("matdump", "-d", mat_file, name)
    if dumped.returncode != 0:
        return None
    return [float(word) for word in dumped.stdout.split()]


def same_as_printed(got, value):
    if got == value:
        return True
    if value != value:
        return got != got
    return abs(got - value) <= 1e-5 * max(1.0, abs(value))


def main():
    try:
        import numpy
        import scipy.io
    except ImportError:
        under_system_python_with("scipy.io")
        return missing("scipy", "load our -v7 files with it", "python3-scipy")

    zivuvi = sys.argv[1]
    failures = []
    tables = [fixture[:4] for fixture in FIXTURES] + [many_blocks_table()]
    octave_checks = []
    with tempfile.TemporaryDirectory() as scratch:
        probe = os.path.join(scratch, "probe.csv")
        with open(probe, "wb") as f:
            f.write(b"1;2\n")
        lacks = run(zivuvi, "-z", probe, os.path.join(scratch, "probe.gz"), ".", ";", "x")
        if b"need zlib" in lacks.stderr:
            return missing("zlib in the build", "write compressed files", "zlib1g-dev")

        for name, text, separator, delimiter in tables:
            source = os.path.join(scratch, name + ".csv")
            with open(source, "wb") as f:
                f.write(text)
            arguments = [separator, delimiter, name]
            files = {}
            for label, options in [("bin", []), ("v6", ["-v6"]), ("z", ["-z"]),
                                   ("z6", ["-z", "-v6"]), ("v7", ["-v7"])]:
                files[label] = os.path.join(scratch, "%s-%s" % (name, label))
                result = run(zivuvi, *options, source, files[label], *arguments)
                if result.returncode != 0 or result.stdout:
                    failures.append("%s: %s exited %d: %r %r" % (
                        name, label, result.returncode, result.stdout, result.stderr))
            data = {label: open(path, "rb").read() for label, path in files.items()}

            if gzip.decompress(data["z"]) != data["bin"]:
                failures.append("%s: -z is not the gzip of the default file" % name)
            if gzip.decompress(data["z6"]) != data["v6"]:
                failures.append("%s: -z -v6 is not the gzip of the -v6 file" % name)
            v7 = data["v7"]
            compressed_type, compressed_size = struct.unpack_from("<II", v7, 128)
            if (v7[:128] != data["v6"][:128] or compressed_type != 15 or
                    compressed_size != len(v7) - 136 or
                    zlib.decompress(v7[136:]) != data["v6"][128:]):
                failures.append("%s: -v7 is not the -v6 file's element in one zlib stream" % name)

            dimensions, bits = octave_values(data["bin"], name.encode())
            matrix = scipy.io.loadmat(files["v7"]).get(name)
            got = None if matrix is None else (
                matrix.shape, [int(b) for b in numpy.asarray(matrix).ravel(order="F")
                               .view(numpy.uint64)])
            if got != (dimensions, bits):
                failures.append("%s: scipy reads -v7 as %.200r" % (name, got))
            if shutil.which("matdump"):
                values = [struct.unpack("<d", struct.pack("<Q", b))[0] for b in bits]
                # matdump prints a matrix row by row.
                rows, columns = dimensions
                by_rows = [values[c * rows + r] for r in range(rows) for c in range(columns)]
                printed = matdump_values(files["v7"], name)
                if printed is None or len(printed) != len(by_rows) or not all(
                        same_as_printed(g, v) for g, v in zip(printed, by_rows)):
                    failures.append("%s: matio reads -v7 with other values" % name)
            elif os.environ.get("CI") == "true":
                failures.append("matdump is missing, and CI must read our -v7 files with matio")
            octave_checks.append((name, files))
            print("%-8s -z, -z -v6 and -v7 read back: %s" % (
                name, "ok" if not any(f.startswith(name + ":") for f in failures) else "FAILED"))

        failed_before = len(failures)
        name, _, separator, delimiter = tables[-1]
        source = os.path.join(scratch, name + ".csv")
        files = dict(octave_checks)[name]
        for label, options in [("z", ["-z"]), ("v7", ["-v7"])]:
            want = open(files[label], "rb").read()
            for threads in ["1", "2", "3", "4"]:
                output = os.path.join(scratch, "threads")
                run(zivuvi, *options, source, output, separator, delimiter, name,
                    env=dict(os.environ, ZIVUVI_THREADS=threads))
                if open(output, "rb").read() != want:
                    failures.append("%s on %s threads: other bytes" % (label, threads))
            longer = os.path.join(scratch, "longer")
            with open(longer, "wb") as f:
                f.write(b"\xAA" * (len(want) * 2))
            run(zivuvi, *options, source, longer, separator, delimiter, name)
            if open(longer, "rb").read() != want:
                failures.append("%s over a longer file: other bytes" % label)
        with open(source, "rb") as text:
            piped = run(zivuvi, "-z", "-", "-", separator, delimiter, name, stdin=text)
        if piped.returncode != 0 or piped.stdout != open(files["z"], "rb").read():
            failures.append("-z from a pipe into a pipe: exit %d, other bytes" % piped.returncode)
        for label, options in [("z", ["-z"]), ("v7", ["-v7"])]:
            output = os.path.join(scratch, "from-pipe")
            with open(source, "rb") as text:
                result = run(zivuvi, *options, "-", output, separator, delimiter, name,
                             stdin=text)
            if result.returncode != 0 or open(output, "rb").read() != open(files[label],
                                                                           "rb").read():
                failures.append("%s from a pipe into a file: exit %d, other bytes" % (
                    label, result.returncode))
        with open(source, "rb") as text:
            refused = run(zivuvi, "-v7", "-", "-", separator, delimiter, name, stdin=text)
        if (refused.returncode != 1 or refused.stdout != b"" or
                b"Error - can't create destination file!" not in refused.stderr):
            failures.append("-v7 into a pipe: exit %d, %r %r" % (
                refused.returncode, refused.stdout[:100], refused.stderr))
        # A table's last block, short here, deflated in two ways now and then
        # (one process in 200): the same bytes run after run.
        tiny = os.path.join(scratch, "tiny.csv")
        with open(tiny, "wb") as f:
            f.write(b"1;2\n3;4\n")
        outputs = set()
        for _ in range(60):
            run(zivuvi, "-z", tiny, os.path.join(scratch, "tiny.gz"), ".", ";", "x")
            outputs.add(open(os.path.join(scratch, "tiny.gz"), "rb").read())
        if len(outputs) != 1:
            failures.append("-z of a 2-line table: %d different files in 60 runs" % len(outputs))
        print("same bytes on 1-4 threads, over a longer file, through pipes, run after run: %s" % (
            "ok" if len(failures) == failed_before else "FAILED"))

        octave = shutil.which("octave-cli")
        if octave is not None:
            script = "".join(
                'b = load("%s"); for f = {"%s", "%s", "%s"} a = load(f{1}); '
                'printf("%%s %%d\\n", "%s", isequal(size(a.%s), size(b.%s)) && '
                'isequal(typecast(a.%s(:), "uint64"), typecast(b.%s(:), "uint64"))); end\n' % (
                    files["bin"], files["z"], files["z6"], files["v7"], name, name, name, name,
                    name) for name, files in octave_checks)
            loaded = run(octave, "--no-gui", "--norc", "-q", "--eval", script, timeout=600)
            for name, _ in octave_checks:
                if loaded.stdout.splitlines().count(("%s 1" % name).encode()) != 3:
                    failures.append("%s: Octave: %r %r" % (name, loaded.stdout, loaded.stderr))
            print("Octave loads -z, -z -v6 and -v7 with the default format's values: %s" % (
                "ok" if not any("Octave" in f for f in failures) else "FAILED"))
        elif os.environ.get("CI") == "true":
            failures.append("octave-cli is missing, and CI must load our compressed files")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
