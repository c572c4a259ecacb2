#!/usr/bin/env python3
"""How the threads share the work of a file-to-file run (Linux only), on one
generated table (20 columns, as bench/run.py makes it), in interleaved rounds:

  - the default threads against ZIVUVI_THREADS=1, and against the
    from_chars loop over the table in memory on every processor;
  - a run into an existing destination against one into a new file, and that
    both leave the same bytes;
  - which threads read and which wrote, and the system calls per 100 MB of
    table (strace, when installed);
  - the same bytes on 1, 2, 3, 4 and 8 threads.

Prints medians and the ratios of the rounds, pair by pair. A benchmark, not a
test: it passes or fails nothing. Usage: bench/parallel_io.py [SIZE_MB] [RUNS]
(default 100 MB, 11 runs). Builds into build-bench/ (override with BUILD=dir)."""

import collections
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

from run import build, parse_loop_rate, seconds_of, write_table


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def system_calls(zivuvi, table, output):
    """Bytes read and written by each thread, and the calls, from strace."""
    log = output + ".strace"
    # A file a thread (-ff): no call is cut in two by another thread's.
    subprocess.run(["strace", "-ff", "-o", log, "-e", "trace=read,pread64,write,writev,pwrite64",
                    zivuvi, table, output, ".", ";", "x"], check=True, stdout=subprocess.DEVNULL)
    calls = collections.Counter()
    readers, writers = collections.Counter(), collections.Counter()
    call = re.compile(r"^(\w+)\(.*\)\s+=\s+(\d+)")
    folder = os.path.dirname(log)
    for name in os.listdir(folder):
        if not name.startswith(os.path.basename(log) + "."):
            continue
        thread = name.rsplit(".", 1)[1]
        with open(os.path.join(folder, name)) as f:
            for line in f:
                match = call.match(line)
                if not match:
                    continue
                what, size = match.group(1), int(match.group(2))
                if size < 65536:  # the head, the dynamic loader, messages
                    continue
                calls[what] += 1
                (readers if "read" in what else writers)[thread] += size
        os.remove(os.path.join(folder, name))
    return calls, readers, writers


def main():
    size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    build_dir = build()
    bench = os.path.join(build_dir, "bench")
    zivuvi = os.path.join(build_dir, "zivuvi")
    threads = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        table = os.path.join(work, "table.csv")
        write_table(bench, table, size_mb, ["20"])
        size = os.path.getsize(table)
        subprocess.run(["cat", table], stdout=subprocess.DEVNULL, check=True)  # page cache
        fresh = os.path.join(work, "fresh.bin")
        existing = os.path.join(work, "existing.bin")
        one = dict(os.environ, ZIVUVI_THREADS="1")
        command = [zivuvi, table, None, ".", ";", "x"]

        def run_into(path, env=None, remove=True):
            return seconds_of([path if word is None else word for word in command],
                              path if remove else None, env=env)

        seconds = collections.defaultdict(list)
        for _ in range(runs):
            seconds["default"].append(run_into(fresh))
            seconds["one thread"].append(run_into(fresh, one))
            seconds["into an existing file"].append(run_into(existing, remove=False))
            seconds["into a new file"].append(run_into(fresh))
            seconds["loop"].append(size / 1e6 / parse_loop_rate(bench, table, threads))
        same_overwrite = digest(existing) == digest(fresh)

        def ratio(a, b):
            return statistics.median(x / y for x, y in zip(seconds[a], seconds[b]))

        def median_rate(name):
            return size / 1e6 / statistics.median(seconds[name])

        print("table: %d MB of text, 20 columns; %d processors; medians of %d interleaved rounds"
              % (size // 1000000, threads, runs))
        for name in ["default", "one thread", "into a new file", "into an existing file"]:
            print("  %-24s %6.3f s  %6.0f MB/s" % (
                name, statistics.median(seconds[name]), median_rate(name)))
        print("  %-24s %6.3f s  %6.0f MB/s (in memory, %d threads)" % (
            "from_chars loop", statistics.median(seconds["loop"]), median_rate("loop"), threads))
        print("default threads / one thread: %.2fx the speed" % (1 / ratio("default", "one thread")))
        print("default threads / from_chars loop on every processor: %.2fx the speed"
              % (1 / ratio("default", "loop")))
        print("into an existing file / into a new file: %.2fx the time, %s bytes" % (
            ratio("into an existing file", "into a new file"),
            "the same" if same_overwrite else "DIFFERENT"))

        if shutil.which("strace"):
            calls, readers, writers = system_calls(zivuvi, table, fresh)
            per_100mb = 100e6 / size
            print("system calls of 64 KiB or more per 100 MB of table: " + ", ".join(
                "%s %.0f" % (name, count * per_100mb) for name, count in sorted(calls.items())))
            print("threads that read: %d (MB each: %s); that wrote: %d (MB each: %s)" % (
                len(readers), " ".join("%.0f" % (b / 1e6) for b in readers.values()),
                len(writers), " ".join("%.0f" % (b / 1e6) for b in writers.values())))

        digests = {}
        for count in [1, 2, 3, 4, 8]:
            run_into(fresh, dict(os.environ, ZIVUVI_THREADS=str(count)))
            digests[count] = digest(fresh)
        print("same bytes on 1, 2, 3, 4 and 8 threads: %s" % (
            "yes" if len(set(digests.values())) == 1 else "NO: %s" % digests))


if __name__ == "__main__":
    main()
