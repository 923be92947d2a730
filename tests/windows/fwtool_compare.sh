#!/usr/bin/env bash
# orv-fwtool.exe under Wine against the Linux orv-fwtool on the same files: packed files are
# byte-identical, and info, check verdicts and errors read the same. Two spellings are taken
# as equal: CR LF line ends (the Windows console's) and the Windows form of a path the tool
# prints (Z:\tmp\x\f.bin for /tmp/x/f.bin, its backslashes doubled by the tool's escaping of
# file texts; Wine's Z: drive is the Unix root).
# Usage: fwtool_compare.sh LINUX_ORV_FWTOOL WINDOWS_ORV_FWTOOL_EXE
set -uo pipefail
linux=$1; windows=$2
[ -x "$linux" ] || { echo "SKIP: no Linux orv-fwtool at $linux (make build)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() { echo "FAIL: $*" >&2; exit 1; }

# both NAME ARGS...: the same command through both tools, with file names relative to here
# (Wine maps the working folder); a packed file is written as out.bin by each tool in turn and
# kept as NAME.{linux,windows}.bin; outputs in NAME.{linux,windows}.{out,err,code}.
both() {
    local name=$1
    shift
    rm -f out.bin
    "$linux" "$@" > "$name.linux.out" 2> "$name.linux.err"
    echo $? > "$name.linux.code"
    [ -f out.bin ] && mv out.bin "$name.linux.bin"
    /usr/lib/wine/wine64 "$windows" "$@" > "$name.windows.out" 2> "$name.windows.err"
    echo $? > "$name.windows.code"
    [ -f out.bin ] && mv out.bin "$name.windows.bin"
    local windows_work="Z:${work//\//\\}"
    for stream in out err code; do
        python3 - "$name.windows.$stream" "$windows_work" "$work" > "$name.windows.$stream.unix" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read().replace("\r\n", "\n")
windows_work, work = sys.argv[2], sys.argv[3]
out = []
# The tool prints a path through its escaping of file texts, which doubles each backslash.
escaped_work = windows_work.replace("\\", "\\\\")
for line in text.split("\n"):
    for form, separator in ((escaped_work, "\\\\"), (windows_work, "\\")):
        at = line.find(form)
        if at >= 0:   # the path runs to the next blank or colon after the folder
            end = at + len(form)
            while end < len(line) and line[end] not in " :":
                end += 1
            line = line[:at] + work + line[at + len(form):end].replace(separator, "/") + line[end:]
            break
    out.append(line)
sys.stdout.write("\n".join(out))
PY
        cmp -s "$name.linux.$stream" "$name.windows.$stream.unix" || {
            diff "$name.linux.$stream" "$name.windows.$stream.unix" >&2
            fail "$name: $stream differs between Linux and Windows"
        }
    done
    [ -s "$name.linux.out" ] || [ -s "$name.linux.err" ] || fail "$name: no output at all"
}

python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + i // 251) % 256 for i in range(3 * 540 + 100)))' > payload.bin
printf 'Intro\n[en]Fixes the delay knob.[/en]\n[zh-TW]修正延遲旋鈕。[/zh-TW]\n' > notes.txt
head -c 1080 payload.bin > two_blocks.bin
device=(--vid 9527 --pid 0xC157 --product "FX Pedal DFU" --manufacturer Orv --version 2.0.1)

both pack_extended pack --out out.bin --payload payload.bin --notes notes.txt "${device[@]}" --version-query 3 --extended --delay 4
both pack_basic pack --out out.bin --payload two_blocks.bin "${device[@]}"
for name in pack_extended pack_basic; do
    [ -s "$name.linux.bin" ] || fail "$name: Linux packed nothing"
    cmp "$name.linux.bin" "$name.windows.bin" || fail "$name: the packed files differ"
done

both info_extended info pack_extended.linux.bin
grep -q 'Verdict: accepted' info_extended.linux.out || fail "info_extended: not accepted"
both info_basic info pack_basic.linux.bin

# A damaged file and a missing one: the same verdicts and errors.
head -c 600 pack_extended.linux.bin > cut.bin
both info_cut info cut.bin
both info_missing info no-such-file.bin
both pack_bad_vid pack --out out.bin --payload payload.bin --vid xyz --pid 1 --product P --manufacturer M --version 1
[ "$(cat pack_bad_vid.linux.code)" -ne 0 ] || fail "pack with a bad id succeeded"
echo "fwtool_compare: ok"
