#!/usr/bin/env bash
# scripts/demo.sh: installs what is missing, builds, makes missing content and runs the demo from the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Only the demo and the tools that make its content; scripts/test.sh builds the rest of the tree.
mapfile -t tools < <(bash scripts/content.sh --tools)
bash scripts/build.sh release demo "${tools[@]}"
bash scripts/content.sh build/release

demo=build/release/src/demo/demo
# Without a display the demo runs under Xvfb; without a sound card, with SDL's dummy audio driver.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo.sh: no display here: running the demo under Xvfb with the dummy audio driver (nothing is shown or heard)."
  export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} SDL_VIDEODRIVER=x11
  status=0
  xvfb-run -a -s "-screen 0 1024x768x24" "$demo" || status=$?
elif [ ! -e /dev/snd ] && [ -z "${SDL_AUDIODRIVER:-}" ]; then
  echo "demo.sh: no sound card here: the demo plays with the dummy audio driver."
  status=0
  SDL_AUDIODRIVER=dummy "$demo" || status=$?
else
  status=0
  "$demo" || status=$?
fi
# The end of the timeline ends the demo with exit code 1, as does a fatal failure (which prints its message).
echo "demo.sh: the demo ended with exit code $status."
exit "$status"
