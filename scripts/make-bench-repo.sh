#!/usr/bin/env bash
# Builds the synthetic repositories the snapshot benchmarks read, once, outside the source
# tree (default ~/.cache/git_client-bench). Prints the path of the requested repository.
#
#   make-bench-repo.sh large    100,000 files in 5,000 directories, 20,000 commits with
#                               merges, 20 staged, 1,000 modified and 500 untracked files
#   make-bench-repo.sh changed  20,000 files of which 10,000 are modified (memory figure)
#   make-bench-repo.sh blame    one 2,000-line file changed by 3,000 commits (a few lines
#                               each, lines moved, two renames, a side branch merged every
#                               twenty commits) among 300 other files
#
# A repository is rebuilt only when its directory lacks the ".complete" mark.
set -euo pipefail

kind=${1:-large}
cache=${GIT_CLIENT_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/git_client-bench}

case "$kind" in
large) files=100000 dirs=5000 commits=20000 staged=20 modified=1000 untracked=500 ;;
changed) files=20000 dirs=1000 commits=200 staged=0 modified=10000 untracked=0 ;;
blame) commits=3000 ;;
*)
  echo "usage: $0 large|changed|blame" >&2
  exit 2
  ;;
esac

repo="$cache/$kind"
if [[ -f "$repo/.git/.complete" ]]; then
  echo "$repo"
  exit 0
fi

rm -rf "$repo"
mkdir -p "$repo"
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
git -C "$repo" init -q -b main
git -C "$repo" config user.name "Bench User"
git -C "$repo" config user.email "bench@example.com"
git -C "$repo" config gc.auto 0

if [[ "$kind" == blame ]]; then
  # One fast-import stream. The file keeps 2,000 lines: each commit rewrites three of them,
  # every seventh also moves one line elsewhere; at commits 1,000 and 2,000 the file is renamed
  # (with edits); every twentieth commit forks a side commit that edits lines of its own and is
  # merged two commits later.
  awk -v commits="$commits" '
  function header(ref, mark, t, msg) {
    printf "commit %s\nmark :%d\n", ref, mark
    printf "author Blame Author %d <author%d@example.com> %d +0000\n", mark % 7, mark % 7, t
    printf "committer Bench Committer <committer@example.com> %d +0000\n", t
    printf "data %d\n%s\n", length(msg), msg
  }
  function emit(path, arr,   size, k) {
    size = 0
    for (k = 0; k < 2000; k++) size += length(arr[k]) + 1
    printf "M 100644 inline %s\ndata %d\n", path, size
    for (k = 0; k < 2000; k++) print arr[k]
    print ""
  }
  function other(n, rev,   s) {
    s = sprintf("other file %d\nrevision %d\n", n, rev)
    printf "M 100644 inline lib/d%02d/other%03d.txt\ndata %d\n%s\n", n % 30, n, length(s), s
  }
  function pick() { seed = (seed * 1103515245 + 12345) % 2147483648; return seed }
  function edit(arr, i, k,   n) {
    n = pick() % 2000
    arr[n] = sprintf("    value_%d = compute(%d, %d); /* commit %d */", n, i, k, i)
    return n
  }
  BEGIN {
    seed = 42
    t0 = 1600000000
    path = "lib/old_name.c"
    for (k = 0; k < 2000; k++) cur[k] = sprintf("    value_%d = compute(%d, 0);", k, k)
    header("refs/heads/main", 1, t0, "Initial import\n")
    emit(path, cur)
    for (n = 0; n < 300; n++) other(n, 0)
    main = 1
    for (i = 2; i <= commits; i++) {
      t = t0 + i * 600
      p = i % 20
      if (p == 1) {
        # The side commit forks from the commit before and edits lines of its own.
        for (k = 0; k < 2000; k++) side[k] = cur[k]
        delete side_edit
        for (k = 0; k < 3; k++) { n = edit(side, i, k); side_edit[n] = side[n] }
        header("refs/heads/side", i, t, sprintf("Side change %d\n", i))
        printf "from :%d\n", main
        emit(path, side)
        side_mark = i
        continue
      }
      old = path
      if (i == 1000) path = "src/old/engine.c"
      if (i == 2000) path = "src/core/blame_target.c"
      msg = sprintf("Change %d\n\nTouches a few lines.\n", i)
      merging = (p == 3 && side_mark > 0)
      if (merging) msg = sprintf("Merge side change %d\n", side_mark)
      header("refs/heads/main", i, t, msg)
      printf "from :%d\n", main
      if (merging) {
        printf "merge :%d\n", side_mark
        for (n in side_edit) cur[n] = side_edit[n]
      } else {
        for (k = 0; k < 3; k++) edit(cur, i, k)
        if (i % 7 == 0 && p != 2) {
          # A line moves: taken out at one place and put back at another.
          a = pick() % 2000; b = pick() % 2000; moved = cur[a]
          if (a < b) { for (k = a; k < b; k++) cur[k] = cur[k + 1] }
          else { for (k = a; k > b; k--) cur[k] = cur[k - 1] }
          cur[b] = moved
        }
      }
      if (old != path) printf "D %s\n", old
      emit(path, cur)
      other(i % 300, i)
      main = i
    }
  }' | git -C "$repo" fast-import --quiet
  # fast-import stores each version as a delta on the one before; gc stores the newest whole,
  # as in any repository in daily use.
  git -C "$repo" repack -adfq
  git -C "$repo" reset -q --hard main
  touch "$repo/.git/.complete"
  echo "$repo"
  exit 0
fi

# The whole history as one fast-import stream: a root commit with every file, then blocks
# of ten commits in which a side branch forks off main and is merged back.
awk -v files="$files" -v dirs="$dirs" -v commits="$commits" '
function path(n) { return sprintf("d%04d/f%06d.txt", n % dirs, n) }
function content(n, rev,   s, k) {
  s = ""
  for (k = 0; k < 12; k++) s = s sprintf("line %d of file %d, revision %d\n", k, n, (k == 6 ? rev : 0))
  return s
}
function header(ref, mark, t, msg) {
  printf "commit %s\nmark :%d\n", ref, mark
  printf "author Bench Author <author@example.com> %d +0000\n", t
  printf "committer Bench Committer <committer@example.com> %d +0000\n", t
  printf "data %d\n%s\n", length(msg), msg
}
function change(n, rev,   c) {
  c = content(n, rev)
  printf "M 100644 inline %s\ndata %d\n%s\n", path(n), length(c), c
}
BEGIN {
  t0 = 1500000000
  header("refs/heads/main", 1, t0, "Initial import\n")
  for (n = 0; n < files; n++) change(n, 0)
  main = 1
  for (i = 2; i <= commits; i++) {
    p = i % 10
    t = t0 + i * 600
    msg = sprintf("Change %d\n\nTouches one file of the tree.\n", i)
    if (p == 3) fork = main
    if (p == 6 || p == 7) {
      header("refs/heads/side", i, t, msg)
      printf "from :%d\n", (p == 6 ? fork : i - 1)
      change((i * 7919) % files, i)
      side = i
      continue
    }
    header("refs/heads/main", i, t, (p == 9 ? sprintf("Merge side into main at %d\n", i) : msg))
    printf "from :%d\n", main
    if (p == 9 && side > 0) printf "merge :%d\n", side
    change((i * 7919) % files, i)
    main = i
    if (i % 1000 == 0) printf "tag v%d\nfrom :%d\ntagger Bench <b@example.com> %d +0000\ndata 8\nrelease\n\n", i, i, t
    if (i % 2000 == 0) printf "reset refs/heads/topic-%d\nfrom :%d\n\n", i, i
  }
}' | git -C "$repo" fast-import --quiet

git -C "$repo" update-ref refs/remotes/origin/main refs/heads/main
git -C "$repo" reset -q --hard main

# Changes in the working tree and the index. Writing the index last, a moment after the
# files, keeps every unchanged entry's stat data fresh, as in a repository in daily use.
sleep 1.1
awk -v files="$files" -v dirs="$dirs" -v staged="$staged" -v modified="$modified" -v untracked="$untracked" '
BEGIN {
  for (k = 0; k < staged; k++) print "S", sprintf("d%04d/f%06d.txt", (k * 97) % dirs, (k * 97) % dirs)
  for (k = 0; k < modified; k++) {
    n = (k * 2 + 1) % files
    print "M", sprintf("d%04d/f%06d.txt", n % dirs, n)
  }
  for (k = 0; k < untracked; k++) print "U", sprintf("new%02d/untracked%04d.txt", k % 50, k)
}' | while read -r what file; do
  case "$what" in
  S | M) printf 'an added line in %s\n' "$file" >>"$repo/$file" ;;
  U)
    mkdir -p "$repo/$(dirname "$file")"
    printf 'untracked %s\n' "$file" >"$repo/$file"
    ;;
  esac
  if [[ "$what" == S ]]; then echo "$file"; fi
done | (cd "$repo" && xargs -r git add --)
sleep 1.1
git -C "$repo" update-index -q --refresh >/dev/null || true
touch "$repo/.git/.complete"
echo "$repo"
