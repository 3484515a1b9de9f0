#include "devices/select_device.h"
#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "files/ram_image.h"
#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"

namespace korrin {

void select_layout(session& s) {
    s.target.layout = sector_layout(bank_of(s.target).layout);
    release_ram_image(s.ram);
}

kr_status_record* select_device(session& s, int device_id, unsigned int bank) {
    const device_record* device = find_device(static_cast<uint32_t>(device_id));
    if (device == nullptr) {
        return report_error(error_invalid_value, "(device not found)");
    }
    // A bank beyond the device's banks selects its last one, so a host that asks for bank 1 of
    // a one-bank part still programs that part's flash.
    unsigned int banks = static_cast<unsigned int>(count_banks_of(*device));
    if (banks == 0) {
        bank = 0;
    } else if (bank > banks - 1) {
        bank = banks - 1;
    }
    s.target.device_index = static_cast<int32_t>(device - device_table());
    s.target.bank_index = static_cast<int32_t>(bank);
    select_layout(s);
    return report_success();
}

} // namespace korrin

extern "C" kr_status_record* kr_select_device(int device_id, unsigned int bank) {
    korrin::session& s = korrin::library_session();
    return korrin::select_device(s, device_id, bank);
}
KR_EXPORT_ALIAS(kr_select_device)
