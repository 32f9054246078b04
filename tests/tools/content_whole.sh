#!/usr/bin/env bash
# tests/tools/content_whole.sh BUILD_DIR: scripts/content.sh leaves every generated file whole. Works on a scratch copy
# of the tree's sources: a run stopped with Ctrl-C while the music is written, and files cut by an earlier run, are
# remade by the next run to the bytes the tools make, and no temporary file stays behind; two runs at once both succeed.
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail()
{
  echo "FAILED: $*"
  failures=$((failures + 1))
}

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/tools" "$tree/tracks"
cp "$source_dir/scripts/content.sh" "$tree/scripts/"
cp "$source_dir"/tools/*.cpp "$tree/tools/"
cp "$source_dir/tracks/timeline.txt" "$tree/tracks/"

# What each tool makes, straight from the tools, to compare with.
ref=$work/ref
mkdir -p "$ref/assets/alphabet" "$ref/assets/demo_box" "$ref/tracks"
(
  cd "$ref"
  "$build/tools/make_music" assets/epic_dubstep.ogg &&
  "$build/tools/make_letters" assets/alphabet &&
  "$build/tools/make_box" assets/demo_box &&
  "$build/tools/make_textures" assets &&
  "$build/tools/make_film_lut" assets/FilmLut.tga &&
  "$build/tools/make_cam_path" assets/cam_path.txt &&
  "$build/tools/make_tracks" "$tree/tracks/timeline.txt" tracks/sync
) >/dev/null || { echo "FAILED: the tools do not run"; exit 1; }
targets=$(cd "$ref" && find assets tracks -type f | sort)

# Every target holds the tools' bytes, and nothing else is left beside them.
check_whole()
{
  local when=$1 target extra bad=()
  for target in $targets; do
    if [ ! -e "$tree/$target" ]; then
      bad+=("$target (missing)")
    elif ! cmp -s "$ref/$target" "$tree/$target"; then
      bad+=("$target ($(stat -c %s "$tree/$target") bytes of $(stat -c %s "$ref/$target"))")
    fi
  done
  [ ${#bad[@]} -eq 0 ] || fail "$when: ${#bad[@]} files not whole, such as ${bad[*]:0:3}"
  extra=$(cd "$tree" && find assets tracks -type f ! -path 'assets/.made/*' ! -name timeline.txt | sort | comm -13 <(echo "$targets") -)
  [ -z "$extra" ] || fail "$when: left behind: $extra"
}

run_content()
{
  (cd "$tree" && bash scripts/content.sh "$build")
}

# 1. A run killed while the music is being made, as Ctrl-C stops the whole process group (SIGKILL here: a background
# job ignores SIGINT, and no clean-up may be counted on anyway).
setsid bash -c 'cd "$1" && exec bash scripts/content.sh "$2"' _ "$tree" "$build" >/dev/null 2>&1 &
run=$!
started=$(date +%s%N)
while kill -0 "$run" 2>/dev/null; do
  # Stop once anything of the music is on the disk, or 1.2 s into the run (halfway through making it).
  if compgen -G "$tree/assets/epic_dubstep.ogg*" >/dev/null || [ $(( $(date +%s%N) - started )) -gt 1200000000 ]; then
    kill -KILL -- "-$run" 2>/dev/null
    break
  fi
  sleep 0.01
done
wait "$run" 2>/dev/null
music=$tree/assets/epic_dubstep.ogg
if [ -e "$music" ] && ! cmp -s "$ref/assets/epic_dubstep.ogg" "$music"; then
  fail "stopped run: a cut music file ($(stat -c %s "$music") bytes) is under its final name"
fi
run_content >/dev/null || fail "the run after the stopped one failed"
check_whole "after a stopped run"

# 2. Files cut by an earlier run (each half its size, as new as the rest) are remade.
rm -rf "$tree/assets/.made"
for target in $targets; do
  truncate -s $(( $(stat -c %s "$tree/$target") / 2 )) "$tree/$target"
done
run_content >/dev/null || fail "the run over cut files failed"
check_whole "after cut files"

# 3. Once all is whole, a run makes nothing.
out=$(run_content) || fail "the run over whole files failed"
[ -z "$out" ] || fail "a run over whole files made again: $out"
check_whole "after a run over whole files"

# 4. Two runs at once (the demo's and the tests'), from nothing: both succeed, one makes everything, and the other
# waits for it and then finds nothing left to make.
rm -rf "$tree/assets" "$tree"/tracks/*.track
(cd "$tree" && bash scripts/content.sh "$build" >"$work/first.out" 2>&1) &
first=$!
(cd "$tree" && bash scripts/content.sh "$build" >"$work/second.out" 2>&1) &
second=$!
wait "$first" || fail "the first of two runs at once failed: $(cat "$work/first.out")"
wait "$second" || fail "the second of two runs at once failed: $(cat "$work/second.out")"
made_by=0
for out in "$work/first.out" "$work/second.out"; do
  grep -qv '^content.sh: another run' "$out" && made_by=$((made_by + 1))
done
[ "$made_by" -eq 1 ] || fail "two runs at once: expected one run to make the content, got $made_by"
check_whole "after two runs at once"

if [ "$failures" -gt 0 ]; then
  echo "content_whole: $failures failures"
  exit 1
fi
echo "content_whole: all generated files whole"
