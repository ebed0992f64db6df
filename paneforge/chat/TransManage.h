// The transfer address negotiator: asks the server's transfer component
// (over an IQ of the namespace "filetrans", or "microtalk" for voice clips)
// for the HTTP address of each transfer and hands the completed copy of the
// record to Filecourier. One object per login, owned by the chat manager.
//
// Threads: SendRequest and the stops on the caller's thread, answers on the
// session thread, OnTime on the chat window's thread. The pending list is
// the only shared state; no lock is held over a callback or a send.
#pragma once

#include <list>
#include <string>

#include "OADatabase.h"
#include "SelfToolkit.h"
#include "TransInfo.h"
#include "TransferManage.h"

namespace gloox {
class Tag;
}

// The fixed "hash" text of every file offer: 19 hexadecimal digits. Peers
// only carry it along; it names no content.
inline constexpr const char* kOfferHash = "0f1e2d3c4b5a6978a5b";

class CTransManage : public SELF_TOOLKIT::CBaseRef {
public:
    CTransManage();
    ~CTransManage();
    CTransManage(const CTransManage&) = delete;
    CTransManage& operator=(const CTransManage&) = delete;

    bool Init(CSelfInfo* self, TransferCallBackFun callback, const std::string& imgDir, COADatabase* database);
    // group: "group" for a group's shared file, else empty.
    void SendRequest(SELF_TOOLKIT::CAutoPtr<CTransInfo> info, const std::string& group);
    void RecvRespond(void* unused, const gloox::Tag* answer);
    // Fails every request older than 100000 ms with ("FAILED", -5).
    void OnTime();
    void StopUpLoad(const std::string& webId);
    void StopDownLoad(const std::string& fileId);
    int StopDownLoad(const std::string& fileId, int code);
    void ExitTransThread();

    // Requests waiting for their address (the chat window's tick times
    // them out while there are any).
    size_t PendingCount();
    // Read by the tests.
    bool HasTransferLibrary();
    // The login's scheduler (benchmarks set its waits); null before SetParameter.
    SELF_TOOLKIT::CAutoPtr<CTransferManage> Transfers();

    // A copy of the record as it travels on: the fourteen texts, the play
    // mode and the connect address; the tick is 0.
    static SELF_TOOLKIT::CAutoPtr<CTransInfo> CopyOf(const CTransInfo& from);
    // The server's address with its host kept and its port made explicit
    // (the scheme's default when it names none); false when it does not
    // read as an http or https address.
    static bool RewriteAddress(const std::string& address, std::string* out);
    // name with "(n)" before its last "." (appended without one).
    static std::string NumberedName(const std::string& name, int n);

private:
    struct Pending {
        SELF_TOOLKIT::CAutoPtr<CTransInfo> info;
        std::string id;  // the request's "id"
        std::string to;  // where it went; answers come only from there
        uint32_t tick = 0;
    };
    void RegistIQ();
    // Takes the pending record that answer id and sender match; null when none.
    SELF_TOOLKIT::CAutoPtr<CTransInfo> Take(const std::string& id, const std::string& from);
    void Report(const char* kind, CTransInfo* info, int code);

    SELF_TOOLKIT::CLockObj m_lockRequest;
    std::list<Pending> m_lstPending;
    SELF_TOOLKIT::CAutoPtr<CSelfInfo> m_pSelfInfo;
    SELF_TOOLKIT::CAutoPtr<CTransferManage> m_pTransferManage;
    TransferCallBackFun m_callback = nullptr;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDatabase;
    std::string m_strImgDir;
    int m_nFiletransSlot = -1;
    int m_nMicrotalkSlot = -1;
};
