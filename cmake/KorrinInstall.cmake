# What `cmake --install` puts where: the library with its SONAME links, the header, a CMake
# package and a pkg-config file for projects that link it, the two programs, the simulator's
# pins preload library, man pages and the bash completion. Everything goes under the GNU
# directories, relative to the prefix chosen at install time, so one build installs anywhere.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(korrin_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/KorrinARMCortex)
# The pins preload library is only useful to programs run against korrin-sim, so it stays out
# of the linker's search path.
set(korrin_private_libdir ${CMAKE_INSTALL_LIBDIR}/korrin)

install(TARGETS KorrinARMCortex EXPORT KorrinARMCortexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The interface and every extension header beside it.
file(GLOB korrin_public_headers ${PROJECT_SOURCE_DIR}/include/Korrin*.h)
install(FILES ${korrin_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT KorrinARMCortexTargets NAMESPACE Korrin:: DESTINATION ${korrin_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KorrinARMCortexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/KorrinARMCortexConfig.cmake
                              INSTALL_DESTINATION ${korrin_cmake_dir})
# The interface keeps its layouts and calls within a major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorrinARMCortexConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KorrinARMCortexConfig.cmake
              ${PROJECT_BINARY_DIR}/KorrinARMCortexConfigVersion.cmake
        DESTINATION ${korrin_cmake_dir})

# korrin.pc names absolute directories, so it is written when the prefix is known: at install
# time (a Debian package is staged with DESTDIR, so there the prefix is the package's own).
set(korrin_pc_template ${CMAKE_CURRENT_LIST_DIR}/korrin.pc.in)
install(CODE "
    set(KORRIN_VERSION \"${PROJECT_VERSION}\")
    set(KORRIN_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(KORRIN_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(korrin_pc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/korrin.pc\")
    message(STATUS \"Installing: \${korrin_pc}\")
    configure_file(\"${korrin_pc_template}\" \"\${korrin_pc}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${korrin_pc}\")
")

foreach(program korrin korrin-sim)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
# korrin finds the library from where it is (bin/../lib), so an install under any prefix runs
# without LD_LIBRARY_PATH. (korrin-sim does not use the library.)
if(TARGET korrin)
    file(RELATIVE_PATH korrin_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(korrin PROPERTIES INSTALL_RPATH "$ORIGIN/${korrin_bin_to_lib}")
endif()
if(TARGET korrin_sim_pins)
    install(TARGETS korrin_sim_pins LIBRARY DESTINATION ${korrin_private_libdir})
endif()

# Man pages, compressed as Debian keeps them (-n: no time stamp, so rebuilds are identical).
file(GLOB korrin_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.1)
set(korrin_compressed_pages)
foreach(page ${korrin_man_pages})
    get_filename_component(name ${page} NAME)
    set(compressed ${PROJECT_BINARY_DIR}/doc/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
                       COMMAND ${CMAKE_COMMAND} -E copy ${page} ${PROJECT_BINARY_DIR}/doc/${name}
                       COMMAND gzip -9 -n -f ${PROJECT_BINARY_DIR}/doc/${name}
                       DEPENDS ${page} VERBATIM)
    list(APPEND korrin_compressed_pages ${compressed})
endforeach()
if(korrin_compressed_pages)
    add_custom_target(korrin_man_pages ALL DEPENDS ${korrin_compressed_pages})
    install(FILES ${korrin_compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# bash-completion loads a command's completion on demand from a file named after the command.
file(GLOB korrin_completion CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/korrin/*completion*
                                              ${PROJECT_SOURCE_DIR}/tools/korrin/*.bash)
if(korrin_completion)
    list(GET korrin_completion 0 korrin_completion)
    install(FILES ${korrin_completion}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME korrin)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korrin)

# The Python package: the module where Debian's python3 finds it (for a prefix outside /usr,
# `pip install ./python` into a virtual environment instead). Its list of parts comes from the
# library it loads.
set(KORRIN_PYTHON_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python module korrin is installed, relative to the prefix")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/korrin DESTINATION ${KORRIN_PYTHON_DIR}
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
