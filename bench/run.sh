#!/usr/bin/env bash
# Runs the benchmarks and writes their figures into docs/figures.md, printing them as they come.
#   bench/run.sh [BUILD_DIR [SECTION...]]
# With SECTIONs (intro, capture, and each bench/NAME_bench.sh by its NAME; video-2-cores runs
# bench/video_bench.sh on two cores) only those run again, and the others' figures stay as
# the file had them. OSMER_FIGURES names another file to write.
set -euo pipefail
# The build tree as given from here, then named from the top of the source tree, where this runs.
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m --relative-to="$root" "${1:-build}")
shift || true
cd "$root"
figures=${OSMER_FIGURES:-docs/figures.md}

usage() {
  echo "usage: bench/run.sh [BUILD_DIR [SECTION...]]; sections: ${all_sections[*]}" >&2
  exit 2
}

all_sections=(intro capture)
for script in bench/*_bench.sh; do
  name=${script#bench/}
  all_sections+=("${name%_bench.sh}")
  [[ $name == video_bench.sh ]] && all_sections+=(video-2-cores)
done

if [[ ! -x "$build/osmer-capture" || ! -x "$build/osmer_bench" ]]; then
  echo "bench/run.sh: $build holds no osmer-capture and osmer_bench; build it first (make bench does)" >&2
  exit 1
fi
# What is timed must be optimised: the build type of the tree, from its cache.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
case "$build_type" in
  Release | RelWithDebInfo | MinSizeRel) ;;
  *) echo "bench/run.sh: $build is a ${build_type:-default} build; time an optimised one (make bench uses build/, RelWithDebInfo)" >&2
     exit 1 ;;
esac

sections=("$@")
[[ ${#sections[@]} -eq 0 ]] && sections=("${all_sections[@]}")
for section in "${sections[@]}"; do
  printf '%s\n' "${all_sections[@]}" | grep -qxF -- "$section" || {
    echo "bench/run.sh: no section $section" >&2
    usage
  }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The sections. Each prints its figures to standard output.
section_intro() {
  # Debian builds its libbenchmark without NDEBUG, so Google Benchmark prints that warning;
  # the timed loop is the header's inline code, compiled here optimised, which calls the
  # library only where a batch of iterations starts and ends.
  echo "(Debian's libbenchmark is built without NDEBUG, hence its DEBUG warning below; the timed"
  echo " loops are its header's inline code, compiled here optimised, so the figures stand.)"
  "$build/osmer_bench" --benchmark_min_time=1 2>&1
  "$build/raster_bench" --benchmark_min_time=1 2>&1
}

section_capture() {
  local out
  echo "osmer-capture fire:1000000 (a million fire frames): wall time, peak memory"
  "$build/peak-memory" "$build/osmer-capture" fire:1000000 "$work/million.bin" 2>/dev/null
  echo
  echo "GIFs of the whole show: wall time, peak memory, size"
  for point in end:700 end:7000; do
    for options in "" "--fps 25" "--aspect" "--aspect --fps 25" "--scale 2" "--aspect --scale 2"; do
      [[ $point == end:7000 && -n $options ]] && continue
      out="$work/show.gif"
      # shellcheck disable=SC2086 # the options are words on purpose
      printf '%-9s %-20s ' "$point" "${options:-(default)}"
      # shellcheck disable=SC2086
      "$build/peak-memory" "$build/osmer-capture" $options "$point" "$out" 2>/dev/null |
        tr -d '\n'
      awk -v b="$(stat -c %s "$out")" 'BEGIN { printf ", %.1f MB\n", b / 1e6 }'
      rm -f "$out"
    done
  done
}

# The page's CPU figures and the video playback need the page tests' npm modules (and the page):
# made as the tests make them.
prepare_web() {
  [[ -d build/web-tests/node_modules ]] && return
  if [[ ! -f /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake ]] ||
    ! command -v npm >/dev/null; then
    return
  fi
  echo "preparing the page and its test modules (tests/web/setup.sh) ..." >&2
  sh tests/web/setup.sh "$PWD" build/web-tests >&2
}

run_section() {
  case "$1" in
    intro) section_intro ;;
    capture) section_capture ;;
    web) prepare_web && bench/web_bench.sh "$build" ;;
    # The largest .webm is played in headless Chromium with the same modules.
    video) prepare_web && OSMER_BENCH_LARGEST=${OSMER_BENCH_LARGEST:-1} bench/video_bench.sh "$build" ;;
    video-2-cores) OSMER_BENCH_LARGEST=0 taskset -c 0,1 bench/video_bench.sh "$build" ;;
    *) "bench/$1_bench.sh" "$build" ;;
  esac
}

command_of() {
  case "$1" in
    intro) echo "$build/osmer_bench; $build/raster_bench" ;;
    capture) echo "$build/peak-memory $build/osmer-capture POINT FILE" ;;
    video) echo "OSMER_BENCH_LARGEST=${OSMER_BENCH_LARGEST:-1} bench/video_bench.sh $build" ;;
    video-2-cores) echo "taskset -c 0,1 bench/video_bench.sh $build" ;;
    *) echo "bench/$1_bench.sh $build" ;;
  esac
}

# --- The file: the sections run so far, and the others as the file had them. Written after
# each section, so a run cut short keeps what it measured.
old_section() {
  [[ -f "$figures" ]] || return 0
  awk -v name="$1" '
    $0 == "<!-- section " name " -->" { on = 1 }
    on { print }
    $0 == "<!-- end " name " -->" { exit }' "$figures"
}
write_figures() {
  {
    echo "# Figures"
    echo
    echo "Written by \`make bench\` (\`bench/run.sh\`); edit nothing here by hand. \`make bench\`"
    echo "runs every section; \`make bench SECTIONS=\"terminal web\"\` runs those again and keeps"
    echo "the others as they were. Each section says its commit, its date and the load average"
    echo "when it began: the machine may have been busy with other work, and timings vary with it."
    echo
    echo "The machine: $(nproc --all) cores ($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo |
      head -1)), $(awk '/^MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) of memory;" \
      "\`$build\` is a $build_type build ($(c++ --version | head -1))."
    echo
    echo "| section | commit | date | load average at its start | time |"
    echo "|---|---|---|---|---|"
    for section in "${all_sections[@]}"; do
      if [[ -f "$work/$section.md" ]]; then
        sed -n "s/^<!-- row \(| $section |.*\) -->$/\1/p" "$work/$section.md"
      else
        row=$(old_section "$section" | sed -n "s/^<!-- row \(| $section |.*\) -->$/\1/p")
        echo "${row:-| $section | | | | not run yet |}"
      fi
    done
    echo
    for section in "${all_sections[@]}"; do
      if [[ -f "$work/$section.md" ]]; then
        cat "$work/$section.md"
      else
        text=$(old_section "$section")
        if [[ -n "$text" ]]; then
          echo "$text"
        else
          printf '<!-- section %s -->\n## %s\n\nNot run yet: `make bench SECTIONS=%s`.\n<!-- end %s -->\n' \
            "$section" "$section" "$section" "$section"
        fi
      fi
      echo
    done
  } >"$work/figures.md"
  mv "$work/figures.md" "$figures"
}

# The commit measured; "+ changes" when the tree differs from it (this file aside).
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
[[ -n "$(git status --porcelain -- . ":!$figures" 2>/dev/null)" ]] && commit="$commit + changes"

title_of() {
  case "$1" in
    intro) echo "The headless intro: a fire frame, a whole show, the rasteriser" ;;
    capture) echo "osmer-capture: a million fire frames, GIFs" ;;
    console) echo "The Linux console: QEMU boots to the show" ;;
    terminal) echo "The terminal: bytes a frame, osmer in a pty" ;;
    video) echo "Videos: encode time, size, peak memory" ;;
    video-2-cores) echo "Videos on two cores" ;;
    web) echo "The web page: size, CPU beside the cheapest page" ;;
    window) echo "The window: frame rate and CPU without a GPU" ;;
    *) echo "$1" ;;
  esac
}
failed=()
for section in "${sections[@]}"; do
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  date=$(date -u '+%Y-%m-%d %H:%M UTC')
  echo "== $section ($(command_of "$section"))"
  started=$(date +%s)
  set +e
  run_section "$section" | tee "$work/$section.out"
  status=${PIPESTATUS[0]}
  set -e
  took=$(($(date +%s) - started))
  result="${took} s"
  if [[ $status -ne 0 ]]; then
    result="failed (status $status) after ${took} s"
    failed+=("$section")
  fi
  {
    echo "<!-- section $section -->"
    echo "## $(title_of "$section")"
    echo
    echo "\`$(command_of "$section")\`"
    echo
    echo "Run: commit $commit, $date, load average $load at its start, $result."
    echo "<!-- row | $section | $commit | $date | $load | $result | -->"
    echo
    echo '```text'
    cat "$work/$section.out"
    echo '```'
    echo "<!-- end $section -->"
  } >"$work/$section.md"
  write_figures
  echo
done


echo "figures written to $figures"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "bench/run.sh: failed: ${failed[*]}" >&2
  exit 1
fi
