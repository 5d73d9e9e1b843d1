#pragma once
// Dates and times as text, in the pictures of a locale's formats.

#include "zwin/base.h"

typedef DWORD LCID;

#define LOCALE_USER_DEFAULT 0x400
#define LOCALE_SYSTEM_DEFAULT 0x800

// Fill a picture with the fields of a SYSTEMTIME: GetDateFormatA the date
// pictures (d, dd, ddd, dddd, M, MM, MMM, MMMM, y, yy, yyyy), GetTimeFormatA
// the time pictures (h, hh, H, HH, m, mm, s, ss, t, tt); text in single
// quotes and every other character are copied. A size of 0 asks for the
// size needed; the result counts the terminating NUL; 0 with the last error
// set on failure.
int WINAPI GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                          LPSTR lpDateStr, int cchDate);
int WINAPI GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat,
                          LPSTR lpTimeStr, int cchTime);

// The version of the running system: the major version in the low byte, the
// minor in the next, the build in the high word. The simulated host's is
// the Version of its Win32_OperatingSystem object (10.0.19045 without one).
DWORD WINAPI GetVersion();
