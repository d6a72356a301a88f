#!/usr/bin/env bash
# Drives scripts/setup.sh against stand-in dpkg-query, apt-get and id programs that record
# their calls, so its decisions are checked without root, a network or a real package change.
set -u
here=$(cd "$(dirname "$0")" && pwd)
setup=${1:-$here/../../scripts/setup.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0

make_stubs() {
  local bin=$1/bin
  mkdir -p "$bin" "$1/root/etc/apt/sources.list.d"
  printf 'Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm\n' \
    >"$1/root/etc/apt/sources.list.d/debian.sources"
  # dpkg-query -W [-f=FORMAT] NAME...: prints what the "installed" file holds, exits 1 for
  # any name it does not know, as the real one does.
  cat >"$bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
echo "dpkg-query $*" >>"$STUB_STATE/calls"
fmt=; names=(); rc=0
for a in "$@"; do
  case $a in -W) ;; -f=*) fmt=${a#-f=} ;; *) names+=("$a") ;; esac
done
declare -A known=()
while read -r k; do [ -n "$k" ] && known[$k]=1; done <"$STUB_STATE/installed"
for n in "${names[@]}"; do
  if [ -n "${known[$n]:-}" ]; then
    case $fmt in
      '${Version}') cat "$STUB_STATE/sqlcipher-version" ;;
      *) echo "$n install ok installed" ;;
    esac
  else
    echo "dpkg-query: no packages found matching $n" >&2; rc=1
  fi
done
exit $rc
STUB
  cat >"$bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >>"$STUB_STATE/calls"
verb=
for a in "$@"; do case $a in update|install) verb=$a ;; esac; done
[ -f "$STUB_STATE/fail-$verb" ] && { echo "E: stand-in $verb failure" >&2; exit 100; }
if [ "$verb" = install ]; then
  backports=no
  for a in "$@"; do [ "$a" = bookworm-backports ] && backports=yes; done
  for a in "$@"; do
    case $a in -*|install|bookworm-backports|DPkg::*) ;; *) echo "$a" >>"$STUB_STATE/installed" ;; esac
  done
  [ $backports = yes ] && [ -f "$STUB_STATE/upgrade-to" ] && cp "$STUB_STATE/upgrade-to" "$STUB_STATE/sqlcipher-version"
fi
exit 0
STUB
  cat >"$bin/id" <<'STUB'
#!/usr/bin/env bash
cat "$STUB_STATE/uid"
STUB
  chmod +x "$bin"/*
}

all_packages() {
  sed -n '/^PACKAGES=(/,/^)/p; /^BACKPORTS=(/p' "$setup" | tr -d '()' | sed 's/^[A-Z]*=//' | tr ' ' '\n' | grep -v '^$'
}

# case NAME: sets up $case_dir; run_setup then fills $out, $err and $rc.
new_case() {
  case_dir=$work/$1
  mkdir -p "$case_dir/state"
  make_stubs "$case_dir"
  echo 0 >"$case_dir/state/uid"
  echo 4.6.1-2~bpo12+1 >"$case_dir/state/sqlcipher-version"
  : >"$case_dir/state/installed"
}
run_setup() {
  STUB_STATE=$case_dir/state PASTFRAME_SETUP_ROOT=$case_dir/root PATH="$case_dir/bin:$PATH" \
    bash "$setup" >"$case_dir/out" 2>"$case_dir/err" </dev/null
  rc=$?
  calls=$(cat "$case_dir/state/calls" 2>/dev/null)
  last_err=$(tail -n1 "$case_dir/err")
}
check() {
  local what=$1; shift
  if "$@"; then passes=$((passes + 1)); else
    failures=$((failures + 1))
    echo "FAIL [$case_name] $what"
    echo "  exit $rc; calls:"; sed 's/^/    /' <<<"$calls"; echo "  stderr:"; sed 's/^/    /' "$case_dir/err"
  fi
}
has_call() { grep -qE "$1" <<<"$calls"; }
no_call() { ! grep -qE "$1" <<<"$calls"; }

case_name="nothing installed"
new_case nothing; run_setup
check "exits 0" [ "$rc" = 0 ]
check "updates the package lists" has_call '^apt-get .* update$'
check "installs every Debian package" has_call '^apt-get .* install -y --no-install-recommends build-essential .* chromium firefox-esr falkon epiphany-browser i3lock$'
check "installs SQLCipher from backports" has_call '^apt-get .* install -y --no-install-recommends -t bookworm-backports libsqlcipher-dev libsqlcipher1$'
check "adds the backports source with the machine's mirror" \
  grep -qx 'URIs: http://mirror.example/debian' "$case_dir/root/etc/apt/sources.list.d/pastframe-bookworm-backports.sources"
check "says it is done" grep -qx 'setup: all packages installed' "$case_dir/out"

case_name="some installed"
new_case some; printf '%s\n' cmake qt6-base-dev libssl-dev >"$case_dir/state/installed"; run_setup
check "exits 0" [ "$rc" = 0 ]
check "installs the packages" has_call '^apt-get .* install .* build-essential'

case_name="everything installed"
new_case all; all_packages >"$case_dir/state/installed"; run_setup
check "exits 0" [ "$rc" = 0 ]
check "calls no apt-get" no_call '^apt-get'
check "prints nothing" [ ! -s "$case_dir/out" ] && [ ! -s "$case_dir/err" ]
check "writes no apt source" [ ! -e "$case_dir/root/etc/apt/sources.list.d/pastframe-bookworm-backports.sources" ]

case_name="old SQLCipher, upgraded from backports"
new_case old-upgraded; all_packages >"$case_dir/state/installed"
echo 4.6.1-1~bpo12+1 >"$case_dir/state/sqlcipher-version"; echo 4.6.1-2~bpo12+1 >"$case_dir/state/upgrade-to"
run_setup
check "exits 0" [ "$rc" = 0 ]
check "installs SQLCipher from backports" has_call '^apt-get .* -t bookworm-backports libsqlcipher-dev libsqlcipher1$'

case_name="old SQLCipher, still old after installing"
new_case old-stuck; all_packages >"$case_dir/state/installed"; echo 3.4.1-2 >"$case_dir/state/sqlcipher-version"; run_setup
check "exits non-zero" [ "$rc" != 0 ]
check "names the old version in one line" grep -qx 'setup: libsqlcipher-dev 3.4.1-2 is too old (need 4.6.1-2 with FTS5)' <<<"$last_err"

for verb in update install; do
  case_name="apt-get $verb fails"
  new_case "fail-$verb"; touch "$case_dir/state/fail-$verb"; run_setup
  check "exits non-zero" [ "$rc" != 0 ]
  check "last line names what failed" grep -qE "^setup: apt-get $verb .*failed" <<<"$last_err"
done

case_name="not root"
new_case not-root; echo 1000 >"$case_dir/state/uid"; run_setup
check "exits non-zero" [ "$rc" != 0 ]
check "calls no apt-get" no_call '^apt-get'
check "says it needs root and what is missing" grep -qE '^setup: missing packages \(build-essential .*\); run this script as root$' <<<"$last_err"

case_name="backports source not writable"
new_case read-only
# a plain file where the folder should be: creating the source fails, root or not
rm -rf "$case_dir/root/etc/apt/sources.list.d"; touch "$case_dir/root/etc/apt/sources.list.d"
run_setup
check "exits non-zero" [ "$rc" != 0 ]
check "calls no apt-get" no_call '^apt-get'
check "last line names the apt source" grep -qE '^setup: cannot (create|write) .*sources.list.d' <<<"$last_err"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
