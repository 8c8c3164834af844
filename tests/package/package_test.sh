#!/bin/sh
# The Debian package end to end: cpack makes it from this build, dpkg unpacks and installs it
# in scratch roots, and the installed program must be the build's own: the same trace byte for
# byte, its name and version, the same help, and a manual page that renders without warnings
# and documents every option the help lists. In CI (CI=true, as root) it is also installed for
# real, which proves its dependencies resolve, and removed again.
#
# Usage: package_test.sh BUILD_DIR VERSION CPACK
set -u
build=$1
version=$2
cpack=$3

passed=0
failed=0
skipped=0
work=$(mktemp -d)
installed_for_real=false
cleanup() {
  if $installed_for_real; then dpkg -r textshow >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
skip() { skipped=$((skipped + 1)); echo "skip: $*"; }
# check NAME COMMAND...: the command must succeed.
check() {
  name=$1; shift
  if "$@"; then pass; else fail "$name"; fi
}
# expect_eq NAME EXPECTED ACTUAL
expect_eq() {
  if [ "$2" = "$3" ]; then pass; else fail "$1: expected '$2', got '$3'"; fi
}
finish() {
  if [ "$skipped" -gt 0 ]; then
    echo "$passed passed, $failed failed, $skipped skipped"
  else
    echo "$passed passed, $failed failed"
  fi
  [ "$failed" -eq 0 ]
  exit
}

# What the installed program must reproduce.
"$build/show" --trace - >"$work/build.trace" || { fail "build/show --trace -"; finish; }
"$build/show" --help >"$work/build.help"

# ---- The package itself ----
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack -G DEB"
  finish
fi
deb=$work/out/textshow_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  ls "$work/out"
  fail "cpack made no $(basename "$deb")"
  finish
fi
pass

expect_eq "Package" textshow "$(dpkg-deb -f "$deb" Package)"
expect_eq "Version" "$version" "$(dpkg-deb -f "$deb" Version)"
expect_eq "Section" games "$(dpkg-deb -f "$deb" Section)"
# The libraries the program links, as their Debian packages.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libsdl2-2.0-0 libstdc++6 zlib1g; do
  case ", $depends," in
    *", $package "* | *", $package,"*) pass ;;
    *) fail "Depends lacks $package: $depends" ;;
  esac
done

# Exactly these files: no test, benchmark or build tool, nothing uncompressed that policy
# wants gzipped.
dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort >"$work/contents"
cat >"$work/expected-contents" <<'EOF'
./usr/games/textshow
./usr/share/doc/textshow/README.md.gz
./usr/share/doc/textshow/changelog.gz
./usr/share/doc/textshow/copyright
./usr/share/man/man6/textshow.6.gz
EOF
if cmp -s "$work/expected-contents" "$work/contents"; then pass; else
  fail "package contents"
  diff "$work/expected-contents" "$work/contents"
fi

if command -v lintian >/dev/null 2>&1; then
  if lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then pass; else
    fail "lintian"
    cat "$work/lintian.log"
  fi
else
  skip "lintian is not installed"
fi

# ---- The installed program, unpacked: runs with the host's libraries ----
# check_program NAME PROGRAM: the program installed by one way of installing.
check_program() {
  how=$1
  program=$2
  if "$program" --trace - >"$work/installed.trace" && cmp -s "$work/build.trace" "$work/installed.trace"; then
    pass
  else
    fail "$how: textshow --trace - differs from build/show --trace -"
  fi
  expect_eq "$how: --version" "textshow $version" "$("$program" --version)"
  if "$program" --help | cmp -s "$work/build.help" -; then pass; else
    fail "$how: textshow --help differs from build/show --help"
  fi
  # The hooks that make a run fail on purpose are the test build's only.
  for hook in --test-fatal-at-pump --test-segv-at-pump --test-abort-at-pump --test-stop-in-race; do
    err=$("$program" "$hook" 1 2>&1)
    expect_eq "$how: $hook refused" "2 textshow: unknown option '$hook' (try --help)" "$? $err"
  done
}
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"
check_program "dpkg-deb -x" "$unpacked/usr/games/textshow"

# The manual page: renders without a warning, carries the version, and gives every option the
# help lists an entry of its own under OPTIONS (roff writes each as \-\-name).
page=$unpacked/usr/share/man/man6/textshow.6.gz
if LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err" &&
  [ ! -s "$work/page.err" ]; then
  pass
else
  fail "man --warnings -l textshow.6.gz"
  cat "$work/page.err"
fi
check "the manual's footer names textshow $version" grep -q "^textshow $version " "$work/page.txt"
check "the manual warns of flashing light" grep -q "^WARNING" "$work/page.txt"
# The tag lines of OPTIONS: the line after each .TP, up to the next section.
zcat "$page" | awk '/^\.SH/ { in_options = ($2 == "OPTIONS") } in_options && tag { print } { tag = /^\.TP/ }' \
  | sed 's/\\-/-/g; s/"/ /g' >"$work/page.options"
for option in $(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' "$work/build.help" | tr -d ' ,' | sort -u); do
  if grep -qE -- "(^|[ ,])$option( |,|\$)" "$work/page.options"; then pass; else
    fail "the manual's OPTIONS has no entry for $option"
  fi
done

# ---- dpkg --root: installed in a scratch root's own package database ----
if [ "$(id -u)" -eq 0 ]; then
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
  touch "$root/var/lib/dpkg/status"
  # The scratch root has none of the libraries it depends on: the host's are used.
  if dpkg --root="$root" --force-depends -i "$deb" >"$work/dpkg.log" 2>&1; then
    pass
    expect_eq "dpkg --root: status" "install ok installed" \
      "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' textshow)"
    check_program "dpkg --root" "$root/usr/games/textshow"
    dpkg --root="$root" -r textshow >>"$work/dpkg.log" 2>&1
    check "dpkg --root -r removes the program" test ! -e "$root/usr/games/textshow"
  else
    fail "dpkg --root -i"
    cat "$work/dpkg.log"
  fi
else
  skip "dpkg --root needs root"
fi

# ---- CI, as root on a throwaway machine: installed for real, dependencies and all ----
if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
  if dpkg-query -W -f='${Status}' textshow 2>/dev/null | grep -q "ok installed"; then
    skip "textshow is already installed on this machine: left alone"
  elif installed_for_real=true && dpkg -i "$deb" >"$work/dpkg-real.log" 2>&1; then
    pass
    check_program "dpkg -i" /usr/games/textshow
    expect_eq "man finds the page" /usr/share/man/man6/textshow.6.gz "$(man -w 6 textshow 2>&1)"
    dpkg -r textshow >>"$work/dpkg-real.log" 2>&1 && installed_for_real=false
    check "dpkg -r removes the program" test ! -e /usr/games/textshow
  else
    fail "dpkg -i (its dependencies must be installed here)"
    cat "$work/dpkg-real.log"
  fi
else
  skip "a real dpkg -i only in CI as root"
fi

finish
