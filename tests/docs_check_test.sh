#!/usr/bin/env bash
# tests/docs_check.sh against small documents, each with one fault of the kind that creeps in
# (a renamed flag, a moved file, a missing heading, ...): each must fail, naming its fault,
# and a document with none must pass.
#   tests/docs_check_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1 build_dir=$2
check=$source_dir/tests/docs_check.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A Building table with every package of scripts/deps.sh, from the real guide.
table=$(awk '/^\| for \| packages \|/ { on = 1 } on && !/^\|/ { exit } on' \
  "$source_dir/docs/development.md")

# name | document text | what the check must say ("" for: passes)
cases=(
  "sound|See [the other](other.md#east-asian-widths-and-colour) and [below](#keys).
## Keys
\`build/osmer-capture --aspect --fps 25 end:70 x.gif\`, \`--scale 2\`, \`osmer-window --version\`,
\`make bench SECTIONS=terminal\`, \`ctest --test-dir build -R web --output-on-failure\`,
\`build/osmer_*.deb\`, \`build/xterm-js\`, \`build-web/osmer.html\`, \`/usr/share/vgabios/vgabios.bin\`, \`man/*.1.in\`, \`/dev/fb0\`|"
  "output_left_alone|\`\`\`text
/tmp/tmp.x1/show.gif: 2.1 s, --no-such-flag
\`\`\`|"
  "renamed_flag|\`build/osmer-capture --aspects end:70 x.gif\`|osmer-capture takes no --aspects"
  "renamed_flag_alone|Give \`--colour 16\` for sixteen colours.|no osmer program takes --colour"
  "window_flag|\`\`\`
build/osmer-window --fullscreen
\`\`\`|osmer-window takes no --fullscreen"
  "moved_file|\`tests/real_terminals_test.cpp\` checks it.|missing file: tests/real_terminals_test.cpp"
  "moved_folder_glob|\`man/*.1\`|missing file: man/*.1"
  "missing_link|[the guide](no_such_guide.md)|link to a missing file: no_such_guide.md"
  "missing_heading|[keys](#no-such-heading)|link to a missing heading: #no-such-heading"
  "missing_heading_elsewhere|[widths](other.md#east-asian-width)|link to a missing heading: other.md#east-asian-width"
  "missing_make_target|\`make run-windows\`|make has no target run-windows"
  "missing_make_variable|\`make test JOB=8\`|make has no variable JOB"
  "unknown_build_file|\`build/osmer-viewer\`|no build makes: build/osmer-viewer"
  "missing_system_file|\`/usr/share/vgabios/vgabios-x.bin\`|missing system file"
  "document_of_no_package|\`/usr/share/doc/osmer-no-such-package/copyright\`|package that is not installed"
  "package_left_out|BUILDING_TABLE_WITHOUT_STRACE|leaves out strace"
  "package_not_installed|BUILDING_TABLE_WITH_AN_EXTRA_PACKAGE|names osmer-no-such-package, which"
)

# A second document to link to, with a heading whose anchor drops its punctuation.
printf '# Other\n\n## East Asian widths, and colour\n' >"$work/other.md"

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name text expected <<<"${entry//$'\n'/$'\x1f'}"
  text=${text//$'\x1f'/$'\n'}
  document=$work/$name.md
  guide=$source_dir/docs/development.md
  if [[ $text == BUILDING_TABLE_WITHOUT_STRACE ]]; then
    guide=$work/guide.md
    sed -E 's/(^|[^a-z-])strace([^a-z-]|$)/\1\2/g' <<<"$table" >"$guide"
    text="Nothing here."
  fi
  if [[ $text == BUILDING_TABLE_WITH_AN_EXTRA_PACKAGE ]]; then
    guide=$work/guide.md
    sed -E 's/(^|[^a-z-])strace([^a-z-]|$)/\1strace, osmer-no-such-package\2/' <<<"$table" >"$guide"
    text="Nothing here."
  fi
  printf '%s\n' "$text" >"$document"
  status=0
  said=$(OSMER_BUILDING_GUIDE=$guide bash "$check" "$source_dir" "$build_dir" "$document" 2>&1) ||
    status=$?
  if [[ -z $expected ]]; then
    if [[ $status -eq 0 ]]; then
      echo "ok   $name"
    else
      echo "FAIL $name: should pass, said: $said"
      failures=$((failures + 1))
    fi
  elif [[ $status -eq 0 ]]; then
    echo "FAIL $name: passed, should say: $expected"
    failures=$((failures + 1))
  elif ! grep -qF -- "$expected" <<<"$said"; then
    echo "FAIL $name: should say: $expected; said: $said"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done
[[ $failures -eq 0 ]]
