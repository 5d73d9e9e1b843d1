// The platform's own values of the declarations in PlatformValues.def,
// compiled by Debian's mingw-w64 cross compiler against its headers only.
// The program cannot run here, so the records are read out of the object
// file: they lie alone in the section ".values", which objcopy writes out as
// raw bytes for the check test.
// C, not C++: a C compiler rejects an initializer it cannot fold into data,
// so no value is ever left to run-time initialisation and read as zero.

// The layer's code calls the wide (W) forms, so a name whose text follows
// UNICODE takes its wide form.
#define UNICODE
#define _UNICODE

#include "PlatformHeaders.h"
#include "PlatformValues.h"

// The layout the check test reads.
_Static_assert(offsetof(struct PlatformValue, value) == 160, "value");
_Static_assert(offsetof(struct PlatformValue, guid) == 168, "guid");
_Static_assert(offsetof(struct PlatformValue, text) == 184, "text");
_Static_assert(offsetof(struct PlatformValue, wideText) == 312, "wideText");
_Static_assert(sizeof(wchar_t) == 2, "wide text in UTF-16 units");
_Static_assert(sizeof(struct PlatformValue) == 568, "record size");

__attribute__((used, section(".values"))) const struct PlatformValue platform_values[] = {
#include "PlatformValues.def"
};
