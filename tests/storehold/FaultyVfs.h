// Test helper: a file layer below the store's that refuses on demand, made
// SQLite's default before the store first opens a file (the store's own
// layer wraps the default it finds then). Include it in one source file of
// a test program only.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace faultyvfs {

inline std::atomic<int> g_writeError{0};   // returned by every write while set
inline std::atomic<bool> g_readOnly{false};  // database files open read-only
inline sqlite3_vfs* g_real = nullptr;
inline sqlite3_vfs g_faulty;

struct FaultyFile {
    sqlite3_file base;
    sqlite3_io_methods methods;
    sqlite3_file* real;
};
inline sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<FaultyFile*>(f)->real; }

inline int FClose(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
inline int FRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return R(f)->pMethods->xRead(R(f), p, n, o); }
inline int FWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    if (int e = g_writeError.load()) return e;
    return R(f)->pMethods->xWrite(R(f), p, n, o);
}
inline int FTruncate(sqlite3_file* f, sqlite3_int64 n) { return R(f)->pMethods->xTruncate(R(f), n); }
inline int FSync(sqlite3_file* f, int flags) { return R(f)->pMethods->xSync(R(f), flags); }
inline int FSize(sqlite3_file* f, sqlite3_int64* n) { return R(f)->pMethods->xFileSize(R(f), n); }
inline int FLock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
inline int FUnlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
inline int FCheck(sqlite3_file* f, int* o) { return R(f)->pMethods->xCheckReservedLock(R(f), o); }
inline int FControl(sqlite3_file* f, int op, void* a) { return R(f)->pMethods->xFileControl(R(f), op, a); }
inline int FSector(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
inline int FDevice(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
inline int FShmMap(sqlite3_file* f, int i, int n, int e, void volatile** p) { return R(f)->pMethods->xShmMap(R(f), i, n, e, p); }
inline int FShmLock(sqlite3_file* f, int o, int n, int flags) { return R(f)->pMethods->xShmLock(R(f), o, n, flags); }
inline void FShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
inline int FShmUnmap(sqlite3_file* f, int d) { return R(f)->pMethods->xShmUnmap(R(f), d); }
inline int FFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return R(f)->pMethods->xFetch(R(f), o, n, p); }
inline int FUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return R(f)->pMethods->xUnfetch(R(f), o, p); }

inline int FOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* p, int flags, int* out) {
    auto* f = reinterpret_cast<FaultyFile*>(p);
    std::memset(f, 0, sizeof *f);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    // As the system's layer does for a file it may not write.
    if (g_readOnly && (flags & SQLITE_OPEN_MAIN_DB))
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    int rc = g_real->xOpen(g_real, name, f->real, flags, out);
    if (rc != SQLITE_OK || !f->real->pMethods) {
        if (f->real->pMethods) f->real->pMethods->xClose(f->real);
        f->base.pMethods = nullptr;
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    const sqlite3_io_methods* r = f->real->pMethods;
    f->methods = sqlite3_io_methods{r->iVersion, FClose, FRead, FWrite, FTruncate, FSync, FSize, FLock, FUnlock,
                                    FCheck, FControl, FSector, FDevice, FShmMap, FShmLock, FShmBarrier, FShmUnmap,
                                    FFetch, FUnfetch};
    f->base.pMethods = &f->methods;
    return SQLITE_OK;
}

// The default layer before the store first asks for its own, which wraps it.
inline const bool g_registered = [] {
    sqlite3_initialize();
    g_real = sqlite3_vfs_find(nullptr);
    g_faulty = *g_real;
    g_faulty.zName = "faulty";
    g_faulty.szOsFile = int(sizeof(FaultyFile)) + g_real->szOsFile;
    g_faulty.xOpen = FOpen;
    return sqlite3_vfs_register(&g_faulty, 1) == SQLITE_OK;
}();

}  // namespace faultyvfs
