/*
 * A minimal host for fxhsum, written from docs/interface.md and
 * docs/integration.md alone: it loads the library, binds it, asks its
 * dispatcher for the catalogue and the implementation vector, calls "MD5" on
 * "abc" and checks the answer of RFC 1321.
 *
 *   cc -o minimal_host minimal_host.c -ldl
 *   ./minimal_host /opt/fxlibs/lib/fxlibs/fxhsum.so
 *
 * Exit status 0 when the digest is right, 1 otherwise. Linux x86-64; the
 * records are built from their offsets, so no header of the libraries is
 * needed.
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void* (*allocate_fn)(void* self, uint64_t size, uint32_t flags);
typedef const void* (*mcn_main_fn)(const void* host_context, uint64_t value);
typedef uint64_t (*zqvercn1_fn)(void* version_record);
typedef void* (*module_dispatch_fn)(int32_t request);
typedef uint32_t (*func_impl)(const void* arg_list, void* result_buf);
typedef void (*routine)(void);

/* The host's services, in the forms of interface.md. The libraries call
 * them only when something fails; each one here says so and gives up. */
static void service_called(const char* which) {
    fprintf(stderr, "minimal_host: the library called the host's %s\n", which);
    exit(1);
}

static int32_t matherr(void* exception_record) {
    (void)exception_record;
    service_called("math-error handler");
    return 0;
}

static void out_of_memory(int32_t code, int32_t detail) {
    (void)code;
    (void)detail;
    service_called("out-of-memory service");
}

static void ext_unavailable(int32_t code, int32_t detail) {
    (void)code;
    (void)detail;
    service_called("extension-unavailable service");
}

static void message(const char* format, ...) {
    (void)format;
    service_called("message routine");
}

static void* allocate(void* self, uint64_t size, uint32_t flags) {
    (void)self;
    (void)flags;
    return calloc(1, (size_t)size); /* the host's: freed when done with */
}

static uint64_t u64_at(const void* record, size_t offset) {
    uint64_t v;
    memcpy(&v, (const unsigned char*)record + offset, sizeof v);
    return v;
}

static void put_u64(void* record, size_t offset, uint64_t v) {
    memcpy((unsigned char*)record + offset, &v, sizeof v);
}

static int fail(const char* what) {
    fprintf(stderr, "minimal_host: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "./fxhsum.so";

    /* Loading: the two exports by name. */
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return fail(dlerror());
    mcn_main_fn mcn_main;
    zqvercn1_fn zqvercn1;
    *(void**)&mcn_main = dlsym(lib, "mcn_main");
    *(void**)&zqvercn1 = dlsym(lib, "zqvercn1");
    if (!mcn_main || !zqvercn1) return fail("not a function library");

    /* The service directory: 40 groups; group 1 with 3 slots, group 39 with
     * 90. Only the slots of the services are filled (1/2, 39/4, 39/70,
     * 39/89), with a routine that reports the call; the others stay null. */
    static routine group1[3], group39[90];
    static routine* directory[40];
    static uint8_t group_used[40];
    group1[2] = (routine)matherr;
    group39[4] = (routine)out_of_memory;
    group39[70] = (routine)ext_unavailable;
    group39[89] = (routine)message;
    directory[1] = group1;
    directory[39] = group39;

    /* host_allocator: its allocation routine at 0x00. */
    static allocate_fn allocator[1] = {allocate};

    /* host_context: 0x298 bytes. fxhsum never uses the provider service
     * (0x290), which stays null. */
    static uint64_t context[0x298 / 8];
    put_u64(context, 0x00, (uint64_t)(uintptr_t)directory);
    put_u64(context, 0x08, (uint64_t)(uintptr_t)group_used);
    put_u64(context, 0x50, (uint64_t)(uintptr_t)allocator);

    /* Binding: mcn_main returns image_info; check its marker and magic
     * before following anything in it. */
    const unsigned char* image = mcn_main(context, 0);
    if (!image || memcmp(image, "QEL_Image_Information=", 22) != 0)
        return fail("no image information");
    uint32_t magic;
    memcpy(&magic, image + 0x18, 4);
    if (magic != 0xB0BDEBEDu) return fail("wrong magic number");

    /* The version record: 208 bytes; zqvercn1 returns 0. */
    uint64_t version[26];
    if (zqvercn1(version) != 0) return fail("zqvercn1 did not return 0");

    /* module_desc at image_info + 0x70; its interface at 0x20 and 0x24 and
     * its dispatcher at 0x18. */
    const unsigned char* desc = (const unsigned char*)(uintptr_t)u64_at(image, 0x70);
    uint32_t level, code;
    memcpy(&level, desc + 0x20, 4);
    memcpy(&code, desc + 0x24, 4);
    if (level != 1 || code != 0x25D3) return fail("unknown interface");
    if (memcmp(desc + 0x0C, "fxhsum  ", 8) != 0) return fail("not fxhsum");
    module_dispatch_fn dispatch;
    uint64_t dispatch_address = u64_at(desc, 0x18);
    memcpy(&dispatch, &dispatch_address, sizeof dispatch);

    /* Request 1: catalog_record (count at 0x00, entries at 0x08); request 2:
     * impl_vector, slot k for entry k, slot 0 unused. func_entry is 40 bytes,
     * its name first. */
    const unsigned char* catalog = dispatch(1);
    const uint64_t* impls = dispatch(2);
    if (!catalog || !impls) return fail("the dispatcher gave nothing");
    int32_t count;
    memcpy(&count, catalog, 4);
    const char* entries = (const char*)(uintptr_t)u64_at(catalog, 0x08);
    int md5 = 0;
    for (int k = 1; k <= count; ++k)
        if (strcmp(entries + 40 * (k - 1), "MD5") == 0) md5 = k;
    if (!md5) return fail("no MD5 in the catalogue");
    func_impl f;
    memcpy(&f, &impls[md5], sizeof f);

    /* The call: arg_list (count at 0x20, argument 1's value at 0x30) whose
     * value is a char_arg (length at 0x08, data at 0x10); result_buf
     * (capacity, length, data, ops, reserved) of 1024 bytes that cannot
     * grow, length 0: not a fixed-length result. */
    static const unsigned char text[] = "abc";
    uint64_t char_arg[3] = {0, 3, (uint64_t)(uintptr_t)text};
    uint64_t arg_list[0x60 / 8] = {0};
    int32_t one = 1;
    memcpy((unsigned char*)arg_list + 0x20, &one, 4);
    put_u64(arg_list, 0x30, (uint64_t)(uintptr_t)char_arg);
    static unsigned char data[1024];
    uint64_t result[5] = {sizeof data, 0, (uint64_t)(uintptr_t)data, 0, 0};

    uint32_t status = f(arg_list, result);
    if (status != 0) return fail("MD5 returned a failure status");

    static const unsigned char expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2, 0x4F, 0xB0,
                                               0xD6, 0x96, 0x3F, 0x7D, 0x28, 0xE1, 0x7F, 0x72};
    if (result[1] != 16 || memcmp(data, expected, 16) != 0) return fail("wrong digest");
    for (int g = 0; g < 40; ++g)
        if (group_used[g]) return fail("a service group was used");
    printf("MD5(\"abc\") = ");
    for (int i = 0; i < 16; ++i) printf("%02x", data[i]);
    printf(" (RFC 1321): ok\n");

    /* The dispatcher's records are the host's to free. */
    free((void*)catalog);
    free((void*)impls);
    dlclose(lib);
    return 0;
}
