// kr_activate_flash_bank: which bank of a two-bank part the boot code starts from. The library's
// own selected bank stays as it is.
#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "frame/export.h"
#include "frame/status.h"
#include "isp/sector_commands.h"
#include "transport/transport.h"

extern "C" kr_status_record* kr_activate_flash_bank(int bank) {
    using namespace korrin;
    if (!transport.is_open())
        return report_error(-7, nullptr);
    if (bank < 0 || bank >= count_banks())
        return report_error(-5, "invalid flash bank number");
    const int result = activate_bank(bank);
    if (result == 1)
        return report_success();
    if (result == -18)
        return report_error(-18, "(activating flash bank)");
    if (result == -2)
        return report_error(-2, "(transmit/receive)");
    return report_error(result, nullptr);
}
KR_EXPORT_ALIAS(kr_activate_flash_bank)
