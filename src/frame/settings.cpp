#include "frame/settings.h"

namespace korrin {

library_settings settings;

linefeed_choice linefeeds_from_flags(int32_t linefeed_flags) {
    if (linefeed_flags & 4)
        return {1, 0, 0};
    return {0, (linefeed_flags & 1) ? 0 : 1, (linefeed_flags & 2) ? 0 : 1};
}

} // namespace korrin
