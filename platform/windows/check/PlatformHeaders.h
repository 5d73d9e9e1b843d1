// The platform headers whose declarations PlatformValues.def lists. Each side
// compiles this file with its own set: the check test with the layer's
// headers (platform/windows/include), the reference program with mingw-w64's.
// A declaration from a header not named here joins by adding that header's
// #include below, under the platform's name for it.
#include <windows.h>

#include <psapi.h>
#include <sddl.h>
// The security-support interface's header asks which callers it serves.
#define SECURITY_WIN32
#include <sspi.h>
#include <wincrypt.h>

// The C runtime's: <io.h> and <share.h> (the layer's bring its declarations
// from <fcntl.h> and <stdio.h> too).
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <wintrust.h>
#include <imagehlp.h>
#include <mscat.h>
// COM and WMI.
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>
