#!/usr/bin/env bash
# scripts/content.sh [BUILD_DIR]: makes the generated run-time content that is missing or older than its source.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

make_if_stale() # target, source, command...
{
  local target=$1 source=$2
  shift 2
  if [ ! -e "$target" ] || [ "$source" -nt "$target" ]; then
    "$@"
  fi
}

mkdir -p assets/alphabet assets/demo_box tracks
make_if_stale assets/epic_dubstep.ogg tools/make_music.cpp "$build/tools/make_music" assets/epic_dubstep.ogg
make_if_stale assets/alphabet/a.obj tools/make_letters.cpp "$build/tools/make_letters" assets/alphabet
make_if_stale assets/demo_box/simple_box.obj tools/make_box.cpp "$build/tools/make_box" assets/demo_box
make_if_stale assets/terrain_height.png tools/make_textures.cpp "$build/tools/make_textures" assets
make_if_stale assets/FilmLut.tga tools/make_film_lut.cpp "$build/tools/make_film_lut" assets/FilmLut.tga
make_if_stale assets/cam_path.txt tools/make_cam_path.cpp "$build/tools/make_cam_path" assets/cam_path.txt
if [ -f tracks/timeline.txt ]; then
  make_if_stale tracks/sync_blur_out.track tracks/timeline.txt "$build/tools/make_tracks" tracks/timeline.txt tracks/sync
fi
