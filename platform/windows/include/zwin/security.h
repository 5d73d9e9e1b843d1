#pragma once
// Security descriptors written in the security descriptor definition
// language, for files and directories created private, and accounts by SID.

#include "zwin/base.h"

typedef PVOID PSECURITY_DESCRIPTOR;
typedef ULONG* PULONG;
typedef PVOID PSID;

#define SDDL_REVISION_1 1

// The descriptor is one LocalAlloc block; the caller frees it with LocalFree.
BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
    PSECURITY_DESCRIPTOR* SecurityDescriptor, PULONG SecurityDescriptorSize);

typedef enum _SID_NAME_USE {
    SidTypeUser = 1,
    SidTypeGroup,
    SidTypeDomain,
    SidTypeAlias,
    SidTypeWellKnownGroup,
    SidTypeDeletedAccount,
    SidTypeInvalid,
    SidTypeUnknown,
    SidTypeComputer,
    SidTypeLabel,
    SidTypeLogonSession
} SID_NAME_USE,
    *PSID_NAME_USE;

#define SID_MAX_SUB_AUTHORITIES 15

// Revision 1 and at most 15 sub-authorities; it reads no further than the
// SID's own length says.
BOOL WINAPI IsValidSid(PSID pSid);
// Counts in WCHARs: the names' lengths without the NUL on success, the
// sizes needed with it on ERROR_INSUFFICIENT_BUFFER; ERROR_NONE_MAPPED for
// an account the computer does not know.
BOOL WINAPI LookupAccountSidW(LPCWSTR lpSystemName, PSID Sid, LPWSTR Name, LPDWORD cchName,
                              LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                              PSID_NAME_USE peUse);
