// The parts of a job that need no TOML reader: what `program --job` and the station's boards
// take from it.
#include "device_list.h"
#include "failure.h"
#include "job_file.h"
#include "numbers.h"

namespace korrin_cli {

std::string serial_data(const job_serial& serial, uint64_t value) {
    char bytes[9];
    std::snprintf(bytes, sizeof bytes, "%02X%02X%02X%02X", static_cast<unsigned>(value & 0xFF),
                  static_cast<unsigned>(value >> 8 & 0xFF), static_cast<unsigned>(value >> 16 & 0xFF),
                  static_cast<unsigned>(value >> 24 & 0xFF));
    return hex32(serial.address) + "=" + bytes;
}

void apply_job_connection(const job_file& job, shared_options& options) {
    if (!options.device.empty()) {
        const device_entry* given = find_device(options.device);
        const device_entry* fixed = find_device(job.device);
        if (given != fixed)
            usage_error("--device " + options.device + " contradicts the job's device " +
                        job.device);
    }
    options.device = job.device;
    options.hwconfig = job.hwconfig;
    options.baud = job.baud;
    options.osc_mhz = job.osc_mhz;
}

} // namespace korrin_cli
