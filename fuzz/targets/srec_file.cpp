// The tool's S-record reader on the input as the text of a file. Besides the sanitizers: the
// segments it gives are in order, apart and hold no more bytes than the text can carry; and when
// srec_cat (the srecord package's converter) takes the text up to the end record as well, its
// Intel HEX output, read back by the tool's HEX reader, holds the same bytes at the same
// addresses. Where srec_cat is not installed only the first checks run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "failure.h"
#include "image_file.h"

using korrin_cli::image_data;
using korrin_cli::image_segment;

namespace {

void check_segments(const image_data& image, size_t input_size) {
    const std::vector<image_segment>& segments = image.segments();
    for (size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].bytes.empty())
            std::abort();
        if (i > 0 && uint64_t{segments[i - 1].last()} + 1 >= segments[i].address)
            std::abort();
    }
    // Two digits a byte at least.
    if (image.total_bytes() > input_size / 2)
        std::abort();
}

bool srec_cat_installed() {
    static const bool installed = std::system("srec_cat --version >/dev/null 2>&1") == 0;
    return installed;
}

std::string scratch(const char* name) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/korrin-fuzz-" +
           std::to_string(getpid()) + "-" + name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    image_data image;
    size_t read = 0;
    try {
        read = korrin_cli::read_srec_text("input", text, image);
    } catch (const korrin_cli::failure&) {
        return 0;
    }
    check_segments(image, size);
    if (!srec_cat_installed())
        return 0;
    const std::string in = scratch("in.srec");
    const std::string out = scratch("out.hex");
    // srec_cat ends lines at LF only and passes over lines it cannot read; it is given the lines
    // as the reader took them (LF ends, no blanks after a record), so that what is compared is
    // what the records say.
    std::string lines;
    for (size_t at = 0; at < read;) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos || end > read)
            end = read;
        size_t kept = end;
        while (kept > at && (text[kept - 1] == ' ' || text[kept - 1] == '\t'))
            --kept;
        lines += text.substr(at, kept - at) + "\n";
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    std::ofstream(in, std::ios::binary) << lines;
    const std::string command =
        "srec_cat '" + in + "' -o '" + out + "' -intel -disable=exec-start-address >/dev/null 2>&1";
    const bool taken = std::system(command.c_str()) == 0;
    std::remove(in.c_str());
    if (!taken)
        return 0; // srec_cat is stricter in places (blanks at a line's end, CR line ends)
    image_data oracle;
    try {
        korrin_cli::read_hex_image(out, oracle);
    } catch (const korrin_cli::failure& error) {
        // An image without data is an empty HEX file that the HEX reader refuses.
        if (!image.empty())
            std::abort();
    }
    std::remove(out.c_str());
    if (oracle.segments().size() != image.segments().size())
        std::abort();
    for (size_t i = 0; i < image.segments().size(); ++i) {
        if (oracle.segments()[i].address != image.segments()[i].address ||
            oracle.segments()[i].bytes != image.segments()[i].bytes)
            std::abort();
    }
    return 0;
}
