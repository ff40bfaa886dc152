/* A host built only from an installed arclha: opens the archive, counts its entries. */
#include <stdio.h>

#include "arclha.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ARCLHA_HANDLE handle = 0;
    int32_t code = ZipOpen(argv[1], &handle, 0, 0);
    if (code != ARCLHA_OK) {
        fprintf(stderr, "ZipOpen: %d\n", (int)code);
        return 1;
    }
    uint16_t count = 0;
    code = ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, sizeof count, 0);
    printf("entries %u\n", (unsigned)count);
    ZipClose(handle);
    return code == ARCLHA_OK && count > 0 ? 0 : 1;
}
