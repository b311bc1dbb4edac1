/*
 * wasm_wasi.cpp -- the WASI preview 1 host functions: 45 rows registered
 * under "wasi_snapshot_preview1" and "wasi_unstable". Arguments, clocks,
 * random bytes, standard output and error, read-only files opened beneath
 * the current directory (with reads, seeks, tells and closes), descriptor
 * status and proc_exit do work; the rest answer ENOSYS and write nothing.
 * Every failure is a WASI error number, never a log line.
 */
#include <string.h>

#include <map>
#include <new>

#include "jovwasm_platform.h"
#include "wasm_internal.h"
#include "jovsal/jtime.h"
#include "jovsal/random.h"

using jovwasm::frameAppToNative;
using jovwasm::frameNativeToApp;
using jovwasm::frameValidApp;
using jovwasm::frameValidNative;

struct JovWasmWasiRuntime {
    std::map<int, int> files; /* WASI descriptor -> process descriptor */
    int next = 3;
};

namespace {

/* WASI error numbers. */
enum Errno : uint32_t {
    kSuccess = 0,
    kAccess = 2,
    kBadf = 8,
    kFault = 21,
    kInval = 28,
    kIo = 29,
    kNoent = 44,
    kNosys = 52,
    kSpipe = 70,
    kNotCapable = 76,
};

void *wasiInit(void *object)
{
    return new (object) JovWasmWasiRuntime();
}

void wasiDestroy(void *object)
{
    auto *runtime = static_cast<JovWasmWasiRuntime *>(object);
    for (auto &file : runtime->files) {
        WasmPlatform_close(file.second);
    }
    runtime->~JovWasmWasiRuntime();
}

void answer(uint64_t *cells, uint32_t error)
{
    cells[0] = error;
}

template <typename T> void *ptr(uint64_t cell)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(cell));
}

void put32(uint64_t cell, uint32_t value)
{
    memcpy(ptr<void>(cell), &value, 4);
}

void put64(uint64_t cell, uint64_t value)
{
    memcpy(ptr<void>(cell), &value, 8);
}

uint64_t argSize(JovWasmExec *exec)
{
    uint64_t size = 0;
    for (int i = 0; i < JovWasmExec_getArgCount(exec); i++) {
        size += JovWasmExec_getArgLength(exec, i) + 1;
    }
    return size;
}

void argsSizesGet(JovWasmExec *exec, uint64_t *c)
{
    if (!frameValidNative(ptr<void>(c[0]), 4) || !frameValidNative(ptr<void>(c[1]), 4)) {
        return answer(c, kFault);
    }
    put32(c[0], (uint32_t)JovWasmExec_getArgCount(exec));
    put32(c[1], (uint32_t)argSize(exec));
    answer(c, kSuccess);
}

void argsGet(JovWasmExec *exec, uint64_t *c)
{
    int count = JovWasmExec_getArgCount(exec);
    if (!frameValidNative(ptr<void>(c[0]), (uint64_t)count * 4) || !frameValidNative(ptr<void>(c[1]), argSize(exec))) {
        return answer(c, kFault);
    }
    auto *pointers = static_cast<uint8_t *>(ptr<void>(c[0]));
    auto *buffer = static_cast<uint8_t *>(ptr<void>(c[1]));
    for (int i = 0; i < count; i++) {
        uint32_t offset = (uint32_t)frameNativeToApp(buffer);
        memcpy(pointers + 4 * i, &offset, 4);
        size_t length = JovWasmExec_getArgLength(exec, i);
        memcpy(buffer, JovWasmExec_getArg(exec, i), length + 1);
        buffer += length + 1;
    }
    answer(c, kSuccess);
}

int clockKind(uint64_t id)
{
    return id <= 3 ? (int)id : 1;
}

void clockResGet(JovWasmExec *, uint64_t *c)
{
    if (!frameValidNative(ptr<void>(c[1]), 8)) {
        return answer(c, kFault);
    }
    int64_t resolution = Jtime_resolution(clockKind((uint32_t)c[0]));
    put64(c[1], resolution > 0 ? (uint64_t)resolution : 1000);
    answer(c, kSuccess);
}

void clockTimeGet(JovWasmExec *, uint64_t *c)
{
    if (!frameValidNative(ptr<void>(c[2]), 8)) {
        return answer(c, kFault);
    }
    put64(c[2], (uint64_t)Jtime(clockKind((uint32_t)c[0])));
    answer(c, kSuccess);
}

void environSizesGet(JovWasmExec *, uint64_t *c)
{
    if (!frameValidNative(ptr<void>(c[0]), 4) || !frameValidNative(ptr<void>(c[1]), 4)) {
        return answer(c, kFault);
    }
    put32(c[0], 0);
    put32(c[1], 0);
    answer(c, kSuccess);
}

void environGet(JovWasmExec *, uint64_t *c)
{
    answer(c, kSuccess);
}

void fdPrestatGet(JovWasmExec *, uint64_t *c)
{
    answer(c, kBadf);
}

int fileOf(JovWasmExec *exec, uint32_t fd)
{
    JovWasmWasiRuntime *runtime = exec != nullptr ? exec->wasi : nullptr;
    if (runtime == nullptr) {
        return -1;
    }
    auto found = runtime->files.find((int)fd);
    return found != runtime->files.end() ? found->second : -1;
}

void fdClose(JovWasmExec *exec, uint64_t *c)
{
    uint32_t fd = (uint32_t)c[0];
    if (fd <= 2) {
        return answer(c, kSuccess); /* the process's own streams stay open */
    }
    answer(c, JovWasmWasi_closeFd(exec != nullptr ? exec->wasi : nullptr, (int)fd) == 0 ? kSuccess : kBadf);
}

/* Checks the vector array and count pointer shared by reads and writes. */
bool vectorsValid(uint64_t *c)
{
    uint64_t count = (uint32_t)c[2];
    return frameValidNative(ptr<void>(c[3]), 4) && count * 8 <= 0xFFFFFFFEull &&
           frameValidNative(ptr<void>(c[1]), count * 8);
}

void fdWrite(JovWasmExec *, uint64_t *c)
{
    uint32_t fd = (uint32_t)c[0];
    if (!vectorsValid(c)) {
        return answer(c, kFault);
    }
    if (fd != 1 && fd != 2) {
        return answer(c, kBadf);
    }
    auto *vectors = static_cast<const uint8_t *>(ptr<void>(c[1]));
    uint64_t total = 0;
    for (uint32_t i = 0; i < (uint32_t)c[2]; i++) {
        uint32_t offset, length;
        memcpy(&offset, vectors + 8 * i, 4);
        memcpy(&length, vectors + 8 * i + 4, 4);
        if (!frameValidApp(offset, length)) {
            return answer(c, kFault);
        }
        if (length > 0 && WasmPlatform_writeStd((int)fd, frameAppToNative(offset), length) < 0) {
            return answer(c, kIo);
        }
        total += length;
    }
    put32(c[3], (uint32_t)total);
    answer(c, kSuccess);
}

void fdRead(JovWasmExec *exec, uint64_t *c)
{
    if (!vectorsValid(c)) {
        return answer(c, kFault);
    }
    int file = fileOf(exec, (uint32_t)c[0]);
    if (file < 0) {
        return answer(c, kBadf);
    }
    auto *vectors = static_cast<const uint8_t *>(ptr<void>(c[1]));
    uint64_t total = 0;
    for (uint32_t i = 0; i < (uint32_t)c[2]; i++) {
        uint32_t offset, length;
        memcpy(&offset, vectors + 8 * i, 4);
        memcpy(&length, vectors + 8 * i + 4, 4);
        if (!frameValidApp(offset, length)) {
            return answer(c, kInval);
        }
        if (length == 0) {
            continue;
        }
        int64_t n = WasmPlatform_read(file, frameAppToNative(offset), length);
        if (n <= 0) {
            break;
        }
        total += (uint64_t)n;
        if ((uint64_t)n < length) {
            break;
        }
    }
    put32(c[3], (uint32_t)total);
    answer(c, kSuccess);
}

/* The host file behind the seekable descriptor c[0], whose 8-byte answer
 * goes to guest address result; answers the call's error and gives -1 when
 * there is none. */
int seekableFile(JovWasmExec *exec, uint64_t *c, uint64_t result)
{
    uint32_t fd = (uint32_t)c[0];
    if (fd <= 2) {
        answer(c, kSpipe);
        return -1;
    }
    int file = fileOf(exec, fd);
    if (file < 0) {
        answer(c, kBadf);
        return -1;
    }
    if (!frameValidNative(ptr<void>(result), 8)) {
        answer(c, kFault);
        return -1;
    }
    return file;
}

void fdSeek(JovWasmExec *exec, uint64_t *c)
{
    int file = seekableFile(exec, c, c[3]);
    if (file < 0) {
        return;
    }
    /* WASI whence: 0 set, 1 current, 2 end (the same as SEEK_*). */
    uint32_t whence = (uint32_t)c[2];
    if (whence > 2) {
        return answer(c, kInval);
    }
    int64_t at = WasmPlatform_seek(file, (int64_t)c[1], (int)whence);
    if (at < 0) {
        return answer(c, kInval);
    }
    put64(c[3], (uint64_t)at);
    answer(c, kSuccess);
}

void fdTell(JovWasmExec *exec, uint64_t *c)
{
    int file = seekableFile(exec, c, c[1]);
    if (file < 0) {
        return;
    }
    put64(c[1], (uint64_t)WasmPlatform_seek(file, 0, 1));
    answer(c, kSuccess);
}

void fdFdstatGet(JovWasmExec *, uint64_t *c)
{
    uint32_t fd = (uint32_t)c[0];
    if (!frameValidNative(ptr<void>(c[1]), 24)) {
        return answer(c, kFault);
    }
    if (fd > 2) {
        return answer(c, kBadf);
    }
    auto *status = static_cast<uint8_t *>(ptr<void>(c[1]));
    status[0] = 2;
    uint16_t flags = fd == 0 ? 0 : 1;
    memcpy(status + 2, &flags, 2);
    uint64_t rights = 0x08E001FF, inheriting = 0;
    memcpy(status + 8, &rights, 8);
    memcpy(status + 16, &inheriting, 8);
    answer(c, kSuccess);
}

void pathOpen(JovWasmExec *exec, uint64_t *c)
{
    /* (dir, lookupflags, path, pathLength, oflags, rights, inheriting,
     * fdflags, fdPointer): only the path matters; it is confined. */
    if (!frameValidNative(ptr<void>(c[8]), 4)) {
        return answer(c, kFault);
    }
    if (exec == nullptr || exec->noFiles) {
        return answer(c, kNotCapable);
    }
    JovWasmWasiRuntime *runtime = JovWasmExec_getWasiRuntime(exec);
    int fd = JovWasmWasi_openFd(runtime, static_cast<const char *>(ptr<void>(c[2])), (uint32_t)c[3]);
    if (fd < 0) {
        return answer(c, (uint32_t)-fd);
    }
    put32(c[8], (uint32_t)fd);
    answer(c, kSuccess);
}

void procExit(JovWasmExec *exec, uint64_t *c)
{
    JovWasmExec_exit(exec, (int)(uint32_t)c[0]);
    answer(c, kSuccess);
}

void randomGet(JovWasmExec *, uint64_t *c)
{
    JovRandom_getBuffer(ptr<void>(c[0]), (size_t)(uint32_t)c[1]);
    answer(c, kSuccess);
}

void schedYield(JovWasmExec *, uint64_t *c)
{
    answer(c, kSuccess);
}

void notSupported(JovWasmExec *, uint64_t *c)
{
    answer(c, kNosys);
}

struct Row {
    const char *name;
    JovWasmHostFunc function;
    const char *signature;
};

const Row rows[] = {
    {"args_get", argsGet, "(**)i"},
    {"args_sizes_get", argsSizesGet, "(**)i"},
    {"clock_res_get", clockResGet, "(i*)i"},
    {"clock_time_get", clockTimeGet, "(iI*)i"},
    {"environ_get", environGet, "(**)i"},
    {"environ_sizes_get", environSizesGet, "(**)i"},
    {"fd_prestat_get", fdPrestatGet, "(i*)i"},
    {"fd_prestat_dir_name", notSupported, "(i*~)i"},
    {"fd_close", fdClose, "(i)i"},
    {"fd_datasync", notSupported, "(i)i"},
    {"fd_pread", notSupported, "(i*iI*)i"},
    {"fd_pwrite", notSupported, "(i*iI*)i"},
    {"fd_read", fdRead, "(i*i*)i"},
    {"fd_renumber", notSupported, "(ii)i"},
    {"fd_seek", fdSeek, "(iIi*)i"},
    {"fd_tell", fdTell, "(i*)i"},
    {"fd_fdstat_get", fdFdstatGet, "(i*)i"},
    {"fd_fdstat_set_flags", notSupported, "(ii)i"},
    {"fd_fdstat_set_rights", notSupported, "(iII)i"},
    {"fd_sync", notSupported, "(i)i"},
    {"fd_write", fdWrite, "(i*i*)i"},
    {"fd_advise", notSupported, "(iIIi)i"},
    {"fd_allocate", notSupported, "(iII)i"},
    {"path_create_directory", notSupported, "(i*~)i"},
    {"path_link", notSupported, "(ii*~i*~)i"},
    {"path_open", pathOpen, "(ii*~iIIi*)i"},
    {"fd_readdir", notSupported, "(i*~I*)i"},
    {"path_readlink", notSupported, "(i*~*~*)i"},
    {"path_rename", notSupported, "(i*~i*~)i"},
    {"fd_filestat_get", notSupported, "(i*)i"},
    {"fd_filestat_set_times", notSupported, "(iIIi)i"},
    {"fd_filestat_set_size", notSupported, "(iI)i"},
    {"path_filestat_get", notSupported, "(ii*~*)i"},
    {"path_filestat_set_times", notSupported, "(ii*~IIi)i"},
    {"path_symlink", notSupported, "(*~i*~)i"},
    {"path_unlink_file", notSupported, "(i*~)i"},
    {"path_remove_directory", notSupported, "(i*~)i"},
    {"poll_oneoff", notSupported, "(**i*)i"},
    {"proc_exit", procExit, "(i)"},
    {"proc_raise", notSupported, "(i)i"},
    {"random_get", randomGet, "(*~)i"},
    {"sock_recv", notSupported, "(i*ii**)i"},
    {"sock_send", notSupported, "(i*ii*)i"},
    {"sock_shutdown", notSupported, "(ii)i"},
    {"sched_yield", schedYield, "()i"},
};

static_assert(sizeof rows / sizeof *rows == 45, "the WASI table has 45 rows");

} // namespace

JOVSAL_CLASS_DEFINE(JovWasmWasiRuntime, "JovWasmWasiRuntime", sizeof(JovWasmWasiRuntime), wasiInit, wasiDestroy,
                    nullptr)

JovWasmWasiRuntime *JovWasmWasiRuntime_create(void)
{
    return JovWasmWasiRuntime_allocate();
}

int JovWasmWasiRuntime_register(JovWasmImport *table)
{
    for (const char *module : {"wasi_unstable", "wasi_snapshot_preview1"}) {
        for (const Row &row : rows) {
            JovWasmImport_register(table, module, row.name, JovWasmImport_trampoline, 1, row.signature,
                                   reinterpret_cast<void *>(row.function));
        }
    }
    return 0;
}

int JovWasmWasi_openFd(JovWasmWasiRuntime *runtime, const char *path, size_t length)
{
    if (runtime == nullptr || path == nullptr || length == 0) {
        return -(int)kNoent;
    }
    int file = WasmPlatform_openConfined(path, length);
    if (file < 0) {
        return file;
    }
    int fd = runtime->next++;
    runtime->files[fd] = file;
    return fd;
}

int JovWasmWasi_closeFd(JovWasmWasiRuntime *runtime, int descriptor)
{
    if (runtime == nullptr) {
        return -1;
    }
    auto found = runtime->files.find(descriptor);
    if (found == runtime->files.end()) {
        return -1;
    }
    WasmPlatform_close(found->second);
    runtime->files.erase(found);
    return 0;
}
