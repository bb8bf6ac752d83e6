#!/usr/bin/env bash
# Builds the synthetic repositories the snapshot benchmarks read, once, outside the source
# tree (default ~/.cache/git_client-bench). Prints the path of the requested repository.
#
#   make-bench-repo.sh large    100,000 files in 5,000 directories, 20,000 commits with
#                               merges, 20 staged, 1,000 modified and 500 untracked files
#   make-bench-repo.sh changed  20,000 files of which 10,000 are modified (memory figure)
#
# A repository is rebuilt only when its directory lacks the ".complete" mark.
set -euo pipefail

kind=${1:-large}
cache=${GIT_CLIENT_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/git_client-bench}

case "$kind" in
large) files=100000 dirs=5000 commits=20000 staged=20 modified=1000 untracked=500 ;;
changed) files=20000 dirs=1000 commits=200 staged=0 modified=10000 untracked=0 ;;
*)
  echo "usage: $0 large|changed" >&2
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
