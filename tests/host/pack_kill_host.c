/* The host that tests/host/pack_kill_wine.sh kills while it packs, through the DLL:
 *   make ARCHIVE COUNT KB  an LHA archive of COUNT stored entries of KB kilobytes each
 *   pack ARCHIVE           deletes every second entry and packs; prints "packing" before
 *                          the pack and "packed CODE" after it
 *   list ARCHIVE...        for each archive "== ARCHIVE", then "failed CODE" or one
 *                          line per entry: name, original size, packed size, CRC */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arclha.h"

#define NAME_ROOM 260

static uint32_t GetLe32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Noise that "-lh5-" cannot make smaller, so that every entry is stored. */
static int WriteNoise(const char* path, uint32_t seed, uint32_t length) {
    uint8_t block[4096];
    uint32_t state = seed * 2654435761u + 1u;
    FILE* out = fopen(path, "wb");
    uint32_t left = length;
    if (out == NULL) return 0;
    while (left > 0) {
        const uint32_t n = left < sizeof block ? left : (uint32_t)sizeof block;
        uint32_t i;
        for (i = 0; i < n; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            block[i] = (uint8_t)(state >> 24);
        }
        if (fwrite(block, 1, n, out) != n) break;
        left -= n;
    }
    return fclose(out) == 0 && left == 0;
}

static int Make(const char* archive, int count, int kilobytes) {
    ARCLHA_HANDLE handle = NULL;
    int32_t r = ZipCreate(archive, ARCLHA_TYPE_LHA, &handle, NULL);
    int i;
    if (r != ARCLHA_OK) {
        fprintf(stderr, "ZipCreate: %d\n", (int)r);
        return 1;
    }
    for (i = 0; i < count && r == ARCLHA_OK; ++i) {
        char source[32];
        uint32_t method = 99;
        sprintf(source, "entry-%03d.bin", i);
        if (!WriteNoise(source, (uint32_t)i + 1u, (uint32_t)kilobytes * 1024u)) {
            fprintf(stderr, "cannot write %s\n", source);
            r = -1;
            break;
        }
        r = ZipAddFile(handle, source, NULL, NULL, 1, NULL, NULL, 0);
        if (r == ARCLHA_OK)
            r = ZipGetFileInfo(handle, NULL, NULL, (uint16_t)i, ARCLHA_FILE_METHOD, &method,
                               sizeof method, NULL);
        if (r == ARCLHA_OK && method != 0) {
            fprintf(stderr, "%s was not stored (method %u)\n", source, (unsigned)method);
            r = -1;
        }
        remove(source);
    }
    if (r == ARCLHA_OK) r = ZipPack(handle);
    if (ZipClose(handle) != ARCLHA_OK && r == ARCLHA_OK) r = -1;
    if (r != ARCLHA_OK) fprintf(stderr, "make: %d\n", (int)r);
    return r == ARCLHA_OK ? 0 : 1;
}

static int Pack(const char* archive) {
    ARCLHA_HANDLE handle = NULL;
    uint16_t count = 0;
    uint16_t size = 0;
    int32_t r = ZipOpen(archive, &handle, ARCLHA_OPEN_READ_WRITE, NULL);
    int i;
    if (r != ARCLHA_OK) {
        fprintf(stderr, "ZipOpen: %d\n", (int)r);
        return 1;
    }
    r = ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, sizeof count, &size);
    /* From the last one down, so that an index always names the entry it named at first. */
    for (i = count - 1; i >= 0 && r == ARCLHA_OK; --i) {
        if (i % 2 == 1) r = ZipDeleteFile(handle, NULL, (uint16_t)i);
    }
    if (r != ARCLHA_OK) {
        fprintf(stderr, "delete: %d\n", (int)r);
        ZipClose(handle);
        return 1;
    }
    printf("packing\n");
    fflush(stdout);
    r = ZipPack(handle);
    printf("packed %d\n", (int)r);
    fflush(stdout);
    if (ZipClose(handle) != ARCLHA_OK && r == ARCLHA_OK) r = -1;
    return r == ARCLHA_OK ? 0 : 1;
}

static void List(const char* archive) {
    ARCLHA_HANDLE handle = NULL;
    uint16_t count = 0;
    uint16_t size = 0;
    uint16_t i;
    int32_t r = ZipOpen(archive, &handle, 0, NULL);
    printf("== %s\n", archive);
    if (r == ARCLHA_OK)
        r = ZipGetInfo(handle, ARCLHA_ARCHIVE_ENTRY_COUNT, &count, sizeof count, &size);
    for (i = 0; r == ARCLHA_OK && i < count; ++i) {
        uint8_t record[ARCLHA_INFO_FIXED_SIZE + NAME_ROOM];
        r = ZipGetFileInfo(handle, NULL, NULL, i, ARCLHA_FILE_RECORD, record, sizeof record, NULL);
        if (r == ARCLHA_OK) {
            record[ARCLHA_INFO_NAME + NAME_ROOM - 1] = 0;
            printf("%s %lu %lu %08lx\n", (const char*)record + ARCLHA_INFO_NAME,
                   (unsigned long)GetLe32(record + ARCLHA_INFO_ORIGINAL_SIZE),
                   (unsigned long)GetLe32(record + ARCLHA_INFO_PACKED_SIZE),
                   (unsigned long)GetLe32(record + ARCLHA_INFO_CRC));
        }
    }
    if (r != ARCLHA_OK) printf("failed %d\n", (int)r);
    if (handle != NULL) ZipClose(handle);
}

int main(int argc, char** argv) {
    int i;
    if (argc == 5 && strcmp(argv[1], "make") == 0)
        return Make(argv[2], atoi(argv[3]), atoi(argv[4]));
    if (argc == 3 && strcmp(argv[1], "pack") == 0) return Pack(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "list") == 0) {
        for (i = 2; i < argc; ++i) List(argv[i]);
        return 0;
    }
    fprintf(stderr,
            "usage: pack_kill_host make ARCHIVE COUNT KB | pack ARCHIVE | list ARCHIVE...\n");
    return 2;
}
