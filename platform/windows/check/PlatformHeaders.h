// The platform headers whose declarations PlatformValues.def lists. Each side
// compiles this file with its own set: the check test with the layer's
// headers (platform/windows/include), the reference program with mingw-w64's.
// A declaration from a header not named here joins by adding that header's
// #include below, under the platform's name for it.
#include <windows.h>

#include <psapi.h>
#include <sddl.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <imagehlp.h>
#include <mscat.h>
