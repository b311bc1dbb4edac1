/*
 * wasm_wasi.cpp -- the WASI preview 1 host functions: 45 rows registered
 * under "wasi_snapshot_preview1" and "wasi_unstable". Arguments, clocks,
 * random bytes, standard output and error, read-only files opened beneath
 * the current directory (with reads, seeks, tells and closes), descriptor
 * status and proc_exit do work; the rest answer ENOSYS and write nothing.
 * Every failure is a WASI error number, never a log line or a trap: guest
 * pointers arrive as offsets and each range is checked whole (EFAULT, 21,
 * for one outside the memory) before any byte moves.
 */
#include <string.h>

#include <map>
#include <new>

#include "jovwasm_platform.h"
#include "wasm_internal.h"
#include "jovsal/assert.h"
#include "jovsal/jtime.h"
#include "jovsal/random.h"

using jovwasm::frameAppToNative;
using jovwasm::frameValidApp;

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
        JovwasmP_close(file.second);
    }
    runtime->~JovWasmWasiRuntime();
}

void answer(uint64_t *cells, uint32_t error)
{
    cells[0] = error;
}

/* Guest memory. The rows declare their pointers as plain i32 offsets, so
 * that a bad one reaches them: every range is checked whole here and a bad
 * one answers kFault, never a trap. */

bool inMemory(uint64_t offset, uint64_t length)
{
    return frameValidApp(offset, length);
}

uint8_t *guest(uint64_t offset)
{
    return frameAppToNative(offset);
}

void put32(uint64_t offset, uint32_t value)
{
    memcpy(guest(offset), &value, 4);
}

void put64(uint64_t offset, uint64_t value)
{
    memcpy(guest(offset), &value, 8);
}

uint32_t get32(const uint8_t *bytes)
{
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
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
    if (!inMemory(c[0], 4) || !inMemory(c[1], 4)) {
        return answer(c, kFault);
    }
    put32(c[0], (uint32_t)JovWasmExec_getArgCount(exec));
    put32(c[1], (uint32_t)argSize(exec));
    answer(c, kSuccess);
}

void argsGet(JovWasmExec *exec, uint64_t *c)
{
    int count = JovWasmExec_getArgCount(exec);
    if (!inMemory(c[0], (uint64_t)count * 4) || !inMemory(c[1], argSize(exec))) {
        return answer(c, kFault);
    }
    uint64_t text = c[1];
    for (int i = 0; i < count; i++) {
        put32(c[0] + 4 * (uint64_t)i, (uint32_t)text);
        size_t length = JovWasmExec_getArgLength(exec, i);
        memcpy(guest(text), JovWasmExec_getArg(exec, i), length + 1);
        text += length + 1;
    }
    answer(c, kSuccess);
}

/* The WASI clock ids 0, 2 and 3 read the wall clock, 1 and any other id the
 * monotonic one: the framework's clock kinds of the same numbers (Jtime),
 * read here straight from the system clocks they are made of. */
bool monotonicClock(uint32_t id)
{
    return id == 1 || id > 3;
}

void clockResGet(JovWasmExec *, uint64_t *c)
{
    uint8_t *out = jovwasm::frameRange(c[1], 8);
    if (out == nullptr) {
        return answer(c, kFault);
    }
    int64_t resolution = Jtime_resolution(monotonicClock((uint32_t)c[0]) ? JTIME_MONOTONIC : JTIME_WALL);
    uint64_t value = resolution > 0 ? (uint64_t)resolution : 1000;
    memcpy(out, &value, 8);
    answer(c, kSuccess);
}

void clockTimeGet(JovWasmExec *, uint64_t *c)
{
    uint8_t *out = jovwasm::frameRange(c[2], 8);
    if (out == nullptr) {
        return answer(c, kFault);
    }
    uint64_t now = JovwasmP_clockNanos(monotonicClock((uint32_t)c[0]));
    memcpy(out, &now, 8);
    answer(c, kSuccess);
}

void environSizesGet(JovWasmExec *, uint64_t *c)
{
    if (!inMemory(c[0], 4) || !inMemory(c[1], 4)) {
        return answer(c, kFault);
    }
    put32(c[0], 0);
    put32(c[1], 0);
    answer(c, kSuccess);
}

/* No variables: nothing is written, but the two arrays must still start
 * inside the memory. */
void environGet(JovWasmExec *, uint64_t *c)
{
    answer(c, inMemory(c[0], 0) && inMemory(c[1], 0) ? kSuccess : kFault);
}

/* There are no pre-opened directories; the 8-byte answer must fit all the
 * same. */
void fdPrestatGet(JovWasmExec *, uint64_t *c)
{
    answer(c, inMemory(c[1], 8) ? kBadf : kFault);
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

/* The vectors of a read or write (c[1] the array, c[2] its count, c[3] the
 * count answered): kSuccess with their total when the array, every vector's
 * bytes and the answer all lie in the memory; kFault otherwise, before any
 * byte moves; kInval for a total beyond 32 bits. */
uint32_t checkVectors(const uint64_t *c, uint64_t &total)
{
    uint64_t count = (uint32_t)c[2];
    total = 0;
    if (!inMemory(c[3], 4) || !inMemory(c[1], count * 8)) {
        return kFault;
    }
    const uint8_t *vectors = guest(c[1]);
    for (uint64_t i = 0; i < count; i++) {
        uint32_t offset = get32(vectors + 8 * i), length = get32(vectors + 8 * i + 4);
        if (!inMemory(offset, length)) {
            return kFault;
        }
        total += length;
    }
    return total > 0xFFFFFFFFull ? kInval : kSuccess;
}

void fdWrite(JovWasmExec *, uint64_t *c)
{
    uint32_t fd = (uint32_t)c[0];
    uint64_t total = 0;
    uint32_t error = checkVectors(c, total);
    if (error != kSuccess) {
        return answer(c, error);
    }
    if (fd != 1 && fd != 2) {
        return answer(c, kBadf);
    }
    const uint8_t *vectors = guest(c[1]);
    for (uint32_t i = 0; i < (uint32_t)c[2]; i++) {
        uint32_t offset = get32(vectors + 8 * i), length = get32(vectors + 8 * i + 4);
        if (length > 0 && JovwasmP_writeStd((int)fd, guest(offset), length) < 0) {
            return answer(c, kIo);
        }
    }
    put32(c[3], (uint32_t)total);
    answer(c, kSuccess);
}

void fdRead(JovWasmExec *exec, uint64_t *c)
{
    uint64_t total = 0;
    uint32_t error = checkVectors(c, total);
    if (error != kSuccess) {
        return answer(c, error);
    }
    int file = fileOf(exec, (uint32_t)c[0]);
    if (file < 0) {
        return answer(c, kBadf);
    }
    const uint8_t *vectors = guest(c[1]);
    total = 0;
    for (uint32_t i = 0; i < (uint32_t)c[2]; i++) {
        uint32_t offset = get32(vectors + 8 * i), length = get32(vectors + 8 * i + 4);
        if (length == 0) {
            continue;
        }
        int64_t n = JovwasmP_read(file, guest(offset), length);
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
 * goes to guest offset result; answers the call's error and gives -1 when
 * there is none. */
int seekableFile(JovWasmExec *exec, uint64_t *c, uint64_t result)
{
    if (!inMemory(result, 8)) {
        answer(c, kFault);
        return -1;
    }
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
    int64_t at = JovwasmP_seek(file, (int64_t)c[1], (int)whence);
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
    put64(c[1], (uint64_t)JovwasmP_seek(file, 0, 1));
    answer(c, kSuccess);
}

void fdFdstatGet(JovWasmExec *, uint64_t *c)
{
    uint32_t fd = (uint32_t)c[0];
    if (!inMemory(c[1], 24)) {
        return answer(c, kFault);
    }
    if (fd > 2) {
        return answer(c, kBadf);
    }
    uint8_t *status = guest(c[1]);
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
    if (!inMemory(c[2], (uint32_t)c[3]) || !inMemory(c[8], 4)) {
        return answer(c, kFault);
    }
    if (exec == nullptr || exec->noFiles) {
        return answer(c, kNotCapable);
    }
    JovWasmWasiRuntime *runtime = JovWasmExec_getWasiRuntime(exec);
    int fd = JovWasmWasi_openFd(runtime, reinterpret_cast<const char *>(guest(c[2])), (uint32_t)c[3]);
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
    uint32_t length = (uint32_t)c[1];
    if (!inMemory(c[0], length)) {
        return answer(c, kFault);
    }
    JovRandom_getBuffer(guest(c[0]), length);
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

/* The host functions the rows name; hostFunction answers each one's address. */
enum class Host : uint8_t {
    kArgsGet,
    kArgsSizesGet,
    kClockResGet,
    kClockTimeGet,
    kEnvironGet,
    kEnvironSizesGet,
    kFdPrestatGet,
    kNotSupported,
    kFdClose,
    kFdRead,
    kFdSeek,
    kFdTell,
    kFdFdstatGet,
    kFdWrite,
    kPathOpen,
    kProcExit,
    kRandomGet,
    kSchedYield,
};

JovWasmHostFunc hostFunction(Host host)
{
    switch (host) {
    case Host::kArgsGet:
        return argsGet;
    case Host::kArgsSizesGet:
        return argsSizesGet;
    case Host::kClockResGet:
        return clockResGet;
    case Host::kClockTimeGet:
        return clockTimeGet;
    case Host::kEnvironGet:
        return environGet;
    case Host::kEnvironSizesGet:
        return environSizesGet;
    case Host::kFdPrestatGet:
        return fdPrestatGet;
    case Host::kNotSupported:
        return notSupported;
    case Host::kFdClose:
        return fdClose;
    case Host::kFdRead:
        return fdRead;
    case Host::kFdSeek:
        return fdSeek;
    case Host::kFdTell:
        return fdTell;
    case Host::kFdFdstatGet:
        return fdFdstatGet;
    case Host::kFdWrite:
        return fdWrite;
    case Host::kPathOpen:
        return pathOpen;
    case Host::kProcExit:
        return procExit;
    case Host::kRandomGet:
        return randomGet;
    case Host::kSchedYield:
        return schedYield;
    }
    JOV_ASSERT(false);
    return notSupported;
}

/* One import: its name, its host function and its signature. The texts
 * are held in the row and the function named by a number, so the table
 * holds no address the loader would have to rewrite at start-up. */
struct Row {
    char name[24];
    Host host;
    char signature[13];
};

const Row kRows[] = {
    {"args_get", Host::kArgsGet, "(ii)i"},
    {"args_sizes_get", Host::kArgsSizesGet, "(ii)i"},
    {"clock_res_get", Host::kClockResGet, "(ii)i"},
    {"clock_time_get", Host::kClockTimeGet, "(iIi)i"},
    {"environ_get", Host::kEnvironGet, "(ii)i"},
    {"environ_sizes_get", Host::kEnvironSizesGet, "(ii)i"},
    {"fd_prestat_get", Host::kFdPrestatGet, "(ii)i"},
    {"fd_prestat_dir_name", Host::kNotSupported, "(iii)i"},
    {"fd_close", Host::kFdClose, "(i)i"},
    {"fd_datasync", Host::kNotSupported, "(i)i"},
    {"fd_pread", Host::kNotSupported, "(iiiIi)i"},
    {"fd_pwrite", Host::kNotSupported, "(iiiIi)i"},
    {"fd_read", Host::kFdRead, "(iiii)i"},
    {"fd_renumber", Host::kNotSupported, "(ii)i"},
    {"fd_seek", Host::kFdSeek, "(iIii)i"},
    {"fd_tell", Host::kFdTell, "(ii)i"},
    {"fd_fdstat_get", Host::kFdFdstatGet, "(ii)i"},
    {"fd_fdstat_set_flags", Host::kNotSupported, "(ii)i"},
    {"fd_fdstat_set_rights", Host::kNotSupported, "(iII)i"},
    {"fd_sync", Host::kNotSupported, "(i)i"},
    {"fd_write", Host::kFdWrite, "(iiii)i"},
    {"fd_advise", Host::kNotSupported, "(iIIi)i"},
    {"fd_allocate", Host::kNotSupported, "(iII)i"},
    {"path_create_directory", Host::kNotSupported, "(iii)i"},
    {"path_link", Host::kNotSupported, "(iiiiiii)i"},
    {"path_open", Host::kPathOpen, "(iiiiiIIii)i"},
    {"fd_readdir", Host::kNotSupported, "(iiiIi)i"},
    {"path_readlink", Host::kNotSupported, "(iiiiii)i"},
    {"path_rename", Host::kNotSupported, "(iiiiii)i"},
    {"fd_filestat_get", Host::kNotSupported, "(ii)i"},
    {"fd_filestat_set_times", Host::kNotSupported, "(iIIi)i"},
    {"fd_filestat_set_size", Host::kNotSupported, "(iI)i"},
    {"path_filestat_get", Host::kNotSupported, "(iiiii)i"},
    {"path_filestat_set_times", Host::kNotSupported, "(iiiiIIi)i"},
    {"path_symlink", Host::kNotSupported, "(iiiii)i"},
    {"path_unlink_file", Host::kNotSupported, "(iii)i"},
    {"path_remove_directory", Host::kNotSupported, "(iii)i"},
    {"poll_oneoff", Host::kNotSupported, "(iiii)i"},
    {"proc_exit", Host::kProcExit, "(i)"},
    {"proc_raise", Host::kNotSupported, "(i)i"},
    {"random_get", Host::kRandomGet, "(ii)i"},
    {"sock_recv", Host::kNotSupported, "(iiiiii)i"},
    {"sock_send", Host::kNotSupported, "(iiiii)i"},
    {"sock_shutdown", Host::kNotSupported, "(ii)i"},
    {"sched_yield", Host::kSchedYield, "()i"},
};

static_assert(sizeof kRows / sizeof *kRows == 45, "the WASI table has 45 rows");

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
        for (const Row &row : kRows) {
            JovWasmImport_register(table, module, row.name, JovWasmImport_trampoline, 1, row.signature,
                                   reinterpret_cast<void *>(hostFunction(row.host)));
        }
    }
    return 0;
}

int JovWasmWasi_openFd(JovWasmWasiRuntime *runtime, const char *path, size_t length)
{
    if (runtime == nullptr || path == nullptr || length == 0) {
        return -(int)kNoent;
    }
    int file = JovwasmP_openConfined(path, length);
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
    JovwasmP_close(found->second);
    runtime->files.erase(found);
    return 0;
}
