#!/usr/bin/env bash
# scripts/run, scripts/test and scripts/bench configure the release tree alike, so that none of
# them, run after another, makes the build tree anew. Each runs from a copy of the scripts in a
# scratch root whose cmake and ctest only write down how they were called, and whose set-up,
# demo, namespace and fuzzing steps end at once: what is compared is each script's configure of
# build/release, and that nothing else configures it otherwise.
set -uo pipefail
source "$(dirname "$0")/common.sh"
source_root=$(cd "$(dirname "$0")/../.." && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir -p "$root/scripts" "$root/tests/support" "$root/tests/fuzz/corpus/sample" \
  "$root/build/fuzz/tests/fuzz" "$scratch/bin"
for script in run test bench build build-release; do
  cp "$source_root/scripts/$script" "$root/scripts/"
done
stub() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
for done_at_once in scripts/setup scripts/demo-engine tests/support/in_private_sysfs.sh \
  build/fuzz/tests/fuzz/fuzz_sample; do
  stub "$root/$done_at_once" 'exit 0'
done
echo seed >"$root/tests/fuzz/corpus/sample/seed"
stub "$scratch/bin/cmake" 'if [ "$1" = -S ]; then echo "$*" >>"$RMXU_CONFIGURES"; fi'
stub "$scratch/bin/ctest" 'exit 0'

# configure_of <script>: runs it and prints its one configure of build/release.
configure_of() {
  local log=$scratch/$1.configures
  : >"$log"
  if ! (cd "$root" && PATH=$scratch/bin:$PATH RMXU_CONFIGURES=$log RMXU_FUZZ_SECONDS=5 \
      "scripts/$1" >"$scratch/$1.out" 2>&1); then
    fail "scripts/$1 ended with an error: $(cat "$scratch/$1.out")"
  fi
  local release
  release=$(grep -E -- "-B ([^ ]*/)?build/release " "$log")
  [ "$(grep -c . <<<"$release")" = 1 ] || fail "scripts/$1 configured build/release other than once: $(cat "$log")"
  echo "$release"
}

# The release tree by its absolute path, as each script names it.
normalised() { sed -e "s| -B build/release | -B $root/build/release |" <<<"$1"; }
run=$(normalised "$(configure_of run)")
test=$(normalised "$(configure_of test)")
bench=$(normalised "$(configure_of bench)")
[ -n "$test" ] || fail "scripts/test configured no release tree"
[ "$run" = "$test" ] || fail "scripts/run configures the release tree otherwise than scripts/test:
  run:  $run
  test: $test"
[ "$bench" = "$test" ] || fail "scripts/bench configures the release tree otherwise than scripts/test:
  bench: $bench
  test:  $test"
[ "$failures" = 0 ]
