#!/bin/sh
# Every manual page the build makes that is named for one of its programs is
# compared with what that program's --help says (--help-all where it has one):
# the same options, each with the same name for its value (`--fps N`), and in
# neither of them the command-line library's type words (TEXT, INT, REQUIRED,
# "Excludes:"). Pages of no program (file formats) are passed over.
# Usage: manual_pages.sh BUILD_DIR
build="$1"
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
fail() { echo "FAIL: $*" >&2; failed=1; }
command -v groff >/dev/null || { echo "SKIPPED: groff is not installed"; exit 77; }

# option_lines: from text in which each option's line starts with its names
# (indented by INDENT spaces), prints one line per option name: the name and the
# name of its value, if any ("--fps N", "-h", "--help"). A line's tag ends at two
# spaces; a tag that the text follows after one space (a short one in a manual
# page, "--loop Play...") holds names only.
option_lines() {
  awk -v indent="$1" '
    substr($0, 1, indent) ~ /^ *$/ && substr($0, indent + 1, 1) == "-" && substr($0, indent + 2, 1) != " " {
      tag = substr($0, indent + 1)
      sub(/  .*/, "", tag)
      gsub(/, /, ",", tag)
      n = split(tag, words, " ")
      value = ""
      if (n == 2 && words[2] ~ /^[A-Z][A-Z0-9_]*(\.\.\.)?$/) value = " " words[2]
      count = split(words[1], names, ",")
      for (i = 1; i <= count; i++) if (names[i] ~ /^--?[A-Za-z0-9]/) print names[i] value
    }' | sort -u
}
type_words='(TEXT|REQUIRED|INT|UINT|FLOAT|INTEGER|NUMBER|BOOLEAN)( |$)|Excludes:|Needs:|=\[\]|:[A-Z]+ '

failed=""
checked=0
for page in "$build"/packaging/man/*.gz; do
  name=$(basename "$page")
  program=${name%.*.gz}
  [ -x "$build/bin/$program" ] || { echo "$name: no program $program, passed over"; continue; }
  "$build/bin/$program" --help-all >"$top/help" 2>/dev/null || "$build/bin/$program" --help >"$top/help" ||
    { fail "$program --help ended with $?"; continue; }
  gzip -dc "$page" | groff -man -Tutf8 -P-cbou 2>"$top/groff.err" >"$top/page" || { fail "$name: groff"; continue; }
  [ -s "$top/groff.err" ] && fail "$name: groff says: $(cat "$top/groff.err")"
  option_lines 2 <"$top/help" >"$top/help.options"
  sed -n '/^OPTIONS/,$p' "$top/page" | option_lines 7 >"$top/page.options"
  [ -s "$top/help.options" ] || fail "$program --help lists no options"
  if ! diff "$top/help.options" "$top/page.options" >"$top/diff"; then
    fail "$name and $program --help differ in their options (< --help, > the page):"
    cat "$top/diff" >&2
  fi
  grep -nE "$type_words" "$top/page" >&2 && fail "$name carries the library's type words"
  grep -nE "$type_words" "$top/help" >&2 && fail "$program --help carries the library's type words"
  echo "$name: $(wc -l <"$top/page.options") options, as $program --help has them: $(tr '\n' ' ' <"$top/page.options")"
  checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || fail "no page was compared"
[ -z "$failed" ]
