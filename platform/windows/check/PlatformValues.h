// One record per value of the layer's declarations, made from the list in
// PlatformValues.def. Two programs compile the list into an array of these
// records: the check test with the layer's own headers, and a program built
// with Debian's mingw-w64 cross compiler against its headers. Written in the
// common part of C and C++, so both compile the same text.
#ifndef ZELVOR_PLATFORM_VALUES_H
#define ZELVOR_PLATFORM_VALUES_H

#include <stddef.h>

// A record is 256 bytes on both sides: the key, NUL-terminated, then the
// value as a little-endian 64-bit integer.
#define ZELVOR_PLATFORM_VALUE_KEY_SIZE 248

struct PlatformValue {
    char key[ZELVOR_PLATFORM_VALUE_KEY_SIZE];
    long long value;
};

#ifdef __cplusplus
#define ZELVOR_ALIGNOF(type) alignof(type)
#else
#define ZELVOR_ALIGNOF(type) _Alignof(type)
#endif

// A constant's value as the platform's program sees it: signed types keep
// their sign, unsigned ones their magnitude, pointers their bits.
#define CONSTANT(name) {#name, (long long)(name)},

// Size and alignment of a structure, union, enumeration or handle type.
#define TYPE(name)                                  \
    {"sizeof(" #name ")", (long long)sizeof(name)}, \
        {"alignof(" #name ")", (long long)ZELVOR_ALIGNOF(name)},

// Size, alignment and sign of an integer type.
#define INTEGER(name)                                            \
    {"sizeof(" #name ")", (long long)sizeof(name)},              \
        {"alignof(" #name ")", (long long)ZELVOR_ALIGNOF(name)}, \
        {"signed(" #name ")", (long long)((name)-1 < (name)1)},

// Offset and size of a member; the member may be a path (u.HighPart).
#define OFFSET(type, member)                                                 \
    {"offsetof(" #type ", " #member ")", (long long)offsetof(type, member)}, \
        {"sizeof(" #type "." #member ")", (long long)sizeof(((type*)0)->member)},

#endif
