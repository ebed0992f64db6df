// The history page's dispatcher (one table of every name by argument count),
// the window procedure's side of page work items (message 1280) and the
// worker that runs the slow ones.
#include <cstdlib>

#include "ChatHistoryWndManage.h"
#include "Deployment.h"
#include "Wirelink.h"
#include "hook.h"
#include "voxmill.h"

using SELF_TOOLKIT::CAutoPtr;
using namespace historywnd;

namespace {

// Returning 0 means the thread has taken over the item. On -1 the caller still owns it, which is
// why StartWorker deletes the item on any result but 0.
int StartDetached(SELF_TOOLKIT::ThreadProc proc, void* item) {
    SELF_TOOLKIT::CThreadObj thread;
    if (SELF_TOOLKIT::CThreadObj::Start(&thread, nullptr, proc, item) != 0) return -1;
    SELF_TOOLKIT::CThreadObj::Close(&thread);  // nobody joins a page worker
    return 0;
}

// Atomic because SetWorkerStarter may swap it while StartWorker reads it. It never holds null:
// passing null there puts StartDetached back.
std::atomic<HistoryWorkerStarter> g_workerStarter{&StartDetached};

void FreeText(char* text) { CCommonWnd::ReleaseCallJsMemory(text); }

enum class Op {
    None, LoadComplete, Exit, GetSkin, OaTypes, NoticeMail, IsOnline, GroupStatus, RemovePriv,
    OpenNewChatWnd, ViewImage, SaveReadFlag, OpenLink, PlayAudio, StopAudio,
    OpenFileOrDis, OpenMessageLink, DeleteMail,
    HistoryCount, GroupHistoryCount, HistoryRecords, GroupHistoryRecords, OaCount, OaRecords,
};
struct OpEntry {
    const char* name;
    unsigned argc;  // the name counted
    Op op;
};
// Name and count must both match. "openLink" with two arguments is answered by its own case; with
// three it finds no row and goes on as a general work item.
const OpEntry kOps[] = {
    {"loadComplete", 1, Op::LoadComplete}, {"exit", 1, Op::Exit}, {"getskin", 1, Op::GetSkin},
    {"getOaMessageTypes", 1, Op::OaTypes}, {"getMailAccount", 1, Op::NoticeMail},
    {"getNoticeMessageTypes", 1, Op::NoticeMail}, {"getNoticeMod", 1, Op::NoticeMail},
    {"getNoticePriv", 1, Op::NoticeMail}, {"getIsOnline", 1, Op::IsOnline}, {"getGroupStatus", 1, Op::GroupStatus},
    {"hasRemoveMsgPriv", 1, Op::RemovePriv},
    {"openNewChatWnd", 2, Op::OpenNewChatWnd}, {"viewImage", 2, Op::ViewImage}, {"saveReadFlag", 2, Op::SaveReadFlag},
    {"openLink", 2, Op::OpenLink}, {"playAudio", 2, Op::PlayAudio}, {"StopAudio", 2, Op::StopAudio},
    {"showNoticeInfo", 2, Op::NoticeMail},
    {"openFileOrDis", 3, Op::OpenFileOrDis}, {"openMessageLink", 3, Op::OpenMessageLink},
    {"openMailLink", 3, Op::NoticeMail}, {"deleteMailForMailid", 3, Op::DeleteMail},
    {"getHistoryCount", 5, Op::HistoryCount}, {"getGroupHistoryCount", 5, Op::GroupHistoryCount},
    {"getNoticeMessageCount", 5, Op::NoticeMail},
    {"getHistoryRecords", 6, Op::HistoryRecords}, {"getGroupHistoryRecords", 6, Op::GroupHistoryRecords},
    {"getNoticeMessageRecords", 6, Op::NoticeMail},
    {"getOaMessageCount", 7, Op::OaCount},
    {"getOaMessageRecords", 8, Op::OaRecords},
};

Op FindOp(const std::string& name, unsigned argc) {
    for (const OpEntry& e : kOps)
        if (e.argc == argc && name == e.name) return e.op;
    return Op::None;
}

// These names take the direct path in OnWorkItem: the main program handles them during the call,
// and no worker is started.
bool IsRemoval(const std::string& name) {
    return name == "removeOneChatMsg" || name == "removePersonalMsg" || name == "removeOneGroupMsg" ||
           name == "removeGroupMsg";
}

}  // namespace

void CChatHistoryWndManage::SetWorkerStarter(HistoryWorkerStarter starter) {
    g_workerStarter = starter ? starter : &StartDetached;
}

// args[0] is the called name and argc counts it, so the page's own values start at index 1. Quick
// calls are answered here. Slow ones are packed into a ThreadParam and posted to the window, and
// their result does not come back through this return value.
CefRefPtr<CefV8Value> CChatHistoryWndManage::MyJSCallAsFunction(void* context, void*, void*, unsigned argc,
                                                                const CefRefPtr<CefV8Value>* args,
                                                                CefRefPtr<CefV8Value>*) {
    if (argc == 0 || !args) return nullptr;
    const std::string name = GetJsArgString(context, args[0]);
    // The three readers check the index first, so a missing argument reads as an empty string or 0
    // instead of running past args.
    auto text = [&](unsigned i) { return i < argc ? GetJsArgString(context, args[i]) : std::string(); };
    auto textOrNumber = [&](unsigned i) { return i < argc ? GetArgString(context, args[i]) : std::string(); };
    auto number = [&](unsigned i) { return i < argc ? GetJsArgInt(context, args[i]) : 0; };
    // Read once, so that the null test and the post in each case use the same handle.
    HWND frame = m_hWnd;
    switch (FindOp(name, argc)) {
        case Op::None:
            break;
        case Op::LoadComplete:
            if (CChatHistoryWndManage* mgr = g_pHistoryWndManage.load()) mgr->WebLoadComplete();
            return nullptr;
        case Op::Exit:
            if (frame) ShowWindow(frame, SW_HIDE);
            return nullptr;
        case Op::GetSkin:
            return PageValue(context, GetSkin());
        case Op::OaTypes:
            return GetOAMsgTypes(context);
        case Op::NoticeMail: {
            std::string answer;
            // An unhandled call and an empty answer look the same to the page: no value.
            if (!m_pNoticeMail->AnswerPageCall(argc, name, text, number, answer) || answer.empty()) return nullptr;
            return PageValue(context, answer);
        }
        case Op::IsOnline:
            return PageValue(context, m_nLinkState.load() == 3 ? "true" : "false");
        case Op::GroupStatus: {
            std::string value = wirelink_getServerInfo("mod_group");
            return PageValue(context, value.empty() ? "yes" : value);
        }
        case Op::RemovePriv:
            // atoi turns an empty or non-numeric version into 0, so an unknown server answers
            // "false"; "9" and "10" answer "true".
            return PageValue(context, std::atoi(wirelink_getServerInfo("func_version").c_str()) >= 9 ? "true" : "false");
        case Op::OpenNewChatWnd:
            OpenNewChatWnd(text(1));
            return nullptr;
        case Op::ViewImage: {
            char* copy = GetNewString(text(1).c_str());
            // A posted copy belongs to the message. When there is no window or the post fails,
            // nobody will receive it, so it is freed here. The page gets "0" either way.
            if (!frame || !PostMessageW(frame, kMsgViewImage, WPARAM(copy), 0)) FreeText(copy);
            return PageValue(context, "0");
        }
        case Op::SaveReadFlag:
            hook_RunHookMsg("hook_read_oa_msg", text(1), nullptr);
            return nullptr;
        case Op::OpenLink: {
            // Which addresses may open is the main program's rule.
            std::string address = text(1);
            // The hook gets a pointer into the local string, which is valid for the length of this
            // call.
            hook_RunHookMsg("hook_open_url_link", std::string(), const_cast<char*>(address.c_str()));
            return nullptr;
        }
        case Op::PlayAudio:
            PlayAudio(text(1));
            return nullptr;
        case Op::StopAudio: {
            // The page hears that its clip stopped (the clip's end says the same).
            static const char kStop[] = "stop";
            PlaySoundA(nullptr, nullptr, SND_PURGE);
            // The text is static because the message is handled after this function has returned;
            // a pointer to a local would dangle by then.
            if (frame) PostMessageW(frame, kMsgAudioStatus, 0, LPARAM(kStop));
            return nullptr;
        }
        case Op::OpenFileOrDis: {
            char* id = GetNewString(textOrNumber(1).c_str());
            char* mode = GetNewString(textOrNumber(2).c_str());
            // Both copies travel in one message, so they change owner together or are both freed
            // here.
            if (!frame || !PostMessageW(frame, kMsgOpenFile, WPARAM(id), LPARAM(mode))) {
                FreeText(id);
                FreeText(mode);
            }
            return nullptr;
        }
        case Op::OpenMessageLink: {
            std::string link = text(2);
            hook_RunHookMsg("hook_open_oa_msg", text(1), const_cast<char*>(link.c_str()));
            return nullptr;
        }
        case Op::DeleteMail: {
            auto* item = new ThreadParam();
            item->owner = this;
            item->name = name;
            item->arg1 = textOrNumber(1);
            item->arg2 = textOrNumber(2);
            if (!frame || !PostMessageW(frame, kMsgDeleteMail, WPARAM(item), 0)) delete item;
            return nullptr;
        }
        case Op::HistoryCount:
            return GetHistoryCount(context, text(1), text(2), text(3), text(4));
        case Op::GroupHistoryCount:
            // The page passes no value for the third parameter; "all" is filled in for it, here
            // and in the group records call.
            return GetGroupHistoryCount(context, text(1), "all", text(2), text(3), text(4));
        case Op::HistoryRecords: {
            auto* item = new ThreadParam();
            item->owner = this;
            item->name = name;
            item->arg1 = text(1);
            item->arg2 = text(2);
            item->arg3 = text(3);
            item->arg4 = text(4);
            // The sixth value is a number and travels in number1. AsyncCall puts it back between
            // arg3 and arg4 when it calls GetHistoryRecords.
            item->number1 = number(5);
            if (!frame || !PostMessageW(frame, kMsgWorkItem, WPARAM(item), 0)) delete item;
            return nullptr;
        }
        case Op::GroupHistoryRecords:
            return GetGroupHistoryRecords(context, text(1), "all", text(2), text(3), number(5), text(4));
        case Op::OaCount:
            // The last page argument moves up to second place, here and in the records call, so
            // the indexes are deliberately out of order.
            return GetOaMessageCount(context, text(1), text(6), text(2), text(3), text(4), textOrNumber(5));
        case Op::OaRecords:
            return GetOaMessageRecords(context, text(1), text(7), text(2), text(3), text(4), textOrNumber(5),
                                       number(6));
    }
    // Any other name with 1 to 4, 6 or 7 arguments is a work item.
    if (argc == 5 || argc == 8 || argc > 8) return nullptr;
    auto* item = new ThreadParam();
    item->owner = this;
    item->name = name;
    const bool asText = argc == 2 || argc == 6 || argc == 7;
    // Six slots are enough because the check above lets at most 7 arguments through: with argc 7,
    // i runs from 1 to 6 and fills slots 0 to 5. Allowing more would write past the array.
    std::string* slots[] = {&item->arg1, &item->arg2, &item->arg3, &item->arg4, &item->arg5, &item->arg6};
    for (unsigned i = 1; i < argc; ++i) *slots[i - 1] = asText ? text(i) : textOrNumber(i);
    if (!frame || !PostMessageW(frame, kMsgWorkItem, WPARAM(item), 0)) delete item;
    return nullptr;
}

void CChatHistoryWndManage::OpenNewChatWnd(const std::string& jid) {
    CAutoPtr<COADatabase> db = GetDatabase();
    if (!db) return;  // no login: nothing to open
    HWND frame = m_hWnd;
    const std::string groupDomain = GetGroupDomain();
    // The empty test matters: find("") succeeds at position 0, so without a group domain every
    // address would count as a group.
    const bool group = !groupDomain.empty() && jid.find(groupDomain) != std::string::npos;
    const bool found = group ? bool(db->selectGroupWithGroupId(jid)) : bool(db->selectMemberFistInfoWithJid(jid));
    if (!found) {
        // The window learns from the first parameter which kind was not found: 1 for a group, 0
        // for a person.
        if (frame) PostMessageW(frame, kMsgNoRecord, group ? 1 : 0, 0);
        return;
    }
    CallMain("openNewChatWnd", const_cast<char*>(jid.c_str()), 0);
}

// ------------------------------------------------------------ work items
void CChatHistoryWndManage::OnWorkItem(ThreadParam* item) {
    if (!item) return;
    // There is no return here: the draft is opened on this thread, and the same item still goes on
    // to a worker.
    if (item->name == "editDraftNotice") m_pNoticeMail->EditDraftNotice(item->arg1);
    if (IsRemoval(item->name)) {
        // The main program removes and answers; the item lives for the call.
        CallMain("remove_chat_message", item, 2);
        delete item;
        return;
    }
    StartWorker(item);
}

bool CChatHistoryWndManage::StartWorker(ThreadParam* item) {
    // The worker keeps this object alive until it ends.
    item->owner = this;
    // Taken before the thread starts. A fast worker could otherwise finish and drop the count to
    // zero while this call is still running.
    m_ref.Increment();
    // After a successful start the worker may already have deleted the item, so it must not be
    // touched again here.
    if (g_workerStarter.load()(&CChatHistoryWndManage::HistoryAsyncCallThread, item) == 0) return true;
    // No worker: the item and the reference come back here.
    delete item;
    // This may destroy the object, so no member may be used after it.
    if (m_ref.Decrement() == 0) delete this;
    return false;
}

uint32_t CChatHistoryWndManage::HistoryAsyncCallThread(void* param) {
    auto* item = static_cast<ThreadParam*>(param);
    if (!item) return 0;
    // The owner is copied out first because the item is deleted before the reference is given
    // back. That reference goes last: dropping it may delete the owner, which AsyncCall needs
    // until it returns.
    auto* owner = static_cast<CChatHistoryWndManage*>(item->owner);
    if (owner) owner->AsyncCall(item);
    delete item;
    if (owner && owner->m_ref.Decrement() == 0) delete owner;
    return 0;
}

// Runs on the worker thread and picks the job by name. Names not handled here go to the notice and
// mail part, which gets the item by reference; HistoryAsyncCallThread deletes it afterwards.
void CChatHistoryWndManage::AsyncCall(ThreadParam* item) {
    if (!item) return;
    const std::string& name = item->name;
    if (name == "getUnReadCount") {
    } else if (name == "minimize") {
        if (HWND frame = m_hWnd) ShowWindow(frame, SW_MINIMIZE);
    } else if (name == "maximum") {
        Maximum();
    } else if (name == "normalsize") {
        NormalSize();
    } else if (name == "openFile") {
        OpenFile(item->arg1, item->arg2);
    } else if (name == "getHistoryRecords") {
        GetHistoryRecords(item->arg1, item->arg2, item->arg3, item->number1, item->arg4);
    } else {
        m_pNoticeMail->RunWorkItem(*item);  // notices and mail
    }
}
