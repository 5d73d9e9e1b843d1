#pragma once
// The C runtime's own calls beside the standard library that the set's
// Windows code uses: a descriptor's translation mode, opens that deny other
// openers, and the block read checked against its buffer. The platform
// declares them in <io.h>, <fcntl.h>, <share.h> and <stdio.h>; here <io.h>
// and <share.h> bring them all.

#include <cstddef>
#include <cstdio>

// Translation modes (_setmode).
#define _O_TEXT 0x4000
#define _O_BINARY 0x8000

// What an open denies to every other opener (_fsopen).
#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

// Sets a descriptor's mode and gives the one it had; -1 with errno set for
// a descriptor that is not open or a mode that is none of the above.
int _setmode(int fd, int mode);
int _fileno(std::FILE* stream);
// fopen's modes, opened through the file calls with the share flag's
// sharing; NULL with errno EACCES when another opener's sharing refuses it.
std::FILE* _fsopen(const char* filename, const char* mode, int shflag);
// fread that never writes past bufferSize bytes.
std::size_t fread_s(void* buffer, std::size_t bufferSize, std::size_t elementSize,
                    std::size_t count, std::FILE* stream);
