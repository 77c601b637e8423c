#!/bin/bash
# peer_ratios.sh COMPARISON SVD -- the program against the one-core peer, side
# by side on the same machine: the refinement in batch mode on the peer's own
# matrix file at N = 10, 25, 100, and the dialogue at N = 10, 25.
#
# COMPARISON is the peer's comparison script (SVD N ROUNDS, with MODE and ARGS
# in the environment, printing "round R: svd X s, peer Y s" per round). Prints
# one line per case: svd / peer of the medians, the worst round's svd / peer,
# the spread of svd's times (worst / best), the rounds and the load average
# before and after. Below 1 the program is faster.
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 COMPARISON SVD" >&2
  exit 2
fi
comparison=$1
svd=$2

# case MODE N ROUNDS [ARGS]
case_line() {
  local mode=$1 n=$2 rounds=$3 args=${4:-}
  local before after
  before=$(cut -d' ' -f1 /proc/loadavg)
  MODE=$mode ARGS=$args "$comparison" "$svd" "$n" "$rounds" 2>&1 |
    awk -v what="$mode ${args:+$args }N = $n" -v before="$before" '
      /^round/ { ours[++k] = $4; theirs[k] = $7 }
      END {
        if (k == 0) { print what ": no rounds ran"; exit 1 }
        worst = 0; best = 1e300; slowest = 0
        for (i = 1; i <= k; ++i) {
          r = ours[i] / theirs[i]; if (r > worst) worst = r
          if (ours[i] < best) best = ours[i]; if (ours[i] > slowest) slowest = ours[i]
        }
        printf "%s: %.2f (worst round %.2f, spread %.2f), %d rounds, svd %.3f s against %.3f s, load %s", \
               what, median(ours, k) / median(theirs, k), worst, slowest / best, k, median(ours, k), \
               median(theirs, k), before
      }
      function median(v, n,   s, i, j, t) {
        for (i = 1; i <= n; ++i) s[i] = v[i]
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (s[j] < s[i]) { t = s[i]; s[i] = s[j]; s[j] = t }
        return n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
      }'
  after=$(cut -d' ' -f1 /proc/loadavg)
  echo " to $after"
}

case_line batch 10 9 '--method refinement'
case_line batch 25 5 '--method refinement'
case_line batch 100 3 '--method refinement'
case_line dialogue 10 9
case_line dialogue 25 5
