#!/usr/bin/env bash
# Runs every program of two revisions on the same inputs under one frozen
# clock and reports each way in which their results differ: output files
# (names and bytes), standard output, standard error and exit code.
#
#   scripts/compare.sh REV_A REV_B
#
# A revision is any commit-ish, or WORK for the working tree as it is
# (uncommitted and untracked files included, ignored ones left out). Each
# is built in build-compare/build-<tree hash>, again only when its tree
# changed. The inputs are made once per REV_A tree with REV_A's make_bench:
# the benchmark projects at SIZES, and MUTATIONS seeded mutations each of a
# small project's object, library and linked file (bytes overwritten, the
# file truncated, a range zeroed), the same files for both revisions.
#
# Environment: SIZES (default "10 50 200 1000 4000"), MUTATIONS (200),
# FULL_MAX (1000: larger projects get each program once instead of every
# variant), JOBS (parallel runs and build jobs, default nproc), TIMEOUT
# (seconds per run, default 60; a run that takes longer exits with 124).
#
# Prints every difference and then "compare: R runs, D differences"; exits
# 1 when D > 0. The two work directories of a run that differed are kept in
# build-compare/runs/<run>/{a,b}.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD

if [ $# -ne 2 ]; then
  echo "usage: scripts/compare.sh REV_A REV_B  (a commit-ish, or WORK)" >&2
  exit 2
fi
for tool in faketime timeout cmp diff git cmake; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "compare.sh needs $tool (Debian packages faketime, coreutils, diffutils)" >&2
    exit 2
  }
done

read -r -a sizes <<<"${SIZES:-10 50 200 1000 4000}"
mutations=${MUTATIONS:-200}
fullMax=${FULL_MAX:-1000}
jobs=${JOBS:-$(nproc)}
limit=${TIMEOUT:-60}
clock='2026-01-01 00:00:00'
top=$root/build-compare
mkdir -p "$top"

# The tree a revision names; for WORK, the working tree written to a
# scratch index (so the real index is left alone).
treeOf() {
  if [ "$1" = WORK ]; then
    local index
    index=$(mktemp "$top/index.XXXXXX")
    cp "$(git rev-parse --git-path index)" "$index"
    GIT_INDEX_FILE=$index git add -A .
    GIT_INDEX_FILE=$index git write-tree
    rm -f "$index"
  else
    git rev-parse --verify --quiet "$1^{tree}" || {
      echo "compare.sh: no such revision: $1" >&2
      exit 2
    }
  fi
}

# Builds a tree once; prints the directory of its build.
buildTree() {
  local tree=$1 name=$2
  local src=$top/src-$tree build=$top/build-$tree
  if [ ! -f "$build/done" ]; then
    echo "compare: building $name (tree ${tree:0:12})" >&2
    rm -rf "$src"
    mkdir -p "$src"
    git archive "$tree" | tar -x -C "$src"
    if ! { cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DORVANE_TESTS=OFF && cmake --build "$build" -j"$jobs"; } >"$top/build-$tree.log" 2>&1; then
      tail -30 "$top/build-$tree.log" >&2
      echo "compare.sh: the build of $name failed (log: $top/build-$tree.log)" >&2
      exit 2
    fi
    touch "$build/done"
  fi
  echo "$build"
}

treeA=$(treeOf "$1")
treeB=$(treeOf "$2")
buildA=$(buildTree "$treeA" "$1")
buildB=$(buildTree "$treeB" "$2")
[ -x "$buildA/bench/make_bench" ] || {
  echo "compare.sh: $1 has no make_bench" >&2
  exit 2
}

# Runs one program of build $1 frozen at the same instant, with the
# programs found by name (so argv[0] and the driver's children agree).
frozen() {
  local bin=$1/bin
  shift
  PATH=$bin:$PATH timeout -k 5 "$limit" faketime -f "$clock" "$@"
}

# ---- inputs ---------------------------------------------------------------

inputs=$top/inputs-$treeA
mkdir -p "$inputs"

# proj/N: make_bench's project; linked/N: the linked file; library/N: the
# library with one member file to replace and one to add.
makeProject() {
  local n=$1
  local proj=$inputs/proj/$n linked=$inputs/linked/$n library=$inputs/library/$n
  [ -f "$inputs/done-$n" ] && return
  rm -rf "$proj" "$linked" "$library"
  mkdir -p "$inputs/proj" "$linked" "$library/lib" "$library/obj"
  "$buildA/bench/make_bench" "$n" "$proj" >/dev/null
  local link
  link=$(mktemp -d "$top/link.XXXXXX")
  cp -a "$proj/." "$link"
  (cd "$link" && mapfile -t objects <objects.txt &&
    frozen "$buildA" _orvane "${objects[@]}" bench.lib bench.lkr \
      /l . /m out.map /o out.cof >/dev/null) || {
    echo "compare.sh: $1 cannot link the N = $n project" >&2
    exit 2
  }
  cp -a "$link/out.cof" "$linked/"
  rm -rf "$link"
  cp -a "$proj/bench.lib" "$library/"
  cp -a "$proj/lib/l00001.o" "$library/lib/"
  cp -a "$proj/obj/m00000.o" "$library/obj/"
  touch "$inputs/done-$n"
}

# Sets offset to a place in a file of $1 bytes: half of them fall in the
# first kilobyte, where the headers are. RANDOM is read here, never in a
# command substitution: a subshell seeds it afresh.
pickOffset() {
  local range=$1
  ((RANDOM % 2)) || range=$((range < 1024 ? range : 1024))
  offset=$((((RANDOM << 15) | RANDOM) % range))
}

# Mutates file $1 in place after seeding RANDOM with $2: 1-4 bytes
# overwritten, a truncation, or a zeroed range.
mutate() {
  local file=$1 size offset count byte
  RANDOM=$2
  # Neighbouring seeds start alike: the first draws are let go.
  : "$RANDOM" "$RANDOM"
  size=$(stat -c %s "$file")
  case $((RANDOM % 3)) in
  0)
    count=$((1 + RANDOM % 4))
    for ((; count > 0; count--)); do
      pickOffset "$size"
      printf -v byte '\\x%02x' $((RANDOM % 256))
      printf '%b' "$byte" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
    done
    ;;
  1)
    pickOffset "$size"
    truncate -s "$offset" "$file"
    ;;
  2)
    pickOffset "$size"
    count=$((1 + RANDOM % 256))
    ((count > size - offset)) && count=$((size - offset))
    dd if=/dev/zero of="$file" bs=1 seek="$offset" count="$count" conv=notrunc status=none
    ;;
  esac
}

# mut/object/I: the N = 10 project with one object mutated; mut/library/I:
# that project with its library mutated; mut/linked/I: the linked file.
makeMutations() {
  local i kind dir file seed
  local small=$inputs/proj/10
  [ -f "$inputs/done-mut-$mutations" ] && return
  for ((i = 0; i < mutations; i++)); do
    for kind in object library linked; do
      dir=$inputs/mut/$kind/$i
      [ -d "$dir" ] && continue
      mkdir -p "$dir.new"
      case $kind in
      object)
        cp -a "$small/." "$dir.new"
        file=$(sed -n "$((i % 10 + 1))p" "$small/objects.txt")
        seed=$((3 * i + 1))
        ;;
      library)
        cp -a "$small/." "$dir.new"
        file=bench.lib
        seed=$((3 * i + 2))
        ;;
      linked)
        cp -a "$inputs/linked/10/out.cof" "$dir.new/"
        file=out.cof
        seed=$((3 * i + 3))
        ;;
      esac
      echo "$file" >"$dir.new/mutated.txt"
      mutate "$dir.new/$file" "$seed"
      mv "$dir.new" "$dir"
    done
  done
  touch "$inputs/done-mut-$mutations"
}

echo "compare: making inputs in $inputs" >&2
for n in 10 "${sizes[@]}"; do makeProject "$n"; done
makeMutations

# ---- runs -----------------------------------------------------------------

# One line per run: name, input directory, command. In the command, @objects
# and @members stand for the lines of the input's objects.txt and
# members.txt, @mutated for the name in its mutated.txt.
runList=$top/runs.txt
: >"$runList"
addRun() { printf '%s\t%s\t%s\n' "$@" >>"$runList"; }

linkArgs='@objects bench.lib bench.lkr /l . /m out.map /o out.cof'
# The largest projects first: they take longest.
for n in $(printf '%s\n' "${sizes[@]}" | sort -nr); do
  proj=$inputs/proj/$n linked=$inputs/linked/$n library=$inputs/library/$n
  addRun "N$n link" "$proj" "_orvane $linkArgs"
  addRun "N$n pelmat" "$linked" "pelmat out.cof"
  addRun "N$n cirrow" "$linked" "cirrow out.cof"
  addRun "N$n tessil-c" "$proj" "tessil /c made.lib @members"
  addRun "N$n tessil-t" "$library" "tessil /t bench.lib"
  ((n > fullMax)) && continue
  addRun "N$n driver" "$proj" "orvane $linkArgs"
  for format in INHX8M INHX8S INHX32; do
    addRun "N$n pelmat-$format" "$linked" "pelmat /a $format out.cof"
  done
  addRun "N$n tessil-d" "$library" "tessil /d bench.lib l00001.o l00003.o"
  addRun "N$n tessil-x" "$library" "tessil /x bench.lib l00002.o"
  addRun "N$n tessil-r" "$library" "tessil /r bench.lib lib/l00001.o obj/m00000.o"
done
for ((i = 0; i < mutations; i++)); do
  object=$inputs/mut/object/$i library=$inputs/mut/library/$i
  linked=$inputs/mut/linked/$i
  addRun "object$i link" "$object" "_orvane $linkArgs"
  addRun "object$i tessil-c" "$object" "tessil /c made.lib @mutated"
  addRun "library$i link" "$library" "_orvane $linkArgs"
  addRun "library$i tessil-t" "$library" "tessil /t bench.lib"
  addRun "library$i tessil-d" "$library" "tessil /d bench.lib l00001.o"
  addRun "linked$i pelmat" "$linked" "pelmat out.cof"
  addRun "linked$i cirrow" "$linked" "cirrow out.cof"
done

runs=$top/runs
rm -rf "$runs"
mkdir -p "$runs"

# Runs the command in a fresh copy of the input for one build; the copy
# ends up in $place/work, the streams and exit code beside it.
runOnce() {
  local build=$1 input=$2 place=$3
  shift 3
  mkdir -p "$place"
  cp -a "$input" "$place/work"
  local code=0
  (cd "$place/work" && frozen "$build" "$@" </dev/null >"$place/out" 2>"$place/err") || code=$?
  echo "$code" >"$place/code"
}

# Text here is what holds no NUL byte.
isText() { [ "$(tr -dc '\000' <"$1" | head -c 1 | wc -c)" -eq 0 ]; }

# A short account of how two versions of one text or binary file differ.
showDiff() {
  if isText "$1" && isText "$2"; then
    # diff differs by exit status 1, and head may cut it short.
    diff -u --label A --label B "$1" "$2" | head -n 20 | sed 's/^/    /' || true
  else
    echo "    sizes $(stat -c %s "$1") and $(stat -c %s "$2") bytes;" \
      "$(cmp "$1" "$2" 2>&1 | head -n 1 | sed 's/^.* differ: //')"
  fi
}

# Runs line $1 of the run list on both builds; writes the differences to
# $runs/<line>.diff, one "- " line per difference.
compareRun() {
  local name input command words=() word
  IFS=$'\t' read -r name input command < <(sed -n "$1p" "$runList")
  for word in $command; do
    case $word in
    @objects) mapfile -t -O "${#words[@]}" words <"$input/objects.txt" ;;
    @members) mapfile -t -O "${#words[@]}" words <"$input/members.txt" ;;
    @mutated) words+=("$(cat "$input/mutated.txt")") ;;
    *) words+=("$word") ;;
    esac
  done
  local dir=$runs/$1
  runOnce "$buildA" "$input" "$dir/a" "${words[@]}"
  runOnce "$buildB" "$input" "$dir/b" "${words[@]}"
  {
    local a b line path
    read -r a <"$dir/a/code"
    read -r b <"$dir/b/code"
    [ "$a" = "$b" ] || echo "- exit code: $a vs $b"
    for stream in out err; do
      cmp -s "$dir/a/$stream" "$dir/b/$stream" && continue
      echo "- std$stream differs"
      showDiff "$dir/a/$stream" "$dir/b/$stream"
    done
    diff -rq "$dir/a/work" "$dir/b/work" 2>&1 | while IFS= read -r line; do
      case $line in
      "Files $dir/a/work/"*" differ")
        path=${line#"Files $dir/a/work/"}
        path=${path%% and *}
        echo "- file $path differs"
        showDiff "$dir/a/work/$path" "$dir/b/work/$path"
        ;;
      *) echo "- ${line//$dir\//}" ;;
      esac
    done || true
  } >"$dir.diff"
  if [ -s "$dir.diff" ]; then
    mv "$dir" "$runs/$(echo "$name" | tr ' ' '_')"
    { echo "DIFFERENT: $name (in $input)"; cat "$dir.diff"; } >"$dir.report"
  else
    rm -rf "$dir"
  fi
  rm -f "$dir.diff"
  touch "$dir.ok"
}

total=$(wc -l <"$runList")
echo "compare: $total runs of $1 and $2, $jobs at a time" >&2
running=0
for ((line = 1; line <= total; line++)); do
  compareRun "$line" &
  if ((++running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

differences=0
for ((line = 1; line <= total; line++)); do
  report=$runs/$line.report
  if [ ! -f "$runs/$line.ok" ]; then
    printf 'DIFFERENT: %s\n- not compared: the comparison itself failed\n' \
      "$(sed -n "${line}p" "$runList" | cut -f1)" >"$report"
  fi
  [ -f "$report" ] || continue
  cat "$report"
  differences=$((differences + $(grep -c '^- ' "$report")))
done
echo "compare: $total runs, $differences differences"
[ "$differences" -eq 0 ]
