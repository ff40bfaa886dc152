#include "platform/win32/win32.h"

// The module entry point: every load and unload is accepted, nothing is set up. The static
// library carries it too, where only a DLL's startup code would ever call it.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
