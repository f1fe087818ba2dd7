#!/usr/bin/env bash
# The Debian packages as a user gets them: `cpack -G DEB` from the build tree,
# each package's name, version, dependencies and files; every file
# `cmake --install` places is in exactly one package; then each package
# unpacked (`dpkg -x`) into a throw-away root, where the tool runs (its
# version, a recording it simulates and replays), a C client is built against
# the development package through pkg-config and plays the recording with the
# runtime package's library, the Python package loads that library, and the
# tool's man pages and bash completion cover every command its --help lists.
#   deb_test.sh BUILD_DIR SOURCE_DIR PYTHON3   (CC, KELO_VERSION, KELO_SOVERSION from ctest)
set -euo pipefail
build=$1 source=$2 python=$3
cc=${CC:-cc}
unset LD_LIBRARY_PATH
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$PWD/packages" >cpack.log 2>&1 || { cat cpack.log; fail "cpack"; }
runtime_name=libkelodevice$KELO_SOVERSION
version=$KELO_VERSION-1
names=("$runtime_name" libkelodevice-dev kelodev python3-kelodevice)
mapfile -t debs < <(find packages -maxdepth 1 -name '*.deb' | sort)
[ ${#debs[@]} -eq ${#names[@]} ] || fail "cpack wrote ${debs[*]}"
declare -A deb
for name in "${names[@]}"; do
  deb[$name]=$(find packages -maxdepth 1 -name "${name}_${version}_*.deb")
  [ -n "${deb[$name]}" ] || fail "no package $name $version in ${debs[*]}"
  [ "$(dpkg-deb -f "${deb[$name]}" Package)" = "$name" ] || fail "$name: Package field"
  [ "$(dpkg-deb -f "${deb[$name]}" Version)" = "$version" ] || fail "$name: Version field"
  dpkg-deb -f "${deb[$name]}" Maintainer | grep -q '<.*@.*>' || fail "$name: no Maintainer"
  [ -n "$(dpkg-deb -f "${deb[$name]}" Description)" ] || fail "$name: no Description"
done
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
# dpkg-shlibdeps ran for the binaries: the C library is named with a version.
field "$runtime_name" Depends | grep -q 'libc6 (>= ' || fail "runtime Depends: $(field "$runtime_name" Depends)"
field kelodev Depends | grep -q 'libc6 (>= ' || fail "tool Depends: $(field kelodev Depends)"
field libkelodevice-dev Depends | grep -q "$runtime_name (= $version)" || fail "dev Depends: $(field libkelodevice-dev Depends)"
field python3-kelodevice Depends | grep -q "$runtime_name (= $version)" || fail "Python Depends: $(field python3-kelodevice Depends)"
[ "$(field python3-kelodevice Architecture)" = all ] || fail "the Python package is not Architecture: all"
dpkg-deb --ctrl-tarfile "${deb[$runtime_name]}" | tar -t | grep -q shlibs || fail "runtime package without shlibs"

contents() { dpkg-deb -c "${deb[$1]}" | awk '{print $6}' | sed 's|^\./|/|; s|/$||'; }
has() {  # package pattern...
  local name=$1 pattern list
  list=$(contents "$name")
  shift
  for pattern in "$@"; do grep -Eq "^$pattern\$" <<<"$list" || fail "$name has no $pattern"; done
}
has "$runtime_name" "/usr/lib.*/libkelodevice\.so\.$KELO_VERSION" "/usr/lib.*/libkelodevice\.so\.$KELO_SOVERSION" \
  /usr/lib/udev/rules.d/69-kelodevice.rules
has libkelodevice-dev "/usr/lib.*/libkelodevice\.so" /usr/include/kelo/kelodevice.h /usr/include/kelo/kelo_version.h \
  "/usr/lib.*/pkgconfig/kelodevice\.pc" "/usr/lib.*/cmake/kelodevice/kelodeviceConfig\.cmake"
has kelodev /usr/bin/kelodev /usr/share/kelodevice/viewer/index.html /usr/share/man/man1/kelodev\.1\.gz \
  /usr/share/bash-completion/completions/kelodev
has python3-kelodevice /usr/lib/python3/dist-packages/kelodevice/__init__.py \
  /usr/lib/python3/dist-packages/kelodevice/_installed.py

# Every installed file in exactly one package: an install rule without a
# package would be missing from all of them.
DESTDIR=$PWD/everything cmake --install "$build" --prefix /usr >install.log || { cat install.log; fail "cmake --install"; }
(cd everything && find . ! -type d | sed 's|^\.||' | sort) >installed.txt
for name in "${names[@]}"; do
  dpkg-deb -c "${deb[$name]}" | grep -v '^d' | awk '{print $6}' | sed 's|^\./|/|'
done | sort >packaged.txt
[ -z "$(uniq -d packaged.txt)" ] || fail "in two packages: $(uniq -d packaged.txt)"
diff installed.txt packaged.txt >files.diff || { cat files.diff; fail "installed (<) and packaged (>) files differ"; }

mkdir root
for name in "${names[@]}"; do dpkg -x "${deb[$name]}" root; done
root=$PWD/root
libdir=$(dirname "$(find root/usr/lib -name "libkelodevice.so.$KELO_SOVERSION")")
libdir=$PWD/$libdir

# The tool, from the root.
[ "$(root/usr/bin/kelodev --version)" = "kelodev $KELO_VERSION" ] || fail "kelodev --version: $(root/usr/bin/kelodev --version)"
root/usr/bin/kelodev simulate --out kit.raw --seconds 1 >simulate.log 2>&1 || { cat simulate.log; fail "kelodev simulate"; }
records=$(( $(stat -c %s kit.raw) / 66 ))
[ "$records" -gt 0 ] || fail "empty recording"
root/usr/bin/kelodev replay kit.raw --json --library-output replay-library.log >replay.jsonl 2>replay.err \
  || { cat replay.err; fail "kelodev replay"; }
[ -s replay.jsonl ] || fail "kelodev replay printed nothing"

# A client built against the development package, run with the runtime package's library.
pc=$(find root -name kelodevice.pc)
[ "$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --modversion kelodevice)" = "$KELO_VERSION" ] || fail "pkg-config --modversion"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Werror -o client "$source/examples/c/kelo_client.c" \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs kelodevice) || fail "build against the root"
ldd_line=$(LD_LIBRARY_PATH=$libdir ldd client | grep libkelodevice)
grep -q "=> $libdir/libkelodevice.so.$KELO_SOVERSION" <<<"$ldd_line" || fail "client loads $ldd_line"
out=$(LD_LIBRARY_PATH=$libdir ./client kit.raw) || fail "client exit $?: $out"
grep -q "^records $records " <<<"$out" || fail "client saw: $out"

# The Python package, loading the runtime package's library by the path it recorded.
out=$(cd / && env -u KELODEVICE_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
  "$python" -c 'import kelodevice; print(kelodevice.library_path()); print(kelodevice.version())') \
  || fail "the packaged Python module: $out"
[ "$(realpath "$(sed -n 1p <<<"$out")")" = "$(realpath "$libdir/libkelodevice.so.$KELO_SOVERSION")" ] \
  || fail "the packaged Python module loaded $(sed -n 1p <<<"$out")"
[ "$(sed -n 2p <<<"$out")" = "$KELO_VERSION" ] || fail "the packaged Python module's version: $out"

# A man page and completion for every command the tool lists, at every depth.
tool=root/usr/bin/kelodev
# shellcheck source=/dev/null
. root/usr/share/bash-completion/completions/kelodev
complete_words() {  # the completions of the words given, the last one being typed
  COMP_WORDS=(kelodev "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _kelodev
  echo "${COMPREPLY[*]}"
}
check_command() {  # path...
  local sub page first
  page="kelodev${1:+-}$(IFS=-; echo "$*")"
  [ -f "root/usr/share/man/man1/$page.1.gz" ] || fail "no man page $page(1)"
  zcat "root/usr/share/man/man1/$page.1.gz" | grep -q "^$page \\\\- " || fail "$page(1): NAME is not $page"
  man -l -Tutf8 "root/usr/share/man/man1/$page.1.gz" 2>man.err >/dev/null
  [ ! -s man.err ] || { cat man.err; fail "$page(1) does not render cleanly"; }
  # Every option of the command completes.
  for first in $("$tool" "$@" --help | awk '/^  -/ {split($1, n, ","); print n[length(n)]}'); do
    [[ " $(complete_words "$@" "${first:0:3}") " == *" $first "* ]] || fail "kelodev $* ${first:0:3}<TAB> misses $first"
  done
  for sub in $("$tool" "$@" --help | awk '/^Subcommands:$/ {s = 1; next} /^[^ ]/ {s = 0} s && /^  [^ -]/ {print $1}'); do
    [[ " $(complete_words "$@" "${sub:0:1}") " == *" $sub "* ]] || fail "kelodev $* ${sub:0:1}<TAB> misses $sub"
    check_command "$@" "$sub"
  done
}
check_command
[ "$(complete_words replay --rate "")" = "" ] || fail "an option's value completes as a command"
[ "$(complete_words ports s)" = "set show" ] || fail "kelodev ports s<TAB>: $(complete_words ports s)"
echo "packages ok"
