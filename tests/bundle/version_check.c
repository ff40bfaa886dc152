/* Prints the product name, version and description from a DLL's version resource. */
#include <stdio.h>
#include <windows.h>

/* Looks the key up in the US English, Unicode string table (040904B0). The value points into info,
   so it is not freed; a missing or empty string returns 1. */
static int Show(const void* info, const char* key) {
    char query[64];
    char* value = 0;
    UINT length = 0;
    snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", key);
    if (!VerQueryValueA(info, query, (void**)&value, &length) || length == 0) {
        fprintf(stderr, "no %s\n", key);
        return 1;
    }
    printf("%s=%s\n", key, value);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    static char info[65536];
    if (size == 0 || size > sizeof info || !GetFileVersionInfoA(argv[1], 0, size, info)) {
        fprintf(stderr, "no version resource in %s\n", argv[1]);
        return 1;
    }
    /* The single | runs all three lookups, so one missing string does not hide another, and the
       exit code is 1 if any failed. */
    return Show(info, "ProductName") | Show(info, "ProductVersion") |
           Show(info, "FileDescription");
}
