// Every exported function is reachable under its plain name and, as on Windows, with a leading
// underscore. Place KR_EXPORT_ALIAS(name) after the definition, in the same source file.
#pragma once

#include "KorrinARMCortex.h"

#if defined(_WIN32)
// The DLL's module definition file names every function a second time, with the underscore.
#define KR_EXPORT_ALIAS(name)
#else
#define KR_EXPORT_ALIAS(name)                                                                      \
    extern "C" __attribute__((visibility("default"), alias(#name))) decltype(name) _##name;
#endif
