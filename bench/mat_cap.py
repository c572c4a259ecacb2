#!/usr/bin/env python3
"""Proves the cap of -v6 (it writes two files of 4 GiB and needs about 12 GiB
of memory for the readers): a one-column table of exactly the most values a
MAT-file takes under the name "x" converts, and Octave, scipy and matio
(matdump, Debian's matio-tools) each load it with its size and values; one
line more is refused with "Error - source file too large!" before anything is
written into a pipe. Usage: mat_cap.py PATH_TO_ZIVUVI [SCRATCH_DIR]"""

import os
import shutil
import subprocess
import sys
import tempfile

CAP = 536870887  # values under a name of up to 8 characters
PATTERN = b"".join(b"%d\n" % (i % 10) for i in range(10)) * 100000  # a million lines


def write_table(path, lines):
    with open(path, "wb") as f:
        for _ in range(lines // 1000000):
            f.write(PATTERN)
        f.write(PATTERN[:2 * (lines % 1000000)])


def run(*args, **kwargs):
    print("$", " ".join(map(str, args)), flush=True)
    return subprocess.run(args, capture_output=True, **kwargs)


def main():
    zivuvi = sys.argv[1]
    scratch = tempfile.mkdtemp(dir=sys.argv[2] if len(sys.argv) > 2 else None)
    failures = []
    try:
        table = os.path.join(scratch, "t.csv")
        mat = os.path.join(scratch, "t.mat")
        write_table(table, CAP + 1)
        result = run(zivuvi, "-v6", table, "/dev/stdout", ".", ";", "x")
        if result.returncode != 1 or result.stdout or b"too large" not in result.stderr:
            failures.append("one value over the cap: %r" % (result.returncode, result.stderr))
        os.truncate(table, 2 * CAP)
        result = run(zivuvi, "-v6", table, mat, ".", ";", "x")
        size = os.path.getsize(mat)
        print("at the cap: exit %d, %d bytes" % (result.returncode, size))
        if result.returncode != 0 or size >= 1 << 32:
            failures.append("at the cap: exit %d, %d bytes" % (result.returncode, size))
        os.remove(table)
        last = (CAP - 1) % 10
        octave = run("octave-cli", "--norc", "-q", "--eval",
                     "load('%s'); printf('%%d %%d %%g %%g %%g\\n', size(x), x(1), x(11), x(end))"
                     % mat, timeout=3600)
        print(octave.stdout.decode(), octave.stderr.decode())
        if octave.stdout.split() != [b"1", b"%d" % CAP, b"0", b"0", b"%d" % last]:
            failures.append("Octave: %r %r" % (octave.stdout, octave.stderr[-300:]))
        scipy = run("/usr/bin/python3", "-c",
                    "import scipy.io as s; x = s.loadmat('%s')['x']; "
                    "print(x.shape[0], x.shape[1], x[0, 0], x[0, 10], x[0, -1])" % mat,
                    timeout=3600)
        print(scipy.stdout.decode(), scipy.stderr.decode()[-300:])
        if scipy.stdout.split() != [b"1", b"%d" % CAP, b"0.0", b"0.0", b"%d.0" % last]:
            failures.append("scipy: %r %r" % (scipy.stdout, scipy.stderr[-300:]))
        if shutil.which("matdump"):
            matio = run("matdump", "-f", "whos", mat, timeout=3600)
            print(matio.stdout.decode(), matio.stderr.decode())
            if b"1x%d" % CAP not in matio.stdout.replace(b" ", b""):
                failures.append("matio: %r %r" % (matio.stdout, matio.stderr))
        else:
            print("matdump missing (Debian's matio-tools): matio not checked")
    finally:
        shutil.rmtree(scratch)
    for failure in failures:
        print("FAILED", failure)
    print("mat cap: %s" % ("failed" if failures else "the cap loads in every reader"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
