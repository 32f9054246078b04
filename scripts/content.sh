#!/usr/bin/env bash
# scripts/content.sh [BUILD_DIR]: makes the generated run-time content that is missing or older than its source.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

# stale SOURCE TARGET...: whether any target is missing or older than the source. A tool that writes several files
# runs again when any one of them is gone.
stale()
{
  local source=$1 target
  shift
  for target in "$@"; do
    if [ ! -e "$target" ] || [ "$source" -nt "$target" ]; then
      return 0
    fi
  done
  return 1
}

letters=()
for name in a b c d e f g h i j k l m n o p q r s t u v w x y z '!' 3 less; do
  letters+=("assets/alphabet/$name.obj")
done

mkdir -p assets/alphabet assets/demo_box tracks
if stale tools/make_music.cpp assets/epic_dubstep.ogg; then
  "$build/tools/make_music" assets/epic_dubstep.ogg
fi
if stale tools/make_letters.cpp "${letters[@]}"; then
  "$build/tools/make_letters" assets/alphabet
fi
if stale tools/make_box.cpp assets/demo_box/simple_box.obj assets/demo_box/simple_box.mtl; then
  "$build/tools/make_box" assets/demo_box
fi
if stale tools/make_textures.cpp assets/terrain_height.png assets/metal.png assets/broken_glass.png; then
  "$build/tools/make_textures" assets
fi
if stale tools/make_film_lut.cpp assets/FilmLut.tga; then
  "$build/tools/make_film_lut" assets/FilmLut.tga
fi
if stale tools/make_cam_path.cpp assets/cam_path.txt; then
  "$build/tools/make_cam_path" assets/cam_path.txt
fi
if [ -f tracks/timeline.txt ]; then
  # One file per "track NAME" section of the timeline.
  tracks=()
  while read -r word name _; do
    if [ "$word" = track ] && [ -n "${name%%#*}" ]; then
      tracks+=("tracks/sync_${name%%#*}.track")
    fi
  done < tracks/timeline.txt
  if stale tracks/timeline.txt "${tracks[@]}"; then
    "$build/tools/make_tracks" tracks/timeline.txt tracks/sync
  fi
fi
