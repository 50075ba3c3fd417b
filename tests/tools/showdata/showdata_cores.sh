#!/bin/sh
# quorvalen-showdata makes the committed data/ byte for byte whether it paints
# and encodes on one core or on all the cores it is given.
# Usage: showdata_cores.sh path/to/quorvalen-showdata path/to/data
bin="$1"
data="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/one" "$work/all"
taskset -c "$(sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status)" \
  "$bin" "$work/one" 2>"$work/one.log" || { cat "$work/one.log" >&2; exit 1; }
"$bin" "$work/all" 2>"$work/all.log" || { cat "$work/all.log" >&2; exit 1; }
status=0
count=0
for file in "$data"/*; do
  name=$(basename "$file")
  for cores in one all; do
    if ! cmp -s "$file" "$work/$cores/$name"; then
      echo "$name made on $cores core(s) differs from $file" >&2
      status=1
    fi
  done
  count=$((count + 1))
done
[ "$(ls "$work/all" | wc -l)" -eq "$count" ] || { echo "made $(ls "$work/all" | wc -l) files, data/ has $count" >&2; status=1; }
[ $status -eq 0 ] && echo "all $count files of data/ made alike on one core and on $(nproc)"
exit $status
