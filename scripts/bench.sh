#!/usr/bin/env bash
# scripts/bench.sh [repetitions] [filter]: builds the release tree, runs every benchmark binary with repetitions and
# prints one table of ratios (peer median time / project median time; above 1 means the project is faster).
set -euo pipefail
cd "$(dirname "$0")/.."
# The window benchmarks need an X server: without a display, the whole run goes under one Xvfb.
if [ -z "${DISPLAY:-}" ] && [ -z "${FW_BENCH_UNDER_XVFB:-}" ] && command -v xvfb-run >/dev/null; then
  exec env FW_BENCH_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
reps=${1:-5}
filter=${2:-.}
bash scripts/build.sh release
# The demo and scene benchmarks read the generated content; content.sh only makes what is missing or stale.
bash scripts/content.sh build/release >/dev/null
out=build/release/bench-results
rm -rf "$out"
mkdir -p "$out"
export FW_NO_DIALOGS=1 SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11
loadBefore=$(cut -d' ' -f1-3 /proc/loadavg)
failed=()
for exe in build/release/bench/fw_*_bench; do
  name=$(basename "$exe")
  echo "running $name" >&2
  # Each binary runs in its own process, so one benchmark's heap and caches never warm another's. Inside it the
  # repetitions of all its benchmarks run in random order, so that a peer and ours meet the same load over time.
  if ! "$exe" --benchmark_filter="$filter" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
       --benchmark_enable_random_interleaving=true \
       --benchmark_format=json --benchmark_out="$out/$name.json" --benchmark_out_format=json >/dev/null 2>"$out/$name.log"; then
    echo "  $name failed, see $out/$name.log" >&2
    failed+=("$name")
  fi
done
load="$loadBefore before, $(cut -d' ' -f1-3 /proc/loadavg) after"
python3 - "$out" "$reps" "$load" "$(nproc)" "$filter" "${failed[*]:-}" <<'EOF'
import json, os, re, sys

out, reps, load, cores, filt, failed = sys.argv[1:7]

def embreeQuery(name):
    return "Embree rtcIntersect1" if "/closest/" in name else "Embree rtcOccluded1"

# Our build methods against Embree's qualities: the median split and the linear build against Embree's fastest
# (low, Morton), the binned SAH against medium (binned SAH, what a user gets), the split BVH against high (spatial splits).
def bvhBuildPeer(rest):
    return re.sub(r"/method:(\d)", lambda m: "/" + {"0": "low", "1": "medium", "2": "low", "3": "high"}[m.group(1)], rest)

# Shape 2 is the sphere through the caller's own lambda; OpenVDB has no such form, so its peer is OpenVDB's sphere.
def sdfPeer(rest):
    return rest.replace("/shape:2/", "/shape:0/")

def sdfLabel(name):
    return "OpenVDB (its sphere level set: the lambda has no OpenVDB form)" if "/shape:2/" in name else "OpenVDB"

# (project benchmark prefix, peer benchmark prefix, peer name or a function of our name, optional map of the rest of
# the name): without a map, the rest of the name (arguments, threads) must agree.
pairs = [
    ("BM_CountedAllocator_NewDelete", "BM_GlibcMalloc_NewDelete", "glibc malloc (libstdc++'s operator new)"),
    ("BM_CountedAllocator_Batch", "BM_GlibcMalloc_Batch", "glibc malloc (libstdc++'s operator new)"),
    ("BM_CountedAllocator_NewDelete", "BM_BareMalloc_NewDelete", "bare malloc/free, no operator new (floor)"),
    ("BM_CountedAllocator_Batch", "BM_BareMalloc_Batch", "bare malloc/free, no operator new (floor)"),
    ("BM_Hash_Insert", "BM_StdUnorderedMap_Insert", "std::unordered_map"),
    ("BM_Hash_Find", "BM_StdUnorderedMap_Find", "std::unordered_map"),
    ("BM_Hash_Remove", "BM_StdUnorderedMap_Remove", "std::unordered_map"),
    ("BM_String_parseFloat", "BM_strtof", "strtof"),
    ("BM_String_parseFloat", "BM_from_chars_float", "std::from_chars"),
    ("BM_String_parseInt", "BM_strtol", "strtol"),
    ("BM_String_parseInt", "BM_from_chars_int", "std::from_chars"),
    ("BM_Random_GetU32", "BM_Mt19937_GetU32", "std::mt19937"),
    ("BM_Random_GetU32", "BM_MinstdRand_GetU32", "std::minstd_rand"),
    ("BM_Random_GetF32Normal", "BM_Mt19937_NormalDistribution", "std::normal_distribution"),
    ("BM_BufferedInputStream_ReadLine", "BM_StdGetline", "std::getline"),
    ("BM_File_Read", "BM_Posix_Read", "read(2)"),
    ("BM_File_Read", "BM_Stdio_Fread", "fread"),
    ("BM_File_Write", "BM_Posix_Write", "write(2)"),
    ("BM_File_Write", "BM_Stdio_Fwrite", "fwrite"),
    ("BM_Imports_Wrapper_GL", "BM_RawPointer_GL", "raw function pointer"),
    ("BM_Imports_Wrapper_Empty", "BM_RawPointer_Empty", "raw function pointer"),
    ("BM_GLContext_GetProgram", "BM_UnorderedMap_Find", "std::unordered_map"),
    ("BM_GLContext_UploadString", "BM_SDLttf_RenderUpload", "SDL_ttf"),
    ("BM_TargaFile_Decode", "BM_stb_TargaDecode", "stb_image"),
    ("BM_TargaFile_Encode", "BM_stb_TargaEncode", "stb_image_write"),
    ("BM_BmpFile_Decode", "BM_stb_BmpDecode", "stb_image"),
    ("BM_BmpFile_Encode", "BM_stb_BmpEncode", "stb_image_write"),
    ("BM_TiffFile_Decode", "BM_libtiff_Decode", "libtiff"),
    ("BM_TiffFile_Encode", "BM_libtiff_Encode", "libtiff"),
    ("BM_LodePng_Decode", "BM_libpng_Decode", "libpng (ours is LodePNG, the named dependency)"),
    ("BM_LodePng_Encode", "BM_libpng_Encode", "libpng (ours is LodePNG, the named dependency)"),
    ("BM_ImageFormat_ConvertPixels", "BM_StraightLoop_ConvertPixels", "straight loop"),
    ("BM_MeshBase_Simplify", "BM_meshopt_Simplify", "meshoptimizer"),
    ("BM_WavefrontMesh_Import/grid1M/fw", "BM_WavefrontMesh_Import/grid1M/tinyobjloader", "tinyobjloader"),
    ("BM_SplitBvh_Build", "BM_Embree_Build", "Embree"),
    ("BM_Bvh_Build", "BM_Embree_Build", "Embree", bvhBuildPeer),
    ("BM_Bvh_Trace", "BM_Embree_Trace", embreeQuery),
    ("BM_QuadBvh_Trace", "BM_Embree_Trace", embreeQuery),
    ("BM_BvhSplit_Trace", "BM_Embree_Trace", embreeQuery),
    ("BM_QuadBvhSplit_Trace", "BM_Embree_Trace", embreeQuery),
    ("BM_MeshSdf", "BM_OpenVdb", sdfLabel, sdfPeer),
    ("BM_ObjFloats_ToChars", "BM_ObjFloats_Snprintf", "snprintf"),
    ("BM_GpuPrefixSum_Scan", "BM_StdExclusiveScan", "std::exclusive_scan (one CPU thread; ours runs on the GL, here the software renderer)"),
    ("BM_ParticleSystem_Draw", "BM_SpritePoints_Draw", "plain sprite points (one constant colour, no disc coverage: a floor)"),
]
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
medians = {}
spreads = {}    # coefficient of variation of the repetitions' real times
errors = {}
for f in sorted(os.listdir(out)):
    if not f.endswith(".json"):
        continue
    try:
        data = json.load(open(os.path.join(out, f)))
    except ValueError:
        continue
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
        elif b.get("aggregate_name") == "median" or (b.get("run_type") == "iteration" and name not in medians):
            medians[name] = b["real_time"] * scale[b.get("time_unit", "ns")]
        elif b.get("aggregate_name") == "cv":
            spreads[name] = b["real_time"]

def fmt(ns):
    for unit, s in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= s:
            return "%.3g %s" % (ns / s, unit)
    return "%.3g ns" % ns

# Why a benchmark has no time: its own error, a binary that failed, the filter, or no benchmark of that name.
def why(name):
    if name in errors:
        return "skipped: " + errors[name]
    if failed:
        return "no result (failed binaries: %s)" % failed
    if filt != ".":
        return "not run under the filter '%s'" % filt
    return "no benchmark named %s" % name

print("Medians of %s repetitions, real time; load average %s on %s cores." % (reps, load, cores))
if failed:
    print("Failed (see %s/<name>.log): %s" % (out, failed))
print()
# The spread column gives the coefficient of variation of each side's repetitions (ours / peer's): a ratio that
# differs from 1 by less than these tells nothing by itself (scripts/bench-pairs.sh times such rows again in pairs).
print("| operation | project | peer time | ratio | peer | spread (ours / peer) |")
print("|---|---|---|---|---|---|")

def spread(a, b):
    return "%s / %s" % tuple(("%.0f %%" % (100 * spreads[n])) if n in spreads else "-" for n in (a, b))
def matches(name, prefix):
    return name == prefix or name.startswith(prefix + "/")

paired = set()
for pair in pairs:
    proj, peer, peerName = pair[:3]
    mapRest = pair[3] if len(pair) > 3 else (lambda rest: rest)
    names = sorted(n for n in set(medians) | set(errors) if matches(n, proj))
    if not names:
        label = peerName(proj) if callable(peerName) else peerName
        print("| %s | %s | - | - | %s | - |" % (proj, why(proj), label))
    for name in names:
        other = peer + mapRest(name[len(proj):])
        label = peerName(name) if callable(peerName) else peerName
        paired.update((name, other))
        if name not in medians:
            print("| %s | %s | - | - | %s | - |" % (name, why(name), label))
        elif other in medians and medians[name] > 0:
            print("| %s | %s | %s | %.2f | %s | %s |" % (name, fmt(medians[name]), fmt(medians[other]),
                                                       medians[other] / medians[name], label, spread(name, other)))
        else:
            print("| %s | %s | - | - | %s: %s | - |" % (name, fmt(medians[name]), label, why(other)))

# Everything else that ran, so that nothing measured is left out of the report.
rest = sorted(n for n in medians if n not in paired)
if rest:
    print()
    print("Without a peer: " + ", ".join("%s %s" % (n, fmt(medians[n])) for n in rest))
EOF
