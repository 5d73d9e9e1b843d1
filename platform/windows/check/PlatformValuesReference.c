// The platform's own values of the declarations in PlatformValues.def,
// compiled by Debian's mingw-w64 cross compiler against its headers only.
// The program cannot run here, so the records are read out of the object
// file: they lie alone in the section ".values", which objcopy writes out as
// raw bytes for the check test.
// C, not C++: a C compiler rejects an initializer it cannot fold into data,
// so no value is ever left to run-time initialisation and read as zero.
#include "PlatformHeaders.h"
#include "PlatformValues.h"

__attribute__((used, section(".values"))) const struct PlatformValue platform_values[] = {
#include "PlatformValues.def"
};
