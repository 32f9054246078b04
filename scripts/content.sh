#!/usr/bin/env bash
# scripts/content.sh [BUILD_DIR]: makes the generated run-time content that is missing or older than its source.
# scripts/content.sh --tools: names the build targets it runs, one a line.
set -euo pipefail
cd "$(dirname "$0")/.."

# The tools below, in the order they run.
tools=(make_music make_letters make_box make_textures make_film_lut make_cam_path make_tracks)
if [ "${1:-}" = --tools ]; then
  printf '%s\n' "${tools[@]}"
  exit 0
fi
build=${1:-build/release}

# A tool's files count as made only once the tool has ended well: content.sh then leaves a stamp for it in
# assets/.made, dated from before the run. The tools put every file in place whole, but a file cut by a stopped run of
# an older tool has no stamp, and neither have the files of a run stopped before its end: all of these are made again.
made=assets/.made

# stale TOOL SOURCE TARGET...: whether the tool's stamp is missing or older than the source, or any target is missing
# or older than the source. A tool that writes several files runs again when any one of them is gone.
stale()
{
  local tool=$1 source=$2 target
  shift 2
  for target in "$made/$tool" "$@"; do
    if [ ! -e "$target" ] || [ "$source" -nt "$target" ]; then
      return 0
    fi
  done
  return 1
}

# run TOOL ARG...: runs the tool of the build and stamps its files as made when it succeeds (set -e ends the script
# when it fails).
run()
{
  local tool=$1
  shift
  touch "$made/$tool.new"
  "$build/tools/$tool" "$@"
  mv "$made/$tool.new" "$made/$tool"
}

letters=()
for name in a b c d e f g h i j k l m n o p q r s t u v w x y z '!' 3 less; do
  letters+=("assets/alphabet/$name.obj")
done

mkdir -p assets/alphabet assets/demo_box tracks "$made"
# One run at a time (the demo and the tests both make the content): a second run waits for the first, and then finds
# made what the first made. The kernel drops the lock when a run ends, however it ends.
exec {lock}>"$made/.lock"
if ! flock -n "$lock"; then
  echo "content.sh: another run is making the content; waiting for it." >&2
  flock "$lock"
fi
if stale make_music tools/make_music.cpp assets/epic_dubstep.ogg; then
  run make_music assets/epic_dubstep.ogg
fi
if stale make_letters tools/make_letters.cpp "${letters[@]}"; then
  run make_letters assets/alphabet
fi
if stale make_box tools/make_box.cpp assets/demo_box/simple_box.obj assets/demo_box/simple_box.mtl; then
  run make_box assets/demo_box
fi
if stale make_textures tools/make_textures.cpp assets/terrain_height.png assets/metal.png assets/broken_glass.png; then
  run make_textures assets
fi
if stale make_film_lut tools/make_film_lut.cpp assets/FilmLut.tga; then
  run make_film_lut assets/FilmLut.tga
fi
if stale make_cam_path tools/make_cam_path.cpp assets/cam_path.txt; then
  run make_cam_path assets/cam_path.txt
fi
if [ -f tracks/timeline.txt ]; then
  # One file per "track NAME" section of the timeline.
  tracks=()
  while read -r word name _; do
    if [ "$word" = track ] && [ -n "${name%%#*}" ]; then
      tracks+=("tracks/sync_${name%%#*}.track")
    fi
  done < tracks/timeline.txt
  if stale make_tracks tracks/timeline.txt "${tracks[@]}"; then
    run make_tracks tracks/timeline.txt tracks/sync
  fi
fi
