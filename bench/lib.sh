# Figures shared by the benchmark scripts (sourced, not run).
#
#   source bench/lib.sh
#   ... | best          the least of the numbers read (one a line, or several on a line)
#   ... | median        their median (the mean of the middle two of an even count)
#   wall_seconds LOG    the wall time in seconds recorded by /usr/bin/time -v in LOG
#   cpu_seconds LOG     the user + system time in seconds recorded there
#   peak_rss LOG        the peak resident memory in KiB recorded there

numbers() { tr -s ' \t' '\n\n' | sed '/^$/d' | sort -n; }
best() { numbers | head -1; }
median() { numbers | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

wall_seconds() {
  awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; print s}' "$1"
}
cpu_seconds() { awk -F': ' '/User time|System time/ {s+=$2} END {print s}' "$1"; }
peak_rss() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
