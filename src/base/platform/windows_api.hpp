// The Windows API as every Windows source of the service includes it: the
// Windows 10 API level, without the rarely used parts of <windows.h> and
// without its min and max macros; Winsock comes before <windows.h>, as it
// must. Empty elsewhere.
#pragma once

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#endif
