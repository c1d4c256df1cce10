#include "velmora/db/LogWriteCoalescer.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace velmora::logwrites {

namespace {

// What waits before the log gets it: flushed once it grows past this, whatever the commit.
constexpr std::size_t kMaxGathered = std::size_t{1} << 20;
// The most one write hands the wrapped file: SQLite's own file layer writes less than 128 KiB per call.
constexpr std::size_t kMaxWrite = std::size_t{64} << 10;
// A frame's header: its page number, then the database size in pages for the frame that commits (0 otherwise).
constexpr int kFrameHeader = 24;

std::atomic<bool> gathering{true};

struct File {
    sqlite3_file base{};  // first: SQLite hands the methods this pointer
    sqlite3_file* real = nullptr;
    // Set for a write-ahead log that gathers its frames.
    bool log = false;
    std::vector<unsigned char>* pending = nullptr;
    sqlite3_int64 pendingAt = 0;    // file offset of pending's first byte
    sqlite3_int64 end = 0;          // where the last write to the log ended
    bool commitNext = false;        // the last write was the header of a committing frame: its page ends the commit
    int failed = SQLITE_OK;         // a write-out that failed where it could not be reported: reported from now on
    File* logOfDatabase = nullptr;  // for a database file: its log, while open
    File* databaseOfLog = nullptr;  // for a log: its database file
};

File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

int writeOut(File* f) {
    if (f->pending == nullptr || f->pending->empty()) return SQLITE_OK;
    const auto& pending = *f->pending;
    int rc = SQLITE_OK;
    for (std::size_t at = 0; at < pending.size() && rc == SQLITE_OK; at += kMaxWrite) {
        const std::size_t piece = std::min(kMaxWrite, pending.size() - at);
        rc = f->real->pMethods->xWrite(f->real, pending.data() + at, static_cast<int>(piece),
                                       f->pendingAt + static_cast<sqlite3_int64>(at));
    }
    f->pending->clear();
    return rc;
}

// Before anything but an appending write reaches a log; nothing for other files.
int settle(File* f) {
    if (!f->log) return SQLITE_OK;
    if (f->failed != SQLITE_OK) return f->failed;
    return writeOut(f);
}

int xClose(sqlite3_file* file) {
    File* f = self(file);
    const int flushed = settle(f);
    if (f->databaseOfLog != nullptr) f->databaseOfLog->logOfDatabase = nullptr;
    if (f->logOfDatabase != nullptr) f->logOfDatabase->databaseOfLog = nullptr;
    delete f->pending;
    f->pending = nullptr;
    const int rc = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    return flushed != SQLITE_OK ? flushed : rc;
}

int xRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    File* f = self(file);
    if (const int rc = settle(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int xWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    File* f = self(file);
    if (!f->log) return f->real->pMethods->xWrite(f->real, data, amount, offset);
    if (f->failed != SQLITE_OK) return f->failed;
    // Only a write that goes on where the last one ended waits: frames appended one after another. Anything else
    // (a frame rewritten in place, a header whose checksum is redone, the log started over) goes through at once,
    // after what waits.
    const bool continues = offset == f->end;
    f->end = offset + amount;
    const bool endsCommit = f->commitNext;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The header of the frame that commits: its page, next, is the commit's last write.
    const bool commitHeader = amount == kFrameHeader && (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
    const auto through = [&] {
        if (const int rc = writeOut(f); rc != SQLITE_OK) return rc;
        f->commitNext = commitHeader;
        return f->real->pMethods->xWrite(f->real, data, amount, offset);
    };
    if (!continues) return through();
    auto& pending = *f->pending;
    if (pending.empty()) f->pendingAt = offset;
    try {
        pending.insert(pending.end(), bytes, bytes + amount);
    } catch (const std::bad_alloc&) {
        return through();
    }
    f->commitNext = commitHeader;
    if (endsCommit || pending.size() >= kMaxGathered) return writeOut(f);
    return SQLITE_OK;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    File* f = self(file);
    if (const int rc = settle(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xTruncate(f->real, size);
}

int xSync(sqlite3_file* file, int flags) {
    File* f = self(file);
    if (const int rc = settle(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xSync(f->real, flags);
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
    File* f = self(file);
    if (const int rc = settle(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xFileSize(f->real, size);
}

int xLock(sqlite3_file* file, int level) { return self(file)->real->pMethods->xLock(self(file)->real, level); }
int xUnlock(sqlite3_file* file, int level) { return self(file)->real->pMethods->xUnlock(self(file)->real, level); }
int xCheckReservedLock(sqlite3_file* file, int* out) {
    return self(file)->real->pMethods->xCheckReservedLock(self(file)->real, out);
}

int xFileControl(sqlite3_file* file, int op, void* arg) {
    File* f = self(file);
    if (const int rc = settle(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int xSectorSize(sqlite3_file* file) { return self(file)->real->pMethods->xSectorSize(self(file)->real); }
int xDeviceCharacteristics(sqlite3_file* file) {
    return self(file)->real->pMethods->xDeviceCharacteristics(self(file)->real);
}

// The shared-memory index is the database file's: whatever the log still holds goes out before SQLite touches
// it, so that no connection learns of a frame the file does not hold. A commit's frames are out already (see
// xWrite); this catches the rest, and a failure here, which SQLite cannot be told of, fails the log from now on.
void settleLogOf(File* database) {
    File* log = database->logOfDatabase;
    if (log == nullptr || log->failed != SQLITE_OK) return;
    if (const int rc = writeOut(log); rc != SQLITE_OK) log->failed = rc;
}

int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    settleLogOf(self(file));
    return self(file)->real->pMethods->xShmMap(self(file)->real, region, size, extend, out);
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
    settleLogOf(self(file));
    return self(file)->real->pMethods->xShmLock(self(file)->real, offset, n, flags);
}
void xShmBarrier(sqlite3_file* file) {
    settleLogOf(self(file));
    self(file)->real->pMethods->xShmBarrier(self(file)->real);
}
int xShmUnmap(sqlite3_file* file, int deleteFlag) {
    settleLogOf(self(file));
    return self(file)->real->pMethods->xShmUnmap(self(file)->real, deleteFlag);
}
int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return self(file)->real->pMethods->xFetch(self(file)->real, offset, amount, out);
}
int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return self(file)->real->pMethods->xUnfetch(self(file)->real, offset, page);
}

sqlite3_io_methods methodsOfVersion(int version) {
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = xClose;
    m.xRead = xRead;
    m.xWrite = xWrite;
    m.xTruncate = xTruncate;
    m.xSync = xSync;
    m.xFileSize = xFileSize;
    m.xLock = xLock;
    m.xUnlock = xUnlock;
    m.xCheckReservedLock = xCheckReservedLock;
    m.xFileControl = xFileControl;
    m.xSectorSize = xSectorSize;
    m.xDeviceCharacteristics = xDeviceCharacteristics;
    if (version >= 2) {
        m.xShmMap = xShmMap;
        m.xShmLock = xShmLock;
        m.xShmBarrier = xShmBarrier;
        m.xShmUnmap = xShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = xFetch;
        m.xUnfetch = xUnfetch;
    }
    return m;
}

// The methods of a wrapped file: as many as the real file's methods have (a version 1 file has no shared memory).
const sqlite3_io_methods* methodsFor(int version) {
    static const sqlite3_io_methods v3 = methodsOfVersion(3);
    static const sqlite3_io_methods v2 = methodsOfVersion(2);
    static const sqlite3_io_methods v1 = methodsOfVersion(1);
    return version >= 3 ? &v3 : version == 2 ? &v2 : &v1;
}

// The VFS this one wraps.
sqlite3_vfs* wrappedOf(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    // SQLite hands raw memory of szOsFile bytes; a file whose open fails (no methods) gets no xClose.
    File* f = new (file) File{};
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->real->pMethods = nullptr;
    auto* wrapped = wrappedOf(vfs);
    const int rc = wrapped->xOpen(wrapped, name, f->real, flags, outFlags);
    if (f->real->pMethods == nullptr) return rc;
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) != 0 && name != nullptr &&
        gathering.load(std::memory_order_relaxed)) {
        f->pending = new (std::nothrow) std::vector<unsigned char>();
        if (f->pending != nullptr) {
            f->log = true;
            // The database file of this log, opened through this VFS too: it carries the shared-memory calls.
            sqlite3_file* database = sqlite3_database_file_object(name);
            if (database != nullptr && database->pMethods != nullptr && database->pMethods->xClose == xClose) {
                f->databaseOfLog = self(database);
                f->databaseOfLog->logOfDatabase = f;
            }
        }
    }
    f->base.pMethods = methodsFor(f->real->pMethods->iVersion);
    return rc;
}

int xDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    auto* wrapped = wrappedOf(vfs);
    return wrapped->xDelete(wrapped, name, syncDir);
}
int xAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    auto* wrapped = wrappedOf(vfs);
    return wrapped->xAccess(wrapped, name, flags, out);
}
int xFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    auto* wrapped = wrappedOf(vfs);
    return wrapped->xFullPathname(wrapped, name, size, out);
}
void* xDlOpen(sqlite3_vfs* vfs, const char* name) {
    auto* wrapped = wrappedOf(vfs);
    return wrapped->xDlOpen(wrapped, name);
}
void xDlError(sqlite3_vfs* vfs, int size, char* out) {
    auto* wrapped = wrappedOf(vfs);
    wrapped->xDlError(wrapped, size, out);
}
void (*xDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    auto* wrapped = wrappedOf(vfs);
    return wrapped->xDlSym(wrapped, handle, symbol);
}
void xDlClose(sqlite3_vfs* vfs, void* handle) {
    auto* wrapped = wrappedOf(vfs);
    wrapped->xDlClose(wrapped, handle);
}
int xRandomness(sqlite3_vfs* vfs, int size, char* out) {
    auto* wrapped = wrappedOf(vfs);
    return wrapped->xRandomness(wrapped, size, out);
}
int xSleep(sqlite3_vfs* vfs, int micros) {
    auto* wrapped = wrappedOf(vfs);
    return wrapped->xSleep(wrapped, micros);
}
int xCurrentTime(sqlite3_vfs* vfs, double* out) {
    auto* wrapped = wrappedOf(vfs);
    return wrapped->xCurrentTime(wrapped, out);
}
int xGetLastError(sqlite3_vfs* vfs, int size, char* out) {
    auto* wrapped = wrappedOf(vfs);
    return wrapped->xGetLastError != nullptr ? wrapped->xGetLastError(wrapped, size, out) : 0;
}
int xCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    auto* wrapped = wrappedOf(vfs);
    if (wrapped->iVersion >= 2 && wrapped->xCurrentTimeInt64 != nullptr)
        return wrapped->xCurrentTimeInt64(wrapped, out);
    double days = 0;
    const int rc = wrapped->xCurrentTime(wrapped, &days);
    *out = static_cast<sqlite3_int64>(days * 86400000.0);
    return rc;
}

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite3_initialize() != SQLITE_OK) throw std::runtime_error("SQLite does not start");
        sqlite3_vfs* root = sqlite3_vfs_find(nullptr);
        if (root == nullptr) throw std::runtime_error("SQLite has no default file system");
        static sqlite3_vfs vfs{};
        vfs.iVersion = 2;  // no system-call overrides: the wrapped VFS keeps its own
        vfs.szOsFile = static_cast<int>(sizeof(File)) + root->szOsFile;
        vfs.mxPathname = root->mxPathname;
        vfs.zName = "velmora-log-writes";
        vfs.pAppData = root;
        vfs.xOpen = xOpen;
        vfs.xDelete = xDelete;
        vfs.xAccess = xAccess;
        vfs.xFullPathname = xFullPathname;
        vfs.xDlOpen = xDlOpen;
        vfs.xDlError = xDlError;
        vfs.xDlSym = xDlSym;
        vfs.xDlClose = xDlClose;
        vfs.xRandomness = xRandomness;
        vfs.xSleep = xSleep;
        vfs.xCurrentTime = xCurrentTime;
        vfs.xGetLastError = xGetLastError;
        vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
        if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) throw std::runtime_error("cannot register the SQLite VFS");
    });
}

void setGathering(bool on) { gathering.store(on, std::memory_order_relaxed); }

}  // namespace velmora::logwrites
