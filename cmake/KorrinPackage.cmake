# `make package`: one Debian package, korrin_<version>_<arch>.deb, with everything
# KorrinInstall.cmake installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "in-system programming of NXP LPC ARM Cortex-M microcontrollers")
set(CPACK_PACKAGE_DESCRIPTION
    "Korrin programs NXP LPC ARM Cortex-M microcontrollers through their ROM bootloader's UART \
ISP protocol, over a serial port or a USB probe link: flash, verify, read back and protect a \
chip.\n\nThe package holds the shared library libKorrinARMCortex with its C header, CMake \
package and pkg-config file, the command-line tool korrin, the simulated target korrin-sim \
and the Python module korrin.")
set(KORRIN_PACKAGE_CONTACT "Korrin developers <korrin@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${KORRIN_PACKAGE_CONTACT})
set(CPACK_STRIP_FILES ON)

# Staged with DESTDIR so that the install step sees the package's own prefix (korrin.pc).
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The completion works in plain bash too; the bash-completion package adds its handling of
# quoted file names and of words that bash splits at = and :. The Python module needs an
# interpreter, and pyelftools for ELF images; the library and the programs do not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, python3, python3-pyelftools")
# A shlibs file, so packages linking the library depend on this version or later.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
find_program(KORRIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORRIN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    # The libraries the programs link, as Debian 12 names them.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1, libstdc++6 (>= 12), libunicorn2")
endif()

include(CPack)
