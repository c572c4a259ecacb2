#!/usr/bin/env python3
"""Installs the Octave package into a throw-away prefix with real Octave and
checks zivuvi_read from inside Octave: for every table of the load tests and
a few more, the bits of zivuvi_read's matrix against the tool's own file
loaded and transposed (and against dlmread for plain tables); the error
identifiers and messages; a table of a few megabytes on 1, 2 and 5 threads;
a pipe; no file left open after failures; Ctrl-C stops a read.
Usage: octave_package_test.py PATH_TO_ZIVUVI PATH_TO_PACKAGE_TARBALL

Exits 77 (skipped) when octave-cli is missing, except under CI=true."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from load_fixtures import FIXTURES, missing

# Tables dlmread reads the same way: numbers only, a point, no ragged lines.
PLAIN = {"crlf", "lf", "single", "piped", "large"}

OCTAVE_SCRIPT = r"""
1;
function check(name, A, B)
  same = isequal(size(A), size(B)) && isequal(typecast(A(:), "uint64"), typecast(B(:), "uint64"));
  printf("%s %s\n", ifelse_text(same, "ok", "FAILED"), name);
  if (! same)
    printf("  sizes %s and %s\n", mat2str(size(A)), mat2str(size(B)));
  end
end
function t = ifelse_text(c, a, b)
  if (c) t = a; else t = b; end
end
function expect_error(name, id, message, varargin)
  try
    zivuvi_read(varargin{:});
    printf("FAILED %s: no error\n", name);
  catch err
    if (strcmp(err.identifier, id) && strncmp(err.message, message, numel(message)))
      printf("ok %s\n", name);
    else
      printf("FAILED %s: %s, %s\n", name, err.identifier, err.message);
    end
  end
end
function expect_warning(name, id, text)
  [message, warned] = lastwarn();
  if (strcmp(warned, id) && index(message, text))
    printf("ok %s\n", name);
  else
    printf("FAILED %s: %s %s\n", name, warned, message);
  end
end
function n = open_files()
  n = numel(readdir("/proc/self/fd"));
end

args = argv();
prefix = args{1}; tarball = args{2}; cases_file = args{3};
mkdir(prefix);
pkg("prefix", prefix, prefix);
pkg("local_list", fullfile(prefix, "octave_packages"));
pkg("install", "-local", tarball);
pkg("load", "zivuvi");
description = pkg("describe", "zivuvi");
if (strcmp(description{1}.version, [args{5} ".0"]))
  printf("ok package version %s is the tool's\n", description{1}.version);
else
  printf("FAILED package version %s, tool %s\n", description{1}.version, args{5});
end

cases = strsplit(fileread(cases_file), "\n");
for i = 1:numel(cases)
  if (isempty(cases{i})) continue; end
  f = strsplit(cases{i}, "\t");  # name, source, separator, delimiter, tool's file, plain
  name = f{1}; source = f{2}; sep = f{3}; delim = f{4};
  if (strcmp(delim, "TAB")) delim = "\t"; end
  s = load(f{5});
  B = s.(name).';
  for threads = {"1", "2", "5"}
    setenv("ZIVUVI_THREADS", threads{1});
    check([name " threads " threads{1}], zivuvi_read(source, sep, delim), B);
  end
  unsetenv("ZIVUVI_THREADS");
  if (strcmp(f{6}, "plain"))
    check([name " against dlmread"], zivuvi_read(source, sep, delim), dlmread(source, delim));
  end
end

dir_name = args{4};
before = open_files();
for i = 1:200
  try zivuvi_read(fullfile(dir_name, "missing.csv"), ".", ";"); catch end
  try zivuvi_read(fullfile(dir_name, "short.csv"), ".", ";"); catch end
  try zivuvi_read(dir_name, ".", ";"); catch end
end
if (open_files() == before) printf("ok no file left open\n");
else printf("FAILED files left open: %d before, %d after\n", before, open_files()); end

missing = fullfile(dir_name, "missing.csv");
short = fullfile(dir_name, "short.csv");
unicode = fullfile(dir_name, "unicode.csv");
expect_error("missing", "zivuvi:cannot_read_source",
             ["zivuvi_read: " missing ": No such file or directory"], missing, ".", ";");
expect_error("directory", "zivuvi:cannot_read_source",
             ["zivuvi_read: " dir_name ": Is a directory"], dir_name, ".", ";");
expect_error("short", "zivuvi:invalid_data",
             ["zivuvi_read: " short ": no first line of at least two characters"], short, ".", ";");
expect_error("skipped to nothing", "zivuvi:invalid_data",
             ["zivuvi_read: " short ": no first line of at least two characters after the lines skipped"],
             short, "Skip", 1);
expect_error("two arguments", "Octave:invalid-fun-call", "Invalid call to zivuvi_read", short, ".");
expect_error("no arguments", "Octave:invalid-fun-call", "Invalid call to zivuvi_read");
expect_error("empty separator", "zivuvi:invalid_decimal_separator",
             "zivuvi_read: invalid decimal separator: it must be one byte of the text", short, "", ";");
expect_error("line feed delimiter", "zivuvi:invalid_delimiter",
             "zivuvi_read: invalid delimiter: it must be one byte of the text", short, ".", "\n");
expect_error("byte beyond ASCII for UTF-16", "zivuvi:invalid_decimal_separator",
             ["zivuvi_read: " unicode ": invalid decimal separator"], unicode, char(183), "\t");
expect_error("unknown option", "", "zivuvi_read: unknown option 'Header' (Skip, Quotes and NanInf are)",
             short, ".", ";", "Header", 1);

# Defaults, options and warnings, against the tool's own file from the same table.
export = fullfile(dir_name, "export.csv");  # written by the test with the tool's file
s = load(fullfile(dir_name, "export.bin"));
lastwarn("");
A = zivuvi_read(export, ",", ";", "skip", 2, "Quotes", true, "NanInf", true);
check("options against the tool", A, s.export.');
[~, id] = lastwarn();
if (isempty(id)) printf("ok no warning with the options\n"); else printf("FAILED warning %s\n", id); end
warning("off", "zivuvi:fields_without_number");
lastwarn("");
zivuvi_read(export, ",", ";");
expect_warning("dropped fields warned", "zivuvi:dropped_fields", "(first: line 2). \"Skip\", N");
fid = fopen(fullfile(dir_name, "plain.csv"), "w"); fprintf(fid, "1.5,2\n3,\\t\n"); fclose(fid);
check("default separators", zivuvi_read(fullfile(dir_name, "plain.csv")), [1.5 2; 3 0]);
fid = fopen(fullfile(dir_name, "comma.csv"), "w"); fprintf(fid, "t;u\n0,5;2\n"); fclose(fid);
lastwarn("");
check("a decimal comma read with a point", zivuvi_read(fullfile(dir_name, "comma.csv"), ".", ";"),
      [0 0; 0 2]);
expect_warning("text after a number warned", "zivuvi:text_after_number",
               "(first: line 2, field 1, \"0,5\")");
"""

INTERRUPT_SCRIPT = r"""
args = argv();
pkg("prefix", args{1}, args{1});
pkg("local_list", fullfile(args{1}, "octave_packages"));
pkg("load", "zivuvi");
before = numel(readdir("/proc/self/fd"));
unwind_protect
  printf("reading\n"); fflush(stdout);
  A = zivuvi_read(args{2}, ".", ";");
  printf("read %d lines\n", rows(A));
unwind_protect_cleanup
  printf("open files %d before, %d after\n", before, numel(readdir("/proc/self/fd")));
end_unwind_protect
"""


def main():
    zivuvi, tarball = sys.argv[1], sys.argv[2]
    octave = shutil.which("octave-cli")
    if octave is None:
        return missing("octave-cli", "test the Octave package", "octave and liboctave-dev")
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, OCTAVE_HISTFILE=os.path.join(scratch, "history"))
        env.pop("ZIVUVI_THREADS", None)
        large = b"".join(b"%d;%d.%03d;-%de-%d;%d\n" % (i, i % 977, i % 1000, i % 91, i % 9, i)
                         for i in range(200000))
        tables = [(name, text, sep, delim) for name, text, sep, delim, *_ in FIXTURES]
        tables.append(("large", large, b".", b";"))
        lines = []
        for name, text, sep, delim in tables:
            source = os.path.join(scratch, name + ".csv")
            with open(source, "wb") as f:
                f.write(text)
            output = os.path.join(scratch, name + ".bin")
            subprocess.run([zivuvi, source, output, sep, delim, name], check=True)
            lines.append("\t".join([name, source, sep.decode(),
                                    "TAB" if delim == b"\t" else delim.decode(), output,
                                    "plain" if name in PLAIN else "rules"]))
        with open(os.path.join(scratch, "short.csv"), "wb") as f:
            f.write(b"5")
        export = b"Logger 7\r\ntime;\"volt\";\"temp\"\r\n" + b"".join(
            b'"%d";"0,%d";NaN\r\n' % (i, i) for i in range(10))
        with open(os.path.join(scratch, "export.csv"), "wb") as f:
            f.write(export)
        subprocess.run([zivuvi, "--skip", "2", "--quotes", "--nan-inf",
                        os.path.join(scratch, "export.csv"), os.path.join(scratch, "export.bin"),
                        ",", ";", "export"], check=True)
        cases = os.path.join(scratch, "cases.txt")
        with open(cases, "w") as f:
            f.write("\n".join(lines) + "\n")
        script = os.path.join(scratch, "check.m")
        with open(script, "w") as f:
            f.write(OCTAVE_SCRIPT)
        prefix = os.path.join(scratch, "prefix")
        version = subprocess.run([zivuvi, "--version"], capture_output=True,
                                 text=True).stdout.split()[1]
        result = subprocess.run([octave, "--no-gui", "--norc", "-q", script, prefix, tarball,
                                 cases, scratch, version], capture_output=True, text=True,
                                env=env, timeout=900)
        print(result.stdout, result.stderr)
        checks = [line for line in result.stdout.splitlines()
                  if line.startswith(("ok ", "FAILED"))]
        failures = [line for line in checks if not line.startswith("ok ")]
        if result.returncode != 0 or not checks:
            failures.append("Octave exited %d" % result.returncode)

        # A pipe, and Ctrl-C while it is read.
        pipe_result = subprocess.run(
            [octave, "--no-gui", "--norc", "-q", "--eval",
             'pkg("prefix", "%s", "%s"); pkg("local_list", "%s"); pkg("load", "zivuvi");'
             'A = zivuvi_read("/dev/stdin", ".", ";"); printf("pipe %%d %%d %%g\\n", size(A), sum(A(:)));'
             % (prefix, prefix, os.path.join(prefix, "octave_packages"))],
            input=b"1;2\n3;4\n" * 50000, capture_output=True, env=env, timeout=300)
        if b"pipe 100000 2 500000" not in pipe_result.stdout:
            failures.append("pipe: %r %r" % (pipe_result.stdout, pipe_result.stderr))
        else:
            print("ok pipe")
        failures += interrupt(octave, prefix, scratch, env)

    for failure in failures:
        print(failure)
    print("octave package: %d passed, %d failed" % (len(checks) + 3 - len(failures),
                                                     len(failures)))
    return 1 if failures else 0


def interrupt(octave, prefix, scratch, env):
    """Ctrl-C while zivuvi_read copies a FIFO whose writer never stops, and
    while it waits for one that is silent: the prompt is back within a second,
    every file it opened is closed and no temporary copy is left."""
    failures = []
    for name, pause_first in [("sending", 0), ("silent", 3)]:
        fifo = os.path.join(scratch, name + ".fifo")
        os.mkfifo(fifo)
        temporary = os.path.join(scratch, name + "-tmp")
        os.mkdir(temporary)
        script = os.path.join(scratch, "interrupt.m")
        with open(script, "w") as f:
            f.write(INTERRUPT_SCRIPT)
        tool = subprocess.Popen([octave, "--no-gui", "--norc", "-q", script, prefix, fifo],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(env, TMPDIR=temporary))
        stop = threading.Event()

        def feed():
            with open(fifo, "wb") as out:
                time.sleep(pause_first)
                try:
                    while not stop.is_set():
                        out.write(b"1.5;2.5;3.5;4.5\n" * 4096)
                        out.flush()
                        time.sleep(0.05)
                except BrokenPipeError:
                    pass

        writer = threading.Thread(target=feed)
        writer.start()
        time.sleep(2)
        copies = os.listdir(temporary)
        tool.send_signal(signal.SIGINT)
        interrupted = time.monotonic()
        try:
            stdout, stderr = tool.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            tool.kill()
            stdout, stderr = tool.communicate()
        waited = time.monotonic() - interrupted
        stop.set()
        try:  # a writer still waiting for its reader
            os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        except OSError:
            pass
        writer.join()
        text = stdout.decode()
        print(name, text, stderr.decode(), "%.2f s after Ctrl-C" % waited)
        counts = [line for line in text.splitlines() if line.startswith("open files")]
        if "read " in text or not counts:
            failures.append("interrupt %s: the read was not stopped: %r %r"
                            % (name, stdout, stderr))
            continue
        numbers = [int(word.rstrip(",")) for word in counts[0].split()
                   if word.rstrip(",").isdigit()]
        if numbers[0] != numbers[1]:
            failures.append("interrupt %s: %s" % (name, counts[0]))
        if waited > 1.0:
            failures.append("interrupt %s: %.2f s to stop" % (name, waited))
        if copies or os.listdir(temporary):
            failures.append("interrupt %s: temporary files %r, then %r"
                            % (name, copies, os.listdir(temporary)))
        if not failures:
            print("ok interrupt %s" % name)
    return failures


if __name__ == "__main__":
    sys.exit(main())
