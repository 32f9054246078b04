#!/usr/bin/env bash
# scripts/bench-pairs.sh RUNS BINARY OURS PEER [OURS PEER ...]: times each pair of benchmarks (exact names) RUNS times,
# ours and the peer one after the other, each in a fresh process, the order swapped every run, and prints the medians,
# the spread and the paired ratio (peer / ours; above 1 means ours is faster). For rows within a few percent of 1, where
# one median of bench.sh cannot tell a difference from the load of the moment.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 4 ] || [ $(( ($# - 2) % 2 )) -ne 0 ]; then
  echo "usage: $0 RUNS BINARY OURS PEER [OURS PEER ...]" >&2
  exit 2
fi
export FW_NO_DIALOGS=1 SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-x11}
python3 - "$@" <<'EOF'
import json, re, statistics, subprocess, sys

runs, exe, names = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
pairs = [(names[i], names[i + 1]) for i in range(0, len(names), 2)]

def timeOne(name):
    res = subprocess.run([exe, "--benchmark_filter=^" + re.escape(name) + "$", "--benchmark_format=json"],
                         capture_output=True, text=True)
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
            times.setdefault((i, name), []).append(timeOne(name))
    loads.append(load())

print("%d paired runs each, fresh process per run, order swapped every run; load %s to %s (min %s, max %s)"
      % (runs, loads[0], loads[-1], min(loads, key=float), max(loads, key=float)))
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
