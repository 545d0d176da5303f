#!/usr/bin/env bash
# The README and the guides name only what is there: every relative link (and its #anchor)
# leads somewhere, every file path names a file of the source tree, of a build or of the
# system, every `make` target and variable is the Makefile's, every flag given to an osmer
# program is one it accepts, and the Building table lists every package scripts/deps.sh
# installs, and no other. One line per fault, status 1 when there is any.
#   tests/docs_check.sh SOURCE_DIR BUILD_DIR [DOCUMENT...]   (default: README.md docs/*.md)
# OSMER_BUILDING_GUIDE names the document with the Building table (docs/development.md).
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
shift 2
cd "$source_dir"
if [[ $# -gt 0 ]]; then
  documents=("$@")
else
  documents=(README.md docs/*.md)
fi

faults=0
fault() {
  echo "$1: $2" >&2
  faults=$((faults + 1))
}

# Each line of code in a document, as "FILE:LINE<TAB>CODE": every `span` outside fenced
# blocks, and every line inside them (with its comment after # dropped). A block fenced as
# ```text is a program's output (docs/figures.md), not something to type: it is left alone.
code_of() {
  awk -v file="$1" '
    /^```/ { if (!fenced) output = ($0 == "```text"); fenced = !fenced; next }
    fenced && output { next }
    fenced { line = $0; sub(/[ \t]+#.*$/, "", line); print file ":" NR "\t" line; next }
    {
      rest = $0
      while (match(rest, /`[^`]+`/)) {
        print file ":" NR "\t" substr(rest, RSTART + 1, RLENGTH - 2)
        rest = substr(rest, RSTART + RLENGTH)
      }
    }' "$1"
}

# GitHub's anchor for each heading of a Markdown file.
anchors_of() {
  sed -n 's/^#\{1,6\} \(.*\)$/\1/p' "$1" | tr '[:upper:]' '[:lower:]' |
    sed -e 's/[^[:alnum:] _-]//g' -e 's/ /-/g'
}

# --- Links: [text](target) and ![picture](target), relative ones only.
for document in "${documents[@]}"; do
  base=$(dirname "$document")
  while IFS=: read -r line link; do
    target=${link#](}
    target=${target%)}
    case "$target" in http://* | https://* | mailto:*) continue ;; esac
    file=${target%%#*}
    anchor=${target#"$file"}
    anchor=${anchor#\#}
    [[ -z "$file" ]] && file=$(basename "$document")
    if [[ ! -e "$base/$file" ]]; then
      fault "$document:$line" "link to a missing file: $target"
    elif [[ -n "$anchor" ]] && ! anchors_of "$base/$file" | grep -qxF -- "$anchor"; then
      fault "$document:$line" "link to a missing heading: $target"
    fi
  done < <(grep -no '](\([^)]*\))' "$document")
done

# Made by the build but not by `make build`: a rule for each, the file that makes it, and the
# name that file must still use, so a rename fails here too.
made_elsewhere() {
  case "$1" in
    build/osmer_*.deb) grep -q '^package:' Makefile && grep -rq 'CPACK_GENERATOR.*DEB' packaging/ ;;
    build/install_*) grep -qF "${1#build/}" Makefile ;;
    build-web/*) grep -q "\"name\": \"web\"" CMakePresets.json && grep -rqF "${1#build-web/}" console/web/CMakeLists.txt ;;
    # What a test makes in the build tree (a cache, npm's modules): named there as
    # ${PROJECT_BINARY_DIR}/NAME or ${CMAKE_BINARY_DIR}/NAME.
    build/*) local top=${1#build/}
      top=${top%%/*}
      grep -rqE --include=CMakeLists.txt "\\\$\{(PROJECT|CMAKE)_BINARY_DIR\}/$top([/\") ]|$)" tests ;;
    *) return 1 ;;
  esac
}

# A target the build defines (add_executable, add_custom_target).
build_target() {
  grep -rqE --include=CMakeLists.txt "add_(executable|custom_target)\($1[ )]" .
}

check_path() {
  local where=$1 path=${2%/}
  local first=${path%%/*}
  # A placeholder in capitals (VERSION, ARCH) stands for any name, as * does.
  local pattern
  pattern=$(sed -E 's/[A-Z][A-Z_]+[A-Z]/*/g' <<<"$path")
  case "$first" in
    build | build-debug | build-asan | build-web)
      local inside=${path#"$first"}
      inside=${inside#/}
      # The build trees themselves: make's (build/) and the presets'.
      if [[ -z "$inside" ]]; then
        grep -qF "\"\${sourceDir}/$first\"" CMakePresets.json || fault "$where" "no preset builds in $first"
        return
      fi
      # shellcheck disable=SC2086 # the pattern is a glob on purpose
      if [[ "$first" == build ]] && compgen -G "$build_dir/${pattern#build/}" >/dev/null; then
        return
      fi
      [[ "$first" == build && "$inside" != */* ]] && build_target "$inside" && return
      made_elsewhere "$path" && return
      fault "$where" "names a build file no build makes: $path"
      ;;
    "")
      # An absolute path under /usr: a file a package installs (one scripts/deps.sh installs,
      # or osmer's own under /usr/local). Others (/dev, /proc, /sys, /etc, /tmp, /boot) are
      # the running system's, which this machine need not have.
      case "$path" in
        /usr/local/bin/osmer* | /usr/local/share/*/osmer*) ;;
        # A package's documents, which minimal systems may leave out: the package is enough.
        /usr/share/doc/*/*)
          local package=${path#/usr/share/doc/}
          package=${package%%/*}
          dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
            fault "$where" "names a document of a package that is not installed: $path" ;;
        /usr/*) compgen -G "$pattern" >/dev/null || fault "$where" "names a missing system file: $path" ;;
      esac
      ;;
    *)
      compgen -G "$pattern" >/dev/null || fault "$where" "names a missing file: $path"
      ;;
  esac
}

# The programs' flags: osmer-capture's from its --help, osmer-window's --version (it takes no
# other), osmer none.
capture_flags=$("$build_dir/osmer-capture" --help | grep -oE '^  --[a-z-]+' | tr -d ' ')
window_flags=--version
flags_for() {
  case "$1" in
    osmer-capture) echo "$capture_flags" ;;
    osmer-window) echo "$window_flags" ;;
    osmer) ;;
    *) printf '%s\n%s\n' "$capture_flags" "$window_flags" ;;
  esac
}

make_targets=$(sed -n 's/^\.PHONY: *//p' Makefile | tr ' ' '\n')
make_variables=$(grep -oE '\$\(([A-Z_]+)\)' Makefile | tr -d '$()' | sort -u)

repo_entries=$(ls -A)
while IFS=$'\t' read -r where code; do
  read -ra words <<<"$code"
  # Flags are checked where they follow an osmer program's name, or stand first (an option
  # of osmer-capture's or osmer-window's named on its own); other commands' are theirs.
  program=other
  [[ "${words[0]:-}" == --* ]] && program=""
  after_make=0
  for word in "${words[@]}"; do
    word=${word%[,;:.)]}
    word=${word#[(]}
    case "$word" in
      osmer | osmer-capture | osmer-window | */osmer | */osmer-capture | */osmer-window)
        program=${word##*/} after_make=0 ;;
      make) after_make=1 program=other; continue ;;
    esac
    if [[ $after_make -eq 1 ]]; then
      if [[ "$word" =~ ^[A-Z_]+=.*$ ]]; then
        grep -qxF "${word%%=*}" <<<"$make_variables" ||
          fault "$where" "make has no variable ${word%%=*}"
        continue
      elif [[ "$word" =~ ^[a-z][a-z-]*$ ]]; then
        grep -qxF "$word" <<<"$make_targets" || fault "$where" "make has no target $word"
        continue
      fi
      after_make=0
    fi
    if [[ "$word" =~ ^--[a-z][a-z-]*$ && "$program" != other ]]; then
      grep -qxF -- "$word" <<<"$(flags_for "$program")" ||
        if [[ -n "$program" ]]; then
          fault "$where" "$program takes no $word"
        else
          fault "$where" "no osmer program takes $word"
        fi
    fi
    # A path: it starts at the top of the tree, a build tree, or /.
    [[ "$word" == */* && "$word" =~ ^[A-Za-z0-9._/*~+-]+$ ]] || continue
    first=${word%%/*}
    if [[ -z "$first" || "$first" =~ ^build(-debug|-asan|-web)?$ ]] ||
      grep -qxF -- "$first" <<<"$repo_entries"; then
      check_path "$where" "$word"
    fi
  done
done < <(for document in "${documents[@]}"; do code_of "$document"; done)

# --- The Building table names every package scripts/deps.sh installs.
guide=${OSMER_BUILDING_GUIDE:-docs/development.md}
table=$(awk '/^\| for \| packages \|/ { on = 1 } on && !/^\|/ { exit } on' "$guide")
packages=$(sed -n '/_packages=(/,/^)/p' scripts/deps.sh | sed -e 's/#.*//' -e '/_packages=(/d' \
  -e '/^)/d' | tr ' ' '\n' | grep -E '^[a-z0-9][a-z0-9.+-]+$' | sort -u)
[[ -n "$table" ]] || fault "$guide" "has no Building table (| for | packages |)"
for package in $packages; do
  grep -qE "(^|[^a-z0-9.+-])${package//+/\\+}([^a-z0-9+-]|$)" <<<"$table" ||
    fault "$guide" "the Building table leaves out $package (scripts/deps.sh installs it)"
done

# ... and names no package it does not: the table's lists of packages, their notes in
# brackets left out.
named=$(grep -v '^|---' <<<"$table" | tail -n +2 | awk -F'|' '{ print $3 }' |
  sed -E ':a; s/\([^()]*\)//g; ta' | tr ',;' '\n\n' | sed -E -e 's/ and /\n/g' |
  sed -E 's/^ +| +$//g' | grep -E '^[a-z0-9][a-z0-9.+-]+$' | sort -u)
for package in $named; do
  grep -qxF -- "$package" <<<"$packages" ||
    fault "$guide" "the Building table names $package, which scripts/deps.sh does not install"
done

if [[ $faults -gt 0 ]]; then
  exit 1
fi
echo "docs_check: ${documents[*]}: every link, path, make target and flag is there"
