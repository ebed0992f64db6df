// Internal: the store's health (OADatabase.h, "Whether the file takes
// writes"): the fault, its listeners and the probe's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "OADatabase.h"

struct COADatabase::HealthState {
    std::mutex lock;  // guards the fields below; never held over a listener
    Health health;
    // Read without the lock on every statement and write.
    std::atomic<bool> damaged{false};  // the open file must not be written again
    std::atomic<Fault> fault{Fault::None};  // health.fault
    std::map<uint64_t, std::shared_ptr<const HealthListener>> listeners;
    uint64_t next = 1;
    // Held over every listener call: a removal waits for the call under way,
    // and calls tell the changes in their order.
    std::mutex calls;
    std::thread probe;
    std::condition_variable wake;
    bool probing = false;
    bool stop = false;
};

// Whether the file at path is plainly not a sound database, before SQLite
// reads it: a header that is no database's, or a file shorter than its
// header says (a copy cut short) while no log holds the rest. Reads the
// header only. why: what is wrong.
STOREHOLD_HIDDEN bool StoreFileLooksDamaged(const std::string& path, std::string* why);

// Moves path and its companion files aside under "<path>.damaged-<time>"
// (never over an existing file); the new name of the store, or "" when it
// could not be moved (nothing then was).
STOREHOLD_HIDDEN std::string SetStoreFileAside(const std::string& path);
