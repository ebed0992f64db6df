// Received stanzas: the bytes parsed by gloox's parser into an element and
// handed to the session library's client (WlClient::handleTag), which
// dispatches them to every registered handler: the message dispatcher with
// the chat and OA message managers behind it (chat and group-chat messages,
// receipts and recalls, OA messages, notices, file offers, group system
// messages), and the IQ handlers of the organisation, group, friends,
// settings, administration, notice and transfer managers.
//
// The managers are the real ones on a real store in a private folder, made
// once per process, without a server: what they send goes to a detached
// sender that keeps the requests. An answer input first has a manager send
// a request of its own and then carries that request's id, address and
// namespace, so that replies get past the checks into the parsers.
//
// Input: byte 0 chooses plain delivery or an answer; for an answer byte 1
// chooses a new request or one sent earlier; the rest is the element.
#include <gloox/tag.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ChatWndManage.h"
#include "FriendsManage.h"
#include "ProtocolFuzz.h"
#include "GroupManage.h"
#include "KvAdminManage.h"
#include "MsgManage.h"
#include "NoticeManage.h"
#include "OADatabase.h"
#include "OaMsgManage.h"
#include "OrgManage.h"
#include "SettingManage.h"
#include "TransInfo.h"
#include "TransManage.h"
#include "WirelinkInternal.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

const char kOwnFull[] = "alice@example.com/pc";
const char kOwn[] = "alice@example.com";
const char kGroup[] = "team@group.example.com";

struct Sent {
    std::string id, to, ns;
};

std::mutex g_sentLock;
std::vector<Sent> g_sent;  // the latest requests, oldest first

constexpr size_t kKeptRequests = 64;

int KeepRequest(gloox::Tag* tag) {
    if (tag && tag->name() == "iq") {
        const std::string& type = tag->findAttribute("type");
        if ((type == "get" || type == "set") && !tag->children().empty()) {
            std::lock_guard<std::mutex> g(g_sentLock);
            g_sent.push_back({tag->findAttribute("id"), tag->findAttribute("to"), tag->children().front()->xmlns()});
            if (g_sent.size() > kKeptRequests) g_sent.erase(g_sent.begin());
        }
    }
    delete tag;
    return 0;
}

int IgnoreMain(void*, void*, int) { return 0; }
void IgnoreOrg(std::string, std::string, std::string, void*) {}
int IgnoreTransfer(const char*, void*, int) { return 0; }

struct Managers {
    COADatabase* db = nullptr;
    CAutoPtr<CChatWndManage> chat;  // counted, as the main program holds it
    CAutoPtr<COaMsgManage> oa;
    CAutoPtr<CMsgManage> msg;
    CAutoPtr<COrgManage> org;
    CAutoPtr<CGroupManage> group;
    CAutoPtr<CKvAdminManage> kv;
    CAutoPtr<CNoticeManage> notice;
    CAutoPtr<CTransManage> trans;
    CFriendsManage* friends = nullptr;
    CAutoPtr<CSettingManage> settings;
};
Managers* g_m = nullptr;

CAutoPtr<CTransInfo> Transfer(const char* direction, const char* kind, const std::string& peer) {
    CAutoPtr<CTransInfo> info(new CTransInfo());
    info->m_strDirection = direction;
    info->m_strTransType = kind;
    info->m_strWebId = wirelink_getPackId();
    info->m_strFileId = info->m_strWebId;
    info->m_strPeerJid = peer;
    info->m_strFileName = "a.txt";
    info->m_strFileSize = "12";
    return info;
}

// Has a manager send one request.
void Ask(uint8_t which) {
    Managers& m = *g_m;
    const std::string own = kOwn;
    switch (which % 30) {
        case 0: m.org->StartUpdateOrg(); break;
        case 1: m.org->regUpdatePeople("D1", "refresh_people"); break;
        case 2: m.org->sendGetToken(); break;
        case 3: m.group->UpdateAllPrivateGroup(); break;
        case 4: m.group->UpdateGroupMember(kGroup); break;
        case 5: m.group->UpdateGroupFile(kGroup); break;
        case 6: m.group->SendGetNoticeInfoRequest(wirelink_getPackId(), own, kGroup); break;
        case 7: m.group->SendGetPublicGroupInfoRequest(wirelink_getPackId(), own); break;
        case 8: m.group->SendQuitGroupRequest("", kGroup); break;
        case 9: m.group->SendDissolveGroupRequest("", own, kGroup); break;
        case 10: m.group->SendDeleteGroupFileRequest(kGroup, "F1"); break;
        case 11: m.group->SendXmlUpdateNick(kGroup, "nick"); break;
        case 12: m.settings->sendXmlSettingsGetAll(); break;
        case 13: m.settings->sendXmlSettingsGetValue({"a", "b"}); break;
        case 14: m.settings->sendXmlSettingsAdd({{"k", "v"}}); break;
        case 15: m.kv->SendXMLAccNotice(); break;
        case 16: m.kv->SendXMLAccLockUserList(); break;
        case 17: m.kv->SendXMLAccGroupStatus(); break;
        case 18: m.kv->SendXMLAccGetOaAuth(); break;
        case 19: m.kv->SendXMLAccUnLockUser("bob"); break;
        case 20: m.notice->SendXMLAccess(); break;
        case 21: m.notice->SendXMLGetNoticeId(); break;
        case 22: m.notice->SendXMLDelete("n1"); break;
        case 23: m.friends->AddFriend("bob@example.com", ""); break;
        case 24: m.friends->DeleteFriend("bob@example.com"); break;
        case 25: m.trans->SendRequest(Transfer("DOWN", "filetrans", "bob@example.com"), ""); break;
        case 26: m.trans->SendRequest(Transfer("UP", "filetrans", "bob@example.com"), ""); break;
        case 27: m.trans->SendRequest(Transfer("DOWN", "image", "bob@example.com"), ""); break;
        case 28: m.trans->SendRequest(Transfer("DOWN", "microtalk", "bob@example.com"), ""); break;
        case 29: m.trans->SendRequest(Transfer("UP", "filetrans", kGroup), "group"); break;
    }
}

// The client as it is after the session was established; never connected.
class OfflineClient : public WlClient {
public:
    OfflineClient() : WlClient(gloox::JID(kOwnFull), "pw", 5222, "127.0.0.1") {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    protofuzz::IsolateNetwork(false);
    protofuzz::PrivateRoot();
    wl::SetSessionValues(kOwnFull, "", "");
    {
        std::lock_guard<std::mutex> g(wl::StateMutex());
        wl::ServerInfo()->func_version = "9";
    }
    wirelink_setServerInfo("mod_group", "yes");
    wl::SetDetachedSender(&KeepRequest);

    g_m = new Managers;
    Managers& m = *g_m;
    if (LoadOADatabase(kOwn, &m.db) != 0) abort();
    CChatWndManage* chat = nullptr;
    LoadChatWndManageObj(&chat);
    m.chat = chat;
    m.chat->SetDBObj(kOwn, m.db, &IgnoreTransfer);
    m.chat->LoginOK();
    m.oa = new COaMsgManage();
    m.oa->SetDbInfo(m.db);
    m.msg = new CMsgManage();
    m.msg->SetMainCallbackFunc(&IgnoreMain);
    m.msg->SetOrgCallbackFunc(&IgnoreOrg);
    m.msg->regChatWndManage(m.chat.get());
    m.msg->regCDatabase(m.db);
    m.msg->regOaMsgManage(m.oa.get());
    m.msg->regXm();
    m.msg->loginOK();
    m.org = new COrgManage();
    m.org->SetMainCallbackFunc(&IgnoreMain);
    m.org->SetOrgCallbackFunc(&IgnoreOrg);
    m.org->AttachStore(kOwn, m.db);
    m.org->regXm();
    m.group = new CGroupManage();
    m.group->SetMainCallbackFunc(&IgnoreMain);
    m.group->SetDBObj(m.db);
    m.group->loginOK(kOwn);
    m.kv = new CKvAdminManage();
    m.kv->loginOk(m.db);
    m.notice = new CNoticeManage();
    m.notice->LoginOk(kOwn, m.db);
    m.trans = new CTransManage();  // no transfer library: nothing is fetched
    m.friends = new CFriendsManage();
    m.friends->LoginOk(kOwn, m.db);
    m.settings = new CSettingManage();
    m.settings->SetMainCallbackFunc(&IgnoreMain);
    m.settings->SetDBObj(m.db, "alice", "pw");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    protofuzz::Input in(data, size);
    const uint8_t mode = in.Byte();
    const bool answer = mode % 3 != 0;
    const uint8_t which = answer ? in.Byte() : 0;
    std::unique_ptr<gloox::Tag> tag = protofuzz::ParseElement(in.Rest());
    if (!tag) return 0;
    if (answer) {
        // Below 128: a new request of the chosen kind; else one that the
        // managers sent earlier (the organisation pass asks step by step).
        if (which < 128) Ask(which);
        Sent request;
        {
            std::lock_guard<std::mutex> g(g_sentLock);
            if (g_sent.empty()) return 0;
            request = which < 128 ? g_sent.back() : g_sent[g_sent.size() - 1 - (which - 128) % g_sent.size()];
        }
        tag->addAttribute("id", request.id);
        tag->addAttribute("from", request.to.empty() ? std::string(kOwn) : request.to);
        if (tag->name() == "iq" && !tag->children().empty()) tag->children().front()->setXmlns(request.ns);
    }
    static wl::RegistrySink sink;
    OfflineClient client;
    client.setSink(&sink);
    client.handleTag(tag.get());
    return 0;
}
