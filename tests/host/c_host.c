/* A host written in C against the public header alone: on Win32 it links to the DLL through
 * the import library with the plain stdcall prototypes, as hosts of other compilers do. */
#include <stdio.h>
#include <string.h>

#include "arclha.h"

static int failures = 0;

static void Expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    ARCLHA_HANDLE handle = NULL;
    uint16_t count = 0;
    uint16_t size = 0;
    char name[260];
    uint32_t value = 7;
    void* list;

    if (argc != 2) return 2;
    Expect(ZipOpen(argv[1], &handle, 0, NULL) == ARCLHA_OK, "ZipOpen");
    Expect(ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, 2, &size) == ARCLHA_OK,
           "ZipGetInfo");
    Expect(count == 3 && size == 2, "three entries");
    Expect(ZipGetFileInfo(handle, NULL, NULL, 1, ARCLHA_FILE_NAME, name, sizeof name, NULL) ==
               ARCLHA_OK,
           "ZipGetFileInfo");
    Expect(strcmp(name, "numbers.txt") == 0, "second entry's name");
    Expect(ZipClose(handle) == ARCLHA_OK, "ZipClose");
    Expect(ZipOpen(NULL, &handle, 0, NULL) == ARCLHA_INVALID_PARAMETER, "null path");

    list = LIST_Malloc(4, sizeof value);
    Expect(LIST_Append(&list, &value) == 0, "LIST_Append");
    Expect(LIST_GetCount(list) == 1, "LIST_GetCount");
    Expect(LIST_Free(list) == 1, "LIST_Free");
    LHA_SetMaxExtractSize(0);
    LHA_SetAbortSignal(0);

    if (failures == 0) printf("c host: all calls as expected\n");
    return failures == 0 ? 0 : 1;
}
