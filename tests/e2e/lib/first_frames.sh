# shellcheck shell=bash
# Sourced after window_session.sh by the window scripts that judge what a launcher window shows
# from its map until its page's first frame: tests/helpers/first_frames.cpp records the frames,
# judge_first_frames holds them to two rules.
#
# Gives: $first_frames_args (the probe's window title and marker: the title bar's diamond at its
# centre, its gradient's middle, light blue), $stage_ground (kStageGround of
# config/launcher_config.h) and judge_first_frames.

first_frames_args=('NIMBRA Launcher' 21 18 150 207 251)
stage_ground=$(sed -n 's/^inline constexpr std::string_view kStageGround = "\(#[0-9a-f]\{6\}\)";$/\1/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../../../config/launcher_config.h")
[ -n "$stage_ground" ] || fail "no kStageGround in config/launcher_config.h"

# judge_first_frames DIR NAME: the probe's record DIR/frames.txt against the page's first frame
# (the first marked one): the window's first frame is all the stage's ground, and no frame before
# the page is brighter than the page's first frame. Turns the frames into PNG pictures to look
# at; fails naming NAME.
judge_first_frames() {
  local dir=$1 name=$2 verdict
  verdict=$(awk -v ground="$stage_ground" '
    $1 == "frame" {
      n++; mean[n] = $4; colour[n] = $6; line[n] = $0
      if ($5 == 1) { page = n; exit }
    }
    END {
      if (!page) { print "no frame of the page"; exit }
      if (page > 1 && colour[1] != ground) print "the first frame is not all " ground ": " line[1]
      for (i = 1; i < page; i++)
        if (mean[i] > mean[page]) print "brighter than the page (" mean[page] "): " line[i]
    }' "$dir/frames.txt")
  local ppm
  for ppm in "$dir"/frame-*.ppm; do
    [ -e "$ppm" ] || continue
    convert "$ppm" "${ppm%.ppm}.png" && rm "$ppm"
  done
  [ -z "$verdict" ] || fail "$name: $verdict
$(cat "$dir/frames.txt")"
}
