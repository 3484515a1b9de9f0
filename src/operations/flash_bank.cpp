// kr_activate_flash_bank: which bank of a two-bank part the boot code starts from. The library's
// own selected bank stays as it is.
#include "KorrinARMCortex.h"
#include "devices/catalogue.h"
#include "frame/export.h"
#include "frame/session.h"
#include "frame/status.h"
#include "isp/sector_commands.h"
#include "transport/transport.h"

extern "C" kr_status_record* kr_activate_flash_bank(int bank) {
    korrin::session& s = korrin::library_session();
    using namespace korrin;
    if (!s.link.is_open())
        return report_error(error_no_connection, nullptr);
    if (bank < 0 || bank >= count_banks(s.target))
        return report_error(error_invalid_value, "invalid flash bank number");
    const int result = activate_bank(s, bank);
    if (result == 1)
        return report_success();
    return report_transfer_failure(result, "(activating flash bank)");
}
KR_EXPORT_ALIAS(kr_activate_flash_bank)
