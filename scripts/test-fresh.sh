#!/usr/bin/env bash
# make test-fresh: the README's two commands on a machine that never had osmer's packages.
# Makes a minimal Debian 12 root with mmdebstrap (apt, git, make and CA certificates only),
# clones this checkout's current commit into it and runs there, as root, `make test`, then
# `make run` in an 80x50 pseudo-terminal with a key pressed during the fire (status 0 and the
# closing lines expected), and last the tests labelled "fonts" once more with a desktop's fonts
# installed. The root is unmounted and removed afterwards, also when interrupted.
#
#   OSMER_FRESH_TESTS=REGEX  instead of `make test`: install the packages, build, and run only
#                            the tests whose names match REGEX (to try this script out quickly)
#   OSMER_FRESH_KEEP=1       on failure, keep the root (unmounted) for a look inside
#   JOBS=N                   passed on to make inside, as to make test
#
# Every line of output starts with the seconds since the start, so the log gives the figures.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "test-fresh: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "needs root (it makes a Debian root with mmdebstrap and mounts into it)"
scripts/deps.sh fresh
git rev-parse --verify -q HEAD >/dev/null || fail "not in a git checkout with a commit"

work=""
root=""
worker=""

# Mount points at or under the root, innermost last (as findmnt lists the tree).
mounts_under_root() {
  [[ -n $root ]] || return 0
  findmnt -rn -o TARGET | awk -v root="$root" '$0 == root || index($0, root "/") == 1'
}

# Processes whose root directory is the Debian root (whatever the tests left running).
stop_processes_in_root() {
  local signal pid link found
  for signal in TERM KILL; do
    found=0
    for link in /proc/[0-9]*/root; do
      pid=${link#/proc/}
      pid=${pid%/root}
      [[ $(readlink "$link" 2>/dev/null) == "$root" ]] || continue
      kill -s "$signal" "$pid" 2>/dev/null && found=1
    done
    [[ $found -eq 1 ]] || return 0
    sleep 2
  done
}

unmount_root() {
  local target
  # Innermost first; lazily where something still holds it, which detaches it at once.
  while IFS= read -r target; do
    umount -- "$target" 2>/dev/null || umount --lazy -- "$target" ||
      echo "test-fresh: cannot unmount $target" >&2
  done < <(mounts_under_root | tac)
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e
  if [[ -n $worker ]]; then
    kill -TERM -- -"$worker" 2>/dev/null
    wait "$worker" 2>/dev/null
  fi
  if [[ -n $work ]]; then
    stop_processes_in_root
    unmount_root
    # Removing through a mount would delete the host's own /dev: remove only what is left
    # once nothing under the root is mounted, and never cross into another file system.
    if [[ -n $(mounts_under_root) ]]; then
      echo "test-fresh: still mounted under $root, left in place:" $(mounts_under_root) >&2
      status=1
    elif [[ $status -ne 0 && ${OSMER_FRESH_KEEP:-} == 1 ]]; then
      echo "test-fresh: the root is kept in $root" >&2
    else
      rm -rf --one-file-system -- "$work"
    fi
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

started=$SECONDS
# Prefixes each line with the seconds since the start.
stamp() {
  local line
  while IFS= read -r line; do printf '[%5ds] %s\n' $((SECONDS - started)) "$line"; done
}

# Runs a command in the background and waits for it, so a signal reaches the traps at once
# (bash runs traps only between commands, and a foreground command can take many minutes).
# The command gets a process group of its own (job control on), so that an interruption can
# end it whole, mmdebstrap and everything in the root alike.
run() {
  local status=0
  set -m
  (
    set -o pipefail
    "$@" </dev/null 2>&1 | stamp
  ) &
  worker=$!
  set +m
  wait "$worker" || status=$?
  worker=""
  return "$status"
}

phase() {
  echo "== $* ($((SECONDS - started)) s)" | stamp
}

work=$(realpath "$(mktemp -d /var/tmp/osmer-fresh.XXXXXX)")
root="$work/root"

# The commit as it is now: commits made while this runs are not taken in.
git bundle create -q "$work/osmer.bundle" HEAD
commit=$(git bundle list-heads "$work/osmer.bundle" HEAD | cut -d' ' -f1)
[[ -z $(git status --porcelain --untracked-files=no) ]] ||
  echo "test-fresh: uncommitted changes are not tested, only commit $commit" >&2

# The host's apt sources and settings (its mirror, proxies, validity checks) when it is
# Debian 12 itself; else Debian's own mirror.
mirrors=()
apt_options=()
if grep -qs '^VERSION_CODENAME=bookworm$' /etc/os-release; then
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -s $file ]] && mirrors+=("$file")
  done
  for file in /etc/apt/apt.conf.d/*; do
    [[ -f $file ]] && apt_options+=(--aptopt="$file")
  done
fi

phase "bootstrap: a minimal Debian 12 root in $root"
run mmdebstrap --mode=root --variant=apt --include=git,make,ca-certificates \
  "${apt_options[@]}" bookworm "$root" "${mirrors[@]}"

mount_into_root() {
  local source=$1 target="$root$1"
  [[ -d $target && ! -L $target ]] || mkdir -p -- "$target"
  mount --bind -- "$source" "$target"
  # Mounts made under it later must not show up on the host.
  mount --make-slave -- "$target"
}
for point in /proc /sys /dev /dev/pts /dev/shm; do mount_into_root "$point"; done
mount -o remount,bind,ro -- "$root/sys"

# Writes standard input to PATH as the root sees it: a symlink in the root is followed there,
# never out onto the host.
write_in_root() {
  chroot "$root" /bin/sh -c 'mkdir -p "$(dirname "$1")" && cat > "$1"' sh "$1"
}

# The host's name server, and the certificate authorities it trusts, so apt and npm inside
# reach what they reach here.
write_in_root /etc/resolv.conf < /etc/resolv.conf
passed=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for certificate in /usr/local/share/ca-certificates/*.crt; do
  [[ -f $certificate ]] || continue
  write_in_root "/usr/local/share/ca-certificates/${certificate##*/}" < "$certificate"
done
run chroot "$root" /usr/bin/env -i "${passed[@]}" update-ca-certificates
for name in SSL_CERT_FILE NODE_EXTRA_CA_CERTS; do
  file=${!name:-}
  [[ -n $file ]] || continue
  [[ $file == /* && $file != *..* && -f $file ]] ||
    fail "$name=$file is not an absolute path to a file"
  write_in_root "$file" < "$file"
  passed+=("$name=$file")
done
for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY JOBS; do
  [[ -n ${!name:-} ]] && passed+=("$name=${!name}")
done

# Runs a shell command in the root, in the clone, with nothing of this machine's environment
# but the variables above.
in_root() {
  chroot "$root" /usr/bin/env -i "${passed[@]}" /bin/bash -c "cd /root/osmer && $1"
}

phase "clone: commit $commit"
write_in_root /tmp/osmer.bundle <"$work/osmer.bundle"
run chroot "$root" /usr/bin/env -i "${passed[@]}" \
  git -c advice.detachedHead=false clone -q /tmp/osmer.bundle /root/osmer
[[ $(in_root 'git rev-parse HEAD') == "$commit" ]] || fail "the clone is not at $commit"

if [[ -n ${OSMER_FRESH_TESTS:-} ]]; then
  phase "make deps build, then only the tests matching $OSMER_FRESH_TESTS"
  printf -v regex '%q' "$OSMER_FRESH_TESTS"
  run in_root "make deps build && ctest --test-dir build --output-on-failure --no-tests=error -R $regex"
else
  phase "make test"
  run in_root "make test"
fi

# make run in an 80x50 pseudo-terminal (util-linux script, which records what it shows): the
# key is typed once the fire has been running for a while (its output passes 4 MB), and the
# closing lines must follow it. In the root, where osmer-capture gives the closing screen.
make_run_in_pty() {
  local log=/tmp/make-run.log key_at_file=/tmp/make-run.key-at
  rm -f "$log" "$key_at_file"
  {
    for _ in $(seq 1500); do
      [[ $(stat -c %s "$log" 2>/dev/null || echo 0) -gt 4000000 ]] && break
      tail -c 200 "$log" 2>/dev/null | grep -qa 'Script done' && break # make run ended early
      sleep 0.2
    done
    stat -c %s "$log" >"$key_at_file"
    printf x
    sleep 5
  } | TERM=xterm-256color timeout 600 script -q -e -c 'stty cols 80 rows 50 && make run' "$log" \
    >/dev/null
  local status=$?
  echo "make run: status $status, $(stat -c %s "$log") bytes shown," \
    "the key typed after $(cat "$key_at_file") of them"
  [[ $status -eq 0 ]] || return 1
  # What the terminal was sent after the key, without its control sequences and spaces
  # (cells that were blank already are skipped over), must hold every closing line.
  build/osmer-capture end /tmp/end.txt >/dev/null
  local shown line missing=0
  shown=$(tail -c +"$(($(cat "$key_at_file") + 1))" "$log" |
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d ' \r\n')
  while IFS= read -r line; do
    line=${line// /}
    [[ -z $line ]] && continue
    if [[ $shown == *"$line"* ]]; then echo "seen: $line"; else echo "missing: $line"; missing=1; fi
  done </tmp/end.txt
  return "$missing"
}

phase "make run in an 80x50 pseudo-terminal, a key during the fire"
run in_root "$(declare -f make_run_in_pty); make_run_in_pty"

# A desktop's fonts change what the terminals draw with: fontconfig's monospace is then Noto
# Sans Mono, whose cells are taller. The tests whose pictures depend on the fonts run again.
desktop_fonts="fonts-noto-mono fonts-liberation fonts-hack"
phase "a desktop's fonts ($desktop_fonts): the tests labelled fonts again"
run in_root "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  $desktop_fonts >/dev/null && { fc-match monospace 2>/dev/null || true; } &&
  ctest --test-dir build --output-on-failure --no-tests=error -L fonts -j \"\${JOBS:-\$(nproc)}\""

phase "passed: make test, make run, and the font tests with a desktop's fonts on a new Debian 12 root"
