#!/usr/bin/env bash
# A holder of a unit's lock killed from Linux (kill -9 of its Wine process: none of its code runs
# afterwards, as when Windows kills a program) leaves the unit free for the next program, in
# either case of the path: once with another program keeping the mutex open meanwhile (it is
# left abandoned), once without (it goes with the holder).
# Usage: unit_lock_kill.sh ORV_UNIT_LOCK_HOLDER_EXE
set -uo pipefail
exe=$1
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

states() {   # states PATH...: what another program gets for each path, on one line
  local out code
  out=$("$wine" "$exe" try "$@" 2>&1 | tr -d '\r'); code=${PIPESTATUS[0]}
  [ "$code" = 0 ] || fail "try ended with $code: $out"
  echo $out
}

# start NAME ARGS...: the holder program in the background, its input and output on fifos
# (descriptors in_NAME / out_NAME); sets $started to its process id.
start() {
  local name=$1
  shift
  mkfifo "$work/$name.in" "$work/$name.out"
  "$wine" "$exe" "$@" < "$work/$name.in" > "$work/$name.out" 2>&1 &
  started=$!
  pids+=("$started")
  # Its input stays open: the program gives up what it has at the end of its input.
  exec {fd}>"$work/$name.in"; eval "in_$name=$fd"
  exec {fd}<"$work/$name.out"; eval "out_$name=$fd"
}
expect_line() {   # expect_line NAME TEXT
  local fd line
  eval "fd=\$out_$1"
  read -r -t 60 line <&"$fd" || fail "$1 said nothing"
  [ "${line%$'\r'}" = "$2" ] || fail "$1 said '$line', not '$2'"
}
kill_holder() {   # kill_holder PID
  # It must be the holder itself, not a launcher in front of it.
  tr '\0' ' ' < "/proc/$1/cmdline" | grep -q 'orv_unit_lock_holder' ||
    fail "process $1 is not the holder: $(tr '\0' ' ' < "/proc/$1/cmdline")"
  kill -9 "$1"
  wait "$1"; local code=$?
  [ "$code" = 137 ] || fail "the holder ended with $code, not by the kill"
}

# One unit of its own: tests run side by side.
path='\\?\hid#vid_9527&pid_c157&mi_00#7&'"kill-$$-$RANDOM"'&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}'
upper=${path^^}

start first hold "$path"
first=$started
expect_line first held
got=$(states "$path" "$upper")
[ "$got" = "busy busy" ] || fail "while held, another program got: $got"
start watcher watch "$path"
expect_line watcher watching
kill_holder "$first"
got=$(states "$upper" "$path")
[ "$got" = "held held" ] || fail "after the holder was killed (its mutex abandoned), another program got: $got"
exec {in_watcher}>&-
wait "${pids[1]}" || fail "the watcher ended badly"

start second hold "$upper"
second=$started
expect_line second held
[ "$(states "$path")" = busy ] || fail "the second holder's unit was free"
kill_holder "$second"
got=$(states "$path" "$upper")
[ "$got" = "held held" ] || fail "after the second holder was killed, another program got: $got"
echo "PASS"
