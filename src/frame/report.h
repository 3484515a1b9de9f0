// The connect report and the failure report of KorrinReport.h. Facts are gathered while a call
// runs, where the library learns them (the handshake, a refusal's return code, the sectors a
// call erased and wrote, the address of a difference); report_error files them with the status
// it reports, so that a host switches on numbers and never on the message.
#pragma once

#include <cstdint>

#include "KorrinReport.h"

namespace korrin {

// What the running call has learnt so far.
struct call_facts {
    int32_t return_code = -1;       // of the last exchange, when the bootloader refused it
    int32_t kind = KR_FAILURE_NONE; // a kind the failing code names itself, else from the code
    bool has_address = false;
    uint32_t address = 0;
    uint8_t erased[16] = {};
    uint8_t written[16] = {};
};

call_facts& facts();
kr_connect_report& connect_report();
kr_failure_report& failure_report();

// Files the failure of code with the facts gathered: called by report_error.
void file_failure(int code);

// The failure about to be reported is of this kind, whatever its code would say.
void name_failure(kr_failure_kind kind);

// The bootloader answered the last exchange with this return code (0 clears it).
void note_return_code(int code);

// A success was reported: what was noted for a failure no longer stands.
void forget_failure_facts();

// Sectors of the selected bank the running call erased or wrote data into.
void note_sectors_erased(int first, int last);
void note_sector_written(int sector);

// Held for the length of an erasing or programming call: the sectors are noted only while one
// is alive, and start from none.
class sector_watch {
public:
    sector_watch();
    ~sector_watch();
    sector_watch(const sector_watch&) = delete;
    sector_watch& operator=(const sector_watch&) = delete;
};

// While on, the bytes received go to the connect report (the previous attempt's are dropped).
void watch_received(bool on);

} // namespace korrin
