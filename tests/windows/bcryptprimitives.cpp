// Test-only stand-in for bcryptprimitives.dll, which Wine 8 lacks and the Go
// runtime of singbox.dll needs for ProcessPrng. Never shipped.
#include <windows.h>

extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length); // RtlGenRandom

extern "C" __declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length)
{
    while (length > 0) {
        const ULONG chunk = length > 0x10000000 ? 0x10000000 : ULONG(length);
        if (!SystemFunction036(data, chunk))
            return FALSE;
        data += chunk;
        length -= chunk;
    }
    return TRUE;
}
