// Internal: the store's state listeners (OADatabase.h, "What the views show").
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "OADatabase.h"

struct COADatabase::StateListeners {
    struct Listener {
        std::shared_ptr<const StateListener> call;
        int running = 0;       // calls under way on other threads
        bool removed = false;  // no call starts any more
    };
    std::mutex lock;
    std::condition_variable idle;
    std::map<uint64_t, Listener> listeners;
    uint64_t next = 1;
};
