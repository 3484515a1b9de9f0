#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a program outside the tree against it, once
# through the CMake package and once through korrin.pc. Each build must run, report the
# project's version and have loaded the installed library, not the build tree's; the installed
# programs must run from the prefix.
# Usage: install_test.sh CMAKE BUILD_DIR CONSUMER_DIR VERSION LIBDIR C_COMPILER
set -euo pipefail
cmake=$1 build=$2 consumer=$3 version=$4 libdir=$5 cc=$6

work=$(mktemp -d /tmp/korrin-install-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }

# The consumer prints: status, version text, the file the library was loaded from.
check_consumer() {
    local how=$1 output
    output=$("$work/$how/korrin_consumer") || fail "$how: the consumer did not run"
    mapfile -t lines <<<"$output"
    [[ ${lines[0]} == 1 ]] || fail "$how: kr_version status ${lines[0]}"
    [[ ${lines[1]} == "$version" ]] || fail "$how: kr_version says '${lines[1]}', not $version"
    local loaded
    loaded=$(realpath "${lines[2]}")
    [[ $loaded == "$(realpath "$prefix/$libdir")"/libKorrinARMCortex.so.* ]] ||
        fail "$how: the consumer loaded $loaded, not the installed library"
    echo "$how: version $version from $loaded"
}

build_consumer() {
    local how=$1
    shift
    "$cmake" -S "$consumer" -B "$work/$how" -DCMAKE_C_COMPILER="$cc" "$@" >"$work/$how.log" 2>&1 &&
        "$cmake" --build "$work/$how" >>"$work/$how.log" 2>&1 ||
        { cat "$work/$how.log"; fail "$how: the consumer did not build"; }
}

build_consumer find_package -DCMAKE_PREFIX_PATH="$prefix"
check_consumer find_package

# Only korrin.pc leads to the installation here: no CMake prefix path.
PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig build_consumer pkg-config -DKORRIN_CONSUMER_PKGCONFIG=ON
check_consumer pkg-config
[[ $(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --modversion korrin) == "$version" ]] ||
    fail "korrin.pc gives another version"

[[ $("$prefix/bin/korrin" --version) == *"$version"* ]] || fail "installed korrin does not run"
"$prefix/bin/korrin-sim" --list-parts | grep -qw LPC1768 || fail "installed korrin-sim does not run"
echo "installed programs run"
