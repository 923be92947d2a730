#!/usr/bin/env bash
# orv-flash's exit codes are written once, in the code (tools/ExitCodes.h), and --help prints
# them from there; the manual page and the README must say the same of every code, word for word.
# Usage: exit_code_docs.sh ORV_FLASH MAN_PAGE README
set -euo pipefail
"$1" --help > help.txt.$$ || { echo "FAIL: orv-flash --help failed" >&2; exit 1; }
trap 'rm -f help.txt.$$' EXIT
python3 - help.txt.$$ "$2" "$3" << 'PY'
import re, sys

help_text, man_page, readme = (open(p, encoding='utf-8').read() for p in sys.argv[1:4])

def from_help(text):
    codes, current = {}, None
    for line in text.split('exit codes:\n', 1)[1].splitlines():
        m = re.match(r'^  (\d+) +(.*)$', line)
        if m:
            current = int(m.group(1))
            codes[current] = m.group(2)
        elif line.startswith('     ') and current is not None:
            codes[current] += ' ' + line.strip()
    return codes

def roff_words(line):
    line = line.replace('\\-', '-').replace('\\(dq', '"')
    m = re.match(r'^\.(B|I|BR|IR|RB|RI)\s+(.*)$', line)
    if not m:
        return line
    args = re.findall(r'"[^"]*"|\S+', m.group(2))
    args = [a.strip('"') for a in args]
    # One-font macros set their words with spaces; alternating ones join them without.
    return ' '.join(args) if len(m.group(1)) == 1 else ''.join(args)

def from_man(text):
    section = text.split('.SH EXIT STATUS\n', 1)[1].split('\n.SH ', 1)[0]
    codes = {}
    for entry in section.split('.TP\n')[1:]:
        lines = entry.strip().splitlines()
        code = int(re.match(r'^\.B (\d+)$', lines[0]).group(1))
        codes[code] = ' '.join(roff_words(l) for l in lines[1:])
    return codes

def from_readme(text):
    table = text.split('| code | meaning |\n|---|---|\n', 1)[1].split('\n\n', 1)[0]
    return {int(m.group(1)): m.group(2).replace('`', '') for m in re.finditer(r'^\| (\d+) \| (.*) \|$', table, re.M)}

codes = from_help(help_text)
failed = False
if sorted(codes) != list(range(len(codes))) or len(codes) < 11:
    print('FAIL: --help lists the codes %s' % sorted(codes), file=sys.stderr)
    failed = True
for name, docs, expect in (('the manual page', from_man(man_page), lambda m: m[0].upper() + m[1:] + '.'),
                           ('the README', from_readme(readme), lambda m: m)):
    if sorted(docs) != sorted(codes):
        print('FAIL: %s lists the codes %s, --help %s' % (name, sorted(docs), sorted(codes)), file=sys.stderr)
        failed = True
    for code, meaning in codes.items():
        if code in docs and docs[code] != expect(meaning):
            print('FAIL: %s says of %d:\n  %s\n--help says:\n  %s' % (name, code, docs[code], expect(meaning)),
                  file=sys.stderr)
            failed = True
sys.exit(1 if failed else 0)
PY
