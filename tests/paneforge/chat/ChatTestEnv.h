// The real chat window made by the program's creator on the headless
// engine, with a scripted "dialog.html", a real store in a temporary folder,
// the real Hook registry and the virtual clock. Page calls are driven from
// the test through scripts that the page turns into calls of its entry.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ChatWnd.h"
#include "ClientApp.h"
#include "Deployment.h"
#include "ItemInfoWndManage.h"
#include "PageWindows.h"
#include "ProgramState.h"
#include "WarnMessage.h"
#include "Viewgate2.h"
#include "Wirelink.h"
#include "WndShadow.h"
#include "cef_headless.h"
#include "globalization.h"
#include "hook.h"
#include "win32_model.h"

namespace chattest {

// What the page is asked to do and what it answered (renderer thread).
struct PageState {
    std::mutex m;
    bool loadCompleteOnLoad = true;
    std::vector<std::vector<std::string>> pending;  // "#n" arguments are numbers
    std::map<size_t, std::string> results;
    std::atomic<size_t> newMessages{0};  // "JyDialogObj_setNewMessage" calls
    // Benchmarks: each call runs this many times back to back, the time of
    // every run recorded (renderer thread; read once the call is answered).
    int repeat = 1;
    std::vector<double> callMs;
    // Benchmarks: run on the renderer thread as a driven call starts, once
    // it is answered, and as the page is handed "JyDialogObj_setNewMessage".
    std::atomic<void (*)()> onCallStart{nullptr};
    std::atomic<void (*)()> onCallAnswered{nullptr};
    std::atomic<void (*)()> onNewMessage{nullptr};
};
inline PageState& Page() {
    static PageState s;
    return s;
}

// The warning boxes asked for, by their text, in order: the creator records
// the box and makes no window (so the box ends at once).
struct WarnBoxes {
    std::mutex m;
    std::vector<std::string> texts;
};
inline WarnBoxes& Warnings() {
    static WarnBoxes w;
    return w;
}
inline void RecordWarnBox(CWarnMessage* box, HWND, int, int, int, int) {
    cJSON* root = cJSON_Parse(box->BuildTipJson().c_str());
    const cJSON* title = cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(root, "MSG"), 0),
                                                          "showTitle");
    std::lock_guard<std::mutex> g(Warnings().m);
    Warnings().texts.push_back(cJSON_IsString(title) ? title->valuestring : "<no text>");
    cJSON_Delete(root);
}

inline std::string Describe(CefRefPtr<CefV8Value> v) {
    if (!v || v->IsUndefined() || v->IsNull()) return "<none>";
    if (v->IsString()) return v->GetStringValue().ToString();
    return "<other>";
}

struct DialogPage : CefHeadless::ScriptedPage {
    void OnLoad(CefHeadless::PageScope& page) override {
        bool load;
        {
            std::lock_guard<std::mutex> g(Page().m);
            load = Page().loadCompleteOnLoad;
        }
        if (load) page.CallEntry({"loadComplete"});
    }
    void OnScript(CefHeadless::PageScope& page, const std::string& code) override {
        if (code.rfind("call:", 0) != 0) {
            CefHeadless::ScriptedPage::OnScript(page, code);
            std::string dispatcher, function;
            if (CefHeadless::ParseDispatcherCall(code, &dispatcher, &function) &&
                function == "JyDialogObj_setNewMessage") {
                ++Page().newMessages;
                if (auto hook = Page().onNewMessage.load()) hook();
            }
            return;
        }
        if (auto hook = Page().onCallStart.load()) hook();
        size_t index = std::stoul(code.substr(5));
        std::vector<std::string> args;
        {
            std::lock_guard<std::mutex> g(Page().m);
            args = Page().pending.at(index);
        }
        CefV8ValueList values;
        for (const std::string& a : args) {
            if (a.size() > 1 && a[0] == '#')
                values.push_back(CefV8Value::CreateInt(std::stoi(a.substr(1))));
            else
                values.push_back(CefV8Value::CreateString(a));
        }
        int repeat;
        {
            std::lock_guard<std::mutex> g(Page().m);
            repeat = Page().repeat;
        }
        CefRefPtr<CefV8Value> r;
        std::vector<double> times;
        for (int i = 0; i < repeat; ++i) {
            auto start = std::chrono::steady_clock::now();
            page.Call(page.EntryName(), values, &r);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        {
            std::lock_guard<std::mutex> g(Page().m);
            Page().results[index] = Describe(r);
            Page().callMs = std::move(times);
        }
        if (auto hook = Page().onCallAnswered.load()) hook();
    }
};

// Main-callback commands the manager raised (any thread).
struct Callbacks {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> seen;  // command, data text
};
inline Callbacks& Seen() {
    static Callbacks c;
    return c;
}
inline int RecordingMainCallback(void* cmd, void* data, int n) {
    std::lock_guard<std::mutex> g(Seen().m);
    std::string command = static_cast<const char*>(cmd);
    std::string text;
    if (!data || command == "remove_all_group_temp_member") {
    } else if (command == "chat_send_message") {
        // The record, and whether it already waits for its receipt.
        auto* msg = static_cast<CChatMsg*>(data);
        CChatWndManage* mgr = g_pChatWndManage.load();
        text = msg->extend2 + "|" + msg->extend3 + "|" + (mgr && mgr->InCatchList(msg->extend2) ? "caught" : "not caught");
    } else if (command == "update_user_online") {
        for (const std::string& jid : *static_cast<std::list<std::string>*>(data)) text += jid + ",";
    } else if (command == "remove_chat_message" || command == "remove_group_temp_member") {
        auto* item = static_cast<ThreadParam*>(data);
        text = item->name + "|" + item->arg1 + "|" + item->arg2 + "|" + item->arg3 + "|" + std::to_string(n);
    } else {
        text = static_cast<const char*>(data);
    }
    Seen().seen.emplace_back(command, text);
    return 0;
}

inline std::string OwnJid() { return "alice@example.com"; }

inline LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// A stand-in person card: it records what the chat window asks of it; its
// frame is a plain window of this thread.
struct CardWnd : CItemInfoWndManage {
    int hides = 0;
    std::vector<std::string> shown;
    bool RequestCard(std::string jid) override {
        shown.push_back(std::move(jid));
        return true;
    }
    bool DismissCard() override {
        ++hides;
        return true;
    }
};

class ChatEnv : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/chat-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        std::filesystem::create_directories(tmp_ / "data" / "Vantro");
        std::filesystem::create_directories(tmp_ / "docs");
        setenv("HOME", tmp_.c_str(), 1);
        setenv("XDG_DATA_HOME", (tmp_ / "data").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", (tmp_ / "docs").c_str(), 1);
        const char* dir = std::getenv("VANTRO_PROGRAM_DIR");
        ASSERT_TRUE(dir) << "run through ctest";
        programDir_ = dir;
        Win32Model::Reset();
        Win32Model::UseVirtualClock();
        CefHeadless::ResetRecords();
        Viewgate2::SetProgramFolder(CefString(programDir_).ToWString());
        {
            std::lock_guard<std::mutex> g(Page().m);
            Page().loadCompleteOnLoad = LoadCompleteOnLoad();
            Page().pending.clear();
            Page().results.clear();
            Page().newMessages = 0;
        }
        {
            std::lock_guard<std::mutex> g(Seen().m);
            Seen().seen.clear();
        }
        CefHeadless::RegisterPage("file://" + programDir_ + "/html/dialog.html",
                                  [] { return std::make_unique<DialogPage>(); });
        SetOwnJidSource(&OwnJid);
        ProgramState().Reset();

        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = L"ChatTestHidden";
        RegisterClassExW(&wc);
        hidden_ = CreateWindowExW(0, L"ChatTestHidden", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                  nullptr);
        SetHiddenMainWnd(hidden_);
        {
            std::lock_guard<std::mutex> g(Warnings().m);
            Warnings().texts.clear();
        }
        SetCreateWarnMessageCallback(&RecordWarnBox);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), new ClientApp(), nullptr));

        ASSERT_EQ(LoadOADatabase(OwnJid(), &db_), 0);
        store_ = db_;

        CreateChatWnd(nullptr);
        chat_ = ChatManager();
        ASSERT_TRUE(chat_);
        ASSERT_TRUE(chat_->m_hWnd);
        chat_->SetMainCallbackFunc(&RecordingMainCallback);
        ASSERT_TRUE(CefHeadless::WaitIdle());
        frame_ = chat_->m_hWnd;
        if (SetDbOnUiThread()) chat_->SetDBObj(OwnJid(), db_, nullptr);
    }

    void TearDown() override {
        CChatWndManage::SetWorkerStarter(nullptr);
        for (auto& w : HostedWndList.Snapshot())
            if (w->m_pViewgate2) w->m_pViewgate2->CloseAllBrowsers();
        CefHeadless::WaitIdle();
        CefShutdown();
        EXPECT_EQ(CefHeadless::ScriptMisuses(), 0u);
        for (auto& w : HostedWndList.Snapshot()) {
            if (w->m_hWnd) DestroyWindow(w->m_hWnd);
            delete w->m_pViewgate2;
            w->m_pViewgate2 = nullptr;
            delete w->m_pShadow;
            w->m_pShadow = nullptr;
        }
        if (card_) {
            DestroyWindow(card_->m_hWnd);
            card_ = SELF_TOOLKIT::CAutoPtr<CardWnd>();
        }
        chat_ = SELF_TOOLKIT::CAutoPtr<CChatWndManage>();
        ReleaseChatManager();
        HostedWndList.Clear();
        EXPECT_EQ(g_pChatWndManage.load(), nullptr);
        store_ = SELF_TOOLKIT::CAutoPtr<COADatabase>();
        DestroyWindow(hidden_);
        Win32Model::PumpMessages();
        SetCreateWarnMessageCallback(nullptr);
        SetHiddenMainWnd(nullptr);
        SetOwnJidSource(nullptr);
        wirelink_setServerInfo("UPDATE_ORG_TIME", "");
        wirelink_setServerInfo("func_version", "");
        Viewgate2::SetProgramFolder(L"");
        CefHeadless::ResetRecords();
        Win32Model::Reset();
        std::error_code ec;
        std::filesystem::remove_all(tmp_, ec);
    }

    virtual bool LoadCompleteOnLoad() { return true; }
    virtual bool SetDbOnUiThread() { return true; }

    // One page call through the page's entry, run when everything queued
    // before it is done; its answer.
    std::string Call(const std::vector<std::string>& args) {
        size_t index = Drive(args);
        EXPECT_TRUE(CefHeadless::WaitIdle());
        return Answer(index);
    }
    // Queues one page call through the page's entry (the renderer thread runs
    // it); the number of its answer.
    size_t Drive(const std::vector<std::string>& args) {
        size_t index;
        {
            std::lock_guard<std::mutex> g(Page().m);
            index = Page().pending.size();
            Page().pending.push_back(args);
        }
        Browser()->GetMainFrame()->ExecuteJavaScript("call:" + std::to_string(index), "", 0);
        return index;
    }
    // The answer of a driven call; "<not run>" before the page ran it.
    std::string Answer(size_t index) {
        std::lock_guard<std::mutex> g(Page().m);
        auto it = Page().results.find(index);
        return it == Page().results.end() ? "<not run>" : it->second;
    }

    CefRefPtr<CefBrowser> Browser() { return chat_->m_pViewgate2->GetCefHandle()->GetMainBrowser(); }

    // The texts of the warning boxes shown since the last take (once the
    // window's thread has run what was posted to it).
    static std::vector<std::string> TakeWarnings() {
        Win32Model::PumpMessages();
        std::lock_guard<std::mutex> g(Warnings().m);
        return std::exchange(Warnings().texts, {});
    }

    // The chat window has told what the store changed.
    void Settle() {
        for (int i = 0; i < 5000 && !chat_->StoreChangesTold(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Win32Model::PumpMessages();
        CefHeadless::WaitIdle();
    }

    // Page functions called since the last take, with their texts.
    std::vector<CefHeadless::ReceivedCall> Received(const std::string& function) {
        CefHeadless::WaitIdle();
        std::vector<CefHeadless::ReceivedCall> out;
        for (auto& r : CefHeadless::Received(Browser()->GetIdentifier()))
            if (r.function == function) out.push_back(r);
        return out;
    }

    std::vector<std::pair<std::string, std::string>> Callbacks(const std::string& command) {
        std::lock_guard<std::mutex> g(Seen().m);
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& c : Seen().seen)
            if (c.first == command) out.push_back(c);
        return out;
    }

    RECT FrameRect() {
        RECT r{};
        GetWindowRect(frame_, &r);
        return r;
    }

    // Store seeds.
    void AddMember(const std::string& jid, const std::string& name, const std::string& posttype = "Main",
                   const std::string& unit = "u1", const std::string& memberid = "") {
        SELF_TOOLKIT::CAutoPtr<CMemberInfo> m = new CMemberInfo();
        m->jid = jid;
        m->name = name;
        m->posttype = posttype;
        m->orgAccountid = unit;
        m->departmentid = "d1";
        m->memberid = memberid.empty() ? "id-" + name : memberid;
        m->telephone = "555-0100";
        m->mobile = "555-0199";
        m->visible = "0";
        store_->insertMemberInfo(m.get());
    }
    void AddRecent(const std::string& jid, const std::string& name, int unread) {
        SELF_TOOLKIT::CAutoPtr<CRecentlyMsg> r = new CRecentlyMsg();
        r->itemid = jid;
        r->name = name;
        r->unreadmsg = unread;
        r->msgtype = "chat";
        store_->insertJyRecentlyMsg(r);
    }
    void AddGroup(const std::string& jid, const std::string& name, const std::string& creator) {
        SELF_TOOLKIT::CAutoPtr<CGroupInfo> g = new CGroupInfo();
        g->groupID = jid;
        g->name = name;
        g->type = "4";
        g->creator = creator;
        g->mood = name + " mood";
        g->ext2 = "file:///photo/" + name + ".png";
        store_->insertGroupInfo(g.get());
    }
    void AddOwnProfile(const std::string& memberid = "me1") {
        SELF_TOOLKIT::CAutoPtr<CSelfInfo> me = new CSelfInfo();
        me->jid = OwnJid();
        me->name = "Alice";
        me->posttype = "Main";
        me->memberid = memberid;
        me->orgAccountid = "u0";
        me->departmentid = "d0";
        me->mood = "busy day";
        me->levelname = "L1";
        me->departmentname = "Dept";
        me->postname = "Post";
        store_->insertMyInfo(me.get());
    }

    // A person card whose frame is a real window of this thread.
    CardWnd* MakeCard() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = L"ChatTestCard";
        RegisterClassExW(&wc);
        card_ = new CardWnd();
        card_->m_hWnd = CreateWindowExW(0, L"ChatTestCard", L"card", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                        nullptr, nullptr);
        chat_->SetItemInfoManage(card_.get());
        return card_.get();
    }

    std::filesystem::path tmp_;
    std::string programDir_;
    HWND hidden_ = nullptr;
    HWND frame_ = nullptr;
    COADatabase* db_ = nullptr;
    SELF_TOOLKIT::CAutoPtr<COADatabase> store_;
    SELF_TOOLKIT::CAutoPtr<CChatWndManage> chat_;
    SELF_TOOLKIT::CAutoPtr<CardWnd> card_;
};

// The first item of {"MSG":[item]} as member texts (numbers in decimal).
inline std::map<std::string, std::string> HeaderOf(const std::string& json) {
    std::map<std::string, std::string> out;
    cJSON* root = cJSON_Parse(json.c_str());
    cJSON* list = root ? cJSON_GetObjectItemCaseSensitive(root, "MSG") : nullptr;
    cJSON* item = list && cJSON_IsArray(list) ? cJSON_GetArrayItem(list, 0) : nullptr;
    for (cJSON* c = item ? item->child : nullptr; c; c = c->next) {
        if (cJSON_IsString(c)) out[c->string] = c->valuestring;
        else if (cJSON_IsNumber(c)) out[c->string] = std::to_string(c->valueint);
    }
    cJSON_Delete(root);
    return out;
}

}  // namespace chattest
