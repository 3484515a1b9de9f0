#!/usr/bin/env bash
# The Python module as the Debian package ships it: in Debian's dist-packages folder, with
# python3 recommended; unpacked into a scratch root, the
# system's python3 imports it from there and runs installed_check.py against korrin-sim.
# Usage: package_module_test.sh CPACK BUILD_DIR VERSION LIBDIR KORRIN_SIM PYTHON
set -euo pipefail
cpack=$1 build=$2 version=$3 libdir=$4 sim=$5 python=$6
source "$(dirname "$0")/install_support.sh" package-python

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$work/out/korrin_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $(basename "$deb")"
[[ $(dpkg-deb -f "$deb" Recommends) == *python3* ]] || fail "python3 is not recommended"

root=$work/root
dpkg-deb -x "$deb" "$root"
module=$root/usr/lib/python3/dist-packages/korrin
for file in __init__.py target.py _library.py catalogue.py errors.py py.typed; do
    [[ -f $module/$file ]] || fail "no /usr/lib/python3/dist-packages/korrin/$file"
done
find "$module" -name '__pycache__' | grep -q . && fail "compiled files in the package"

cd "$work"
PYTHONPATH=$root/usr/lib/python3/dist-packages LD_LIBRARY_PATH=$root/usr/$libdir \
    "$python" "$here/installed_check.py" "$sim" "$root/usr/$libdir" "$module" ||
    fail "the packaged module"
