#!/usr/bin/env bash
# The Python module as `pip install ./python` gives it, in a virtual
# environment and without the network (--no-index --no-build-isolation; the
# environment sees Debian's setuptools and wheel): the library installed into
# the environment's own prefix is found there, one installed elsewhere is
# found through the prefix recorded at install time, $KELODEVICE_LIBRARY
# still wins, and the example script run from outside the checkout plays a
# recording against the built library.
#   venv_test.sh BUILD_DIR SOURCE_DIR PYTHON3 KELODEV   (KELO_VERSION, KELO_SOVERSION from ctest)
set -euo pipefail
build=$1 source=$2 python=$3 kelodev=$4
unset LD_LIBRARY_PATH KELODEVICE_LIBRARY KELODEVICE_PREFIX PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_DISABLE_PIP_VERSION_CHECK=1
fail() { echo "FAIL: $*"; exit 1; }
soname=libkelodevice.so.$KELO_SOVERSION

# A copy of the module's sources: pip builds in the folder it is given.
cp -r "$source/python" module
"$python" -m venv --system-site-packages venv >venv.log 2>&1 || { cat venv.log; fail "python3 -m venv"; }
pip_install() {  # log, extra arguments...
  local log=$1
  shift
  venv/bin/pip install --no-index --no-build-isolation --no-cache-dir "$@" ./module >"$log" 2>&1 \
    || { cat "$log"; fail "pip install $*"; }
}
loaded() {  # [environment assignments...]: the library the installed module loads, run from /
  local here=$PWD
  (cd / && env "$@" "$here/venv/bin/python" -c \
    'import kelodevice; print(kelodevice.__file__); print(kelodevice.library_path()); print(kelodevice.version())')
}
expect_loaded() {  # what, library, [environment assignments...]
  local what=$1 library=$2 out
  shift 2
  out=$(loaded "$@") || fail "$what: $out"
  [[ $(sed -n 1p <<<"$out") == "$PWD/venv/"* ]] || fail "$what: imported $(sed -n 1p <<<"$out")"
  [ "$(realpath "$(sed -n 2p <<<"$out")")" = "$(realpath "$library")" ] || fail "$what: loaded $(sed -n 2p <<<"$out")"
  [ "$(sed -n 3p <<<"$out")" = "$KELO_VERSION" ] || fail "$what: version $(sed -n 3p <<<"$out")"
}

# The library in the environment's prefix, the module installed without a prefix.
cmake --install "$build" --prefix "$PWD/venv" --component Runtime >install.log || { cat install.log; fail "cmake --install"; }
pip_install pip.log
[ "$(venv/bin/pip show kelodevice | sed -n 's/^Version: //p')" = "$KELO_VERSION" ] \
  || fail "python/pyproject.toml says version $(venv/bin/pip show kelodevice | sed -n 's/^Version: //p'), the project $KELO_VERSION"
[ "$(venv/bin/python -c 'from kelodevice import _library; print(_library.SONAME)')" = "$soname" ] \
  || fail "the module's SONAME is not $soname"
expect_loaded "the environment's prefix" "venv/lib/$soname"

# The explicit library still wins.
expect_loaded "\$KELODEVICE_LIBRARY" "$build/src/$soname" KELODEVICE_LIBRARY="$build/src/$soname"

# A prefix recorded at install time, the environment's prefix holding none.
rm venv/lib/libkelodevice.so*
cmake --install "$build" --prefix "$PWD/elsewhere" --component Runtime >install.log || { cat install.log; fail "cmake --install"; }
KELODEVICE_PREFIX=$PWD/elsewhere pip_install pip-prefix.log --force-reinstall
expect_loaded "the recorded prefix" "elsewhere/lib/$soname"

# The example, outside the checkout (its path to the checkout's python/ leads nowhere).
mkdir -p example/python
cp "$source/examples/python/kelo_replay.py" example/python/
"$kelodev" simulate --out kit.raw --seconds 1 >simulate.log 2>&1 || { cat simulate.log; fail "kelodev simulate"; }
records=$(( $(stat -c %s kit.raw) / 66 ))
out=$(venv/bin/python example/python/kelo_replay.py kit.raw 2>example.err) || { cat example.err; fail "example exit: $out"; }
grep -q "^libkelodevice $KELO_VERSION from $PWD/elsewhere/lib/$soname$" <<<"$out" || fail "the example loaded: $(head -1 <<<"$out")"
grep -q "^records $records " <<<"$out" || fail "the example saw: $out"
echo "venv ok"
