"""Tables whose converted files the load tests read back in other programs,
with what those must find, and what those tests share."""

import math
import os
import struct
import subprocess
import sys


def missing(tool, ci_must, packages):
    """Says why a test cannot run and returns its exit status: a failure under
    CI=true, which must run it, else 77 (skipped)."""
    if os.environ.get("CI") == "true":
        print("%s is missing, and CI must %s" % (tool, ci_must))
        return 1
    print("%s is missing: skipped (install Debian's %s to run it)" % (tool, packages))
    return 77


def run(*command, **kwargs):
    """A command's result, its output and error output captured."""
    return subprocess.run(command, capture_output=True, **kwargs)


SYSTEM_PYTHON = "/usr/bin/python3"


def under_system_python_with(module):
    """Runs this script again under Debian's Python when it has `module` and
    this Python has not; returns only when that is not to be had."""
    if sys.executable != SYSTEM_PYTHON and os.path.exists(SYSTEM_PYTHON) and subprocess.run(
            [SYSTEM_PYTHON, "-c", "import " + module], capture_output=True).returncode == 0:
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, *sys.argv])


def octave_values(data, name):
    """The dimensions and the values' bits of a file in Octave's format."""
    head = 44 + len(name)
    columns, lines = struct.unpack_from("<ii", data, head - 9)
    return (columns, lines), list(struct.unpack_from("<%dQ" % (columns * lines), data, head))


class Bits(int):
    """A value given by its bit pattern: NaNs differ only there."""


INF = math.inf
NAN_BITS = Bits(0x7FF8000000000000)
NEGATIVE_NAN_BITS = Bits(0xFFF8000000000000)


def bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


LONG_LINE_FIELDS = 5000
long_line = ";".join("%d,5" % i for i in range(LONG_LINE_FIELDS)).encode()

# name, source bytes, decimal separator, delimiter, rows and columns as Octave
# sees them (the table transposed), values column by column (line by line).
FIXTURES = [
    ("logger", b"Zeit;Temperatur;Spannung\r\n0;21,5;3,30\r\n1;-0,25;1,5e-3\r\n2;22;\r\n",
     b",", b";", 3, 4, [0, 0, 0, 0, 21.5, 3.3, 1, -0.25, 1.5e-3, 2, 22, 0]),
    ("ragged", b"1,2,3\n4\n\n5,6,7,8\n9", b".", b",", 3, 5,
     [1, 2, 3, 4, 0, 0, 0, 0, 0, 5, 6, 7, 9, 0, 0]),
    ("special", b"+INF;-INF;+NAN;-NAN;inf;1e999;-;5e-324;-1e-400\n", b".", b";", 9, 1,
     [INF, -INF, NAN_BITS, NEGATIVE_NAN_BITS, 0.0, INF, -0.0, 5e-324, -0.0]),
    ("wide", long_line + b"\n" + long_line, b",", b";", LONG_LINE_FIELDS, 2,
     [i + 0.5 for i in range(LONG_LINE_FIELDS)] * 2),
    ("single", b"5\n", b".", b";", 1, 1, [5.0]),
    ("column", b"1\n-0\n\n2.5e-310\n", b".", b";", 1, 4, [1, -0.0, 0, 2.5e-310]),
    ("crlf", b"1.5\t2\r\n3\t4.25\r\n", b".", b"\t", 2, 2, [1.5, 2, 3, 4.25]),
    ("lf", b"1.5\t2\n3\t4.25\n", b".", b"\t", 2, 2, [1.5, 2, 3, 4.25]),
    # A spreadsheet's "Unicode text": UTF-16 with a byte-order mark.
    ("unicode", "\ufeffZeit\tSpannung µV\r\n0,5\t1,25\r\n".encode("utf-16-le"), b",", b"\t",
     2, 2, [0, 0, 0.5, 1.25]),
    # Written into a pipe to gzip, which Octave loads as it is.
    ("piped", b"1;2;3\n4;5;6\n" * 20000, b".", b";", 3, 40000, [1, 2, 3, 4, 5, 6] * 20000),
]
PIPED = {"piped"}



def expected_bits(value):
    return value if isinstance(value, Bits) else bits(float(value))


def lines_as_rows_bits(bits, rows, columns):
    """The bits of a matrix of `rows` x `columns` (column by column) as the
    matrix of `columns` x `rows` that --lines-as-rows writes, column by
    column."""
    return [bits[row + column * rows] for row in range(rows) for column in range(columns)]
