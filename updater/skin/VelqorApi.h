// Marks what Velqor.exe exports by name. The skin units are static libraries that the
// program links whole; in the native build nothing is exported.
#pragma once

#if defined(_WIN32) && !defined(LUMETRA_NATIVE)
#define VELQOR_API __declspec(dllexport)
#else
#define VELQOR_API
#endif
