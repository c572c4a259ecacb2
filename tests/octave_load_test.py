#!/usr/bin/env python3
"""Converts a set of tables with zivuvi, into Octave's format and into a
MAT-file (-v6), and loads every result in GNU Octave, which is the reader our
files are for: name, class, size and the bits of every value must be what the
table says, in either format. Usage: octave_load_test.py PATH_TO_ZIVUVI

Exits 77 (skipped) when octave-cli is missing, except under CI=true."""

import os
import shutil
import subprocess
import sys
import tempfile

from load_fixtures import FIXTURES, PIPED, expected_bits, missing


# Octave's own format and the MAT-file, from the same tables.
FORMATS = [([], ".bin"), (["-v6"], ".mat")]

OCTAVE_SCRIPT = r"""
files = argv();
for i = 1:numel(files)
  s = load(files{i});
  names = fieldnames(s);
  printf("file %s\n", files{i});
  printf("names %d %s\n", numel(names), names{1});
  v = s.(names{1});
  printf("class %s\n", class(v));
  printf("size %d %d\n", size(v));
  disp(num2hex(v(:)));
end
"""


def main():
    zivuvi = sys.argv[1]
    octave = shutil.which("octave-cli")
    if octave is None:
        return missing("octave-cli", "load our files in Octave", "octave package")

    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        outputs = []
        for name, text, separator, delimiter, *_ in FIXTURES:
            source = os.path.join(scratch, name + ".csv")
            with open(source, "wb") as f:
                f.write(text)
            for options, extension in FORMATS:
                output = os.path.join(scratch, name + extension)
                if name in PIPED:
                    output += ".gz"
                    with open(output, "wb") as compressed:
                        gzip = subprocess.Popen(["gzip"], stdin=subprocess.PIPE,
                                                stdout=compressed)
                        result = subprocess.run([zivuvi, *options, source, "/dev/stdout",
                                                 separator, delimiter, name], stdout=gzip.stdin)
                        gzip.stdin.close()
                        gzip.wait()
                else:
                    result = subprocess.run([zivuvi, *options, source, output, separator,
                                             delimiter, name], capture_output=True)
                if result.returncode != 0 or result.stdout:
                    failures.append("%s: zivuvi %s exited %d: %r" % (
                        name, options, result.returncode, result.stdout))
                outputs.append(output)
        script = os.path.join(scratch, "check.m")
        with open(script, "w") as f:
            f.write(OCTAVE_SCRIPT)
        env = dict(os.environ, OCTAVE_HISTFILE=os.path.join(scratch, "history"))
        result = subprocess.run([octave, "--no-gui", "--norc", "-q", script, *outputs],
                                capture_output=True, text=True, env=env, timeout=600)
        if result.returncode != 0:
            print(result.stdout, result.stderr)
            return 1
        reports = result.stdout.split("file ")[1:]

    if len(reports) != len(FIXTURES) * len(FORMATS):
        failures.append("Octave reported %d files of %d" % (len(reports),
                                                           len(FIXTURES) * len(FORMATS)))
    cases = [(fixture, options) for fixture in FIXTURES for options, _ in FORMATS]
    for ((name, _, _, _, rows, columns, values), options), report in zip(cases, reports):
        lines = report.split("\n")
        got = {
            "names": lines[1],
            "class": lines[2],
            "size": lines[3],
            "values": [int(h, 16) for h in lines[4:] if h.strip()],
        }
        want = {
            "names": "names 1 " + name,
            "class": "class double",
            "size": "size %d %d" % (rows, columns),
            "values": [expected_bits(v) for v in values],
        }
        label = "%s %s" % (name, " ".join(options) or "-binary")
        for key in want:
            if got[key] != want[key]:
                failures.append("%s: %s is %.200r, expected %.200r" % (label, key, got[key],
                                                                     want[key]))
        print("%-16s loaded in Octave as %d x %d double: %s" % (
            label, rows, columns, "ok" if not any(f.startswith(label + ":") for f in failures)
            else "FAILED"))

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
