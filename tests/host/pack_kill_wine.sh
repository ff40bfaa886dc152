#!/usr/bin/env bash
# Kills a pack through the DLL under Wine (kill -9) at moments spread over its run, and checks
# after each kill that the archive's path names the old archive or the new one, byte for byte
# and as a fresh open lists it, with at most the pack's unfinished copy left beside it.
# Usage: pack_kill_wine.sh WINE PACK_KILL_HOST_EXE
set -euo pipefail

wine=$1
host=$2
entries=64   # stored entries of 256 KB: a pack of 8 MB, long enough to aim at
kilobytes=256
kills=80

fail() {
  echo "pack_kill_wine: $*" >&2
  if [ -s "${work:-}/wine.err" ]; then tail -n 20 "$work/wine.err" >&2; fi
  exit 1
}
now_us() { echo $(( $(date +%s%N) / 1000 )); }

[ -f "$host" ] || fail "no host program at $host"
command -v "$wine" >/dev/null || fail "no $wine to run the host with"
work=$(mktemp -d "${TMPDIR:-/tmp}/arclha-pack-kill.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir run
mkfifo run/out

# Wine's own processes, started by the first run, outlive the test and keep whatever it
# inherited open: the runs get no descriptor of the test's own (which the test runner
# would wait on), only files of the work folder.
run_host() { "$wine" "$host" "$@" </dev/null 2>>wine.err; }

run_host make old.lzh $entries $kilobytes >>wine.err || fail "the host could not make the archive"

# Starts a pack of run/a.lzh and returns once the host says it begins the pack; its output
# is read on descriptor 3 (lines end in CR LF, as a Windows program writes them). The
# subshell becomes the Wine process, so $pid is what is killed.
start_pack() {
  cp old.lzh run/a.lzh
  (cd run && exec "$wine" "$host" pack a.lzh </dev/null >out 2>>../wine.err) &
  pid=$!
  exec 3<run/out
  local line=
  read -r -t 30 -u 3 line || true
  [ "${line%$'\r'}" = "packing" ] || fail "the host did not reach its pack (it said '$line')"
}
# The files in run/ other than the archive and the host's output, in $left.
list_left() {
  left=()
  local file
  for file in run/* run/.[!.]*; do
    [ -e "$file" ] || continue
    case ${file#run/} in out | a.lzh) ;; *) left+=("${file#run/}") ;; esac
  done
}
finish_pack() {
  wait "$pid" 2>/dev/null || true
  pid=
  exec 3<&-
}

# The pack's run time, from "packing" to "packed", the middle one of three runs that are not
# killed (one may meet a slow moment); the last one's archive is the new one.
times=()
for _ in 1 2 3; do
  start_pack
  started=$(now_us)
  said=
  read -r -t 30 -u 3 said || true
  took=$(( $(now_us) - started ))
  wait "$pid" || fail "a pack that was not killed failed (it said '$said')"
  pid=
  exec 3<&-
  [ "${said%$'\r'}" = "packed 0" ] || fail "a pack that was not killed said '$said'"
  times+=("$took")
done
span=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p)
mv run/a.lzh new.lzh
list_left
[ ${#left[@]} -eq 0 ] || fail "a pack that was not killed left ${left[*]}"
cmp -s old.lzh new.lzh && fail "the pack changed nothing"

# A fresh open lists the old set of entries or the new set: the host lists the archives the
# kills left, ten at a time (each is as big as the old or the new archive).
run_host list old.lzh new.lzh >lists.txt || fail "the host could not list"
split_lists() {
  awk '{ sub(/\r$/, "") } /^== /{ file = substr($0, 4); next } { print > (file ".list") }' lists.txt
}
split_lists
[ "$(wc -l <old.lzh.list)" -eq $entries ] || fail "the old archive lists $(wc -l <old.lzh.list) entries"
[ "$(wc -l <new.lzh.list)" -eq $(( entries / 2 )) ] || fail "the new archive lists $(wc -l <new.lzh.list) entries"
grep -q '^failed' old.lzh.list new.lzh.list && fail "the old or the new archive does not open"
kept=()
check_kept() {
  [ ${#kept[@]} -gt 0 ] || return 0
  run_host list "${kept[@]}" >lists.txt || fail "the host could not list"
  split_lists
  local file
  for file in "${kept[@]}"; do
    [ -f "$file.list" ] || fail "${file%.lzh}: a fresh open listed nothing"
    cmp -s "$file.list" old.lzh.list || cmp -s "$file.list" new.lzh.list ||
      fail "${file%.lzh}: a fresh open lists neither the old entries nor the new: $(head -3 "$file.list")"
    rm -f "$file" "$file.list"
  done
  kept=()
}

# Kills from the moment the pack starts to well beyond its end, the replacement and the
# handle's taking the new file included.
olds=0
news=0
copies=()
for (( i = 0; i < kills; i++ )); do
  delay=$(( span * 7 * i / (5 * (kills - 1)) ))
  at="kill $i at $(( delay / 1000 )).$(( delay / 100 % 10 )) ms of $(( span / 1000 )) ms"
  start_pack
  sleep "$(printf '%d.%06d' $(( delay / 1000000 )) $(( delay % 1000000 )))"
  kill -9 "$pid" 2>/dev/null || true
  finish_pack
  list_left
  [ -f run/a.lzh ] || fail "$at: no file at the archive's path (left beside it: ${left[*]:-nothing})"
  if cmp -s run/a.lzh old.lzh; then
    olds=$(( olds + 1 ))
    # Only the pack's own unfinished copy may be left, never bigger than the packed archive.
    if [ ${#left[@]} -gt 0 ]; then
      [ ${#left[@]} -eq 1 ] || fail "$at: more than one file left: ${left[*]}"
      [ "$(stat -c %s "run/${left[0]}")" -le "$(stat -c %s new.lzh)" ] ||
        fail "$at: ${left[0]} is bigger than the packed archive"
      copies+=("${left[0]}")
    fi
  elif cmp -s run/a.lzh new.lzh; then
    news=$(( news + 1 ))
    [ ${#left[@]} -eq 0 ] || fail "$at: the new archive stands, and ${left[*]} was left beside it"
  else
    fail "$at: the archive's path names neither the old archive nor the new one"
  fi
  mv run/a.lzh "kill-$i.lzh"
  kept+=("kill-$i.lzh")
  for file in "${left[@]}"; do rm -f "run/$file"; done
  [ ${#kept[@]} -lt 10 ] || check_kept
done
check_kept

[ "$olds" -gt 0 ] || fail "no kill landed before the replacement: the timing is off"
[ "$news" -gt 0 ] || fail "no kill landed after the replacement: the timing is off"
echo "pack_kill_wine: $kills kills over a pack of $(( span / 1000 )) ms: $olds left the old archive," \
  "$news the new; ${#copies[@]} left the pack's unfinished copy beside the old one (${copies[0]:-none})"
