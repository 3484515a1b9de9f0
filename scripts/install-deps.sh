#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when some are missing.
# Run as root this installs them; as another user it only says what is missing.
set -euo pipefail
packages=(cmake make g++ pkg-config python3 libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev libcli11-dev
          # `korrin ports`: the serial ports and their USB adapters.
          libserialport-dev
          # The RAM loader's firmware, and the ELF images korrin reads (and its tests build).
          gcc-arm-none-eabi binutils-arm-none-eabi libelf-dev zlib1g-dev
          srecord python3-intelhex lpc21isp lpctools dpkg-dev time
          # The Python package's ELF reader, its tests, and its installation into a virtual
          # environment.
          python3-pyelftools python3-pytest python3-venv python3-setuptools python3-wheel
          # The 32-bit Windows build and its tests under Wine, with the pins preload for 32 bits.
          g++-mingw-w64-i686 wine wine32:i386 g++-multilib
          # `korrin station`: job files, the operator page and the record; its tests run the
          # page in Chromium (playwright-core comes from npm) and start a PostgreSQL server.
          libtomlplusplus-dev libcpp-httplib-dev libsqlite3-dev libpq-dev postgresql chromium
          # The fuzz targets: clang, the libFuzzer runtime and the symbolizer for their reports.
          clang libclang-rt-14-dev llvm-14)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (install them as root): ${missing[*]}" >&2
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
# 32-bit Wine comes from the i386 architecture.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
