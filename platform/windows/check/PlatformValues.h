// One record per value of the layer's declarations, made from the list in
// PlatformValues.def. Two programs compile the list into an array of these
// records: the check test with the layer's own headers, and a program built
// with Debian's mingw-w64 cross compiler against its headers. Written in the
// common part of C and C++, so both compile the same text.
#ifndef ZELVOR_PLATFORM_VALUES_H
#define ZELVOR_PLATFORM_VALUES_H

#include <stddef.h>

#define ZELVOR_PLATFORM_VALUE_KEY_SIZE 160
#define ZELVOR_PLATFORM_VALUE_TEXT_SIZE 128

struct PlatformGuid {
    unsigned int data1;
    unsigned short data2;
    unsigned short data3;
    unsigned char data4[8];
};

// A record holds one value: a number, a GUID, a narrow or a wide text; the
// other fields stay zero. wchar_t has 2 bytes on the platform and 4 here, so
// the records of the two sides differ in size from wideText on.
struct PlatformValue {
    char key[ZELVOR_PLATFORM_VALUE_KEY_SIZE];
    long long value;
    struct PlatformGuid guid;
    char text[ZELVOR_PLATFORM_VALUE_TEXT_SIZE];
    wchar_t wideText[ZELVOR_PLATFORM_VALUE_TEXT_SIZE];
};

#ifdef __cplusplus
#define ZELVOR_ALIGNOF(type) alignof(type)
#else
#define ZELVOR_ALIGNOF(type) _Alignof(type)
#endif

// Every field is given, so neither compiler warns of one left out.
// clang-format off
#define ZELVOR_NO_GUID {0, 0, 0, {0}}
// clang-format on
#define ZELVOR_NUMBER(key, number) {key, (long long)(number), ZELVOR_NO_GUID, "", L""},

// A constant's value as the platform's program sees it: signed types keep
// their sign, unsigned ones their magnitude, pointers their bits.
#define CONSTANT(name) ZELVOR_NUMBER(#name, name)

// A narrow text, a wide text, a GUID given as its initializer.
#define STRING(name) {#name, 0, ZELVOR_NO_GUID, name, L""},
#define WIDE_STRING(name) {#name, 0, ZELVOR_NO_GUID, "", name},
#define GUID_VALUE(name) {#name, 0, name, "", L""},

// Size and alignment of a structure, union, enumeration or handle type.
#define TYPE(name)                                   \
    ZELVOR_NUMBER("sizeof(" #name ")", sizeof(name)) \
    ZELVOR_NUMBER("alignof(" #name ")", ZELVOR_ALIGNOF(name))

// Size, alignment and sign of an integer type.
#define INTEGER(name)                                         \
    ZELVOR_NUMBER("sizeof(" #name ")", sizeof(name))          \
    ZELVOR_NUMBER("alignof(" #name ")", ZELVOR_ALIGNOF(name)) \
    ZELVOR_NUMBER("signed(" #name ")", (name)-1 < (name)1)

// Offset and size of a member; the member may be a path (u.HighPart).
#define OFFSET(type, member)                                                  \
    ZELVOR_NUMBER("offsetof(" #type ", " #member ")", offsetof(type, member)) \
    ZELVOR_NUMBER("sizeof(" #type "." #member ")", sizeof(((type*)0)->member))

#endif
