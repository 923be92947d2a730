#!/usr/bin/env bash
# orv-fwtool from the outside: a file packed and read back, the verdicts of the updater's
# file check for broken files, the errors of pack, and what neither may do with hostile input:
# wait on a named pipe, load a file of any size, print the file's bytes to the terminal, or
# leave a cut-off file when a write fails.
# Usage: fwtool_cli.sh ORV_FWTOOL   (ORV_GEOMETRY: the build's test-geometry.sh, which has the
# firmware file's layout as the program is built with it: FW_EXTENDED_HEADER_SIZE, FW_BLOCK_SIZE ...)
set -uo pipefail
fwtool=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -r "${ORV_GEOMETRY:-}" ] || fail "ORV_GEOMETRY names no readable geometry file (${ORV_GEOMETRY:-unset})"
. "$ORV_GEOMETRY"
basic=$FW_BASIC_HEADER_SIZE; extended=$FW_EXTENDED_HEADER_SIZE; block=$FW_BLOCK_SIZE

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# run EXPECTED_EXIT NAME ARGS...: runs the tool, output in NAME.out and NAME.err. A tool that
# waits (on a named pipe, say) is stopped after 20 s and fails the check with exit 124.
run() {
    local expected=$1 name=$2
    shift 2
    timeout 20 "${limits[@]}" "$fwtool" "$@" > "$name.out" 2> "$name.err"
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

# The address space of each run is limited far below the large inputs below, so that loading
# one would fail; not with AddressSanitizer, whose shadow memory needs a huge address space.
limits=()
# grep reads all of ldd's output: with pipefail, a grep -q that quits at the first match
# can make ldd die of SIGPIPE and the pipeline fail.
ldd "$fwtool" | grep libasan > /dev/null || limits=(prlimit --as=$((1024 * 1024 * 1024)) --)

# printable FILE: no byte that a terminal would act on: C0 controls but the line break, DEL,
# C1 controls (UTF-8 C2 80 to C2 9F), and no invisible character that reorders or hides text
# (U+200B..U+200F, U+2028..U+202E, U+2060..U+206F, U+FEFF).
printable() {
    ! LC_ALL=C grep -qP '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xe2\x80[\x8b-\x8f\xa8-\xae]|\xe2\x81[\xa0-\xaf]|\xef\xbb\xbf' "$1" \
        || { cat -A "$1" >&2; fail "$1 holds bytes a terminal would act on"; }
}

# set_field FILE OFFSET VALUE: writes VALUE as a little-endian int32 at OFFSET (negative: from the end).
set_field() {
    local file=$1 offset=$2 value=$3 bytes="" shift
    ((offset < 0)) && offset=$(($(stat -c %s "$file") + offset))
    for shift in 0 8 16 24; do bytes+=$(printf '\\%03o' $(((value >> shift) & 255))); done
    printf "$bytes" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# Three whole blocks and a 100-byte tail; notes with an English and a Traditional Chinese section.
payload_size=$((3 * block + 100))
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 251) % 256 for i in range(int(sys.argv[1]))))' \
    "$payload_size" > payload.bin
printf 'Intro\n[en]Fixes the delay knob.[/en]\n[zh-TW]修正延遲旋鈕。[/zh-TW]\n' > notes.txt
notes_size=$(stat -c %s notes.txt)
device=(--vid 9527 --pid 0xC157 --product "FX Pedal DFU" --manufacturer Orv --version 2.0.1)

# ---- extended header: pack, then info reads every field back ----------------------------
run 0 pack_extended pack --out good.bin --payload payload.bin --notes notes.txt "${device[@]}" \
    --version-query 3 --extended --delay 4
grep -q "last 100 bytes would not be sent" pack_extended.err || fail "pack does not warn about the partial block"
[ "$(stat -c %s good.bin)" -eq $((extended + notes_size + payload_size + FW_EXTENSION_BLOCK_SIZE)) ] \
    || fail "extended file has the wrong size"

run 0 info_extended info good.bin
expect info_extended.out \
    '  Magic:             "ORV DFU"' \
    "  Header type:       2 (extended, $extended bytes)" \
    '  Version query:     3 (the device is asked for its version)' \
    '  Vendor id:         0x9527' \
    '  Product id:        0xc157' \
    '  Product:           "FX Pedal DFU"' \
    '  Manufacturer:      "Orv"' \
    '  Version:           "2.0.1"' \
    "  Notes length:      $notes_size" \
    "  Notes offset:      $extended" \
    "  Payload length:    $payload_size" \
    "  Payload offset:    $((extended + notes_size))" \
    "  Extension length:  $FW_EXTENSION_BLOCK_SIZE" \
    "  Extension offset:  $((extended + notes_size + payload_size))" \
    '  Section en:        found' \
    '    | Fixes the delay knob.' \
    '  Section zh-CN:     none (the whole notes are shown)' \
    '  Section zh-TW:     found' \
    '    | 修正延遲旋鈕。' \
    "  Whole blocks:      3 of $block bytes ($((3 * block)) bytes sent)" \
    '  Not sent:          100 bytes' \
    '  In the file:       yes' \
    '  Completion delay:  4 s (success is reported this long after the transfer)' \
    'Verdict: accepted'

# ---- the payload's SHA-256 in the extension block ---------------------------------------
sha=$(tail -c +$((extended + notes_size + 1)) good.bin | head -c "$payload_size" | sha256sum | cut -d' ' -f1)
expect info_extended.out "  Payload SHA-256:   $sha (matches the payload)"
# One flipped payload bit: the updater's check (and so orv-flash) refuses the file.
cp good.bin flipped.bin
byte=$((extended + notes_size + 700))
printf "\\$(printf '%03o' $(( $(od -An -tu1 -j $byte -N1 good.bin) ^ 1 )))" \
    | dd of=flipped.bin bs=1 seek=$byte conv=notrunc status=none
cmp -s good.bin flipped.bin && fail "the payload byte was not flipped"
run 1 info_flipped info flipped.bin
expect info_flipped.out \
    "  Payload SHA-256:   $sha (does NOT match the payload: the file was damaged or changed after it was packed)" \
    'Verdict: not a firmware file: damaged: its payload does not match the SHA-256 digest it was packed with'
# A file packed without the digest is taken as before, even with the same damage.
run 0 pack_no_digest pack --out old_style.bin --payload payload.bin --notes notes.txt "${device[@]}" \
    --version-query 3 --extended --delay 4 --no-digest
# Everything up to the digest's tag: the extension block's fields before it are the same.
kept=$((extended + notes_size + payload_size + FW_EXT_DIGEST_TAG_AT))
cmp -s <(head -c "$kept" old_style.bin) <(head -c "$kept" good.bin) \
    || fail "--no-digest changed more than the digest"
cp old_style.bin old_flipped.bin
dd if=flipped.bin of=old_flipped.bin bs=1 skip=$byte seek=$byte count=1 conv=notrunc status=none
run 0 info_old_flipped info old_flipped.bin
expect info_old_flipped.out \
    '  Payload SHA-256:   none (packed without a digest: the payload cannot be checked)' 'Verdict: accepted'
run 2 no_digest_basic pack --out x.bin --payload payload.bin "${device[@]}" --no-digest

# ---- basic header, no notes --------------------------------------------------------------
head -c $((2 * block)) payload.bin > two_blocks.bin
run 0 pack_basic pack --out basic.bin --payload two_blocks.bin "${device[@]}"
grep -q warning pack_basic.err && { cat pack_basic.err >&2; fail "pack of whole blocks warns"; }
[ "$(stat -c %s basic.bin)" -eq $((basic + 2 * block)) ] || fail "basic file has the wrong size"
run 0 info_basic info basic.bin
expect info_basic.out \
    "  Header type:       0 (basic, $basic bytes)" \
    '  Version query:     0 (the device is not asked for its version)' \
    'Notes: none' \
    "  Whole blocks:      2 of $block bytes ($((2 * block)) bytes sent)" \
    '  Not sent:          0 bytes' \
    'Extension block: none (basic header: success is reported at once)' \
    'Verdict: accepted'
grep -q 'Extension length' info_basic.out && fail "a basic header shows extension fields"

# ---- files the updater does not take: exit 1, the report as far as the file goes ---------
{ printf 'X'; tail -c +2 good.bin; } > no_magic.bin
# Cut inside the payload's second block.
truncated=$((extended + notes_size + block + 100))
head -c "$truncated" good.bin > truncated.bin
head -c $((basic - 1)) good.bin > too_short.bin
run 1 info_no_magic info no_magic.bin
expect info_no_magic.out '  Magic:             missing (58 52 56 20 44 46 55)' \
    'Verdict: not a firmware file: no magic (the file does not start with "ORV DFU")'
run 1 info_truncated info truncated.bin
expect info_truncated.out "  In the file:       no: the blocks end at byte $((extended + notes_size + 3 * block)), the file has $truncated" \
    "Verdict: not a firmware file: payload outside the file ($payload_size bytes at $((extended + notes_size)), the file has $truncated)"
run 1 info_too_short info too_short.bin
expect info_too_short.out "Header: incomplete ($((basic - 1)) of $basic bytes)" \
    "Verdict: not a firmware file: too short ($((basic - 1)) bytes; the header alone has $basic)"
run 3 info_missing info missing.bin
grep -q 'missing.bin: not found' info_missing.err || fail "no message for a missing file"

# ---- errors of pack: a message on stderr, a non-zero code, no file ------------------------
long=$(printf 'p%.0s' $(seq "$FW_PRODUCT_NAME_SIZE"))
longVersion=1.2.3-rc.1+build.$(printf '7%.0s' $(seq $((FW_VERSION_TEXT_SIZE - 17))))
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
check_pack_error 2 "the product name is $FW_PRODUCT_NAME_SIZE characters long" "${base[@]}" "${device[@]}" --product "$long"
check_pack_error 2 "the manufacturer name is $FW_MANUFACTURER_NAME_SIZE characters long" "${base[@]}" "${device[@]}" \
    --manufacturer "$(printf 'p%.0s' $(seq "$FW_MANUFACTURER_NAME_SIZE"))"
check_pack_error 2 "the version is $FW_VERSION_TEXT_SIZE characters long" "${base[@]}" "${device[@]}" --version "$longVersion"
check_pack_error 2 "unknown option --colour" "${base[@]}" "${device[@]}" --colour red
check_pack_error 2 "--delay needs --extended" "${base[@]}" "${device[@]}" --delay 3
check_pack_error 2 "--delay needs a whole number" "${base[@]}" "${device[@]}" --extended --delay soon
check_pack_error 2 "--header-type needs a number from 0 to 255" "${base[@]}" "${device[@]}" --header-type 256
check_pack_error 2 "pack needs --pid" "${base[@]}" --vid 9527 --product P --manufacturer M --version 1
check_pack_error 2 "--version needs a value" "${base[@]}" --vid 9527 --pid c157 --product P --manufacturer M --version
check_pack_error 4 "cannot write" --out no/such/folder/out.bin --payload two_blocks.bin "${device[@]}"
# ---- what is not a regular file is refused at once, without opening it -------------------
mkfifo pipe.bin
run 3 info_pipe info pipe.bin
grep -q 'pipe.bin: not a regular file' info_pipe.err || { cat info_pipe.err >&2; fail "no message for a named pipe"; }
check_pack_error 3 "pipe.bin: not a regular file" --out out.bin --payload pipe.bin "${device[@]}"
check_pack_error 3 "pipe.bin: not a regular file" "${base[@]}" --notes pipe.bin "${device[@]}"
check_pack_error 3 "cannot read payload /dev/zero: not a regular file" --out out.bin --payload /dev/zero "${device[@]}"
check_pack_error 3 "cannot read notes /dev/zero: not a regular file" "${base[@]}" --notes /dev/zero "${device[@]}"

# ---- inputs larger than the file can carry are refused by their size, before loading ------
# (sparse files: they take no disk space)
truncate -s 3G huge.bin
check_pack_error 2 "huge.bin has 3221225472 bytes; a firmware file with these notes holds at most" \
    --out out.bin --payload huge.bin "${device[@]}"
largest=$(( (1 << 31) - 1 - extended - notes_size ))
truncate -s $((largest + 1)) over.bin
check_pack_error 2 "over.bin has $((largest + 1)) bytes; a firmware file with these notes holds at most $largest" \
    --out out.bin --payload over.bin --notes notes.txt "${device[@]}" --extended
truncate -s $((FW_MAX_NOTES_BYTES + 1)) long_notes.txt
check_pack_error 2 "long_notes.txt has $((FW_MAX_NOTES_BYTES + 1)) bytes; the updater reads at most $FW_MAX_NOTES_BYTES" \
    "${base[@]}" --notes long_notes.txt "${device[@]}"

# ---- completion delays beyond 10 minutes: pack refuses them, info says they are clamped ----
longest=$FW_MAX_COMPLETION_DELAY_SECONDS
check_pack_error 2 "--delay needs whole seconds from 0 to $longest (the updater waits no longer), not $((longest + 1))" \
    "${base[@]}" "${device[@]}" --extended --delay $((longest + 1))
check_pack_error 2 "--delay needs whole seconds from 0 to $longest (the updater waits no longer), not -1" \
    "${base[@]}" "${device[@]}" --extended --delay -1
run 0 pack_longest_delay pack --out delay.bin --payload two_blocks.bin "${device[@]}" --extended --delay "$longest"
run 0 info_longest_delay info delay.bin
expect info_longest_delay.out "  Completion delay:  $longest s (success is reported this long after the transfer)"
# The extension block is the file's last.
delay_at=$((FW_EXT_COMPLETION_DELAY_AT - FW_EXTENSION_BLOCK_SIZE))
for delay in $((longest + 1)) 86400 2147483647; do
    set_field delay.bin "$delay_at" "$delay"
    run 0 info_delay info delay.bin
    expect info_delay.out "  Completion delay:  $delay s (clamped to $longest s: success is reported $longest s after the transfer)"
done
set_field delay.bin "$delay_at" -5
run 0 info_negative_delay info delay.bin
expect info_negative_delay.out '  Completion delay:  -5 s (below 0: success is reported at once)'

# ---- texts from the file reach the terminal escaped, never as control sequences ----------
# Notes with a title-setting sequence, CR LF line ends, colours, a right-to-left override and a
# text that looks like an escape; header texts with a clear-screen sequence, a C1 control
# (U+009B, a one-byte escape sequence start), a bell and a backspace.
printf 'Intro \033]0;owned\007\r\n[en]Red \033[31mtext\033[0m \342\200\256desrever \\x41[/en]\n' > hostile_notes.txt
run 0 pack_hostile pack --out hostile.bin --payload two_blocks.bin --notes hostile_notes.txt --vid 9527 --pid c157 \
    --product $'FX\e[2J\xc2\x9b' --manufacturer $'Orv\a' --version $'1\b2'
run 0 info_hostile info hostile.bin
printable info_hostile.out
expect info_hostile.out \
    '  Product:           "FX\x1b[2J\x9b"' \
    '  Manufacturer:      "Orv\x07"' \
    '  Version:           "1\x082"' \
    '    | Intro \x1b]0;owned\x07' \
    '    | [en]Red \x1b[31mtext\x1b[0m \u202edesrever \\x41[/en]' \
    '    | Red \x1b[31mtext\x1b[0m \u202edesrever \\x41'

# Notes that are not UTF-8 are decoded as the updater decodes them: each bad byte is U+FFFD.
printf 'caf\351 \377\n' > latin1_notes.txt
run 0 pack_latin1 pack --out latin1.bin --payload two_blocks.bin --notes latin1_notes.txt "${device[@]}"
run 0 info_latin1 info latin1.bin
expect info_latin1.out $'    | caf\xef\xbf\xbd \xef\xbf\xbd'

# A file that is not a firmware file at all (the tool itself): its first bytes and the
# verdict, no fields made up of its bytes.
run 1 info_program info "$fwtool"
printable info_program.out
expect info_program.out '  Magic:             missing (7f 45 4c 46 02 01 01)' \
    'Verdict: not a firmware file: no magic (the file does not start with "ORV DFU")'
grep -qE 'Product|Notes|Payload|Extension' info_program.out && { cat info_program.out >&2; fail "fields of a file without the magic"; }

# Notes longer than the updater reads: the first 64 KiB are shown, the rest is not read.
{ yes 'notes line' | head -n 7000; echo 'END OF NOTES'; } > long_notes.txt
cp basic.bin long.bin
set_field long.bin "$FW_NOTES_OFFSET_AT" "$(stat -c %s long.bin)"
set_field long.bin "$FW_NOTES_LENGTH_AT" "$(stat -c %s long_notes.txt)"
cat long_notes.txt >> long.bin
run 0 info_long_notes info long.bin
expect info_long_notes.out "Notes ($(stat -c %s long_notes.txt) bytes at $((basic + 2 * block)))" \
    "  Shown:             the first $FW_MAX_NOTES_BYTES bytes; the updater does not show the rest either"
grep -q 'END OF NOTES' info_long_notes.out && fail "info shows notes beyond what the updater reads"
[ "$(grep -c '^    | notes line$' info_long_notes.out)" -eq $((FW_MAX_NOTES_BYTES / 11)) ] || fail "not 64 KiB of notes shown"

# ---- a write that fails half-way (a full disk) fails and leaves the old file --------------
# A file-size limit of 2 KiB makes the write of a 6 KiB file fail as a full disk would; SIGXFSZ
# is ignored so that the tool sees the failed write instead of being killed.
cp basic.bin kept.bin
cat payload.bin payload.bin payload.bin payload.bin | head -c $((10 * block)) > ten_blocks.bin
( trap '' XFSZ; ulimit -f 2; exec timeout 20 "$fwtool" pack --out kept.bin --payload ten_blocks.bin "${device[@]}" ) \
    > full_disk.out 2> full_disk.err
code=$?
[ "$code" -eq 4 ] || { cat full_disk.out full_disk.err >&2; fail "a failed write exits $code, expected 4"; }
grep -q "kept.bin: File too large" full_disk.err || { cat full_disk.err >&2; fail "no message for a failed write"; }
grep -q wrote full_disk.out && fail "a failed write says it wrote the file"
cmp -s kept.bin basic.bin || fail "a failed write changed the old file"
ls -A | grep '\.tmp' > /dev/null && { ls -A >&2; fail "a failed write left a temporary file"; }
run 0 pack_after_full_disk pack --out kept.bin --payload ten_blocks.bin "${device[@]}"
[ "$(stat -c %s kept.bin)" -eq $((basic + 10 * block)) ] || fail "the write without a limit has the wrong size"

run 2 bad_command frobnicate good.bin
grep -q "unknown command frobnicate" bad_command.err || fail "no message for an unknown command"
run 2 no_command

run 0 help --help
for code in 0 1 2 3 4; do
    grep -qE "^  $code  " help.out || fail "--help does not document exit code $code"
done
echo "orv-fwtool: all checks passed"
