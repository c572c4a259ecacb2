#!/usr/bin/env python3
"""Runs the zivuvi executable as a user does: its messages, exit statuses and the
files it leaves behind. Usage: command_line_test.py PATH_TO_ZIVUVI

A path ending in .exe is the Windows build, run under Wine ($WINE, by default
/usr/lib/wine/wine64): its messages end lines in CR LF, and the tests that need
POSIX pipes, FIFOs or byte-exact non-ASCII arguments are skipped. Start
`wineserver -p >/dev/null 2>&1` and run Wine once first, as .ci/run does:
otherwise every run waits for a new Wine server to end."""

import gzip
import itertools
import os
import pty
import resource
import select
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

ZIVUVI = os.path.abspath(os.fsencode(sys.argv.pop(1))) if __name__ == "__main__" else b""
WINDOWS = ZIVUVI.endswith(b".exe")
COMMAND = [os.environ.get("WINE", "/usr/lib/wine/wine64"), ZIVUVI] if WINDOWS else [ZIVUVI]
posix_only = unittest.skipIf(WINDOWS, "needs POSIX pipes, FIFOs or byte arguments")

BANNER = b"zivuvi 1.0 - converts a delimited text table into an Octave binary data file\n"
USAGE = b"usage: zivuvi.exe src_path dest_path dec_sep delim var_ident\n\n"


def failure(message):
    text = BANNER + USAGE + b"Error - " + message + b"!\n"
    return text.replace(b"\n", b"\r\n") if WINDOWS else text


UNKNOWN_OPTION = failure(b"unknown option")
INVALID_VARIABLE_NAME = failure(b"invalid variable name")


NOT_ENOUGH_PARAMETERS = failure(b"not enough parameters")
CANT_READ_SOURCE = failure(b"can't read source file")
CANT_CREATE_DESTINATION = failure(b"can't create destination file")
INVALID_DATA = failure(b"invalid data in source file")
DESTINATION_IS_SOURCE = failure(b"destination file is the source file")
CANT_WRITE_DESTINATION = failure(b"can't write destination file")


def details(stderr):
    """The lines a run adds on standard error, GNU style, beside the fixed
    message: each names the tool."""
    return [line for line in stderr.splitlines()
            if line.startswith(b"zivuvi: ") or line.startswith(b"Try 'zivuvi --help'")]


def without_details(stderr):
    """Standard error without those lines: the fixed message alone."""
    kept = [line for line in stderr.splitlines(keepends=True)
            if not (line.startswith(b"zivuvi: ") or line.startswith(b"Try 'zivuvi --help'"))]
    return b"".join(kept)


def text_lines(text):
    return text.replace(b"\n", b"\r\n") if WINDOWS else text


def mat_file(name, columns, values):
    """A MAT-file (level 5) as MathWorks' description lays it out."""
    lines = len(values) // columns
    padded = (len(name) + 7) // 8 * 8
    return (b"MATLAB 5.0 MAT-file, written by zivuvi 1.0".ljust(116) + bytes(8) + b"\x00\x01IM"
            + struct.pack("<II", 14, 48 + padded + 8 * len(values))
            + struct.pack("<IIII", 6, 8, 6, 0) + struct.pack("<IIii", 5, 8, columns, lines)
            + struct.pack("<II", 1, len(name)) + name.ljust(padded, b"\0")
            + struct.pack("<II", 9, 8 * len(values)) + struct.pack("<%dd" % len(values), *values))


def octave_file(name, columns, values):
    lines = len(values) // columns
    return (b"Octave-1-L\0" + struct.pack("<i", len(name)) + name + struct.pack("<iBBi", 0, 0, 255, 6)
            + b"matrix" + struct.pack("<iiiB", -2, columns, lines, 7)
            + struct.pack("<%dd" % len(values), *values))


class Tool(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = os.fsencode(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def zivuvi(self, *args, stdin=None, env=None, cwd=None):
        # Wine decodes the command line by the locale: UTF-8.
        env = dict(os.environ, WINEDEBUG="-all", LANG="C.UTF-8", **(env or {}))
        for _ in range(2):
            result = subprocess.run([*COMMAND, *args], stdin=stdin, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, timeout=120, env=env, cwd=cwd)
            # The tool never fails without its message, on one stream or the
            # other, and exits with 0 or 1 alone: a silent failure, or another
            # status, is Wine's, seen now and then on a loaded machine (127
            # after the tool's whole message), and is tried once more.
            silent = result.returncode != 0 and not result.stdout and b"zivuvi" not in result.stderr
            if not (WINDOWS and (silent or result.returncode not in (0, 1))):
                break
            print("Wine failed (%d): %r" % (result.returncode, result.stderr[-300:]))
        self.stderr = result.stderr
        if not WINDOWS:  # Wine has its own say on standard error
            # A failure says why on standard error, in lines of its own; a
            # conversion that dropped nothing says nothing.
            if result.returncode == 0:
                self.assertTrue(all(line.startswith(b"zivuvi: warning: ")
                                    for line in result.stderr.splitlines()), result.stderr)
            else:
                self.assertEqual(b"", without_details(result.stderr))
                self.assertTrue(details(result.stderr), result.stderr)
        return result.returncode, result.stdout

    def expect(self, args, status, output, stdin=None, env=None, cwd=None):
        self.assertEqual((status, output), self.zivuvi(*args, stdin=stdin, env=env, cwd=cwd))


class Arguments(Tool):
    def test_rejects_missing_or_empty_arguments_before_touching_a_file(self):
        source = self.write(b"in.csv", b"1;2\n")
        out = self.path(b"out.bin")
        cases = [
            ([], NOT_ENOUGH_PARAMETERS),
            ([source], NOT_ENOUGH_PARAMETERS),
            ([source, out, b",", b";"], NOT_ENOUGH_PARAMETERS),
            ([source, out, b"", b";", b"x"], failure(b"invalid decimal separator")),
            ([source, out, b"", b"", b""], failure(b"invalid decimal separator")),
            ([source, out, b",", b"", b"x"], failure(b"invalid delimiter")),
            ([source, out, b",", b"", b""], failure(b"invalid delimiter")),
            ([source, out, b",", b";", b""], failure(b"invalid variable name")),
            # A character of several bytes would be cut to its first byte; on
            # Windows, one that its code page (1252 under Wine here) lacks.
            ([source, out, "ā".encode(), b";", b"x"], failure(b"invalid decimal separator")),
            ([source, out, b",", "😀".encode(), b"x"], failure(b"invalid delimiter")),
            # The reader cuts lines at line feeds, removes carriage returns
            # and stops at 0x1A.
            ([source, out, b"\n", b";", b"x"], failure(b"invalid decimal separator")),
            ([source, out, b",", b"\n", b"x"], failure(b"invalid delimiter")),
            ([source, out, b"\r", b";", b"x"], failure(b"invalid decimal separator")),
            ([source, out, b",", b"\x1a", b"x"], failure(b"invalid delimiter")),
            ([self.path(b"missing.csv"), out, b",", b";", b"x"], CANT_READ_SOURCE),
            ([source, self.path(b"no/such/dir.bin"), b",", b";", b"x"], CANT_CREATE_DESTINATION),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.expect(args, 1, message)
                self.assertFalse(os.path.exists(out))
                self.assertEqual(b"1;2\n", self.read(source))

    def test_takes_the_first_character_and_ignores_extra_arguments(self):
        source = self.write(b"in.csv", b"1,5;2,25\n")
        out = self.path(b"out.bin")
        self.expect([source, out, b",x", b";;", b"v", b"extra", b"more"], 0, b"")
        self.assertEqual(octave_file(b"v", 2, [1.5, 2.25]), self.read(out))

    def test_takes_a_single_byte_above_ascii_as_separator(self):
        # A middle dot and a broken bar as an export in Latin-1 or Windows-1252
        # writes them: one byte each. Windows takes the characters and finds
        # their bytes in its code page; elsewhere the bytes are given.
        source = self.write(b"in.csv", b"1\xb75\xa62\xb725\n")
        out = self.path(b"out.bin")
        separators = ["·".encode(), "¦".encode()] if WINDOWS else [b"\xb7", b"\xa6"]
        self.expect([source, out, *separators, b"x"], 0, b"")
        self.assertEqual(octave_file(b"x", 2, [1.5, 2.25]), self.read(out))
        if WINDOWS:  # one byte in 1252 that is no Latin-1 character
            source = self.write(b"euro.csv", b"1\x805;2\n")
            self.expect([source, out, "€".encode(), b";", b"x"], 0, b"")
            self.assertEqual(octave_file(b"x", 2, [1.5, 2]), self.read(out))
        else:
            for args in [["·".encode(), b";"], [b",", "¦".encode()], ["€".encode(), b";"]]:
                with self.subTest(args=args):
                    status, output = self.zivuvi(source, out, *args, b"x")
                    self.assertEqual(1, status)

    def test_refuses_a_separator_beyond_ascii_for_utf16_text(self):
        # UTF-16 is read as UTF-8, where such a byte never stands alone.
        source = self.write(b"in.csv", "1·5;2\n".encode("utf-16"))
        dot = "·".encode() if WINDOWS else b"\xb7"
        bar = "¦".encode() if WINDOWS else b"\xa6"
        out = self.path(b"out.bin")
        for args, message in [([dot, b";"], failure(b"invalid decimal separator")),
                              ([b",", bar], failure(b"invalid delimiter")),
                              ([dot, bar], failure(b"invalid decimal separator"))]:
            with self.subTest(args=args):
                self.expect([source, out, *args, b"x"], 1, message)
                self.assertFalse(os.path.exists(out))
        self.expect([source, out, b".", b";", b"x"], 0, b"")
        self.assertEqual(octave_file(b"x", 2, [1, 2]), self.read(out))

    def test_reads_and_writes_names_in_any_script(self):
        # Windows once mapped these to look-alikes of its code page: a.txt for
        # ā.txt. The variable name is stored in UTF-8 on every platform.
        other = self.write("a.txt".encode(), b"9\n")
        for name in ["ā", "日本", "größe"]:
            with self.subTest(name=name):
                source = self.write((name + ".txt").encode(), b"1;2\n")
                out = self.path((name + ".bin").encode())
                self.expect([source, out, b".", b";", name.encode()], 0, b"")
                self.assertEqual(octave_file(name.encode(), 2, [1, 2]), self.read(out))
        self.assertEqual(b"9\n", self.read(other))
        self.assertFalse(os.path.exists(self.path(b"a.bin")))

    def test_writes_any_name_and_path_byte_for_byte(self):
        # Windows passes arguments through its code page and limits a command
        # line to 32767 characters.
        names = [b"my var", b"1st", b"n" * 30000] if WINDOWS else [
            b"my var", b"1st", b"\xff\xfe\x80", b"n" * 100000]
        for name in names:
            with self.subTest(name=name[:10]):
                source = self.write(b"t\xe9t\xe9 .csv" if not WINDOWS else b"table one.csv", b"7\n")
                out = self.path(b"\xc0\xff out.bin" if not WINDOWS else b"out one.bin")
                self.expect([source, out, b".", b";", name], 0, b"")
                self.assertEqual(octave_file(name, 1, [7.0]), self.read(out))


class Options(Tool):
    def test_answers_help_and_version_on_standard_output(self):
        for args in [[b"--help"], [b"-h"], [b"-v6", b"--help"], [b"--help", b"a", b"b"]]:
            with self.subTest(args=args):
                status, output = self.zivuvi(*args)
                self.assertEqual(0, status)
                self.assertTrue(output.startswith(BANNER.replace(b"\n", text_lines(b"\n")) +
                                                  text_lines(b"usage: zivuvi [options] src_path")))
                for option in [b"-binary", b"-v6, -6, -mat-binary", b"--nan-inf", b"--version"]:
                    self.assertIn(option, output)
        status, output = self.zivuvi(b"--version")
        self.assertEqual(0, status)
        self.assertTrue(output.startswith(text_lines(b"zivuvi 1.0\nCopyright (c) 2026 ")), output)
        self.assertIn(b"License MIT", output)

    @posix_only
    def test_reports_help_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run([*COMMAND, b"--help"], stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(1, result.returncode)

    def test_rejects_unknown_options_before_touching_a_file(self):
        source = self.write(b"in.csv", b"1;2\n")
        out = self.path(b"out.bin")
        for args in [[b"-x"], [b"-v8"], [b"--mat"], [b"-v6", b"-X"], [b"-x", b"-v6"]]:
            with self.subTest(args=args):
                self.expect([*args, source, out, b".", b";", b"x"], 1, UNKNOWN_OPTION)
                self.assertFalse(os.path.exists(out))
        self.expect([b"-x"], 1, UNKNOWN_OPTION)

    def test_takes_a_source_whose_name_begins_with_a_dash_as_it_always_has(self):
        self.write(b"-data.csv", b"1;2\n")
        for args in [[b"-data.csv"], [b"--", b"-data.csv"], [b"-v6", b"--", b"-data.csv"]]:
            with self.subTest(args=args):
                self.expect([*args, b"out.bin", b".", b";", b"x"], 0, b"", cwd=self.dir)
        self.assertEqual(mat_file(b"x", 2, [1, 2]), self.read(self.path(b"out.bin")))

    def test_writes_the_format_the_last_format_option_names(self):
        source = self.write(b"in.csv", b"1,5;-2\n3;4e-3\n")
        out = self.path(b"out.bin")
        octave = octave_file(b"v", 2, [1.5, -2, 3, 4e-3])
        mat = mat_file(b"v", 2, [1.5, -2, 3, 4e-3])
        for options, expected in [([], octave), ([b"-binary"], octave), ([b"-v6"], mat),
                                  ([b"-6"], mat), ([b"-mat-binary"], mat),
                                  ([b"-v6", b"-binary"], octave), ([b"-binary", b"-6"], mat)]:
            with self.subTest(options=options):
                self.expect([*options, source, out, b",", b";", b"v"], 0, b"")
                self.assertEqual(expected, self.read(out))

    def test_reads_the_nan_inf_words_of_other_programs_only_on_request(self):
        inf, nan = float("inf"), struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000000))[0]
        negative_nan = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000000))[0]
        source = self.write(b"in.csv", b"Name;Value\r\nInf;-Inf\r\nNaN;#N/A\r\n-1,#IND;7,5\r\n")
        out = self.path(b"out.bin")
        for options, values in [([], [0, 0, 0, -0.0, 0, 0, -1, 7.5]),
                                ([b"--nan-inf"], [0, 0, inf, -inf, nan, nan, negative_nan, 7.5])]:
            with self.subTest(options=options):
                self.expect([*options, source, out, b",", b";", b"v"], 0, b"")
                self.assertEqual(octave_file(b"v", 2, values), self.read(out))
        self.expect([b"--nan-inf", b"-v6", source, out, b",", b";", b"v"], 0, b"")
        self.assertEqual(mat_file(b"v", 2, [0, 0, inf, -inf, nan, nan, negative_nan, 7.5]),
                         self.read(out))

    def test_refuses_names_that_matlab_cannot_load_in_a_mat_file(self):
        source = self.write(b"in.csv", b"1;2\n")
        out = self.path(b"out.bin")
        for name in [b"1st", b"my var", b"_x", b"a-b", "größe".encode(), b"n" * 64]:
            with self.subTest(name=name):
                self.expect([b"-v6", source, out, b".", b";", name], 1, INVALID_VARIABLE_NAME)
                self.assertFalse(os.path.exists(out))
                self.expect([source, out, b".", b";", name], 0, b"")
                os.remove(out)
        self.expect([b"-v6", source, out, b".", b";", b"n" * 63], 0, b"")
        self.assertEqual(mat_file(b"n" * 63, 2, [1, 2]), self.read(out))


class Conversion(Tool):
    def test_writes_the_three_by_two_example(self):
        source = self.write(b"in.csv", b"1,2\n3,4\n5,6\n")
        out = self.path(b"out.bin")
        self.expect([source, out, b".", b",", b"x"], 0, b"")
        data = self.read(out)
        self.assertEqual(93, len(data))
        self.assertEqual(octave_file(b"x", 2, [1, 2, 3, 4, 5, 6]), data)

    def test_rejects_a_source_without_a_first_line_of_two_characters(self):
        for text in [b"", b"\n", b"5", b"\r\n", b"\x1a5\n"]:
            with self.subTest(text=text):
                source = self.write(b"in.csv", text)
                out = self.write(b"out.bin", b"old contents")
                self.expect([source, out, b".", b";", b"x"], 1, INVALID_DATA)
                self.assertEqual(b"", self.read(out))

    def test_converts_the_smallest_valid_source(self):
        source = self.write(b"in.csv", b"5\n")
        out = self.path(b"out.bin")
        self.expect([source, out, b".", b";", b"x"], 0, b"")
        self.assertEqual(octave_file(b"x", 1, [5.0]), self.read(out))

    @posix_only
    def test_reads_a_pipe_like_the_file_it_carries(self):
        text = b"time;volt\r\n" + b"".join(b"%d;%d,5\r\n" % (i, i) for i in range(50000))
        source = self.write(b"in.csv", text)
        from_file = self.path(b"file.bin")
        from_pipe = self.path(b"pipe.bin")
        self.expect([source, from_file, b",", b";", b"v"], 0, b"")
        pipe = subprocess.Popen(["cat", source], stdout=subprocess.PIPE)
        self.expect([b"/dev/stdin", from_pipe, b",", b";", b"v"], 0, b"", stdin=pipe.stdout)
        pipe.stdout.close()
        pipe.wait()
        self.assertEqual(self.read(from_file), self.read(from_pipe))
        self.assertEqual(44 + 1 + 8 * 2 * 50001, len(self.read(from_pipe)))

    @posix_only
    def test_reads_a_pipe_that_ends_with_the_block_like_the_file_it_carries(self):
        block = 256 * 1024
        for size in [block - 1, block, block + 1]:
            with self.subTest(size=size):
                text = b"1;" * ((size - 2) // 2) + (b"12" if size % 2 == 0 else b"123")
                source = self.write(b"in.csv", text)
                from_file = self.path(b"file.bin")
                self.expect([source, from_file, b".", b";", b"x"], 0, b"")
                with open(source, "rb") as table:
                    cat = subprocess.Popen(["cat"], stdin=table, stdout=subprocess.PIPE)
                    status, output = self.zivuvi(b"/dev/stdin", self.path(b"pipe.bin"), b".",
                                                 b";", b"x", stdin=cat.stdout)
                    cat.stdout.close()
                    cat.wait()
                if size > block:
                    self.assertEqual((1, CANT_READ_SOURCE), (status, output))
                else:
                    self.assertEqual((0, b""), (status, output))
                    self.assertEqual(self.read(from_file), self.read(self.path(b"pipe.bin")))

    @posix_only
    def test_fails_rather_than_lose_a_first_line_too_long_to_read_twice_from_a_pipe(self):
        source = self.write(b"in.csv", b"1;" * 300000 + b"\n2\n")
        out = self.path(b"out.bin")
        self.expect([source, out, b".", b";", b"x"], 0, b"")
        self.assertEqual(44 + 1 + 8 * 300001 * 2, len(self.read(out)))
        pipe = subprocess.Popen(["cat", source], stdout=subprocess.PIPE)
        self.expect([b"/dev/stdin", out, b".", b";", b"x"], 1, CANT_READ_SOURCE, stdin=pipe.stdout)
        pipe.stdout.close()
        pipe.wait()


class Files(Tool):
    def test_never_writes_over_its_source(self):
        text = b"1;2\n3;4\n"
        source = self.write(b"in.csv", text)
        os.link(source, self.path(b"hard.csv"))
        os.symlink(source, self.path(b"soft.csv"))
        os.mkdir(self.path(b"sub"))
        for destination in [source, self.path(b"hard.csv"), self.path(b"soft.csv"),
                            os.path.join(self.dir, b"sub", b"..", b"in.csv")]:
            with self.subTest(destination=destination):
                self.expect([source, destination, b".", b";", b"x"], 1, DESTINATION_IS_SOURCE)
                self.assertEqual(text, self.read(source))
        self.assertTrue(os.path.islink(self.path(b"soft.csv")))
        self.assertEqual(sorted([b"in.csv", b"hard.csv", b"soft.csv", b"sub"]),
                         sorted(os.listdir(self.dir)))

    def test_reports_a_source_that_cannot_be_read_and_leaves_the_destination(self):
        out = self.path(b"out.bin")
        self.expect([self.dir, out, b".", b";", b"x"], 1, CANT_READ_SOURCE)
        self.assertFalse(os.path.exists(out))
        # A directory given by mistake must not empty last run's result.
        earlier = self.write(b"earlier.bin", b"an earlier result")
        self.expect([self.dir, earlier, b".", b";", b"x"], 1, CANT_READ_SOURCE)
        self.assertEqual(b"an earlier result", self.read(earlier))

    def test_reports_paths_the_system_refuses(self):
        source = self.write(b"in.csv", b"1;2\n")
        too_long_name = self.path(b"n" * 300)
        too_long_path = self.dir + b"/" + b"/".join([b"d" * 200] * 30)
        self.expect([too_long_name, self.path(b"out.bin"), b".", b";", b"x"], 1, CANT_READ_SOURCE)
        self.expect([too_long_path, self.path(b"out.bin"), b".", b";", b"x"], 1, CANT_READ_SOURCE)
        self.expect([source, too_long_name, b".", b";", b"x"], 1, CANT_CREATE_DESTINATION)
        self.expect([source, too_long_path, b".", b";", b"x"], 1, CANT_CREATE_DESTINATION)
        self.assertFalse(os.path.exists(self.path(b"out.bin")))

    def test_opens_absolute_paths_of_any_length(self):
        # Over 400 characters: past what Windows opens without the \\?\ form.
        deep = os.path.join(self.dir, *[b"folder-%02d-" % i + b"x" * 40 for i in range(8)])
        os.makedirs(deep)
        source = os.path.join(deep, b"table.csv")
        with open(source, "wb") as f:
            f.write(b"1;2\n3;4\n")
        out = os.path.join(deep, b"table.bin")
        self.assertGreater(len(out), 400)
        self.expect([source, out, b".", b";", b"x"], 0, b"")
        self.assertEqual(octave_file(b"x", 2, [1, 2, 3, 4]), self.read(out))
        self.expect([source, source, b".", b";", b"x"], 1, DESTINATION_IS_SOURCE)

    @posix_only
    def test_keeps_reading_a_source_whose_name_is_removed(self):
        fifo = self.path(b"fifo")
        os.mkfifo(fifo)
        out = self.path(b"out.bin")
        tool = subprocess.Popen([*COMMAND, fifo, out, b".", b";", b"x"], stdout=subprocess.PIPE)
        with open(fifo, "wb") as feed:
            feed.write(b"1;2\n" * 1000)
            feed.flush()
            os.unlink(fifo)
            feed.write(b"3;4\n" * 1000)
        self.assertEqual(b"", tool.communicate(timeout=60)[0])
        self.assertEqual(0, tool.returncode)
        self.assertEqual(octave_file(b"x", 2, [1, 2] * 1000 + [3, 4] * 1000), self.read(out))

    def test_reports_a_full_disk(self):
        small = self.write(b"small.csv", b"1;2\n")
        large = self.write(b"large.csv", b"1;2;3\n" * 100000)
        for source in [small, large]:
            with self.subTest(source=source):
                self.expect([source, b"/dev/full", b".", b";", b"x"], 1, CANT_WRITE_DESTINATION)


    @posix_only
    def test_says_whether_the_destination_or_a_temporary_file_outgrew_the_file_size_limit(self):
        # 2,500 columns as rows go through a temporary file on any number of
        # processors: with a limit on the size of files (ulimit -f), which the
        # destination's head is within and the table is not, the temporary
        # file is the one that fails.
        source = self.write(b"wide.csv", (b";".join([b"2.25"] * 2500) + b"\n") * 160)
        out = self.path(b"out.bin")
        limit = 512 * 1024
        cases = [([], out), ([b"--lines-as-rows"], b"the temporary file in " + self.dir),
                 ([b"--lines-as-rows", b"-z"], b"the temporary file in " + self.dir)]
        for options, named in cases:
            with self.subTest(options=options):
                result = subprocess.run(
                    [*COMMAND, *options, source, out, b".", b";", b"x"], stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, timeout=120,
                    env=dict(os.environ, TMPDIR=self.dir.decode(), ZIVUVI_THREADS="2"),
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
                # Not ended by the signal: the tool's own message and status.
                self.assertEqual((1, CANT_WRITE_DESTINATION), (result.returncode, result.stdout))
                suffix = b" (TMPDIR): File too large" if named != out else b": File too large"
                self.assertEqual([b"zivuvi: " + named + suffix], details(result.stderr))


class WritingOver(Tool):
    def test_writes_over_an_existing_file_exactly_what_a_new_one_gets(self):
        source = self.write(b"in.csv", b"1;2\n3;4\n")
        fresh = self.path(b"fresh.bin")
        self.expect([source, fresh, b".", b";", b"x"], 0, b"")
        for old in [b"", b"\xff" * 10, b"\xff" * 100000]:
            with self.subTest(old=len(old)):
                existing = self.write(b"existing.bin", old)
                os.chmod(existing, 0o640)
                self.expect([source, existing, b".", b";", b"x"], 0, b"")
                self.assertEqual(self.read(fresh), self.read(existing))
                if not WINDOWS:
                    self.assertEqual(0o640, os.stat(existing).st_mode & 0o777)
        # A failure before any value leaves it empty, as it always did.
        self.write(b"existing.bin", b"\xff" * 100000)
        self.expect([self.write(b"bad.csv", b"5"), existing, b".", b";", b"x"], 1, INVALID_DATA)
        self.assertEqual(b"", self.read(existing))

    @posix_only
    def test_appends_to_standard_output_what_a_new_file_gets(self):
        # >> writes every byte at the end, and { echo title; zivuvi ... -; } > f
        # starts past the file's start: the head cannot be written again at
        # the file's start there (it once came out with no dimensions, the
        # real head cut away, and exit 0). /dev/stdout names the same file,
        # and opened again by that name it was written from the start, over
        # what the file held.
        source = self.write(b"in.csv", b"1;2\n3;4\n")
        for options, destination in itertools.product([[], [b"-z"]], [b"-", b"/dev/stdout"]):
            with self.subTest(options=options, destination=destination):
                fresh = self.path(b"fresh")
                self.expect([*options, source, fresh, b".", b";", b"x"], 0, b"")
                appended = self.write(b"appended", b"old\n")
                with open(appended, "ab") as out, open(source, "rb") as table:
                    for stdin in [None, table]:
                        result = subprocess.run([*COMMAND, *options, b"-" if stdin else source,
                                                 destination, b".", b";", b"x"], stdin=stdin,
                                                stdout=out, stderr=subprocess.PIPE)
                        self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(b"old\n" + self.read(fresh) * 2, self.read(appended))
                after = self.write(b"after", b"")
                with open(after, "r+b") as out:
                    out.write(b"title\n")
                    out.flush()
                    result = subprocess.run([*COMMAND, *options, source, destination, b".", b";",
                                             b"x"], stdout=out, stderr=subprocess.PIPE)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual(b"title\n" + self.read(fresh), self.read(after))


class Pipes(Tool):
    def pipe_out(self, source, stdin=None, env=None):
        """Runs with the destination /dev/stdout on a pipe; returns the exit
        status and all that came through the pipe."""
        result = subprocess.run([*COMMAND, source, b"/dev/stdout", b",", b";", b"x"], stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                                env=dict(os.environ, **(env or {})))
        return result.returncode, result.stdout

    @posix_only
    def test_writes_a_whole_file_into_a_pipe_from_a_source_it_can_read_twice(self):
        table = logger_table()
        source = self.write(b"logger.csv", table)
        out = self.path(b"out.bin")
        self.expect([source, out, b",", b";", b"x"], 0, b"")
        for threads in [b"1", b"2"]:
            with self.subTest(threads=threads):
                self.assertEqual((0, self.read(out)),
                                 self.pipe_out(source, env={"ZIVUVI_THREADS": threads}))

    @posix_only
    def test_converts_a_pipe_into_a_pipe_through_a_nameless_temporary_copy(self):
        table = logger_table()
        source = self.write(b"logger.csv", table)
        out = self.path(b"out.bin")
        self.expect([source, out, b",", b";", b"x"], 0, b"")
        temporary = self.path(b"tmp")
        os.mkdir(temporary)
        for args in [[b"/dev/stdin", b"/dev/stdout"], [b"-", b"-"]]:
            with self.subTest(args=args), open(source, "rb") as feed:
                cat = subprocess.Popen(["cat"], stdin=feed, stdout=subprocess.PIPE)
                result = subprocess.run([*COMMAND, *args, b",", b";", b"x"], stdin=cat.stdout,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        timeout=120, env=dict(os.environ, TMPDIR=temporary))
                cat.stdout.close()
                cat.wait()
                self.assertEqual((0, self.read(out)), (result.returncode, result.stdout))
                self.assertEqual([], os.listdir(temporary))

    @posix_only
    def test_writes_nothing_into_a_destination_pipe_when_it_fails(self):
        # A temporary folder that is not there: the copy fails, and says why.
        with open(self.write(b"in.csv", b"1;2\n" * 1000), "rb") as table:
            cat = subprocess.Popen(["cat"], stdin=table, stdout=subprocess.PIPE)
            result = subprocess.run([*COMMAND, b"-", b"-", b".", b";", b"x"], stdin=cat.stdout,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                                    env=dict(os.environ, TMPDIR=self.path(b"missing")))
            cat.stdout.close()
            cat.wait()
        self.assertEqual((1, b"", CANT_READ_SOURCE),
                         (result.returncode, result.stdout, without_details(result.stderr)))
        self.assertEqual([b"zivuvi: a temporary copy of standard input: No such file or directory"],
                         details(result.stderr))


class MessagesAwayFromTheData(Tool):
    def run_into(self, args, stdout, stdin=None):
        result = subprocess.run([*COMMAND, *args], stdin=stdin, stdout=stdout,
                                stderr=subprocess.PIPE, timeout=60)
        return result.returncode, without_details(result.stderr)

    @posix_only
    def test_sends_messages_to_standard_error_when_standard_output_is_a_file_of_the_run(self):
        text = b"1;2\n3;4\n"
        source = self.write(b"s.csv", text)
        message = failure(b"destination file is the source file")
        for mode in ["ab", "r+b"]:  # >> s.csv and 1<> s.csv
            with self.subTest(mode=mode), open(source, mode) as stdout:
                self.assertEqual((1, message),
                                 self.run_into([source, b"/dev/stdout", b".", b";", b"v"], stdout))
            self.assertEqual(text, self.read(source))
        # Standard output as the destination by its own name.
        out = self.write(b"out.bin", b"")
        with open(out, "wb") as stdout:
            self.assertEqual((1, INVALID_DATA),
                             self.run_into([self.write(b"bad.csv", b"5"), out, b".", b";", b"v"],
                                           stdout))
        self.assertEqual(b"", self.read(out))

    @posix_only
    def test_asks_for_a_name_when_a_format_that_seeks_goes_to_standard_output(self):
        # Even standard output that is a file: the format needs it by name.
        source = self.write(b"in.csv", b"1;2\n")
        out = self.write(b"out.mat", b"")
        for option, what in [(b"-v7", b"-v7 writes the size of its compressed data before it"),
                             (b"-v7.3", b"-v7.3 writes HDF5")]:
            with self.subTest(option=option), open(out, "wb") as stdout:
                result = subprocess.run([*COMMAND, option, source, b"-", b".", b";", b"x"],
                                        stdout=stdout, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((1, CANT_CREATE_DESTINATION),
                                 (result.returncode, without_details(result.stderr)))
                self.assertIn(b"zivuvi: standard output: " + what + b", which needs a file named "
                              b"in the call, not standard output", details(result.stderr)[0])
            self.assertEqual(b"", self.read(out))

    @posix_only
    def test_sends_nothing_but_the_file_into_a_destination_pipe(self):
        source = self.write(b"in.csv", b"1;2\n")
        for destination in [b"/dev/stdout", b"-"]:
            with self.subTest(destination=destination):
                result = subprocess.run([*COMMAND, source, destination, b".", b";", b""],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        timeout=60)
                self.assertEqual((1, b"", failure(b"invalid variable name")),
                                 (result.returncode, result.stdout,
                                  without_details(result.stderr)))


class NewUser(Tool):
    """What a first real task brings: a logger export with a title and a
    header, quoted numbers, a tab, options after the arguments, a .mat name."""

    EXPORT = (b"Messger\xc3\xa4t: Datalogger 42\r\nZeit;Kanal 1;Kanal 2;Kanal 3\r\ns;V;V;V\r\n"
              + b"".join(b"%d;0,%d;21,3%d;-1,5\r\n" % (i, i, i) for i in range(10)))
    VALUES = [v for i in range(10) for v in (i, float("0.%d" % i), float("21.3%d" % i), -1.5)]

    def run_full(self, *args, stdin=None):
        status, stdout = self.zivuvi(*args, stdin=stdin)
        # Wine has its say on standard error too: only the tool's lines count.
        return status, stdout, b"".join(line for line in self.stderr.splitlines(keepends=True)
                                        if line.startswith(b"zivuvi: "))

    def test_says_what_the_first_line_made_it_drop_and_skip_mends_it(self):
        source = self.write(b"messung.csv", self.EXPORT)
        out = self.path(b"messung.bin")
        cases = [  # table, warnings
            (self.EXPORT,
             b"zivuvi: warning: 1 field of line 1 holds text and no number and reads 0. A header? "
             b"--skip N passes over header lines.\n"
             b"zivuvi: warning: 12 lines hold more than the 1 field of line 1; their extra "
             b"fields were dropped (first: line 2). --skip N passes over header lines.\n"
             b"zivuvi: warning: 2 fields after the first line hold text and no number and "
             b"read 0 (first: line 2, field 1). --skip N passes over header lines.\n"),
            # One line, one field: said in the singular.
            (b"Title\r\ntime;U\r\n1;2\r\n",
             b"zivuvi: warning: 1 field of line 1 holds text and no number and reads 0. A header? "
             b"--skip N passes over header lines.\n"
             b"zivuvi: warning: 2 lines hold more than the 1 field of line 1; their extra "
             b"fields were dropped (first: line 2). --skip N passes over header lines.\n"
             b"zivuvi: warning: 1 field after the first line holds text and no number and "
             b"reads 0 (first: line 2, field 1). --skip N passes over header lines.\n"),
            (b"Title\r\n1;2\r\n",
             b"zivuvi: warning: 1 field of line 1 holds text and no number and reads 0. A header? "
             b"--skip N passes over header lines.\n"
             b"zivuvi: warning: 1 line holds more than the 1 field of line 1; its extra "
             b"fields were dropped (first: line 2). --skip N passes over header lines.\n"),
            # A header alone: its words read 0, and --skip 1 passes over it.
            (b"time;U\r\n1;2\r\n",
             b"zivuvi: warning: 2 fields of line 1 hold text and no number and read 0. A header? "
             b"--skip N passes over header lines.\n"),
        ]
        for table, warnings in cases:
            with self.subTest(table=table[:20]):
                table_file = self.write(b"table.csv", table)
                self.assertEqual((0, b"", text_lines(warnings)),
                                 self.run_full(table_file, out, b",", b";", b"m"))
        header_file = self.write(b"header.csv", b"time;U\r\n1;2\r\n")
        self.assertEqual((0, b"", b""), self.run_full(b"--skip", b"1", header_file, out, b",",
                                                      b";", b"m"))
        expected = octave_file(b"m", 4, self.VALUES)
        for args in [[b"--skip", b"3", source, out, b",", b";", b"m"],
                     [source, out, b",", b";", b"m", b"--skip", b"3"],
                     [b"-q", source, out, b",", b";", b"m", b"--skip", b"3"]]:
            with self.subTest(args=args):
                self.assertEqual((0, b"", b""), self.run_full(*args))
                self.assertEqual(expected, self.read(out))
        # Quiet: nothing on standard error, the same file as before.
        self.assertEqual((0, b"", b""), self.run_full(b"-q", source, out, b",", b";", b"m"))
        self.assertEqual(octave_file(b"m", 1, [0.0] * 3 + [float(i) for i in range(10)]),
                         self.read(out))

    def test_says_when_a_number_is_followed_by_text_and_reads_the_number_alone(self):
        # The wrong decimal separator or delimiter gives numbers, not errors:
        # only the warning tells the user. The first line may be a header.
        source = self.write(b"messung.csv", self.EXPORT)
        out = self.path(b"out.bin")
        cases = [  # arguments, file values, warning
            ([b"--skip", b"3", source, out, b".", b";", b"m"],
             octave_file(b"m", 4, [v for i in range(10) for v in (i, 0, 21, -1)]),
             b"zivuvi: warning: 27 fields after the first line hold text after their number and "
             b"read as the number alone (first: line 5, field 2, \"0,1\"). Is the decimal "
             b"separator or the delimiter another character?\n"),
            ([b"--skip", b"3", source, out, b",", b",", b"m"],
             octave_file(b"m", 4, [v for i in range(10) for v in (i, i, 30 + i, 5)]),
             b"zivuvi: warning: 27 fields after the first line hold text after their number and "
             b"read as the number alone (first: line 5, field 1, \"1;0\"). Is the decimal "
             b"separator or the delimiter another character?\n"),
            ([self.write(b"units.csv", b"U;I\n3.3 V;1.#INF\n"), out, b".", b";", b"m"],
             octave_file(b"m", 2, [0, 0, 3.3, 1]),
             b"zivuvi: warning: 2 fields of line 1 hold text and no number and read 0. A header? "
             b"--skip N passes over header lines.\n"
             b"zivuvi: warning: 2 fields after the first line hold text after their number and "
             b"read as the number alone (first: line 2, field 1, \"3.3 V\"). Is the decimal "
             b"separator or the delimiter another character?\n"),
            ([self.write(b"excel.csv", b"U;I\n3.3;1.#INF\n"), out, b".", b";", b"m"],
             octave_file(b"m", 2, [0, 0, 3.3, 1]),
             b"zivuvi: warning: 2 fields of line 1 hold text and no number and read 0. A header? "
             b"--skip N passes over header lines.\n"
             b"zivuvi: warning: 1 field after the first line holds text after its number and "
             b"reads as the number alone (first: line 2, field 2, \"1.#INF\"). --nan-inf reads "
             b"such words as infinity and not-a-number.\n"),
        ]
        for args, values, warning in cases:
            with self.subTest(args=args):
                self.assertEqual((0, b"", text_lines(warning)), self.run_full(*args))
                self.assertEqual(values, self.read(out))
                self.assertEqual((0, b"", b""), self.run_full(b"-q", *args))
                self.assertEqual(values, self.read(out))

    def test_reads_quoted_numbers_on_request(self):
        out = self.path(b"out.bin")
        cases = [  # table, separator, delimiter, values with --quotes
            (b'"0,5";"21,37"\n"1,5";"-2"\n', b",", b";", [0.5, 21.37, 1.5, -2]),
            (b'"1,5","2,25"\r\n"3","4,5"\r\n', b",", b",", [1.5, 2.25, 3, 4.5]),
            (b'1.5,"2"\n"3",4e1\n', b".", b",", [1.5, 2, 3, 40]),
            # A line feed ends a line even in quotes left open.
            (b'"a;b";"1"\n"2\n3;4\n', b".", b";", [0, 1, 2, 0, 3, 4]),
        ]
        for table, separator, delimiter, values in cases:
            with self.subTest(table=table):
                source = self.write(b"q.csv", table)
                self.expect([b"--quotes", source, out, separator, delimiter, b"q"], 0, b"")
                self.assertEqual(octave_file(b"q", 2, values), self.read(out))
        source = self.write(b"q.csv", cases[0][0])
        self.assertEqual(
            (0, b"", text_lines(b"zivuvi: warning: 2 fields of line 1 hold text and no number and "
                                b"read 0. --quotes reads quoted numbers.\n"
                                b"zivuvi: warning: 2 fields after the first line hold text and "
                                b"no number and read 0 (first: line 2, field 1). --quotes reads "
                                b"quoted numbers.\n")),
            self.run_full(source, out, b",", b";", b"q"))

    def test_writes_one_row_a_line_on_request(self):
        source = self.write(b"r.csv", b"1;2\n3;4\n5;6\n")
        out = self.path(b"r.bin")
        mat = self.path(b"r.mat")
        as_rows = [1, 3, 5, 2, 4, 6]  # the 3 x 2 matrix, column by column
        self.expect([b"--lines-as-rows", source, out, b".", b";", b"r"], 0, b"")
        self.assertEqual(octave_file(b"r", 3, as_rows), self.read(out))
        self.expect([source, mat, b".", b";", b"r", b"-v6", b"--lines-as-rows"], 0, b"")
        self.assertEqual(mat_file(b"r", 3, as_rows), self.read(mat))
        # Compressed and into a pipe: through a temporary file, the same matrix.
        gz = self.path(b"r.gz")
        self.expect([b"--lines-as-rows", b"-z", source, gz, b".", b";", b"r"], 0, b"")
        self.assertEqual(octave_file(b"r", 3, as_rows), gzip.decompress(self.read(gz)))
        self.expect([b"--lines-as-rows", b"-v7", source, mat, b".", b";", b"r"], 0, b"")
        compressed = self.read(mat)
        self.assertEqual(len(compressed) - 136, struct.unpack_from("<I", compressed, 132)[0])
        self.assertEqual(mat_file(b"r", 3, as_rows),
                         compressed[:128] + zlib.decompress(compressed[136:]))
        self.assertEqual((0, octave_file(b"r", 3, as_rows)),
                         self.zivuvi(b"--lines-as-rows", source, b"-", b".", b";", b"r"))

    @posix_only
    def test_writes_one_row_a_line_from_a_pipe(self):
        table = b"".join(b"%d;%d,5;-%d\n" % (i, i % 7, i) for i in range(100000))
        source = self.write(b"r.csv", table)
        from_file = self.path(b"file.bin")
        from_pipe = self.path(b"pipe.bin")
        self.expect([b"--lines-as-rows", source, from_file, b",", b";", b"r"], 0, b"")
        with open(source, "rb") as pipe_source:
            cat = subprocess.Popen(["cat"], stdin=pipe_source, stdout=subprocess.PIPE)
            self.expect([b"--lines-as-rows", b"-", from_pipe, b",", b";", b"r"], 0, b"",
                        stdin=cat.stdout)
            cat.wait()
        written = self.read(from_file)
        self.assertEqual(written, self.read(from_pipe))
        self.assertEqual(struct.pack("<ii", 100000, 3), written[36:44])

    def test_takes_options_after_the_arguments_and_a_tab_as_backslash_t(self):
        source = self.write(b"t.tsv", b"1\t2,5\n3\t4\n")
        mat = self.path(b"t.mat")
        self.expect([source, mat, b",", b"\\t", b"t", b"-v6", b"ignored"], 0, b"")
        self.assertEqual(mat_file(b"t", 2, [1, 2.5, 3, 4]), self.read(mat))
        self.assertEqual((0, b"", text_lines(b"zivuvi: warning: " + mat + b" is in Octave's binary "
                                             b"format, which MATLAB and scipy do not read; -v6 "
                                             b"writes a MAT-file.\n")),
                         self.run_full(source, mat, b",", b"\\t", b"t"))
        self.assertEqual(octave_file(b"t", 2, [1, 2.5, 3, 4]), self.read(mat))

    def test_reads_the_microsoft_and_long_nan_words_with_nan_inf(self):
        nan = b"nan(" + b"x" * 200 + b")"
        source = self.write(b"w.csv", b"1.#INF00;-1.#IND00;1.#QNAN0;1.#INF00e+000;" + nan + b"\n")
        out = self.path(b"w.bin")
        self.expect([b"--nan-inf", source, out, b".", b";", b"w"], 0, b"")
        inf, nan_value = float("inf"), float("nan")
        values = struct.unpack("<5d", self.read(out)[-40:])
        self.assertEqual([inf, None, None, inf, None],
                         [v if v == v else None for v in values])
        self.assertEqual(struct.pack("<d", -nan_value)[7] & 0x80, self.read(out)[-25] & 0x80)
        self.expect([source, out, b".", b";", b"w"], 0, b"")
        self.assertEqual((1.0, -1.0, 1.0, 1.0, 0.0), struct.unpack("<5d", self.read(out)[-40:]))

    def test_says_which_file_and_why_on_standard_error(self):
        source = self.write(b"in.csv", b"1;2\n")
        missing = self.path(b"nope.csv")
        cases = [  # arguments, fixed message, second lines
            ([missing, self.path(b"o.bin"), b".", b";", b"x"], CANT_READ_SOURCE,
             [b"zivuvi: " + missing + b": No such file or directory"]),
            ([self.dir, self.path(b"o.bin"), b".", b";", b"x"], CANT_READ_SOURCE,
             [b"zivuvi: " + self.dir + b": Is a directory"]),
            # Not taken for a pipe or a device by the formats that need to seek.
            ([b"-v7", source, self.dir, b".", b";", b"x"], CANT_CREATE_DESTINATION,
             [b"zivuvi: " + self.dir + b": Is a directory"]),
            ([source, self.path(b"no/o.bin"), b".", b";", b"x"], CANT_CREATE_DESTINATION,
             [b"zivuvi: " + self.path(b"no/o.bin") + b": No such file or directory"]),
            ([b"--v6", source, b"o.bin", b".", b";", b"x", b"y"], UNKNOWN_OPTION,
             [b"zivuvi: unrecognized option '--v6'", b"Try 'zivuvi --help' for more information."]),
            ([b"--skip", b"x", source, b"o.bin", b".", b";", b"x"], UNKNOWN_OPTION,
             [b"zivuvi: option '--skip' needs a number of lines",
              b"Try 'zivuvi --help' for more information."]),
            ([source, b"o.bin"], NOT_ENOUGH_PARAMETERS,
             [b"Try 'zivuvi --help' for more information."]),
            ([b"--skip", b"1", source, self.path(b"o.bin"), b".", b";", b"x"], INVALID_DATA,
             [b"zivuvi: " + source + b": no first line of at least two characters after the "
              b"lines skipped"]),
        ]
        for args, message, lines in cases:
            with self.subTest(args=args):
                self.assertEqual((1, message), self.zivuvi(*args, cwd=self.dir))
                if not WINDOWS:
                    self.assertEqual(lines, details(self.stderr))


    @posix_only
    def test_says_before_reading_when_an_output_that_needs_a_temporary_file_has_none(self):
        source = self.write(b"in.csv", b"1;2\n3;4\n")
        out = self.path(b"out.mat")
        missing = self.path(b"no-such-folder")
        for options in [[b"--lines-as-rows"], [b"--lines-as-rows", b"-z"], [b"-v7.3"]]:
            with self.subTest(options=options):
                self.assertEqual((1, CANT_CREATE_DESTINATION),
                                 self.zivuvi(*options, source, out, b".", b";", b"x",
                                             env={"TMPDIR": missing.decode()}))
                if b"lacks" not in self.stderr:
                    self.assertEqual([b"zivuvi: no temporary file in " + missing +
                                      b" (TMPDIR): No such file or directory"],
                                     details(self.stderr))
                self.assertFalse(os.path.exists(out))


class BrokenInstall(Tool):
    @posix_only
    def test_says_why_the_hdf5_module_could_not_be_loaded(self):
        module = os.path.join(os.path.dirname(ZIVUVI), b"zivuvi_mat73.so")
        if not os.path.exists(module):
            self.skipTest("built without libhdf5")
        # The tool beside a module that is no library, as a broken install
        # would leave it.
        folder = self.path(b"install")
        os.mkdir(folder)
        tool = os.path.join(folder, b"zivuvi")
        with open(ZIVUVI, "rb") as original, open(tool, "wb") as copy:
            copy.write(original.read())
        os.chmod(tool, 0o755)
        with open(os.path.join(folder, b"zivuvi_mat73.so"), "wb") as broken:
            broken.write(b"not a library")
        source = self.write(b"in.csv", b"1;2\n3;4\n")
        out = self.path(b"out.mat")
        result = subprocess.run([tool, b"-v7.3", source, out, b".", b";", b"x"],
                                capture_output=True)
        self.assertEqual((1, CANT_WRITE_DESTINATION), (result.returncode, result.stdout))
        self.assertEqual(1, len(details(result.stderr)), result.stderr)
        self.assertTrue(details(result.stderr)[0].startswith(
            b"zivuvi: " + out + b": the -v7.3 module (libhdf5) could not be loaded: " +
            os.path.join(folder, b"zivuvi_mat73.so") + b": "), result.stderr)


class Progress(Tool):
    def run_slowly(self, stderr):
        """Converts a pipe that pauses for 1.5 s halfway; returns the exit
        status and standard output."""
        fifo = self.path(b"fifo")
        os.mkfifo(fifo)
        tool = subprocess.Popen([*COMMAND, fifo, self.path(b"out.bin"), b".", b";", b"x"],
                                stdout=subprocess.PIPE, stderr=stderr)
        with open(fifo, "wb") as feed:
            feed.write(b"1;2\n" * 200000)
            feed.flush()
            time.sleep(1.5)
            feed.write(b"3;4\n" * 200000)
        output = tool.communicate(timeout=60)
        return tool.returncode, output

    @posix_only
    def test_shows_progress_on_a_terminal_and_clears_it_at_the_end(self):
        terminal, tool_side = pty.openpty()
        try:
            status, (stdout, _) = self.run_slowly(tool_side)
        finally:
            os.close(tool_side)
        shown = b""
        while True:
            try:
                piece = os.read(terminal, 4096)
            except OSError:  # the other side is closed
                break
            if not piece:
                break
            shown += piece
        os.close(terminal)
        self.assertEqual((0, b""), (status, stdout))
        self.assertRegex(shown, rb"^\rzivuvi: \d+ [kM]B read, \d+ [kM]B/s")
        last_line = shown.split(b"\r")[-2]
        self.assertTrue(shown.endswith(b"\r") and last_line.strip() == b"", shown)

    @posix_only
    def test_shows_progress_while_a_long_line_is_read(self):
        fifo = self.path(b"fifo")
        os.mkfifo(fifo)
        terminal, tool_side = pty.openpty()
        tool = subprocess.Popen([*COMMAND, fifo, self.path(b"out.bin"), b".", b";", b"x"],
                                stdout=subprocess.PIPE, stderr=tool_side)
        os.close(tool_side)
        shown = b""
        with open(fifo, "wb") as feed:
            # A line of 1.2 MB, far longer than a block, still unfinished
            # when the progress must show.
            feed.write(b"1;2\n" + b"3;" * 400000)
            feed.flush()
            time.sleep(1.2)
            feed.write(b"3;" * 200000)
            feed.flush()
            deadline = time.monotonic() + 10
            while b"read" not in shown and time.monotonic() < deadline:
                ready, _, _ = select.select([terminal], [], [], 0.1)
                if ready:
                    shown += os.read(terminal, 4096)
            feed.write(b"4\n")
        tool.communicate(timeout=60)
        os.close(terminal)
        self.assertEqual(0, tool.returncode)
        self.assertRegex(shown, rb"zivuvi: 1 MB read, \d+ [kM]B/s")

    @posix_only
    def test_shows_nothing_when_standard_error_is_no_terminal(self):
        status, (stdout, stderr) = self.run_slowly(subprocess.PIPE)
        self.assertEqual((0, b"", b""), (status, stdout, stderr))


def logger_table():
    """A few megabytes as exports come: a UTF-8 byte-order mark, CR LF line
    ends, a header, blank lines, ragged lines, lines far longer than the
    reader's block, and a zero-padded end."""
    lines = [b"\xef\xbb\xbftime;volt;current;temperature"]
    for i in range(60000):
        if i % 997 == 0:
            lines.append(b"")
        elif i % 20011 == 5:
            lines.append(b";".join(b"%d,%03d" % (j, i % 1000) for j in range(120000)))
        elif i % 13 == 0:
            lines.append(b"%d;%d,5" % (i, i % 50))
        else:
            lines.append(b"%d;%d,%d;-%de-%d;%d" % (i, i % 230, i % 7, i % 91, i % 9, i % 40))
    return b"\r\n".join(lines) + b"\r\n" + b"\0" * 4096


class Threads(Tool):
    def test_writes_the_same_file_whatever_the_threads(self):
        source = self.write(b"logger.csv", logger_table())
        files, warnings = {}, {}
        for threads in [b"1", b"2", b"8"]:
            out = self.path(b"out-" + threads + b".bin")
            self.expect([source, out, b",", b";", b"x"], 0, b"", env={"ZIVUVI_THREADS": threads})
            files[threads] = self.read(out)
            warnings[threads] = [line for line in self.stderr.splitlines()
                                 if line.startswith(b"zivuvi: ")]
        self.assertEqual(files[b"1"], files[b"2"])
        self.assertEqual(files[b"1"], files[b"8"])
        # The header's words, counted once however the lines are cut.
        self.assertIn(b"zivuvi: warning: 4 fields of line 1 hold text and no number and read 0. "
                      b"A header? --skip N passes over header lines.", warnings[b"1"])
        self.assertEqual(warnings[b"1"], warnings[b"2"])
        self.assertEqual(warnings[b"1"], warnings[b"8"])
        self.assertEqual(struct.pack("<ii", 4, 60001), files[b"1"][36:44])

    @posix_only
    def test_reads_a_pipe_on_threads_like_the_file_it_carries(self):
        table = logger_table()
        source = self.write(b"logger.csv", table)
        from_file = self.path(b"file.bin")
        from_pipe = self.path(b"pipe.bin")
        self.expect([source, from_file, b",", b";", b"x"], 0, b"", env={"ZIVUVI_THREADS": b"1"})
        with open(source, "rb") as pipe_source:
            cat = subprocess.Popen(["cat"], stdin=pipe_source, stdout=subprocess.PIPE)
            self.expect([b"/dev/stdin", from_pipe, b",", b";", b"x"], 0, b"", stdin=cat.stdout,
                        env={"ZIVUVI_THREADS": b"3"})
            cat.wait()
        self.assertEqual(self.read(from_file), self.read(from_pipe))

    @posix_only
    @unittest.skipIf(os.environ.get("ZIVUVI_SANITIZED"),
                     "a sanitized build reserves more address space than the cap")
    def test_converts_on_fewer_threads_when_the_system_refuses_them(self):
        import resource
        source = self.write(b"in.csv", b"".join(b"%d;%d,5;7\n" % (i, i % 9) for i in range(300000)))
        out = self.path(b"out.bin")
        self.expect([source, out, b",", b";", b"x"], 0, b"", env={"ZIVUVI_THREADS": b"1"})
        expected = self.read(out)
        os.remove(out)
        # Under these caps on address space, 8 threads' stacks and the ring
        # cannot all be had.
        for megabytes in [24, 60]:
            with self.subTest(megabytes=megabytes):
                cap = megabytes << 20
                result = subprocess.run(
                    [*COMMAND, source, out, b",", b";", b"x"], stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, timeout=120, env=dict(os.environ, ZIVUVI_THREADS="8"),
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (cap, cap)))
                self.assertEqual((0, b"", b""), (result.returncode, result.stdout, result.stderr))
                self.assertEqual(expected, self.read(out))

    def test_ignores_a_thread_count_that_is_not_a_positive_number(self):
        source = self.write(b"in.csv", b"1;2\n3;4\n" * 100000)
        expected = octave_file(b"x", 2, [1, 2, 3, 4] * 100000)
        for threads in [b"", b"0", b"-2", b"two", b"3x", b"65", b"99999999999999999999", b" 2"]:
            with self.subTest(threads=threads):
                out = self.path(b"out.bin")
                self.expect([source, out, b".", b";", b"x"], 0, b"",
                            env={"ZIVUVI_THREADS": threads})
                self.assertEqual(expected, self.read(out))


if __name__ == "__main__":
    unittest.main(verbosity=2)
