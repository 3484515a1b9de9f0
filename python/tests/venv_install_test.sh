#!/usr/bin/env bash
# Installs the build into a fresh prefix and the Python package into a virtual environment
# with pip, offline, by the two commands python/README.md gives (the build backend is Debian's
# setuptools, seen through the system site packages), then runs installed_check.py there: the
# package must load the prefix's library through the system's loader and take the list of parts
# from it.
# Usage: venv_install_test.sh CMAKE BUILD_DIR PACKAGE_SOURCE LIBDIR KORRIN_SIM PYTHON
set -euo pipefail
cmake=$1 build=$2 source=$3 libdir=$4 sim=$5 python=$6
source "$(dirname "$0")/install_support.sh" venv-test

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }

# The recipe as the README writes it, so the two cannot drift apart.
venv=$(grep -m1 '^python3 -m venv --system-site-packages env$' "$source/README.md") ||
    fail "python/README.md gives no 'python3 -m venv --system-site-packages env'"
pip=$(grep -m1 '^env/bin/pip install --no-index --no-build-isolation ./python$' \
    "$source/README.md") || fail "python/README.md gives no offline pip install"

# pip builds in the folder it is given: a copy keeps the source tree clean.
cp -r "$source" "$work/python"
rm -rf "$work/python/tests"
cd "$work"
# No index may be reached: a recipe that needs one fails here rather than in a user's hands.
export PIP_INDEX_URL=http://127.0.0.1:9/ PIP_NO_INPUT=1
${venv/#python3/$python} || fail "$venv (python3-venv)"
$pip --quiet >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "$pip"; }
site=$("$work/env/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
[[ $site == "$work/env"/* ]] || fail "the environment's site folder is $site"

LD_LIBRARY_PATH=$work/prefix/$libdir "$work/env/bin/python" "$here/installed_check.py" "$sim" \
    "$work/prefix/$libdir" "$site" || fail "the pip-installed package"
