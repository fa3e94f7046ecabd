#!/usr/bin/env bash
# Soak: TovaniStudio plays the main job for MINUTES with churn, at 30 fps: the camera and the
# alpha video run throughout while, round after round, layouts change, the picture and the
# slideshow are removed and added again, textures are made and destroyed, a PAG animation plays
# and stops, the alpha video restarts, capture stops and starts and the output size changes.
# A watchdog counts stalls (no frame published for 1 s while capture runs). The scenario
# reports frames published, stalls and resident memory at the start, the middle and the end;
# the soak passes when there is no stall, the host ends with 0 and the resident memory at the end
# is within 5 % of the middle.
#   ./scripts/soak.sh [MINUTES]   (default 10)
#   TOVANI_OUTPUT     output folder (default: tovani-soak in the working directory)
#   TOVANI_BUILD_DIR  build folder, relative to the repository (default: build/default)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-10}"
build_dir="${root}/${TOVANI_BUILD_DIR:-build/default}"
output="$(realpath -m "${TOVANI_OUTPUT:-tovani-soak}")"
(
  cd "${root}"
  bash scripts/setup.sh
  cmake --preset default -B "${build_dir}" >/dev/null
  cmake --build "${build_dir}" --target TovaniStudio -j "$(nproc)" >/dev/null
)
assets="${build_dir}/runner/data/flutter_assets"
# The PAG animation of each round is a public sample: TOVANI_SHARED_DIR names the shared folder
# (default: ../shared beside the repository). Without it the rounds play no animation.
pag="$(realpath -m "${TOVANI_SHARED_DIR:-${root}/../shared}/testdata/pag/11.pag")"
half_ms=$((minutes * 60 * 1000 / 2))
mkdir -p "${output}"

pag_steps='
  {"step": "wait", "ms": 2000},'
if [ -f "${pag}" ]; then
  pag_steps='
  {"step": "call", "channel": "media_method_handler", "method": "createTextureRender",
   "args": {"id": -1, "width": 400, "height": 400}, "expect": {"kind": "int64"}, "save": "pag"},
  {"step": "call", "channel": "pag_method_handler", "method": "play",
   "args": {"id": {"$var": "pag"}, "path": {"$string": "'"${pag}"'"}, "width": 400, "height": 400,
            "texts": [], "images": []}},
  {"step": "wait", "ms": 2000},
  {"step": "call", "channel": "pag_method_handler", "method": "stop", "args": {"id": {"$var": "pag"}}},
  {"step": "call", "channel": "media_method_handler", "method": "destroyTextureRender",
   "args": {"id": {"$var": "pag"}}},'
else
  echo "soak: no sample animation at ${pag}: the rounds play no PAG animation"
fi

# The churn of one round, about 10 s.
round='
  {"step": "call", "channel": "media_method_handler", "method": "setVideoLayout",
   "args": {"id": 10, "channel": 0, "x": 40, "y": 40, "w": 320, "h": 160, "degrees": 90,
            "zOrder": 2, "flipX": true, "flipY": false, "isHidden": false}},
  {"step": "call", "channel": "media_method_handler", "method": "removeImage", "args": {"id": 10}},
  {"step": "wait", "ms": 300},
  {"step": "call", "channel": "media_method_handler", "method": "addImage",
   "args": {"id": 10, "path": {"$asset": "logo.png"}}},
  {"step": "call", "channel": "media_method_handler", "method": "setVideoLayout",
   "args": {"id": 10, "channel": 0, "x": 460, "y": 80, "w": 240, "h": 120, "degrees": 0,
            "zOrder": 2, "flipX": false, "flipY": false, "isHidden": false}},
  {"step": "call", "channel": "media_method_handler", "method": "setVideoLayout",
   "args": {"id": 20, "channel": 0, "x": 40, "y": 820, "w": 640, "h": 360, "degrees": 0,
            "zOrder": 1, "flipX": false, "flipY": false, "isHidden": true}},
  {"step": "call", "channel": "media_method_handler", "method": "removePPT", "args": {"id": 20}},
  {"step": "call", "channel": "media_method_handler", "method": "destroyTextureRender",
   "args": {"id": {"$var": "ppt"}}},
  {"step": "wait", "ms": 300},
  {"step": "call", "channel": "media_method_handler", "method": "addPPT",
   "args": {"id": 20, "width": 640, "height": 360,
            "images": [{"$asset": "slide1.png"}, {"$asset": "slide2.png"}, {"$asset": "slide3.png"}],
            "type": 1, "transitionTime": 500, "duration": 700},
   "expect": {"kind": "int64"}, "save": "ppt"},
  {"step": "call", "channel": "media_method_handler", "method": "setVideoLayout",
   "args": {"id": 20, "channel": 0, "x": 40, "y": 820, "w": 640, "h": 360, "degrees": 0,
            "zOrder": 1, "flipX": false, "flipY": false, "isHidden": false}},
  {"step": "call", "channel": "media_method_handler", "method": "createTextureRender",
   "args": {"id": -1, "width": 320, "height": 240}, "expect": {"kind": "int64"}, "save": "extra"},
  {"step": "wait", "ms": 200},
  {"step": "call", "channel": "media_method_handler", "method": "destroyTextureRender",
   "args": {"id": {"$var": "extra"}}},
  '"${pag_steps}"'
  {"step": "call", "channel": "media_method_handler", "method": "stopVideoAnimationPlayer"},
  {"step": "wait", "ms": 200},
  {"step": "call", "channel": "media_method_handler", "method": "setVideoAnimationPlayer",
   "args": {"texture_id": {"$var": "alpha"}, "player_index": 1}},
  {"step": "capture_stop", "channel": 0},
  {"step": "wait", "ms": 300},
  {"step": "capture_start", "channel": 0},
  {"step": "wait", "ms": 1500},
  {"step": "call", "channel": "media_method_handler", "method": "setVideoConfig",
   "args": {"width": 540, "height": 960, "fps": 30}},
  {"step": "wait", "ms": 2500},
  {"step": "call", "channel": "media_method_handler", "method": "setVideoConfig",
   "args": {"width": 720, "height": 1280, "fps": 30}},
  {"step": "wait", "ms": 2500}'

cat > "${assets}/soak.json" <<EOF
{
  "about": "Soak of the main job with churn; written by scripts/soak.sh.",
  "channel_namespace": "com.tovani.studio",
  "steps": [
    {"step": "listen", "channel": "media_event_handler", "print": false},
    {"step": "listen", "channel": "pag_event_handler", "print": false},
    {"step": "call", "channel": "effect_method_handler", "method": "initEffect",
     "args": {"modelDir": "/data/flutter_assets/models"}, "expect": {"value": true}},
    {"step": "call", "channel": "effect_method_handler", "method": "updateNodes",
     "args": {"nodes": ["nodes/smooth", "nodes/whiten"]}},
    {"step": "call", "channel": "media_method_handler", "method": "initHandle"},
    {"step": "listen", "channel": "texture_renderer_controller_event_handler", "print": false},
    {"step": "call", "channel": "media_method_handler", "method": "setVideoConfig",
     "args": {"width": 720, "height": 1280, "fps": 30}},
    {"step": "call", "channel": "media_method_handler", "method": "createTextureRender",
     "args": {"id": 0, "width": 720, "height": 1280}, "expect": {"kind": "int64"}, "save": "preview"},
    {"step": "call", "channel": "media_method_handler", "method": "setVideoLayout",
     "args": {"id": 1, "channel": 1, "x": 0, "y": 0, "w": 720, "h": 1280, "degrees": 0,
              "zOrder": 0, "flipX": false, "flipY": false, "isHidden": false}},
    {"step": "call", "channel": "media_method_handler", "method": "addPPT",
     "args": {"id": 20, "width": 640, "height": 360,
              "images": [{"\$asset": "slide1.png"}, {"\$asset": "slide2.png"}],
              "type": 1, "transitionTime": 500, "duration": 700},
     "expect": {"kind": "int64"}, "save": "ppt"},
    {"step": "call", "channel": "media_method_handler", "method": "createTextureRender",
     "args": {"id": -1, "width": 640, "height": 720}, "expect": {"kind": "int64"}, "save": "alpha"},
    {"step": "call", "channel": "media_method_handler", "method": "setVideoAnimationPlayer",
     "args": {"texture_id": {"\$var": "alpha"}, "player_index": 1}},
    {"step": "capture_start", "channel": 0},
    {"step": "frames_start", "name": "camera", "kind": "camera", "fps": 30,
     "source": {"pattern": [720, 1280]}},
    {"step": "frames_start", "name": "alpha", "kind": "player", "player": 1, "fps": 30,
     "source": {"video": "alpha.mp4"}},
    {"step": "watch_publishing", "stall_ms": 1000},
    {"step": "wait", "ms": 5000},
    {"step": "report", "name": "start"},
    {"step": "repeat", "ms": ${half_ms}, "steps": [${round}]},
    {"step": "report", "name": "middle"},
    {"step": "repeat", "ms": ${half_ms}, "steps": [${round}]},
    {"step": "report", "name": "end"},
    {"step": "frames_stop", "name": "alpha"},
    {"step": "call", "channel": "media_method_handler", "method": "stopVideoAnimationPlayer"},
    {"step": "frames_stop", "name": "camera"},
    {"step": "capture_stop", "channel": 0},
    {"step": "call", "channel": "media_method_handler", "method": "removePPT", "args": {"id": 20}},
    {"step": "close_window"}
  ]
}
EOF

echo "soak: ${minutes} min; output in ${output}"
status=0
"${build_dir}/runner/TovaniStudio" --scenario="${assets}/soak.json" --output="${output}" \
  >"${output}/host.log" 2>&1 || status=$?
grep -E '^\[dart\] (report|stall|scenario)' "${output}/host.log" || true
if grep -q '^\[dart\] scenario .*: ' "${output}/host.log"; then
  echo "soak: the scenario failed; see ${output}/host.log" >&2
  [ "${status}" -ne 0 ] || status=1
fi
[ "${status}" -eq 0 ] || { echo "soak: the host ended with ${status}" >&2; exit "${status}"; }

# The verdict from the three reports.
kb() { grep "^\[dart\] report $1:" "${output}/host.log" | sed 's/.*resident \([0-9]*\) kB.*/\1/'; }
stalls="$(grep '^\[dart\] report end:' "${output}/host.log" | sed 's/.*stalls \([0-9]*\),.*/\1/')"
middle="$(kb middle)"
end="$(kb end)"
if [ -z "${middle}" ] || [ -z "${end}" ] || [ -z "${stalls}" ]; then
  echo "soak: the reports are missing; see ${output}/host.log" >&2
  exit 1
fi
growth="$(awk -v m="${middle}" -v e="${end}" 'BEGIN { printf "%.1f", (e - m) * 100 / m }')"
echo "soak: ${stalls} stalls; resident memory end vs middle ${growth} %"
if [ "${stalls}" -ne 0 ] || awk -v g="${growth}" 'BEGIN { exit !(g > 5 || g < -5) }'; then
  echo "soak: FAILED" >&2
  exit 1
fi
echo "soak: passed"
