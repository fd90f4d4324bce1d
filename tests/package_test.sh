#!/usr/bin/env bash
# Builds the Debian package from a build directory, unpacks it into a scratch root and checks
# that it declares its runtime libraries, that the unpacked tool runs and that it carries the
# manual page. Needs no root: the package is unpacked, never installed.
#   tests/package_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/migrate-package-test.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT

fail() {
  printf 'package test: %s\n' "$*" >&2
  exit 1
}

# -B keeps cpack's staging and output out of the build directory, so parallel runs do not meet.
if ! (cd "$build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
fi
debs=("$scratch"/out/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f "${debs[0]}" ]]; then
  fail "expected one .deb, found: ${debs[*]}"
fi
deb=${debs[0]}

[[ "$(dpkg-deb -f "$deb" Package)" == migrate-messages ]] || fail "wrong package name"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libmariadb3 libfmt9 libdate-tz3; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
    fail "Depends lacks $library: $depends"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
tool="$root/usr/bin/migrate-messages"
[[ -x "$tool" ]] || fail "no executable at usr/bin/migrate-messages"

status=0
"$tool" -help </dev/null >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
((status == 0)) || fail "-help exited with status $status: $(<"$scratch/stderr")"
[[ ! -s "$scratch/stdout" ]] || fail "-help wrote to standard output"
[[ "$(head -n 1 "$scratch/stderr")" == "Usage of $tool:" ]] ||
  fail "unexpected help listing: $(<"$scratch/stderr")"
grep -q -- '^  -project uint$' "$scratch/stderr" || fail "help listing lacks -project"

manual="$root/usr/share/man/man1/migrate-messages.1.gz"
[[ -f "$manual" ]] || fail "no manual page at usr/share/man/man1/migrate-messages.1.gz"
gzip -dc "$manual" >"$scratch/manual.1"
grep -q '^\.TH MIGRATE-MESSAGES 1 ' "$scratch/manual.1" || fail "manual page lacks its title"
if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$scratch/manual.1" 2>&1) || fail "groff failed: $warnings"
  [[ -z "$warnings" ]] || fail "manual page warnings: $warnings"
fi
echo "package test: ok ($(basename "$deb"); Depends: $depends)"
