#include "WalWrites.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// A bigger transaction (a first directory sync) is written in parts.
constexpr size_t kMaxHeld = size_t(4) << 20;
constexpr int kFrameHeaderSize = 24;
// The system layer writes at most 128 KB - 1 bytes per call (it masks the
// length); what is held goes out in pieces of whole pages below that.
constexpr size_t kMaxWrite = 0x1F000;

// One open file. real is the system layer's file, placed right after this;
// methods copies its version.
struct LayerFile {
    sqlite3_file base;
    sqlite3_io_methods methods;
    sqlite3_file* real;
    // Main database files: the connection's log, while it is open.
    LayerFile* log;
    const char* dbName;
    // Log files: the connection's database file; what is gathered.
    LayerFile* db;
    char* held;
    size_t used;
    size_t capacity;
    sqlite3_int64 start;
    sqlite3_int64 lastEnd;  // where the previous write ended; -1 unknown
    bool commitPageNext;
};

sqlite3_vfs* g_root = nullptr;
sqlite3_vfs g_layer;

// Open database files by the name pointer SQLite handed to xOpen: a log's
// name leads back to that very pointer (sqlite3_filename_database).
std::mutex& RegistryMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
std::map<const char*, LayerFile*>& Registry() {
    static auto* r = new std::map<const char*, LayerFile*>();
    return *r;
}

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<LayerFile*>(f)->real; }

int Flush(LayerFile* f) {
    f->commitPageNext = false;
    if (f->used == 0) return SQLITE_OK;
    const size_t n = f->used;
    f->used = 0;
    for (size_t done = 0; done < n; done += kMaxWrite) {
        const size_t part = n - done < kMaxWrite ? n - done : kMaxWrite;
        int rc = f->real->pMethods->xWrite(f->real, f->held + done, int(part), f->start + sqlite3_int64(done));
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

uint32_t BigEndian32(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

// Room for n more bytes; false when there is none to be had.
bool Reserve(LayerFile* f, size_t n) {
    if (f->used + n <= f->capacity) return true;
    size_t capacity = f->capacity ? f->capacity : 64 * 1024;
    while (capacity < f->used + n) capacity *= 2;
    if (capacity > kMaxHeld) capacity = kMaxHeld;
    auto* grown = static_cast<char*>(sqlite3_realloc64(f->held, capacity));
    if (!grown) return false;
    f->held = grown;
    f->capacity = capacity;
    return true;
}

// ---- log files ----------------------------------------------------------------

int LogClose(sqlite3_file* p) {
    auto* f = reinterpret_cast<LayerFile*>(p);
    int rc = Flush(f);
    {
        std::lock_guard<std::mutex> g(RegistryMutex());
        if (f->db && f->db->log == f) f->db->log = nullptr;
    }
    sqlite3_free(f->held);
    f->held = nullptr;
    int closed = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    return rc != SQLITE_OK ? rc : closed;
}

int LogWrite(sqlite3_file* p, const void* data, int amount, sqlite3_int64 offset) {
    auto* f = reinterpret_cast<LayerFile*>(p);
    const size_t n = size_t(amount);
    // A frame header whose second word is set (the database's size after
    // the commit) opens the commit frame; its page is the commit's last write.
    const bool commitHeader =
        amount == kFrameHeaderSize && BigEndian32(static_cast<const char*>(data) + 4) != 0;
    const bool commitPage = f->commitPageNext;
    f->commitPageNext = false;
    // Only appends are gathered; anything else (a frame rewritten within its
    // transaction, a new log's header, a log without its database file) goes
    // out at once, after what is held.
    const bool append = f->db && offset == f->lastEnd;
    f->lastEnd = offset + amount;
    if (append && f->used + n > kMaxHeld) {
        int rc = Flush(f);
        if (rc != SQLITE_OK) return rc;
    }
    if (!append || n > kMaxHeld || !Reserve(f, n)) {
        int rc = Flush(f);
        if (rc == SQLITE_OK) rc = f->real->pMethods->xWrite(f->real, data, amount, offset);
        f->commitPageNext = commitHeader;
        return rc;
    }
    if (f->used == 0) f->start = offset;
    std::memcpy(f->held + f->used, data, n);
    f->used += n;
    if (commitPage) return Flush(f);
    f->commitPageNext = commitHeader;
    return SQLITE_OK;
}

int LogRead(sqlite3_file* p, void* out, int amount, sqlite3_int64 offset) {
    auto* f = reinterpret_cast<LayerFile*>(p);
    int rc = Flush(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xRead(f->real, out, amount, offset);
}

int LogTruncate(sqlite3_file* p, sqlite3_int64 size) {
    auto* f = reinterpret_cast<LayerFile*>(p);
    int rc = Flush(f);
    f->lastEnd = -1;
    return rc != SQLITE_OK ? rc : f->real->pMethods->xTruncate(f->real, size);
}

int LogSync(sqlite3_file* p, int flags) {
    auto* f = reinterpret_cast<LayerFile*>(p);
    int rc = Flush(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xSync(f->real, flags);
}

int LogFileSize(sqlite3_file* p, sqlite3_int64* size) {
    auto* f = reinterpret_cast<LayerFile*>(p);
    int rc = Flush(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xFileSize(f->real, size);
}

int LogFileControl(sqlite3_file* p, int op, void* arg) {
    auto* f = reinterpret_cast<LayerFile*>(p);
    int rc = Flush(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xFileControl(f->real, op, arg);
}

// ---- passed on (a log's own above) ------------------------------------------------

int Read(sqlite3_file* p, void* out, int amount, sqlite3_int64 offset) {
    return Real(p)->pMethods->xRead(Real(p), out, amount, offset);
}
int Write(sqlite3_file* p, const void* data, int amount, sqlite3_int64 offset) {
    return Real(p)->pMethods->xWrite(Real(p), data, amount, offset);
}
int Truncate(sqlite3_file* p, sqlite3_int64 size) { return Real(p)->pMethods->xTruncate(Real(p), size); }
int Sync(sqlite3_file* p, int flags) { return Real(p)->pMethods->xSync(Real(p), flags); }
int FileSize(sqlite3_file* p, sqlite3_int64* size) { return Real(p)->pMethods->xFileSize(Real(p), size); }
int FileControl(sqlite3_file* p, int op, void* arg) { return Real(p)->pMethods->xFileControl(Real(p), op, arg); }
int Lock(sqlite3_file* p, int level) { return Real(p)->pMethods->xLock(Real(p), level); }
int Unlock(sqlite3_file* p, int level) { return Real(p)->pMethods->xUnlock(Real(p), level); }
int CheckReservedLock(sqlite3_file* p, int* out) { return Real(p)->pMethods->xCheckReservedLock(Real(p), out); }
int SectorSize(sqlite3_file* p) { return Real(p)->pMethods->xSectorSize(Real(p)); }
int DeviceCharacteristics(sqlite3_file* p) { return Real(p)->pMethods->xDeviceCharacteristics(Real(p)); }
int ShmMap(sqlite3_file* p, int region, int size, int extend, void volatile** out) {
    return Real(p)->pMethods->xShmMap(Real(p), region, size, extend, out);
}
int ShmUnmap(sqlite3_file* p, int deleteFlag) { return Real(p)->pMethods->xShmUnmap(Real(p), deleteFlag); }
int Fetch(sqlite3_file* p, sqlite3_int64 offset, int amount, void** out) {
    return Real(p)->pMethods->xFetch(Real(p), offset, amount, out);
}
int Unfetch(sqlite3_file* p, sqlite3_int64 offset, void* page) {
    return Real(p)->pMethods->xUnfetch(Real(p), offset, page);
}

// ---- database files -------------------------------------------------------------

int DbClose(sqlite3_file* p) {
    auto* f = reinterpret_cast<LayerFile*>(p);
    {
        std::lock_guard<std::mutex> g(RegistryMutex());
        auto it = Registry().find(f->dbName);
        if (it != Registry().end() && it->second == f) Registry().erase(it);
        if (f->log && f->log->db == f) f->log->db = nullptr;
        f->log = nullptr;
    }
    return f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
}

// The log's frames reach the file before a commit is published in the index
// (the barrier between its two header copies) and before the write lock is
// given up. Normally the commit's own write has sent them already.
void DbShmBarrier(sqlite3_file* p) {
    auto* f = reinterpret_cast<LayerFile*>(p);
    if (f->log && f->log->used) Flush(f->log);
    Real(p)->pMethods->xShmBarrier(Real(p));
}

int DbShmLock(sqlite3_file* p, int offset, int n, int flags) {
    auto* f = reinterpret_cast<LayerFile*>(p);
    // A lock is given up whatever the write's fate: SQLite does not retry.
    if ((flags & SQLITE_SHM_UNLOCK) && f->log && f->log->used) Flush(f->log);
    return Real(p)->pMethods->xShmLock(Real(p), offset, n, flags);
}

void FillMethods(sqlite3_io_methods* m, const sqlite3_io_methods* real, bool log) {
    *m = sqlite3_io_methods{};
    m->iVersion = real->iVersion;
    m->xClose = log ? LogClose : DbClose;
    m->xRead = log ? LogRead : Read;
    m->xWrite = log ? LogWrite : Write;
    m->xTruncate = log ? LogTruncate : Truncate;
    m->xSync = log ? LogSync : Sync;
    m->xFileSize = log ? LogFileSize : FileSize;
    m->xLock = Lock;
    m->xUnlock = Unlock;
    m->xCheckReservedLock = CheckReservedLock;
    m->xFileControl = log ? LogFileControl : FileControl;
    m->xSectorSize = SectorSize;
    m->xDeviceCharacteristics = DeviceCharacteristics;
    if (real->iVersion >= 2) {
        m->xShmMap = ShmMap;
        m->xShmLock = DbShmLock;
        m->xShmBarrier = DbShmBarrier;
        m->xShmUnmap = ShmUnmap;
    }
    if (real->iVersion >= 3) {
        m->xFetch = Fetch;
        m->xUnfetch = Unfetch;
    }
}

// ---- the layer ---------------------------------------------------------------------

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* p, int flags, int* outFlags) {
    const bool db = flags & SQLITE_OPEN_MAIN_DB;
    const bool log = flags & SQLITE_OPEN_WAL;
    // Every other file is the system layer's own, in place.
    if (!db && !log) return g_root->xOpen(g_root, name, p, flags, outFlags);

    auto* f = reinterpret_cast<LayerFile*>(p);
    std::memset(f, 0, sizeof *f);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->lastEnd = -1;
    int rc = g_root->xOpen(g_root, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK || !f->real->pMethods) {
        if (f->real->pMethods) f->real->pMethods->xClose(f->real);
        f->base.pMethods = nullptr;
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    FillMethods(&f->methods, f->real->pMethods, log);
    f->base.pMethods = &f->methods;
    std::lock_guard<std::mutex> g(RegistryMutex());
    if (db) {
        f->dbName = name;
        if (name) Registry()[name] = f;
        return SQLITE_OK;
    }
    // Without its database file's barrier and lock (a system layer without
    // shared memory), the log's writes go out one by one.
    auto it = name ? Registry().find(sqlite3_filename_database(name)) : Registry().end();
    if (it != Registry().end() && it->second->real->pMethods->iVersion >= 2) {
        f->db = it->second;
        f->db->log = f;
    }
    return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) { return g_root->xDelete(g_root, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_root->xAccess(g_root, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_root->xFullPathname(g_root, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_root->xDlOpen(g_root, name); }
void DlError(sqlite3_vfs*, int n, char* out) { g_root->xDlError(g_root, n, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return g_root->xDlSym(g_root, handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { g_root->xDlClose(g_root, handle); }
int Randomness(sqlite3_vfs*, int n, char* out) { return g_root->xRandomness(g_root, n, out); }
int Sleep(sqlite3_vfs*, int us) { return g_root->xSleep(g_root, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_root->xCurrentTime(g_root, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return g_root->xGetLastError(g_root, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_root->xCurrentTimeInt64(g_root, out); }
int SetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return g_root->xSetSystemCall(g_root, name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs*, const char* name) { return g_root->xGetSystemCall(g_root, name); }
const char* NextSystemCall(sqlite3_vfs*, const char* name) { return g_root->xNextSystemCall(g_root, name); }

}  // namespace

const char* StoreVfsName() {
    static const char* registered = [] () -> const char* {
        if (sqlite3_initialize() != SQLITE_OK) return nullptr;
        sqlite3_vfs* root = sqlite3_vfs_find(nullptr);
        // The layer needs the third version's calls of the system layer.
        if (!root || root->iVersion < 3) return nullptr;
        g_root = root;
        g_layer = sqlite3_vfs{};
        g_layer.iVersion = 3;
        g_layer.szOsFile = int(sizeof(LayerFile)) + root->szOsFile;
        g_layer.mxPathname = root->mxPathname;
        g_layer.zName = "vantro-store";
        g_layer.xOpen = Open;
        g_layer.xDelete = Delete;
        g_layer.xAccess = Access;
        g_layer.xFullPathname = FullPathname;
        g_layer.xDlOpen = root->xDlOpen ? DlOpen : nullptr;
        g_layer.xDlError = root->xDlError ? DlError : nullptr;
        g_layer.xDlSym = root->xDlSym ? DlSym : nullptr;
        g_layer.xDlClose = root->xDlClose ? DlClose : nullptr;
        g_layer.xRandomness = Randomness;
        g_layer.xSleep = Sleep;
        g_layer.xCurrentTime = CurrentTime;
        g_layer.xGetLastError = GetLastError;
        g_layer.xCurrentTimeInt64 = CurrentTimeInt64;
        g_layer.xSetSystemCall = SetSystemCall;
        g_layer.xGetSystemCall = GetSystemCall;
        g_layer.xNextSystemCall = NextSystemCall;
        return sqlite3_vfs_register(&g_layer, 0) == SQLITE_OK ? g_layer.zName : nullptr;
    }();
    return registered;
}
