# What the Windows build adds to the common one: the DLL's name and export table, the header-only
# command-line parser taken from this machine, and the host test program.

# KorrinARMCortex.dll, not libKorrinARMCortex.dll. The export table comes from a module
# definition file built from the public header: every kr_ function under its plain name and,
# as the same entry, under its underscore name.
set_target_properties(KorrinARMCortex PROPERTIES PREFIX "" IMPORT_PREFIX "")

# The DLL and the programs that load it in one folder, where Windows looks for a program's DLLs.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_target_properties(KorrinARMCortex PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(STRINGS ${PROJECT_SOURCE_DIR}/include/KorrinARMCortex.h declarations REGEX "^KR_API ")
# The extensions' functions (KorrinFast.h, KorrinRecovery.h, KorrinBlankCheck.h, KorrinSpeed.h)
# are exported the same way.
set(extension_headers ${PROJECT_SOURCE_DIR}/include/KorrinFast.h
                      ${PROJECT_SOURCE_DIR}/include/KorrinRecovery.h
                      ${PROJECT_SOURCE_DIR}/include/KorrinBlankCheck.h
                      ${PROJECT_SOURCE_DIR}/include/KorrinSpeed.h)
foreach(header IN LISTS extension_headers)
    file(STRINGS ${header} extension_declarations REGEX "^KR_API ")
    list(APPEND declarations ${extension_declarations})
endforeach()
set(def_text "LIBRARY KorrinARMCortex.dll\nEXPORTS\n")
foreach(declaration IN LISTS declarations)
    if(declaration MATCHES "[ *](kr_[a-z0-9_]+)\\(")
        string(APPEND def_text "    ${CMAKE_MATCH_1}\n    _${CMAKE_MATCH_1} = ${CMAKE_MATCH_1}\n")
    endif()
endforeach()
set(def_file ${CMAKE_BINARY_DIR}/KorrinARMCortex.def)
file(CONFIGURE OUTPUT ${def_file} CONTENT "${def_text}")
target_sources(KorrinARMCortex PRIVATE ${def_file})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/include/KorrinARMCortex.h ${extension_headers})

# CLI11 is headers only: the copy installed for this machine serves, but its package would put
# the machine's /usr/include ahead of the cross compiler's headers. Only its own folder is taken.
if(NOT CLI11_DIR)
    find_path(host_cli11_include CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
              NO_DEFAULT_PATH)
    if(host_cli11_include)
        set(cli11_copy ${CMAKE_BINARY_DIR}/host-cli11)
        file(COPY ${host_cli11_include}/CLI DESTINATION ${cli11_copy}/include)
        file(WRITE ${cli11_copy}/CLI11Config.cmake
             "if(NOT TARGET CLI11::CLI11)\n"
             "    add_library(CLI11::CLI11 INTERFACE IMPORTED)\n"
             "    set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES\n"
             "                          ${cli11_copy}/include)\n"
             "endif()\n")
        set(CLI11_DIR ${cli11_copy} CACHE PATH "CLI11 headers for the Windows build")
    endif()
endif()
