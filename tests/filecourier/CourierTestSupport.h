// Shared by the Filecourier tests: a recording transfer callback, records
// and temporary folders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "TransInfo.h"
#include "TransferManage.h"

// Gathers the reports of transfer callbacks in one process-wide list and builds the managers,
// records and folders the tests need. A manager from MakeManager calls Recorder::Callback, which
// copies the ids and the code into a Report, appends it under the mutex and wakes the waiters.
// WaitFinal and For then search the list by web id. Nothing removes entries, so a web id must be
// used once per process, or an earlier report answers for a later transfer.
struct Report {
    std::string kind;
    std::string webId;
    std::string fileId;
    int code = 0;
    // Address as handed to the callback, with no reference taken; the ids above are copies and
    // outlive the record.
    CTransInfo* record = nullptr;
};

// Every report of the process, in order.
class Recorder {
public:
    static Recorder& Get() {
        static Recorder r;
        return r;
    }
    static int Callback(const char* kind, void* info, int code) {
        auto* record = static_cast<CTransInfo*>(info);
        Report r{kind, record->m_strWebId, record->m_strFileId, code, record};
        Recorder& self = Get();
        {
            std::lock_guard<std::mutex> g(self.m_mutex);
            self.m_reports.push_back(r);
        }
        // Notified after the lock is dropped, so a woken waiter can take the mutex at once.
        self.m_cv.notify_all();
        return 0;
    }
    // The final report ("RESULT" or "FAILED") of a web id; kind "" when none came in time.
    Report WaitFinal(const std::string& webId, int ms = 60000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        Report found;
        // The predicate also runs before the first sleep, so a final report that came earlier is
        // found at once. With several, the oldest wins.
        m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const Report& r : m_reports)
                if (r.webId == webId && r.kind != "PROGRESS") {
                    found = r;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<Report> For(const std::string& webId) {
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<Report> out;
        for (const Report& r : m_reports)
            if (r.webId == webId) out.push_back(r);
        return out;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_reports.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Report> m_reports;
};

inline std::string MakeTempDir(const std::string& tag) {
    std::string pattern = "/tmp/vantro-" + tag + "-XXXXXX";
    // mkdtemp overwrites the six X in place, hence the writable, zero-terminated copy. The slash
    // added to the result lets callers append a file name directly.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) + "/" : std::string();
}

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    return names;
}

inline SELF_TOOLKIT::CAutoPtr<CTransInfo> MakeRecord(const std::string& direction, const std::string& kind,
                                                    const std::string& id, const std::string& url,
                                                    const std::string& folder, const std::string& name) {
    SELF_TOOLKIT::CAutoPtr<CTransInfo> info(new CTransInfo);
    info->m_strDirection = direction;
    info->m_strTransType = kind;
    info->m_strWebId = id;
    info->m_strFileId = id;
    info->m_strUrl = url;
    info->m_strFolder = folder;
    info->m_strFileName = name;
    return info;
}

// A scheduler with the recorder as callback and no fixed pauses.
inline SELF_TOOLKIT::CAutoPtr<CTransferManage> MakeManager() {
    SELF_TOOLKIT::CAutoPtr<CTransferManage> m(new CTransferManage);
    m->SetCallBackFun(&Recorder::Callback);
    m->SetSelfJid("tester@localhost");
    m->SetTransferWaits(0, 0);
    return m;
}
