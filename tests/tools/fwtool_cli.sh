#!/usr/bin/env bash
# orv-fwtool from the outside: a file packed and read back, the verdicts of the updater's
# file check for broken files, and the errors of pack.
# Usage: fwtool_cli.sh ORV_FWTOOL
set -uo pipefail
fwtool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() { echo "FAIL: $*" >&2; exit 1; }

# run EXPECTED_EXIT NAME ARGS...: runs the tool, output in NAME.out and NAME.err.
run() {
    local expected=$1 name=$2
    shift 2
    "$fwtool" "$@" > "$name.out" 2> "$name.err"
    local code=$?
    [ "$code" -eq "$expected" ] || { cat "$name.out" "$name.err" >&2; fail "$name: exit $code, expected $expected"; }
}

# expect FILE LINE...: each LINE (a fixed string) is a whole line of FILE.
expect() {
    local file=$1
    shift
    for line in "$@"; do
        grep -qxF -- "$line" "$file" || { cat "$file" >&2; fail "$file has no line '$line'"; }
    done
}

# Three whole blocks and a 100-byte tail; notes with an English and a Traditional Chinese section.
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 251) % 256 for i in range(3 * 540 + 100)))' > payload.bin
printf 'Intro\n[en]Fixes the delay knob.[/en]\n[zh-TW]修正延遲旋鈕。[/zh-TW]\n' > notes.txt
notes_size=$(stat -c %s notes.txt)
device=(--vid 9527 --pid 0xC157 --product "FX Pedal DFU" --manufacturer Orv --version 2.0.1)

# ---- extended header: pack, then info reads every field back ----------------------------
run 0 pack_extended pack --out good.bin --payload payload.bin --notes notes.txt "${device[@]}" \
    --version-query 3 --extended --delay 4
grep -q "last 100 bytes would not be sent" pack_extended.err || fail "pack does not warn about the partial block"
[ "$(stat -c %s good.bin)" -eq $((956 + notes_size + 1720 + 256)) ] || fail "extended file has the wrong size"

run 0 info_extended info good.bin
expect info_extended.out \
    '  Magic:             "ORV DFU"' \
    '  Header type:       2 (extended, 956 bytes)' \
    '  Version query:     3 (the device is asked for its version)' \
    '  Vendor id:         0x9527' \
    '  Product id:        0xc157' \
    '  Product:           "FX Pedal DFU"' \
    '  Manufacturer:      "Orv"' \
    '  Version:           "2.0.1"' \
    "  Notes length:      $notes_size" \
    '  Notes offset:      956' \
    '  Payload length:    1720' \
    "  Payload offset:    $((956 + notes_size))" \
    '  Extension length:  256' \
    "  Extension offset:  $((956 + notes_size + 1720))" \
    '  Section en:        found' \
    '    | Fixes the delay knob.' \
    '  Section zh-CN:     none (the whole notes are shown)' \
    '  Section zh-TW:     found' \
    '    | 修正延遲旋鈕。' \
    '  Whole blocks:      3 of 540 bytes (1620 bytes sent)' \
    '  Not sent:          100 bytes' \
    '  In the file:       yes' \
    '  Completion delay:  4 s (success is reported this long after the transfer)' \
    'Verdict: accepted'

# ---- basic header, no notes --------------------------------------------------------------
head -c 1080 payload.bin > two_blocks.bin
run 0 pack_basic pack --out basic.bin --payload two_blocks.bin "${device[@]}"
grep -q warning pack_basic.err && { cat pack_basic.err >&2; fail "pack of whole blocks warns"; }
[ "$(stat -c %s basic.bin)" -eq $((572 + 1080)) ] || fail "basic file has the wrong size"
run 0 info_basic info basic.bin
expect info_basic.out \
    '  Header type:       0 (basic, 572 bytes)' \
    '  Version query:     0 (the device is not asked for its version)' \
    'Notes: none' \
    '  Whole blocks:      2 of 540 bytes (1080 bytes sent)' \
    '  Not sent:          0 bytes' \
    'Extension block: none (basic header: success is reported at once)' \
    'Verdict: accepted'
grep -q 'Extension length' info_basic.out && fail "a basic header shows extension fields"

# ---- files the updater does not take: exit 1, the report as far as the file goes ---------
{ printf 'X'; tail -c +2 good.bin; } > no_magic.bin
head -c 1500 good.bin > truncated.bin
head -c 571 good.bin > too_short.bin
run 1 info_no_magic info no_magic.bin
expect info_no_magic.out '  Magic:             missing (58 52 56 20 44 46 55)' \
    'Verdict: not a firmware file: no magic (the file does not start with "ORV DFU")'
run 1 info_truncated info truncated.bin
expect info_truncated.out "  In the file:       no: the blocks end at byte $((956 + notes_size + 1620)), the file has 1500" \
    "Verdict: not a firmware file: payload outside the file (1720 bytes at $((956 + notes_size)), the file has 1500)"
run 1 info_too_short info too_short.bin
expect info_too_short.out 'Header: incomplete (571 of 572 bytes)' \
    'Verdict: not a firmware file: too short (571 bytes; the header alone has 572)'
run 3 info_missing info missing.bin
grep -q 'missing.bin: not found' info_missing.err || fail "no message for a missing file"

# ---- errors of pack: a message on stderr, a non-zero code, no file ------------------------
long=$(printf 'p%.0s' $(seq 256))
check_pack_error() { # EXPECTED_EXIT MESSAGE ARGS...
    local expected=$1 message=$2
    shift 2
    rm -f out.bin
    run "$expected" pack_error pack "$@"
    grep -qF -- "$message" pack_error.err || { cat pack_error.err >&2; fail "pack $*: no message '$message'"; }
    [ -e out.bin ] && fail "pack $*: wrote a file despite the error"
    return 0
}
base=(--out out.bin --payload two_blocks.bin)
check_pack_error 3 "cannot read payload" --out out.bin --payload nothing.bin "${device[@]}"
check_pack_error 3 "cannot read notes" "${base[@]}" --notes nothing.txt "${device[@]}"
check_pack_error 2 "--vid needs a 16-bit hex id" "${base[@]}" "${device[@]}" --vid 95g7
check_pack_error 2 "--pid needs a 16-bit hex id" "${base[@]}" "${device[@]}" --pid 1c157
check_pack_error 2 "the product name is 256 characters long" "${base[@]}" "${device[@]}" --product "$long"
check_pack_error 2 "the manufacturer name is 256 characters long" "${base[@]}" "${device[@]}" --manufacturer "$long"
check_pack_error 2 "the version is 20 characters long" "${base[@]}" "${device[@]}" --version 1.2.3-rc.1+build.777
check_pack_error 2 "unknown option for pack: --colour" "${base[@]}" "${device[@]}" --colour red
check_pack_error 2 "--delay needs --extended" "${base[@]}" "${device[@]}" --delay 3
check_pack_error 2 "--delay needs a whole number" "${base[@]}" "${device[@]}" --extended --delay soon
check_pack_error 2 "--header-type needs a number from 0 to 255" "${base[@]}" "${device[@]}" --header-type 256
check_pack_error 2 "pack needs --pid" "${base[@]}" --vid 9527 --product P --manufacturer M --version 1
check_pack_error 2 "--version needs a value" "${base[@]}" --vid 9527 --pid c157 --product P --manufacturer M --version
check_pack_error 4 "cannot write" --out no/such/folder/out.bin --payload two_blocks.bin "${device[@]}"
run 2 bad_command frobnicate good.bin
grep -q "unknown command frobnicate" bad_command.err || fail "no message for an unknown command"
run 2 no_command

run 0 help --help
for code in 0 1 2 3 4; do
    grep -qE "^  $code  " help.out || fail "--help does not document exit code $code"
done
echo "orv-fwtool: all checks passed"
