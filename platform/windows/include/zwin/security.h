#pragma once
// Security descriptors written in the security descriptor definition
// language, for files and directories created private.

#include "zwin/base.h"

typedef PVOID PSECURITY_DESCRIPTOR;
typedef ULONG* PULONG;

#define SDDL_REVISION_1 1

// The descriptor is one LocalAlloc block; the caller frees it with LocalFree.
BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
    PSECURITY_DESCRIPTOR* SecurityDescriptor, PULONG SecurityDescriptorSize);
