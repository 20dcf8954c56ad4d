#!/usr/bin/env bash
# Installs this build tree into a temporary root, as `make install` and `make package` do, and
# checks what lands there.
#   check_install.sh install|verify|package --cmake CMAKE --build-dir DIR --source-dir DIR
#                    --systemd-analyze PATH [--service-user NAME --service-home DIR]
#                    [--project-version VERSION]
#                    [--cpack CPACK --dpkg-deb PATH] [--make MAKE]
# install: `cmake --install` with DESTDIR and a prefix: program (saying its version), unit,
#          README and the example settings in place.
# uninstall: `make install` and `make uninstall` with DESTDIR and PREFIX: everything installed is
#          removed from that root and prefix alone, and nothing else.
# verify:  the installed unit passes `systemd-analyze verify` (skipped, 77, without systemd).
# package: cpack's Debian package: control fields, maintainer scripts and files, no build paths.
set -euo pipefail

mode=$1
shift
cmake="" build="" source="" analyze="" cpack="" dpkgdeb="" make="" user=corvane home=/var/lib/corvane
sanitized=no version=""
while [ $# -gt 0 ]; do
  case $1 in
    --cmake) cmake=$2 ;;
    --build-dir) build=$2 ;;
    --source-dir) source=$2 ;;
    --systemd-analyze) analyze=$2 ;;
    --cpack) cpack=$2 ;;
    --dpkg-deb) dpkgdeb=$2 ;;
    --make) make=$2 ;;
    --service-user) user=$2 ;;
    --service-home) home=$2 ;;
    --sanitized) sanitized=$2 ;;
    --project-version) version=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
skip() { echo "SKIP: $*"; exit 77; }

# The unit's value of KEY (the last one, as systemd reads it), or nothing.
unitValue() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

expectUnit() {  # FILE KEY VALUE
  local got
  got=$(unitValue "$1" "$2")
  [ "$got" = "$3" ] || fail "$(basename "$1"): $2=$got, expected $2=$3"
}

# What the running service relies on, for a unit installed with BINDIR as the program's folder.
checkUnit() {  # FILE BINDIR
  local unit=$1
  [ -f "$unit" ] || { fail "no unit at $unit"; return; }
  expectUnit "$unit" ExecStart "$2/corvane"
  expectUnit "$unit" User "$user"
  expectUnit "$unit" Type simple
  expectUnit "$unit" StateDirectory corvane
  expectUnit "$unit" WorkingDirectory /var/lib/corvane
  expectUnit "$unit" Restart on-failure
  # 255: keybase is signed out; 64: a malformed setting. Neither mends itself.
  expectUnit "$unit" RestartPreventExitStatus "255 64"
  # The operator's settings, from a file that need not exist.
  expectUnit "$unit" EnvironmentFile -/etc/corvane/corvane.env
  expectUnit "$unit" NoNewPrivileges yes
  expectUnit "$unit" ProtectSystem strict
  expectUnit "$unit" PrivateTmp yes
  # keybase keeps its sign-in under the account's home: hiding it would sign the bot out.
  expectUnit "$unit" ProtectHome no
  for dir in .config/keybase .local/share/keybase .cache/keybase; do
    grep -qxF "ReadWritePaths=-$home/$dir" "$unit" || fail "$home/$dir is not writable"
  done
  grep -q '^RestartSec=[1-9]' "$unit" || fail "no pause before a restart"
  grep -q '^#Environment=CORVANE_TESLA_AUTH_URL=' "$unit" || fail "no hint for CORVANE_TESLA_AUTH_URL"
  grep -q '^#Environment=CORVANE_TESLA_API_URL=' "$unit" || fail "no hint for CORVANE_TESLA_API_URL"
  grep -q '@[A-Z_]*@' "$unit" && fail "unsubstituted placeholder in the unit"
  noBuildPaths "$unit"
}

# A file that names the source or build tree would break once those are gone.
noBuildPaths() {
  local hits
  hits=$(grep -rlaF -e "$source" -e "$build" "$@" 2>/dev/null || true)
  [ -z "$hits" ] || fail "build-tree paths in: $hits"
}

checkProgram() {  # FILE [VERSION]
  [ -f "$1" ] && [ -x "$1" ] || { fail "no executable at $1"; return; }
  [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ] || fail "$1 is not an ELF program"
  if [ -n "${2:-}" ]; then
    local said
    said=$("$1" --version 2>&1) || fail "$1 --version failed: $said"
    [ "$said" = "corvane $2" ] || fail "$1 --version says \"$said\", the package is $2"
  fi
}

# The example settings: every variable the program knows, each left commented out so that the
# built-in value holds until the operator changes it.
checkExampleSettings() {  # FILE
  local file=$1 var
  [ -f "$file" ] || { fail "no example settings at $file"; return; }
  for var in CORVANE_LOG_TEAM CORVANE_LOG_CHANNEL CORVANE_CONTACT CORVANE_LOG_FILE \
             CORVANE_LOG_LEVEL CORVANE_LOG_CONSOLE CORVANE_TESLA_AUTH_URL CORVANE_TESLA_API_URL \
             CORVANE_TESLA_REDIRECT_URI CORVANE_TESLA_LINK_REDIRECT_URI; do
    grep -q "^#$var=" "$file" || fail "the example settings lack $var"
  done
  grep -q '^[A-Z_]*=' "$file" && fail "the example settings set a value instead of showing it"
  grep -q '^#CORVANE_LOG_TEAM=quillmoor.logs$' "$file" || fail "the example does not show the built-in log team"
  grep -q '^#CORVANE_CONTACT=@dovrek42$' "$file" || fail "the example does not show the built-in contact"
}

installTree() {  # ROOT PREFIX
  DESTDIR=$1 "$cmake" --install "$build" --prefix "$2" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
}

# What systemd-analyze says about a unit. It checks that the program exists, so the copy it sees
# names the staged one. It reports unknown keys and bad values as warnings but still succeeds,
# so any line about the unit counts.
unitWarnings() {  # UNIT PROGRAM
  local copy=$tmp/verify/corvane.service out
  mkdir -p "$tmp/verify"
  sed "s|^ExecStart=.*|ExecStart=$2|" "$1" >"$copy"
  out=$("$analyze" verify "$copy" 2>&1) || { echo "$out"; echo "(exit status $?)"; return; }
  grep -F corvane.service <<<"$out" || true
}

verifyUnit() {  # UNIT PROGRAM
  local warnings
  warnings=$(unitWarnings "$1" "$2")
  [ -z "$warnings" ] || fail "systemd-analyze verify: $warnings"
}

# The Makefile's own target, as an operator runs it; the make that runs ctest (`make test`) must
# not hand it its jobserver or its variables.
makeTarget() {  # TARGET ROOT PREFIX
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL "$make" -C "$source" --no-print-directory "$1" \
    BUILD_DIR="$build" DESTDIR="$2" PREFIX="$3" JOBS=1 >"$tmp/make.log" 2>&1 ||
    { cat "$tmp/make.log" >&2; fail "make $1 DESTDIR=$2 PREFIX=$3"; }
}

# The files under a folder, relative to it, in order.
filesUnder() { (cd "$1" && find . \( -type f -o -type l \) | sort); }

case $mode in
  install)
    root=$tmp/root
    installTree "$root" /opt/corvane-test
    checkProgram "$root/opt/corvane-test/bin/corvane" "$version"
    checkUnit "$root/opt/corvane-test/lib/systemd/system/corvane.service" /opt/corvane-test/bin
    [ -f "$root/opt/corvane-test/share/doc/corvane/README.md" ] || fail "no README"
    checkExampleSettings "$root/opt/corvane-test/share/doc/corvane/corvane.env"
    # Nothing outside the prefix: a staged install must not write to the machine itself.
    extra=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name opt)
    [ -z "$extra" ] || fail "files outside the prefix: $extra"
    ;;
  uninstall)
    [ -n "$make" ] && [ -x "$make" ] || skip "make is not installed"
    prefix=/opt/corvane-test
    root=$tmp/root other=$tmp/other
    makeTarget install "$root" "$prefix"
    makeTarget install "$other" "$prefix"
    installed=$(filesUnder "$root")
    [ "$installed" = "$(printf '%s\n' ./opt/corvane-test/bin/corvane \
      ./opt/corvane-test/lib/systemd/system/corvane.service \
      ./opt/corvane-test/share/doc/corvane/README.md ./opt/corvane-test/share/doc/corvane/corvane.env)" ] ||
      fail "make install put down: $installed"
    # Someone else's files beside ours stay.
    mkdir -p "$root$prefix/share/doc/other"
    echo keep >"$root$prefix/bin/other-program"
    echo keep >"$root$prefix/share/doc/other/README"
    # Another prefix under the same root is not this install.
    makeTarget uninstall "$root" /usr/local
    for file in $installed; do
      [ -f "$root/$file" ] || fail "make uninstall PREFIX=/usr/local removed $file"
    done
    makeTarget uninstall "$root" "$prefix"
    left=$(filesUnder "$root" | tr '\n' ' ')
    [ "$left" = "./opt/corvane-test/bin/other-program ./opt/corvane-test/share/doc/other/README " ] ||
      fail "after make uninstall: $left"
    [ -e "$root$prefix/share/doc/corvane" ] && fail "make uninstall left the documentation folder"
    # The other root keeps its install; and removing twice is no error.
    [ "$(filesUnder "$other")" = "$installed" ] || fail "make uninstall DESTDIR=$root touched $other"
    makeTarget uninstall "$root" "$prefix"
    ;;
  verify)
    [ -n "$analyze" ] && [ -x "$analyze" ] || skip "systemd-analyze is not installed"
    root=$tmp/root
    installTree "$root" /usr/local
    verifyUnit "$root/usr/local/lib/systemd/system/corvane.service" "$root/usr/local/bin/corvane"
    # The check itself must see a fault: a bad value, and a program that is not there.
    sed 's/^Restart=on-failure/Restart=sometimes/' "$root/usr/local/lib/systemd/system/corvane.service" \
      >"$tmp/broken.service"
    [ -n "$(unitWarnings "$tmp/broken.service" "$root/usr/local/bin/corvane")" ] ||
      fail "systemd-analyze verify does not notice a bad Restart= value"
    [ -n "$(unitWarnings "$root/usr/local/lib/systemd/system/corvane.service" "$tmp/nothing")" ] ||
      fail "systemd-analyze verify does not notice a missing program"
    ;;
  package)
    [ -n "$dpkgdeb" ] && [ -x "$dpkgdeb" ] || skip "dpkg-deb is not installed"
    (cd "$build" && "$cpack" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) ||
      { cat "$tmp/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
    debs=("$tmp"/pkg/corvane_*.deb)
    [ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single corvane_*.deb" >&2; exit 1; }
    deb=${debs[0]}

    field() { "$dpkgdeb" -f "$deb" "$1"; }
    [ "$(field Package)" = corvane ] || fail "Package: $(field Package)"
    [ -z "$version" ] || [ "$(field Version)" = "$version" ] ||
      fail "Version: $(field Version), the project is $version"
    depends=$(field Depends)
    names=" $(sed 's/ *([^)]*)//g; s/,/ /g' <<<"$depends" | tr -s ' ') "
    for dep in adduser libc6 libcurl4 libssl3 libstdc++6; do
      [[ $names == *" $dep "* ]] || fail "Depends lacks $dep: $depends"
    done
    [ "$(field Recommends)" = keybase ] || fail "Recommends: $(field Recommends)"
    [ -n "$(field Maintainer)" ] || fail "no Maintainer"

    # Owned by root, whoever built it.
    owners=$("$dpkgdeb" -c "$deb" | awk '{print $2}' | sort -u)
    [ "$owners" = root/root ] || fail "owners in the package: $owners"

    "$dpkgdeb" -e "$deb" "$tmp/control"
    for script in postinst prerm postrm; do
      [ -x "$tmp/control/$script" ] || { fail "no executable $script"; continue; }
      sh -n "$tmp/control/$script" || fail "$script is not valid sh"
    done
    grep -q 'adduser .*--system' "$tmp/control/postinst" || fail "postinst does not create the account"
    grep -Eq 'systemctl .*enable' "$tmp/control/postinst" && fail "postinst enables the unit before keybase is signed in"

    root=$tmp/root
    "$dpkgdeb" -x "$deb" "$root"
    checkProgram "$root/usr/bin/corvane" "$(field Version)"
    checkUnit "$root/usr/lib/systemd/system/corvane.service" /usr/bin
    [ -f "$root/usr/share/doc/corvane/README.md" ] || fail "no README"
    checkExampleSettings "$root/usr/share/doc/corvane/corvane.env"
    # The operator's own file is theirs: the package ships none under /etc.
    files=$(cd "$root" && find . -type f | sort | tr '\n' ' ')
    [ "$files" = "./usr/bin/corvane ./usr/lib/systemd/system/corvane.service ./usr/share/doc/corvane/README.md ./usr/share/doc/corvane/corvane.env " ] ||
      fail "unexpected files: $files"
    # A sanitizer keeps the source file names in the program for its reports.
    if [ "$sanitized" = yes ]; then
      noBuildPaths "$root/usr/lib" "$root/usr/share"
    else
      noBuildPaths "$root"
    fi
    if [ -n "$analyze" ] && [ -x "$analyze" ]; then
      verifyUnit "$root/usr/lib/systemd/system/corvane.service" "$root/usr/bin/corvane"
    fi
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed ($mode)"
