// ELF files through elfutils' libelf: the loadable segments that hold bytes in the file, placed
// by their physical addresses (the load addresses, where a linker script puts initialised data
// in flash behind the code); segments of other types and those with nothing in the file (.bss)
// are left out.
#include <gelf.h>
#include <libelf.h>

#include <memory>

#include "failure.h"
#include "image_file.h"
#include "numbers.h"

namespace korrin_cli {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& problem) {
    usage_error("\"" + path + "\" is not a valid ELF file: " + problem);
}

struct elf_closer {
    void operator()(Elf* elf) const { elf_end(elf); }
};

std::string libelf_error() {
    const char* text = elf_errmsg(-1);
    return text ? text : "unknown error";
}

} // namespace

void read_elf_bytes(const std::string& path, const std::vector<uint8_t>& bytes, image_data& image) {
    if (elf_version(EV_CURRENT) == EV_NONE)
        throw failure(exit_failed, "the ELF library cannot be used: " + libelf_error());
    const size_t header_size =
        bytes.size() > 4 && bytes[4] == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    if (bytes.size() < header_size)
        refuse(path, "cut short, " + std::to_string(bytes.size()) +
                         " bytes where its header takes " + std::to_string(header_size));
    // libelf reads the buffer in place; it is given a copy it may not write into.
    std::vector<char> copy(bytes.begin(), bytes.end());
    std::unique_ptr<Elf, elf_closer> elf(elf_memory(copy.data(), copy.size()));
    if (!elf)
        refuse(path, libelf_error());
    if (elf_kind(elf.get()) != ELF_K_ELF)
        refuse(path, "no ELF header");
    GElf_Ehdr header;
    if (!gelf_getehdr(elf.get(), &header))
        refuse(path, "the header is cut short or damaged (" + libelf_error() + ")");
    if (header.e_machine != EM_ARM)
        refuse(path, "it is for machine " + std::to_string(header.e_machine) + ", not for ARM (" +
                         std::to_string(EM_ARM) + ")");
    // The byte order was undone by libelf as it read the headers, but not in the segments' bytes:
    // the LPC parts' Cortex-M cores fetch little-endian code and data only.
    if (header.e_ident[EI_DATA] != ELFDATA2LSB)
        usage_error("\"" + path +
                    "\" is a big-endian ELF file (ELFDATA2MSB); the LPC parts run little-endian "
                    "code only: build it for a little-endian target (thumbv7m, not thumbebv7m; "
                    "-mlittle-endian)");
    // libelf reads the table in entries of the class's size whatever the header says; a header
    // that says otherwise is damaged.
    const size_t entry_size =
        gelf_getclass(elf.get()) == ELFCLASS64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    if (header.e_phnum != 0 && header.e_phentsize != entry_size)
        refuse(path, "program header entries of " + std::to_string(header.e_phentsize) +
                         " bytes, where its class takes " + std::to_string(entry_size));
    size_t count = 0;
    if (elf_getphdrnum(elf.get(), &count) != 0)
        refuse(path, "the program headers cannot be read (" + libelf_error() + ")");
    if (count == 0)
        refuse(path, "no program headers (a relocatable object, not a linked program)");
    for (size_t i = 0; i < count; ++i) {
        GElf_Phdr segment;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &segment))
            refuse(path, "program header " + std::to_string(i) + " cannot be read (" +
                             libelf_error() + ")");
        if (segment.p_type != PT_LOAD || segment.p_filesz == 0)
            continue;
        if (segment.p_offset > bytes.size() || segment.p_filesz > bytes.size() - segment.p_offset)
            refuse(path, "segment " + std::to_string(i) + " runs past the end of the file (" +
                             std::to_string(bytes.size()) + " bytes): the file is cut short");
        if (segment.p_paddr > UINT32_MAX)
            refuse(path, "segment " + std::to_string(i) + " lies above the 32-bit address space");
        add_image_bytes(image, path, segment.p_paddr, bytes.data() + segment.p_offset,
                        segment.p_filesz);
    }
}

void read_elf_image(const std::string& path, image_data& image) {
    read_elf_bytes(path, image_file_bytes(path), image);
}

} // namespace korrin_cli
