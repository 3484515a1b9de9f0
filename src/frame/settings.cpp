#include "frame/settings.h"

namespace korrin {

library_settings settings;

} // namespace korrin
