# The RAM loader of the fast path: built for Cortex-M0 Thumb (which every supported core runs) with
# the Arm GNU toolchain, checked to be position-independent, and embedded in the library as bytes
# (loader_image.cpp, generated). Included by the top-level CMakeLists.txt.
find_program(KORRIN_ARM_GCC arm-none-eabi-gcc)
find_program(KORRIN_ARM_OBJCOPY arm-none-eabi-objcopy)
find_program(KORRIN_ARM_NM arm-none-eabi-nm)
if(NOT KORRIN_ARM_GCC OR NOT KORRIN_ARM_OBJCOPY OR NOT KORRIN_ARM_NM)
    message(FATAL_ERROR "arm-none-eabi-gcc, arm-none-eabi-objcopy and arm-none-eabi-nm are needed "
                        "to build the fast path's loader (firmware/loader). Run "
                        "scripts/install-deps.sh (it installs gcc-arm-none-eabi and "
                        "binutils-arm-none-eabi), then configure again.")
endif()

set(korrin_loader_dir ${PROJECT_SOURCE_DIR}/firmware/loader)
set(korrin_loader_out ${PROJECT_BINARY_DIR}/firmware/loader)
set(korrin_loader_inputs ${korrin_loader_dir}/start.S ${korrin_loader_dir}/loader.c
                         ${korrin_loader_dir}/loader_protocol.h ${korrin_loader_dir}/loader.ld)
set(korrin_loader_flags -mcpu=cortex-m0 -mthumb -Os -nostdlib -ffreestanding -fno-jump-tables
                        -ffunction-sections -Wall -Wextra -Werror -T ${korrin_loader_dir}/loader.ld)

# Linked twice, at 0 and in RAM: equal bytes prove that no absolute address is in the image.
set(korrin_loader_images)
foreach(base 0x00000000 0x10000800)
    add_custom_command(
        OUTPUT ${korrin_loader_out}/loader-${base}.elf ${korrin_loader_out}/loader-${base}.bin
        COMMAND ${CMAKE_COMMAND} -E make_directory ${korrin_loader_out}
        COMMAND ${KORRIN_ARM_GCC} ${korrin_loader_flags} -Wl,--defsym=LOADER_BASE=${base}
                ${korrin_loader_dir}/start.S ${korrin_loader_dir}/loader.c -lgcc
                -o ${korrin_loader_out}/loader-${base}.elf
        COMMAND ${KORRIN_ARM_OBJCOPY} -O binary ${korrin_loader_out}/loader-${base}.elf
                ${korrin_loader_out}/loader-${base}.bin
        DEPENDS ${korrin_loader_inputs}
        COMMENT "Building the RAM loader at ${base}"
        VERBATIM)
    list(APPEND korrin_loader_images ${korrin_loader_out}/loader-${base}.bin)
endforeach()

add_custom_command(
    OUTPUT ${korrin_loader_out}/loader_image.cpp
    COMMAND ${CMAKE_COMMAND} -DNM=${KORRIN_ARM_NM} -DELF=${korrin_loader_out}/loader-0x00000000.elf
            -DBIN=${korrin_loader_out}/loader-0x00000000.bin
            -DOTHER=${korrin_loader_out}/loader-0x10000800.bin
            -DHEADER=${korrin_loader_dir}/loader_protocol.h
            -DOUT=${korrin_loader_out}/loader_image.cpp -P ${korrin_loader_dir}/embed_loader.cmake
    DEPENDS ${korrin_loader_images} ${korrin_loader_dir}/embed_loader.cmake
    COMMENT "Embedding the RAM loader"
    VERBATIM)
list(APPEND korrin_sources ${korrin_loader_out}/loader_image.cpp)
# Targets of other directories (the fuzz build's copy of the library) cannot run this folder's
# custom command: they depend on this target instead, which makes the file first.
add_custom_target(korrin_loader_image DEPENDS ${korrin_loader_out}/loader_image.cpp)
