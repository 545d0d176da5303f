#!/usr/bin/env bash
# Every parameterised case has a name of its own: a table given no name generator numbers its
# cases 0, 1, 2, ..., and ctest and a failure then name no case a reader can tell apart.
#   tests/test_names.sh TEST_PROGRAM...
set -euo pipefail

status=0
for program in "$@"; do
  listing=$("$program" --gtest_list_tests) || { echo "$program: cannot list its tests" >&2; exit 1; }
  # Lines "Prefix/Suite." then "  Test/Case  # GetParam() = ...": the cases of each
  # Prefix/Suite.Test, and whether they are exactly 0..N-1.
  numbered=$(awk '
    /^[^ ]/ { suite = $1; next }
    $1 ~ /\// {
      test = $1; split_at = match(test, /\/[^\/]*$/)
      whole = suite substr(test, 1, split_at - 1); name = substr(test, split_at + 1)
      count[whole]++
      if (name !~ /^[0-9]+$/) named[whole] = 1; else seen[whole, name] = 1
    }
    END {
      for (whole in count) {
        if (whole in named) continue
        all = 1
        for (i = 0; i < count[whole]; i++) if (!((whole, i) in seen)) all = 0
        if (all) print whole
      }
    }' <<<"$listing")
  if [[ -n $numbered ]]; then
    while IFS= read -r whole; do
      echo "$(basename "$program"): $whole numbers its cases; give it a name generator" >&2
    done <<<"$numbered"
    status=1
  fi
done
exit "$status"
