#!/usr/bin/env bash
# Each Windows program stands alone: its import table names only DLLs that every Windows
# has (no libstdc++, libgcc, winpthread, hidapi or libusb DLL to ship along), the window
# program is a GUI-subsystem program (no console window) and the tools are console programs,
# and each carries version information with the project's version (the one CMake has).
# Usage: check_imports.sh VERSION GUI_EXE TOOL_EXE...
set -uo pipefail
version=$1
shift
objdump=x86_64-w64-mingw32-objdump
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|imm32|comdlg32|shlwapi|version|wininet|winmm|ws2_32|wsock32|dxgi|msvcrt|rpcrt4|comctl32|setupapi|hid|cfgmgr32|crypt32|bcrypt|uxtheme|dwmapi)\.dll$'
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

check() {   # check EXE SUBSYSTEM
    local exe=$1 subsystem=$2 dlls
    [ -f "$exe" ] || { fail "$exe is missing"; return; }
    local dump
    dump=$($objdump -p "$exe") || { fail "$exe: objdump failed"; return; }
    dlls=$(sed -n 's/^\s*DLL Name: //p' <<< "$dump")
    [ -n "$dlls" ] || fail "$exe: no import table found"
    while read -r dll; do
        [ -z "$dll" ] && continue
        grep -qiE "$system_dlls" <<< "$dll" || fail "$(basename "$exe") imports $dll, which Windows does not have"
    done <<< "$dlls"
    grep -qE "^Subsystem\s+[0-9a-f]+\s+\($subsystem\)" <<< "$dump" ||
        fail "$(basename "$exe"): subsystem is not $subsystem: $(grep '^Subsystem' <<< "$dump")"
    # VERSIONINFO keeps its keys in UTF-16.
    python3 - "$exe" "$version" <<'PY' || fail "$(basename "$exe") has no version information for $version"
import sys
data = open(sys.argv[1], "rb").read()
keys = ("ProductVersion", "CompanyName", sys.argv[2])
sys.exit(0 if all(key.encode("utf-16-le") in data for key in keys) else 1)
PY
    echo "$(basename "$exe"): $(tr '\n' ' ' <<< "$dlls")"
}

check "$1" "Windows GUI"
shift
for tool in "$@"; do
    check "$tool" "Windows CUI"
done
exit $status
