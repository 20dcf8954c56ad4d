#!/usr/bin/env bash
# Installs this build tree into a temporary root, as `make install` and `make package` do, and
# checks what lands there.
#   check_install.sh install|verify|package --cmake CMAKE --build-dir DIR --source-dir DIR
#                    --systemd-analyze PATH [--service-user NAME --service-home DIR]
#                    [--cpack CPACK --dpkg-deb PATH]
# install: `cmake --install` with DESTDIR and a prefix: program, unit and README in place.
# verify:  the installed unit passes `systemd-analyze verify` (skipped, 77, without systemd).
# package: cpack's Debian package: control fields, maintainer scripts and files, no build paths.
set -euo pipefail

mode=$1
shift
cmake="" build="" source="" analyze="" cpack="" dpkgdeb="" user=corvane home=/var/lib/corvane
sanitized=no
while [ $# -gt 0 ]; do
  case $1 in
    --cmake) cmake=$2 ;;
    --build-dir) build=$2 ;;
    --source-dir) source=$2 ;;
    --systemd-analyze) analyze=$2 ;;
    --cpack) cpack=$2 ;;
    --dpkg-deb) dpkgdeb=$2 ;;
    --service-user) user=$2 ;;
    --service-home) home=$2 ;;
    --sanitized) sanitized=$2 ;;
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
  expectUnit "$unit" RestartPreventExitStatus 255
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

checkProgram() {  # FILE
  [ -f "$1" ] && [ -x "$1" ] || { fail "no executable at $1"; return; }
  [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ] || fail "$1 is not an ELF program"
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

case $mode in
  install)
    root=$tmp/root
    installTree "$root" /opt/corvane-test
    checkProgram "$root/opt/corvane-test/bin/corvane"
    checkUnit "$root/opt/corvane-test/lib/systemd/system/corvane.service" /opt/corvane-test/bin
    [ -f "$root/opt/corvane-test/share/doc/corvane/README.md" ] || fail "no README"
    # Nothing outside the prefix: a staged install must not write to the machine itself.
    extra=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name opt)
    [ -z "$extra" ] || fail "files outside the prefix: $extra"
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
    checkProgram "$root/usr/bin/corvane"
    checkUnit "$root/usr/lib/systemd/system/corvane.service" /usr/bin
    [ -f "$root/usr/share/doc/corvane/README.md" ] || fail "no README"
    files=$(cd "$root" && find . -type f | sort | tr '\n' ' ')
    [ "$files" = "./usr/bin/corvane ./usr/lib/systemd/system/corvane.service ./usr/share/doc/corvane/README.md " ] ||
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
