#!/usr/bin/env bash
# Builds the Debian package from a build directory, checks it with lintian, unpacks it into a
# scratch root and checks that it declares its runtime libraries, that the unpacked tool runs
# and that it carries the manual page and the README the page points to. Needs no root: the
# package is unpacked, never installed.
#   tests/package_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/migrate-package-test.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT

fail() {
  printf 'package test: %s\n' "$*" >&2
  exit 1
}

cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# A build configured without a maintainer gets a stand-in, so the package can be checked.
maintainer_args=()
if [[ -z "$(cache_value MIGRATE_PACKAGE_MAINTAINER)" ]]; then
  maintainer_args=(-D "CPACK_DEBIAN_PACKAGE_MAINTAINER=Package Test <package-test@example.org>")
fi

# -B keeps cpack's staging and output out of the build directory, so parallel runs do not meet.
if ! (cd "$build" && cpack -G DEB -B "$scratch/out" "${maintainer_args[@]}") \
  >"$scratch/cpack.log" 2>&1; then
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

# Clean means no error and no warning; an optimised build without sanitizers must also show
# every hardening feature and no unneeded section.
if ! lintian --info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1; then
  fail "lintian: $(grep -v 'running with root privileges' "$scratch/lintian.log")"
fi
build_type=$(cache_value CMAKE_BUILD_TYPE)
if [[ "$(cache_value MIGRATE_SANITIZE)" != ON && "$build_type" != Debug ]]; then
  if findings=$(grep -E ': (hardening-[a-z-]+|binary-has-unneeded-section) ' "$scratch/lintian.log"); then
    fail "lintian on a $build_type build: $findings"
  fi
fi

# The login plugins that the client loads at run time (caching_sha2_password, ed25519) live
# in libmariadb3: the package names it, once.
mentions=$(grep -o 'libmariadb3' <<<"$depends" | wc -l)
((mentions == 1)) || fail "Depends names libmariadb3 $mentions times: $depends"
# A package whose Depends lost it is refused (and removed) by the post-build check.
fake="$scratch/fake"
mkdir -p "$fake/DEBIAN"
printf 'Package: fake\nVersion: 1\nArchitecture: all\nMaintainer: T <t@example.org>\nDepends: libc6, libmariadb-dev\nDescription: fake\n' \
  >"$fake/DEBIAN/control"
dpkg-deb --build "$fake" "$scratch/fake.deb" >/dev/null
if cmake -D "CPACK_PACKAGE_FILES=$scratch/fake.deb" -P "$(dirname "$0")/../packaging/check_depends.cmake" \
  >"$scratch/check.log" 2>&1; then
  fail "the Depends check passed a package without libmariadb3"
fi
grep -q 'the package must depend on libmariadb3' "$scratch/check.log" ||
  fail "unexpected Depends check output: $(<"$scratch/check.log")"
[[ ! -e "$scratch/fake.deb" ]] || fail "the Depends check left the refused package behind"

# Without a maintainer cpack stops with the one clear line, before it stages anything.
status=0
(cd "$build" && cpack -G DEB -B "$scratch/none" -D CPACK_DEBIAN_PACKAGE_MAINTAINER=) \
  >"$scratch/none.log" 2>&1 || status=$?
((status != 0)) || fail "cpack without a maintainer succeeded"
grep -q 'the package needs a maintainer: configure with' "$scratch/none.log" ||
  fail "cpack without a maintainer did not say so: $(<"$scratch/none.log")"
if grep -E 'Problem compressing|Install project' "$scratch/none.log" >/dev/null; then
  fail "cpack without a maintainer went on: $(<"$scratch/none.log")"
fi
if dpkg-query -W libmariadb3 >/dev/null 2>&1; then
  for plugin in caching_sha2_password client_ed25519; do
    dpkg-query -L libmariadb3 | grep -q "/plugin/$plugin\.so\$" || fail "libmariadb3 lacks $plugin"
  done
fi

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
# The manual page sends the reader to the README: the package carries it.
readme="$root/usr/share/doc/migrate-messages/README.md.gz"
[[ -f "$readme" ]] || fail "no README at usr/share/doc/migrate-messages/README.md.gz"
gzip -dc "$readme" | cmp -s - "$(dirname "$0")/../README.md" || fail "the packaged README differs from README.md"
grep -q '/usr/share/doc/migrate\\-messages/README.md.gz' "$scratch/manual.1" ||
  fail "the manual page does not name the installed README"
schema="$root/usr/share/migrate-messages/message_tables.sql"
[[ -f "$schema" ]] || fail "no schema at usr/share/migrate-messages/message_tables.sql"
cmp -s "$schema" "$(dirname "$0")/../schema/message_tables.sql" || fail "the packaged schema differs from schema/"
# The README's build of the tool alone: no test suite and no benchmark helper is configured.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$source_dir" -B "$scratch/tool-only" -DMIGRATE_TESTS=OFF -DMIGRATE_BENCH=OFF \
  >"$scratch/tool-only.log" 2>&1 || fail "configuring the tool alone failed: $(<"$scratch/tool-only.log")"
targets=$(cmake --build "$scratch/tool-only" --target help)
grep -q 'migrate-messages' <<<"$targets" || fail "the tool-only build lacks the tool"
if grep -E 'unit_tests|integration_tests|bench-copier|bench-time' <<<"$targets"; then
  fail "the tool-only build still has test or benchmark targets"
fi
echo "package test: ok ($(basename "$deb"); Depends: $depends)"
