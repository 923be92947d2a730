#!/usr/bin/env bash
# The three tools read their options with one parser: an unknown option, a missing value and a
# bad number are told in the same words by each, with the usage exit code 2.
# Usage: option_words.sh ORV_FLASH ORV_FWTOOL ORV_SAMPLE_FIRMWARE
set -uo pipefail
flash=$1 fwtool=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect TOOL_NAME MESSAGE COMMAND...: exit code 2 and exactly "TOOL_NAME: MESSAGE" first on stderr.
expect() {
    local name=$1 message=$2
    shift 2
    "$@" > out.txt 2> err.txt
    local code=$?
    [ "$code" = 2 ] || { cat err.txt >&2; fail "'$*' exits $code, expected 2"; }
    [ "$(head -n 1 err.txt)" = "$name: $message" ] || fail "'$*' says \"$(head -n 1 err.txt)\", expected \"$name: $message\""
}

for tool in "orv-flash|$flash|" "orv-fwtool|$fwtool|pack" "orv-sample-firmware|$sample|out.bin"; do
    IFS='|' read -r name program first <<< "$tool"
    # shellcheck disable=SC2086 # $first is one word or none
    expect "$name" "unknown option --colour" "$program" $first --colour red
done
expect orv-fwtool '--version needs a value' "$fwtool" pack --version
expect orv-sample-firmware '--version needs a value' "$sample" out.bin --version
expect orv-flash '--wait needs a number of seconds, not "soon"' "$flash" --wait soon fw.bin
expect orv-flash '--wait needs a value' "$flash" --wait
expect orv-fwtool '--delay needs a whole number, not "soon"' "$fwtool" pack --extended --delay soon
expect orv-fwtool '--vid needs a 16-bit hex id (such as 9527), not "95g7"' "$fwtool" pack --vid 95g7
expect orv-sample-firmware '--blocks needs a whole number, not "soon"' "$sample" out.bin --blocks soon
expect orv-sample-firmware '--vid needs a 16-bit hex id (such as 9527), not "95g7"' "$sample" out.bin --vid 95g7
[ ! -e out.bin ] || fail "a refused orv-sample-firmware wrote its output"
echo "option_words: ok"
