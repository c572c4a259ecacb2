#!/usr/bin/env python3
"""Measures how the tool's work divides over threads on this machine and
projects its throughput to more cores (Linux only):

  - the whole run's wall and CPU time on 1 thread and on every processor,
    each thread's CPU time (sampled from /proc while the run lasts), in
    interleaved rounds, medians;
  - the page-cache bandwidths the tool cannot beat: reading the table
    (1 MiB reads) and writing a file of the output's size (1 MiB writes);
  - the serial share s of a run, from Amdahl's law on the speed-up S = T(1) /
    T(n), the median of the rounds' ratios: T(n) = T(1) (s + (1 - s) / n), so
    s = (n / S - 1) / (n - 1);
  - the projection for 4, 8, 16 and 64 cores: one core's throughput divided
    by s + (1 - s) / n, capped by the read bandwidth and by the write
    bandwidth (as bytes of table per second).

On a machine of two cores the fit rests on two points: read the projection
as what the serial share measured today allows, not as a promise. The script
also splits s: how long the cores sat idle, and how much more CPU time the
threads took together than one thread alone (each slower beside the other).
Usage: bench/scaling.py [SIZE_MB] [RUNS]   (default 200 MB, 9 runs; under
five minutes). Builds into build-bench/ (override with BUILD=dir)."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

from run import build, write_table

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def thread_cpu_seconds(pid):
    """CPU seconds of each of the process's threads so far, by thread id."""
    seconds = {}
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return seconds
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # utime and stime: fields 14 and 15 of stat, 12 and 13 after the name.
        seconds[task] = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    return seconds


def remove(path):
    if os.path.exists(path):
        os.remove(path)


def timed_run(command, env, output):
    """Wall and CPU seconds (user + system, the kernel's accounting) of one
    run into a new file."""
    remove(output)
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = status
    if status != 0:
        raise SystemExit("the tool failed: %r" % command)
    os.sync()
    return wall, usage.ru_utime + usage.ru_stime


def threads_cpu(command, env, output):
    """Each thread's CPU seconds in one run, largest first, sampled from
    /proc every few milliseconds (in a run of its own: the sampling takes
    time from the tool)."""
    remove(output)
    threads = {}
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
    while process.poll() is None:
        for task, seconds in thread_cpu_seconds(process.pid).items():
            threads[task] = max(seconds, threads.get(task, 0.0))
        time.sleep(0.005)
    os.sync()
    return sorted(threads.values(), reverse=True)


def read_bandwidth(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass
    start = time.perf_counter()
    size = 0
    with open(path, "rb", buffering=0) as f:
        while True:
            piece = f.read(1 << 20)
            if not piece:
                break
            size += len(piece)
    return size / (time.perf_counter() - start)


def write_bandwidth(path, size):
    piece = b"\x5a" * (1 << 20)
    if os.path.exists(path):
        os.remove(path)
    start = time.perf_counter()
    with open(path, "wb", buffering=0) as f:
        for _ in range(size // len(piece)):
            f.write(piece)
    seconds = time.perf_counter() - start
    os.remove(path)
    os.sync()
    return size / seconds


def main():
    size_mb = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    build_dir = build()
    zivuvi = os.path.join(build_dir, "zivuvi")
    cores = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as scratch:
        table = os.path.join(scratch, "table.csv")
        output = os.path.join(scratch, "table.bin")
        write_table(os.path.join(build_dir, "bench"), table, size_mb, ["20"])
        table_bytes = os.path.getsize(table)
        command = [zivuvi, table, output, ".", ";", "x"]
        subprocess.run(command, check=True)
        output_bytes = os.path.getsize(output)

        settings = {"1": dict(os.environ, ZIVUVI_THREADS="1"),
                    str(cores): dict(os.environ, ZIVUVI_THREADS=str(cores))}
        walls = {n: [] for n in settings}
        cpus = {n: [] for n in settings}
        per_thread = {}
        for _ in range(runs):
            for n, env in settings.items():
                wall, cpu = timed_run(command, env, output)
                walls[n].append(wall)
                cpus[n].append(cpu)
        for n, env in settings.items():
            per_thread[n] = threads_cpu(command, env, output)
        reading = statistics.median(read_bandwidth(table) for _ in range(3))
        writing = statistics.median(
            write_bandwidth(os.path.join(scratch, "write-test"), output_bytes) for _ in range(3))

    t1 = statistics.median(walls["1"])
    # Round by round, as the two ran side by side: the machine's speed drifts
    # between rounds more than within one.
    speedup = statistics.median(one / many for one, many in zip(walls["1"], walls[str(cores)]))
    print("table: %.0f MB of text, %.0f MB of output; %d cores here" % (
        table_bytes / 1e6, output_bytes / 1e6, cores))
    for n in settings:
        wall = statistics.median(walls[n])
        print("%s thread(s): wall %.3f s (%.0f MB/s of text), CPU %.3f s; "
              "threads' CPU s, largest first: %s" % (
                  n, wall, table_bytes / wall / 1e6, statistics.median(cpus[n]),
                  " ".join("%.2f" % s for s in per_thread[n] if s > 0)))
    print("page cache: read %.0f MB/s, write %.0f MB/s (%.0f MB/s of text at this "
          "output-to-text ratio)" % (reading / 1e6, writing / 1e6,
                                     writing * table_bytes / output_bytes / 1e6))
    if cores < 2:
        print("one core: no serial share to fit")
        return
    serial = max(0.0, min(1.0, (cores / speedup - 1) / (cores - 1)))
    print("speed-up on %d cores (median of the rounds' ratios): %.2fx; serial share s = %.3f" % (
        cores, speedup, serial))
    # What of s is idle time, and what is each thread being slower beside
    # the others (caches and memory shared, the host's own neighbours): the
    # second is the machine's, and grows or shrinks with the cores of another.
    cpu_growth = statistics.median(cpus[str(cores)]) / statistics.median(cpus["1"])
    busy = statistics.median(cpus[str(cores)]) / (cores * statistics.median(walls[str(cores)]))
    print("CPU time on %d threads: %.2fx one thread's; the cores busy %.0f %% of the run "
          "(idle share %.3f)" % (cores, cpu_growth, 100 * busy, 1 - busy))
    one_core = table_bytes / t1
    cap = min(reading, writing * table_bytes / output_bytes)
    for n in [4, 8, 16, 64]:
        amdahl = one_core / (serial + (1 - serial) / n)
        print("projected %d cores: %.2fx one core (%.0f MB/s%s)" % (
            n, min(amdahl, cap) / one_core, min(amdahl, cap) / 1e6,
            ", capped by the page cache" if amdahl > cap else ""))


if __name__ == "__main__":
    main()
