#!/usr/bin/env bash
# The last step of the suite: fails when an X2.exe, zeziru-standin or ferrolink
# that a test started is still running. Every test runs with the entry given
# as the first argument in its environment, and every process a test starts
# inherits it; processes get ten seconds to finish ending.
set -u
entry="$1"
deadline=$((SECONDS + 10))
while :; do
  left=""
  for dir in /proc/[0-9]*; do
    comm=""
    read -r comm 2>/dev/null <"$dir/comm" || continue
    case "$comm" in
      X2.exe | x2.exe | zeziru-standin | ferrolink) ;;
      *) continue ;;
    esac
    if tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF -- "$entry"; then
      left="$left ${dir#/proc/}($(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null))"
    fi
  done
  [ -z "$left" ] && exit 0
  [ "$SECONDS" -ge "$deadline" ] && break
  sleep 0.2
done
echo "processes started by the suite still run:$left" >&2
exit 1
