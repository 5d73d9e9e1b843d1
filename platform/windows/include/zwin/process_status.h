#pragma once
// The process status functions: the processes of the computer and the
// modules loaded into each.

#include "zwin/base.h"

// Fills at most cb bytes of ids; *lpcbNeeded is the bytes written, so a
// buffer it fills exactly may have been too small.
BOOL WINAPI EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded);
// Fills at most cb bytes of handles; *lpcbNeeded is the bytes that all of
// the process's modules take.
BOOL WINAPI EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded);
// A path longer than the buffer is cut to nSize - 1 characters and a NUL.
DWORD WINAPI GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// The executable's path in the form of the system's devices
// ("\Device\HarddiskVolume1\..."); 0 when the buffer is too small.
DWORD WINAPI GetProcessImageFileNameW(HANDLE hProcess, LPWSTR lpImageFileName, DWORD nSize);
