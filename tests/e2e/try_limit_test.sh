#!/usr/bin/env bash
# The guided demo scripts/demo/try-limit, run as CI runs it: as root, with the given daemon and a
# short limit. It must tell the blocked program's end at its start, kidgame's warnings and its end
# at the limit, and the usage recorded; and whether it runs to its end, is stopped half way or
# refuses to start, it must leave no account, no home folder and no process behind.
#
#   try_limit_test.sh <try-limit script> <daemon executable>
#
# Exit status 77 (skipped) when not run as root.
set -uo pipefail

script="$1"
daemon="$2"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the demo needs root (a child account, and a daemon that ends its programs)"
  exit 77
fi

failures=0
check() {  # check <what> <command...>: counts a failure when the command fails
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

demo_accounts() { getent passwd | awk -F: '$1 ~ /^nvkid/ {print $1}' | sort; }
accounts_before="$(demo_accounts)"
scratch="$(mktemp -d)"
chmod 0755 "$scratch"  # the run as another user reads a copy of the script in it
trap 'rm -rf "$scratch"' EXIT

# The pids a narration names ("(pid N)") that still run the daemon or a program of the demo.
leftover_pids() {
  local pid exe
  for pid in $(grep -o '(pid [0-9]*)' "$1" | tr -dc '0-9\n'); do
    exe="$(readlink "/proc/$pid/exe" 2>/dev/null)" || continue
    case "$exe" in
      "$(realpath "$daemon")" | /tmp/norvale-try-limit.*) echo "$pid $exe" ;;
    esac
  done
}

# What every run must leave: no new demo account, no home folder of one, no process it started,
# nothing left in its programs folder.
check_nothing_left() {
  local out="$1" name
  check "no demo account is left" [ "$(demo_accounts)" = "$accounts_before" ]
  for name in $(grep -o 'child account nvkid[0-9a-f]*' "$out" | awk '{print $3}' | sort -u); do
    check "the home folder of $name is gone" [ ! -e "/home/$name" ]
  done
  check "no process the demo started still runs" [ -z "$(leftover_pids "$out")" ]
  local work
  work="$(grep -o '/tmp/norvale-try-limit\.[A-Za-z0-9]*' "$out" | head -n1)"
  if [ -n "$work" ]; then
    check "the child's programs are removed" [ ! -e "$work/programs" ]
    rm -rf "$work"
  fi
}

# Whether the lines matching the extended regular expressions, in this order, are in file $1.
in_order() {
  local file="$1" line=0 found
  shift
  for pattern in "$@"; do
    found="$(tail -n +"$((line + 1))" "$file" | grep -n -E -m1 -- "$pattern" | cut -d: -f1)"
    if [ -z "$found" ]; then
      echo "  missing after line $line: $pattern"
      return 1
    fi
    line=$((line + found))
  done
}

echo "== a whole run with ten seconds left"
out="$scratch/whole.out"
"$script" --daemon "$daemon" --limit-seconds 10 >"$out" 2>&1
status=$?
cat "$out"
check "the demo ends with status 0" [ "$status" -eq 0 ]
check "the narration tells each step in order" in_order "$out" \
  '^Made the child account nvkid[0-9a-f]+ \(uid [0-9]+\)' \
  'of which 10 seconds are left today' \
  '^The daemon runs \(pid [0-9]+\)' \
  '^The child starts "sidegame" from the blocked folder' \
  "ended it at its start: asked to close with SIGTERM \(the policy's reason: blocked_path_prefix\)" \
  '^The child starts "kidgame"' \
  "lets it run and counts its time" \
  "A warning for the child: [0-9]+ seconds of kidgame's time are left" \
  "Its time is up: the daemon ended it: asked to close with SIGTERM \(the policy's reason: blocked_quota_exhausted\)" \
  'Usage recorded: kidgame used 3[0-9][0-9] of its 300 seconds today' \
  '^Diagnostic log: /' \
  '^Engine snapshot: /' \
  '^Stopped the daemon' \
  '^Removed the child account nvkid'
log="$(sed -n 's/^Diagnostic log: //p' "$out")"
snapshot="$(sed -n 's/^Engine snapshot: //p' "$out")"
check "the diagnostic log it names is there" [ -s "$log" ]
check "the engine snapshot it names holds kidgame's day" \
  grep -q '"app:kidgame"' "$snapshot"
check_nothing_left "$out"

echo "== stopped half way (SIGTERM, as Ctrl-C would)"
out="$scratch/stopped.out"
"$script" --daemon "$daemon" --limit-seconds 120 >"$out" 2>&1 &
demo=$!
# Both the daemon and kidgame must be seen running before the stop; on a loaded machine the pids
# can be read a moment after the narration names them.
running_before=
for _ in $(seq 600); do
  if grep -q "lets it run" "$out"; then
    running_before="$(leftover_pids "$out")"
    [ "$(grep -c . <<<"$running_before")" -ge 2 ] && break
  fi
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.2
done
echo "running before the stop: ${running_before:-none}"
kill -TERM "$demo"
wait "$demo"
status=$?
cat "$out"
check "kidgame ran when the demo was stopped" grep -q "lets it run" "$out"
check "the daemon and kidgame ran when the demo was stopped" [ "$(grep -c . <<<"$running_before")" -ge 2 ]
check "the stopped demo ends with status 143" [ "$status" -eq 143 ]
check "the stopped demo still removes the account" grep -q '^Removed the child account nvkid' "$out"
check_nothing_left "$out"

echo "== refusals that change nothing"
# A copy that others may read, for the run as a user other than root.
install -m 0755 "$script" "$scratch/try-limit"
# A folder of tools without setpriv.
mkdir "$scratch/bin"
for tool in bash env id dirname useradd userdel jq; do ln -s "$(command -v "$tool")" "$scratch/bin/$tool"; done
refusal() {  # refusal <what> <expected status> <expected text> <command...>
  local what="$1" expected="$2" text="$3"
  shift 3
  local said
  said="$("$@" 2>&1)"
  local status=$?
  check "$what: status $expected" [ "$status" -eq "$expected" ]
  check "$what: says '$text'" grep -q -- "$text" <<<"$said"
}
refusal "a limit of 0 seconds" 2 "from 1 to 300" "$script" --daemon "$daemon" --limit-seconds 0
refusal "a limit of 301 seconds" 2 "from 1 to 300" "$script" --daemon "$daemon" --limit-seconds 301
refusal "a limit that is no number" 2 "from 1 to 300" "$script" --daemon "$daemon" --limit-seconds soon
refusal "an unknown argument" 2 "unknown argument" "$script" --daemon "$daemon" --fast
refusal "a daemon that is not there" 1 "no daemon executable" "$script" --daemon "$scratch/none"
refusal "not root" 1 "needs root" \
  setpriv --reuid=65534 --regid=65534 --clear-groups -- "$scratch/try-limit" --daemon "$daemon"
refusal "no setpriv" 1 "has no setpriv" env PATH="$scratch/bin" "$script" --daemon "$daemon"
check "the refusals made no account" [ "$(demo_accounts)" = "$accounts_before" ]
check "the refusals made no demo folder" [ -z "$(find /tmp -maxdepth 1 -name 'norvale-try-limit.*' -newer "$scratch/try-limit")" ]

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
