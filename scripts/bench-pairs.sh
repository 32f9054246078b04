#!/usr/bin/env bash
# scripts/bench-pairs.sh [--pin] RUNS BINARY OURS PEER [OURS PEER ...]: times each pair of benchmarks (exact names) RUNS
# times, ours and the peer one after the other, each in a fresh process, the order swapped every run, and prints the
# medians, the spread and the paired ratio (peer / ours; above 1 means ours is faster). For rows within a few percent
# of 1, where one median of bench.sh cannot tell a difference from the load of the moment.
#
# --pin puts both processes of a pair's run on one CPU, run r on CPU r mod the CPU count, for rows that run on one
# thread. Virtual CPUs can differ in speed: on one 8-CPU machine here one of them ran the 16-byte allocator row at
# 14 ns against 8 ns on the others, so an unpinned pair compared two CPUs as often as two allocators.
set -euo pipefail
cd "$(dirname "$0")/.."
pin=0
if [ "${1:-}" = --pin ]; then
  pin=1
  shift
fi
if [ $# -lt 4 ] || [ $(( ($# - 2) % 2 )) -ne 0 ]; then
  echo "usage: $0 [--pin] RUNS BINARY OURS PEER [OURS PEER ...]" >&2
  exit 2
fi
export FW_NO_DIALOGS=1 SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-x11}
python3 - "$pin" "$@" <<'EOF'
import json, os, re, statistics, subprocess, sys

pin, runs, exe, names = sys.argv[1] == "1", int(sys.argv[2]), sys.argv[3], sys.argv[4:]
cpus = sorted(os.sched_getaffinity(0))
pairs = [(names[i], names[i + 1]) for i in range(0, len(names), 2)]

def timeOne(name, cpu):
    res = subprocess.run([exe, "--benchmark_filter=^" + re.escape(name) + "$", "--benchmark_format=json"],
                         capture_output=True, text=True,
                         preexec_fn=(lambda: os.sched_setaffinity(0, {cpu})) if cpu is not None else None)
    try:
        found = [b for b in json.loads(res.stdout).get("benchmarks", []) if b.get("run_name", b["name"]) == name]
    except ValueError:
        found = []
    if not found or found[0].get("error_occurred"):
        sys.exit("%s: expected one timed run of %s, got %s" % (exe, name,
                 found[0].get("error_message") if found else "none"))
    return found[0]["real_time"], found[0].get("time_unit", "ns")

def load():
    return open("/proc/loadavg").read().split()[0]

loads = [load()]
times = {}     # by (pair, name): a benchmark may be in several pairs
for r in range(runs):
    for i, (ours, peer) in enumerate(pairs):
        for name in ((ours, peer) if r % 2 == 0 else (peer, ours)):
            times.setdefault((i, name), []).append(timeOne(name, cpus[r % len(cpus)] if pin else None))
    loads.append(load())

print("%d paired runs each, fresh process per run, order swapped every run%s; load %s to %s (min %s, max %s)"
      % (runs, ", both sides of a run on one CPU" if pin else "", loads[0], loads[-1], min(loads, key=float),
         max(loads, key=float)))
print()
print("| ours | median | peer | median | paired ratio median | ratio min..max |")
print("|---|---|---|---|---|---|")
for i, (ours, peer) in enumerate(pairs):
    a = [t for t, _ in times[(i, ours)]]
    b = [t for t, _ in times[(i, peer)]]
    unit = times[(i, ours)][0][1]
    ratios = sorted(y / x for x, y in zip(a, b) if x > 0)
    print("| %s | %.4g %s | %s | %.4g %s | %.3f | %.3f..%.3f |" % (ours, statistics.median(a), unit, peer, statistics.median(b),
          unit, statistics.median(ratios), ratios[0], ratios[-1]))
EOF
