// Notice windows: opening, raising, closing, the page's results and
// placement, the documents, drafts, sending with the body uploaded for real,
// attachments in both directions, and opening files.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "NoticeWindowEnv.h"
#include "WirelinkInternal.h"

namespace noticetest {
namespace {

const std::string kDataHome = UseTemporaryDataHome();

// Workers whose start was held: run one with TrackedWorker(first, second).
std::pair<SELF_TOOLKIT::ThreadProc, void*> g_held;

class NoticeWindowTest : public NoticeWindowEnv {
protected:
    // A new notice's window, loaded, with the worker of its "getAllAccount"
    // started but not yet running (g_held).
    CAutoPtr<CNoticeWnd> OpenWithAHeldWorker() {
        mgr_->CreateNoticeWnd();
        CAutoPtr<CNoticeWnd> w = Wnd("newCreateNotice");
        if (!w || WaitPage(w.get(), "loadCompleteResult").empty()) return CAutoPtr<CNoticeWnd>();
        g_held = {nullptr, nullptr};
        CNoticeWnd::SetWorkerStarter([](SELF_TOOLKIT::ThreadProc proc, void* param) {
            g_held = {proc, param};
            return 0;
        });
        Call(w.get(), {"getAllAccount"});
        CNoticeWnd::SetWorkerStarter(&TrackedWorker);
        return w;
    }
};

// The server's function version, as an account reply would set it.
void SetFuncVersion(const std::string& version) {
    std::lock_guard<std::mutex> g(wl::StateMutex());
    wl::ServerInfo()->func_version = version;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Audience(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out = R"({"ITEM":[)";
    for (size_t i = 0; i < entries.size(); ++i)
        out += (i ? "," : "") + std::string(R"({"type":")") + entries[i].first + R"(","id":")" + entries[i].second +
               R"(","name":"n","parentpath":"p"})";
    return out + "]}";
}

TEST_F(NoticeWindowTest, CreateTwiceRaisesTheFirstAndASavedNoticeIsFoundUnderItsId) {
    AddSelf();
    mgr_->CreateNoticeWnd();
    CAutoPtr<CNoticeWnd> w = Wnd("newCreateNotice");
    ASSERT_TRUE(w);
    SetForegroundWindow(nullptr);
    mgr_->CreateNoticeWnd();
    EXPECT_EQ(mgr_->Windows().size(), 1u);
    EXPECT_EQ(GetForegroundWindow(), w->m_hWnd);
    // The new-id reply reaches the window; a draft save re-keys it.
    ASSERT_TRUE(Pump([&] { return w->GetNoticeId() == "N100"; }));
    Call(w.get(), {"saveDraft", "title", "<p>b</p>", "8", Audience({{"Account", "u1"}}), R"({"ITEM":[]})", "draft"});
    EXPECT_EQ(Compact(WaitPage(w.get(), "savenoticeResult")), R"({"ITEM":"saveok"})");
    EXPECT_EQ(mgr_->FindWnd("N100").get(), w.get());
    EXPECT_FALSE(mgr_->FindWnd("newCreateNotice"));
    mgr_->CreateNoticeWnd();  // a second new notice has a window of its own
    EXPECT_TRUE(Wnd("newCreateNotice"));
    EXPECT_EQ(mgr_->Windows().size(), 2u);
}

TEST_F(NoticeWindowTest, ExitAndLogoutCloseWindowsAndEmptyTheMap) {
    StoreNotice("R1", false, "<p>r</p>");
    mgr_->CreateNoticeWnd();
    mgr_->ShowNoticeWnd("R1", "show");
    CAutoPtr<CNoticeWnd> created = Wnd("newCreateNotice");
    CAutoPtr<CNoticeWnd> shown = Wnd("R1");
    ASSERT_TRUE(created && shown);
    const HWND frame = shown->m_hWnd;
    EXPECT_EQ(Call(shown.get(), {"exit"}), "0");
    ASSERT_TRUE(Pump([&] { return !mgr_->FindWnd("R1"); }));
    EXPECT_FALSE(IsWindow(frame));
    mgr_->ShowNoticeWnd("R1", "show");  // opens anew
    ASSERT_TRUE(Wnd("R1"));
    mgr_->logout();
    EXPECT_TRUE(Pump([&] { return mgr_->Windows().empty(); }));
    EXPECT_FALSE(IsWindow(created->m_hWnd));
}

// At exit the program lets go of the notice managers; a page worker that has
// not run yet still reads them when it does.
TEST_F(NoticeWindowTest, AWorkerStillPendingWhenTheManagersGoUsesThemSafely) {
    CAutoPtr<CNoticeWnd> w = OpenWithAHeldWorker();
    ASSERT_TRUE(w && g_held.first);
    mgr_->logout();
    ASSERT_TRUE(Pump([&] { return mgr_->Windows().empty(); }));
    g_driver.notices.store(nullptr);
    mgr_ = CAutoPtr<CNoticeWndManage>();
    w = CAutoPtr<CNoticeWnd>();
    TrackedWorker(g_held.first, g_held.second);  // on a thread the fixture joins
    EXPECT_TRUE(Pump([] { return g_workers.running == 0; }));
}

// A window closed while its worker runs ends once the worker lets go, on
// its own thread: its browser host and shadow go there, not on the worker.
TEST_F(NoticeWindowTest, AWindowClosedWhileItsWorkerRunsEndsOnItsOwnThread) {
    CAutoPtr<CNoticeWnd> w = OpenWithAHeldWorker();
    ASSERT_TRUE(w && g_held.first);
    const uint64_t endedOff = CPageWnd::EndedOffOwnThread();
    const HWND frame = w->m_hWnd;
    EXPECT_EQ(Call(w.get(), {"exit"}), "0");
    ASSERT_TRUE(Pump([&] { return !mgr_->FindWnd("newCreateNotice") && !IsWindow(frame); }));
    w = CAutoPtr<CNoticeWnd>();  // the worker alone holds the window now
    TrackedWorker(g_held.first, g_held.second);
    EXPECT_TRUE(Pump([] { return g_workers.running == 0; }));
    Pump([] { return false; }, 50);  // the window's end, handed to this thread
    EXPECT_EQ(CPageWnd::EndedOffOwnThread(), endedOff);
}

TEST_F(NoticeWindowTest, ShowPlacementAndDragStrip) {
    mgr_->CreateNoticeWnd();
    CAutoPtr<CNoticeWnd> w = Wnd("newCreateNotice");
    ASSERT_TRUE(w);
    ASSERT_FALSE(WaitPage(w.get(), "loadCompleteResult").empty());
    // "show" on 1920 x 1080: 780 x 500, centred.
    Win32Model::SetScreenSize(1920, 1080);
    Call(w.get(), {"show"});
    RECT r{};
    ASSERT_TRUE(Pump([&] { return GetWindowRect(w->m_hWnd, &r) && r.left == 570; }));
    EXPECT_EQ(r.top, 290);
    EXPECT_EQ(r.right - r.left, 780);
    EXPECT_EQ(r.bottom - r.top, 500);
    // The top 32 pixels of the page move the frame.
    HWND input = w->m_hBrowserChildWnd;
    ASSERT_TRUE(input);
    Win32Model::SetCursorPosition(POINT{570 + 700, 290 + 31});
    SendMessageW(input, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(GetCapture(), input);
    Win32Model::SetCursorPosition(POINT{570 + 710, 290 + 51});
    SendMessageW(input, WM_MOUSEMOVE, 0, 0);
    SendMessageW(input, WM_LBUTTONUP, 0, 0);
    EXPECT_EQ(GetCapture(), nullptr);
    GetWindowRect(w->m_hWnd, &r);
    EXPECT_EQ(r.left, 580);
    EXPECT_EQ(r.top, 310);
    Win32Model::SetCursorPosition(POINT{580 + 10, 310 + 32});
    SendMessageW(input, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(NoticeWindowTest, SelectMemberFollowsTheServersFunctionVersion) {
    mgr_->CreateNoticeWnd();
    CAutoPtr<CNoticeWnd> w = Wnd("newCreateNotice");
    ASSERT_TRUE(w);
    const std::pair<const char*, const char*> cases[] = {{"3", "false"}, {"4", "true"}, {"12", "true"}, {"", "false"}, {"4x", "false"}};
    for (auto& [version, answer] : cases) {
        SetFuncVersion(version);
        EXPECT_EQ(Call(w.get(), {"GetIsSelectMember"}), answer) << version;
    }
    SetFuncVersion("");
    EXPECT_EQ(Call(w.get(), {"openfile", "extra"}), "0");
    EXPECT_EQ(Call(w.get(), {"getIsOnline"}), "true");
}

TEST_F(NoticeWindowTest, DocumentsForCreateShowAndEdit) {
    ASSERT_TRUE(Pump([&] { return mgr_->GetNoticeManage()->GetNoticeAcc() == "1"; }));  // the login's rights reply
    AddSelf();
    AddMember("bob@localhost", "Bob");
    AddNode("d7", "Sales", "0001");
    mgr_->CreateNoticeWnd();
    CAutoPtr<CNoticeWnd> created = Wnd("newCreateNotice");
    ASSERT_TRUE(created);
    EXPECT_EQ(Compact(WaitPage(created.get(), "loadCompleteResult")),
              R"({"ITEM":[{"id":"","sendname":"Alice","sendid":"alice@localhost","title":"","body":"","bodysize":"",)"
              R"("time":"","rang":[{"type":"Account","id":"u1","name":"Unit One"}],"file":[],"fileNumber":5,)"
              R"("unserOnline":"3","noticeAcc":"1"}],"STATE":"create"})");

    // A received notice: people without a domain get ours, missing ones
    // are left out, and the body loses its active content.
    const std::string body = "<p onclick=\"x()\">hi<script>alert(1)</script><img src=\"https://h/a.png\" onerror=\"y()\"></p>";
    StoreNotice("R1", false, body);
    CAutoPtr<NoticeMsg> n = db_->SelectNoticeInfo("R1", false);
    for (auto [type, id] : {std::pair<const char*, const char*>{"Staff", "bob"}, {"Staff", "carol"}, {"Department", "d7"},
                            {"Department", "gone"}}) {
        CAutoPtr<NoticeRange> r = new NoticeRange();
        r->type = type;
        r->id = id;
        r->parentpath = "pp";
        n->rangelist.push_back(r);
    }
    CAutoPtr<NoticeFile> f = new NoticeFile();
    f->id = "att1";
    f->name = "a.txt";
    f->size = "1";
    f->path = "/nowhere/a.txt";
    n->filelist.push_back(f);
    ASSERT_EQ(db_->UpdateNoticeMsg(*n, false), 0);
    mgr_->ShowNoticeWnd("R1", "show");
    CAutoPtr<CNoticeWnd> shown = Wnd("R1");
    ASSERT_TRUE(shown);
    EXPECT_EQ(Compact(WaitPage(shown.get(), "loadCompleteResult")),
              R"({"ITEM":[{"body":"<p>hi<img src=\"https://h/a.png\"></p>","id":"R1","sendname":"Bob",)"
              R"("sendid":"bob@localhost","title":"t-R1","bodysize":")" + std::to_string(body.size()) +
              R"(","time":"2024/01/02 10:00:00","rang":[{"type":"Staff","id":"bob@localhost","name":"Bob","path":"",)"
              R"("parentpath":"pp"},{"type":"Department","id":"d7","name":"Sales","path":"0001","parentpath":"pp"}],)"
              R"("file":[{"id":"att1","name":"a.txt","size":"1","path":""}],"fileNumber":5,"unserOnline":"3",)"
              R"("noticeAcc":"1"}],"STATE":"show"})");

    // A draft too is handed to the page only as the cleaner leaves it.
    StoreNotice("D1", true, "<p onclick=\"x()\"><b>mine</b><img src=x onerror=\"y()\"></p>", "2");
    mgr_->ShowNoticeWnd("D1", "editdraft");
    CAutoPtr<CNoticeWnd> edited = Wnd("D1");
    ASSERT_TRUE(edited);
    cJSON* doc = cJSON_Parse(WaitPage(edited.get(), "loadCompleteResult").c_str());
    ASSERT_TRUE(doc);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(doc, "STATE")), "edit");
    cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "ITEM"), 0);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(item, "body")), "<p><b>mine</b><img></p>");
    EXPECT_STREQ(item->child->string, "body");  // "body" first in show and edit
    cJSON_Delete(doc);
}

TEST_F(NoticeWindowTest, DraftsSavedTwiceKeepOneRowAndRepeatedAudienceKeepsTheFirst) {
    Control("noticeid=''");  // no id from the server: the draft makes its own
    mgr_->CreateNoticeWnd();
    CAutoPtr<CNoticeWnd> w = Wnd("newCreateNotice");
    ASSERT_TRUE(w);
    Call(w.get(), {"saveDraft", "t1", "<p>one</p>", "10", Audience({{"Staff", "bob"}, {"Department", "bob"}}),
                   R"({"ITEM":[{"name":"a.txt","id":"f1","size":"3"},{"name":"no id"}]})", "d1"});
    ASSERT_FALSE(WaitPage(w.get(), "savenoticeResult").empty());
    const std::string id = w->GetNoticeId();
    ASSERT_EQ(id.rfind("NT_", 0), 0u) << id;
    Call(w.get(), {"saveDraft", "t2", "<p>two</p>", "10", Audience({{"Staff", "bob"}}), R"({"ITEM":[]})", "d2"});
    ASSERT_FALSE(WaitPage(w.get(), "savenoticeResult", 2).empty());
    EXPECT_EQ(w->GetNoticeId(), id);
    OaMsgList sent;
    CAutoPtr<NoticeMsg> row = db_->SelectNoticeInfo(id, true);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "t2");
    EXPECT_EQ(row->use, "2");
    EXPECT_EQ(ReadAll(row->link), "<p>two</p>");
    // Both saves left their files; the row names the newest.
    size_t contents = 0, drafts = 0;
    for (auto& e : std::filesystem::directory_iterator(content_)) contents += e.is_regular_file();
    for (auto& e : std::filesystem::directory_iterator(draft_)) drafts += e.is_regular_file();
    EXPECT_EQ(contents, 2u);
    EXPECT_EQ(drafts, 2u);
    // The first save's audience: one entry for the repeated id.
    Call(w.get(), {"saveDraft", "t3", "b", "1", Audience({{"Staff", "bob"}, {"Department", "bob"}, {"Account", "u1"}}),
                   R"({"ITEM":[{"name":"a.txt","id":"f1","size":"3"},{"name":"no id"}]})", "d3"});
    ASSERT_FALSE(WaitPage(w.get(), "savenoticeResult", 3).empty());
    row = db_->SelectNoticeInfo(id, true);
    ASSERT_EQ(row->rangelist.size(), 2u);
    EXPECT_EQ(row->rangelist.front()->type, "Staff");
    EXPECT_EQ(row->filelist.size(), 1u);
    size_t draftHooks = 0;
    for (auto& h : Hooks()) draftHooks += h == "notice_msg=draft|" + id;
    EXPECT_EQ(draftHooks, 3u);
}

TEST_F(NoticeWindowTest, OverlappingSendsEachSendTheirOwnBodyAndAClosedWindowStillSends) {
    for (const char* id : {"S1", "S2", "S3"}) StoreNotice(id, true, "<p>draft</p>", "2");
    std::vector<CAutoPtr<CNoticeWnd>> windows;
    for (const char* id : {"S1", "S2", "S3"}) {
        mgr_->ShowNoticeWnd(id, "editdraft");
        windows.push_back(Wnd(id));
        ASSERT_TRUE(windows.back());
        ASSERT_FALSE(WaitPage(windows.back().get(), "loadCompleteResult").empty());
    }
    // Every upload waits until the test lets them go.
    HttpTestServer::Answer hold;
    hold.stallBeforeHeaders = true;
    ASSERT_TRUE(s_http->Route("/up/", {hold}, true));
    for (size_t i = 0; i < 3; ++i)
        Call(windows[i].get(), {"savenotice", "title", "<p>body " + std::to_string(i) + "</p>", "9",
                                Audience({{"Account", "u1"}}), R"({"ITEM":[]})", "draft"});
    ASSERT_TRUE(s_http->WaitOpen("/up/", 3));  // three bodies on their way at once
    // The third window goes before its body is up.
    Call(windows[2].get(), {"exit"});
    ASSERT_TRUE(Pump([&] { return !mgr_->FindWnd("S3"); }));
    ASSERT_TRUE(s_http->Release("/up/"));
    s_http->Route("/up/", {HttpTestServer::Answer()}, true);
    std::map<std::string, std::string> sent;
    ASSERT_TRUE(Pump([&] { return (sent = SentBodies()).size() == 3; }, 20000)) << sent.size();
    std::map<std::string, std::string> uploaded;  // notice id -> file id it was given
    for (size_t i = 1; i <= AskedCount(); ++i) {
        CAutoPtr<CTransInfo> t = Asked(i);
        EXPECT_EQ(t->m_strPeerJid, "bodyid");
        uploaded[t->m_strWebId.substr(7)] = t->m_strFileId;
    }
    EXPECT_EQ(sent, uploaded);
    // The uploaded bodies are the windows' own.
    for (size_t i = 0; i < 3; ++i) {
        const std::string path = s_http->filesFolder() + "/down/" + sent["S" + std::to_string(i + 1)];
        const std::string expected = "<p>body " + std::to_string(i) + "</p>";
        EXPECT_TRUE(Pump([&] { return ReadAll(path) == expected; }, 5000)) << expected << " != " << ReadAll(path);
    }
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(Compact(WaitPage(windows[i].get(), "savenoticeResult")), R"({"ITEM":"sendok"})");
    EXPECT_EQ(db_->SelectNoticeInfo("S3", true)->use, "0");
}

// A body over one transfer block goes up in several: its progress is no
// attachment of the page's, and the notice is sent with the whole body.
TEST_F(NoticeWindowTest, ALongBodyGoesUpWholeAndNeverShowsAsAnAttachment) {
    StoreNotice("L1", true, "<p>draft</p>", "2");
    mgr_->ShowNoticeWnd("L1", "editdraft");
    CAutoPtr<CNoticeWnd> w = Wnd("L1");
    ASSERT_TRUE(w);
    ASSERT_FALSE(WaitPage(w.get(), "loadCompleteResult").empty());
    std::string body = "<p>";
    while (body.size() < 40 * 1024) body += "Take the stairs, leave the lifts. ";
    body += "The end.</p>";
    Call(w.get(), {"savenotice", "title", body, std::to_string(body.size()), Audience({{"Account", "u1"}}),
                   R"({"ITEM":[]})", "draft"});
    std::map<std::string, std::string> sent;
    ASSERT_TRUE(Pump([&] { return (sent = SentBodies()).size() == 1; }, 20000));
    const std::string path = s_http->filesFolder() + "/down/" + sent["L1"];
    EXPECT_TRUE(Pump([&] { return ReadAll(path) == body; }, 5000)) << ReadAll(path).size() << " of " << body.size();
    EXPECT_EQ(Compact(WaitPage(w.get(), "savenoticeResult")), R"({"ITEM":"sendok"})");
    // A progress report of the body, as the transfer makes one per block.
    CAutoPtr<ResultInfo> progress = new ResultInfo();
    progress->m_strMsgType = "filetrans";
    progress->m_strTransDir = "UP";
    progress->m_strResultKind = "PROGRESS";
    progress->m_strTransKey = "bodyid_L1";
    progress->m_nContent = 40;
    w->TransferResult(progress);
    Pump([] { return false; }, 300);
    EXPECT_TRUE(PageTexts(w.get(), "openfileResult").empty()) << PageTexts(w.get(), "openfileResult")[0];
}

TEST_F(NoticeWindowTest, AttachmentLimitsOnThePicker) {
    mgr_->CreateNoticeWnd();
    CAutoPtr<CNoticeWnd> w = Wnd("newCreateNotice");
    ASSERT_TRUE(w);
    const std::string dir = (home_ / "pick").string() + "/";
    std::filesystem::create_directories(dir);
    auto sparse = [&](const std::string& name, off_t bytes) {
        std::ofstream(dir + name).close();
        EXPECT_EQ(truncate((dir + name).c_str(), bytes), 0);
        return dir + name;
    };
    struct Case {
        std::string path;
        std::string answer;
        std::string warning;  // prompt key
    } cases[] = {
        {sparse("max.bin", 51200LL * 1024), "true", ""},
        {sparse("over.bin", 51201LL * 1024), "false", "file_size_too"},
        {sparse("empty.bin", 0), "false", "not_up_null_file"},
        {dir + "missing.bin", "false", "not_up_null_file"},
        {sparse(std::string(97, 'n') + ".txt", 10), "false", "FileNameSizeTooLength"},  // 101 characters
        {sparse(std::string(96, 'n') + ".txt", 10), "true", ""},                       // 100 characters
    };
    {
        std::lock_guard<std::mutex> g(g_driver.m);
        g_driver.refuse = 10;  // only what the window asks for counts here
    }
    TakeBoxes();
    for (auto& c : cases) {
        Win32Model::ScriptFileDialogAnswer(std::wstring(c.path.begin(), c.path.end()));
        EXPECT_EQ(Call(w.get(), {"openfile"}), c.answer) << c.path;
        EXPECT_EQ(TakeBoxes(), c.warning.empty() ? std::vector<std::string>{}
                                                 : std::vector{AnsiToUtf8(hubstage::GetPromptText(c.warning))})
            << c.path;
    }
    EXPECT_FALSE(hubstage::GetPromptText("file_size_too").empty());
    Win32Model::ScriptFileDialogAnswer(L"");
    EXPECT_EQ(Call(w.get(), {"openfile"}), "false");  // cancelled
    ASSERT_EQ(AskedCount(), 2u);
    CAutoPtr<CTransInfo> up = Asked(1);
    EXPECT_EQ(up->m_strDirection, "UP");
    EXPECT_EQ(up->m_strPeerJid, "11");
    EXPECT_EQ(up->m_strFileSize, "51200");
    EXPECT_EQ(up->m_strFolder, dir);
}

TEST_F(NoticeWindowTest, DownloadsOneAtATimeSaveAsExtensionsAndOpening) {
    StoreNotice("R1", false, "<p>r</p>");
    CAutoPtr<NoticeMsg> n = db_->SelectNoticeInfo("R1", false);
    CAutoPtr<NoticeFile> f = new NoticeFile();
    f->id = "att1";
    f->name = "report.txt";
    f->size = "1";
    n->filelist.push_back(f);
    ASSERT_EQ(db_->UpdateNoticeMsg(*n, false), 0);
    HttpTestServer::Answer second;
    second.body = "second";
    ASSERT_TRUE(s_http->Route("/down/att2", {second}));
    mgr_->ShowNoticeWnd("R1", "show");
    CAutoPtr<CNoticeWnd> w = Wnd("R1");
    ASSERT_TRUE(w);
    ASSERT_FALSE(WaitPage(w.get(), "loadCompleteResult").empty());

    // A held download keeps a second one out until it ends.
    HttpTestServer::Answer hold;
    hold.stallBeforeHeaders = true;
    hold.body = "attachment bytes";
    ASSERT_TRUE(s_http->Route("/down/att1", {hold}));
    Call(w.get(), {"downloadFile", "att1", "../report.txt", "1"});
    ASSERT_TRUE(s_http->WaitOpen("/down/att1", 1));
    Call(w.get(), {"downloadFile", "att2", "second.txt", "1"});
    Pump([] { return false; }, 100);
    EXPECT_EQ(AskedCount(), 1u);
    ASSERT_TRUE(s_http->Release("/down/att1"));
    ASSERT_TRUE(Pump([&] {
        for (auto& t : PageTexts(w.get(), "openfileResult"))
            if (Compact(t).find(R"("progress":"100")") != std::string::npos) return true;
        return false;
    }));
    // The name from the notice became a plain name of the download folder.
    EXPECT_EQ(ReadAll(downloads_ + "report.txt"), "attachment bytes");
    EXPECT_EQ(db_->SelectNoticeInfo("R1", false)->filelist.front()->path, downloads_ + "report.txt");
    Call(w.get(), {"downloadFile", "att2", "report.txt", "1"});
    ASSERT_TRUE(Pump([&] { return ReadAll(downloads_ + "report(1).txt") == "second"; }));
    EXPECT_TRUE(Pump([&] { return !w->DownloadBusy(); }));
    // A download the main program refuses does not block the next one.
    {
        std::lock_guard<std::mutex> g(g_driver.m);
        g_driver.refuse = 1;
    }
    Call(w.get(), {"downloadFile", "att2", "x.txt", "1"});
    ASSERT_TRUE(Pump([&] { return !w->DownloadBusy(); }));

    // Save as: the attachment's extension when the chosen name has none.
    const std::string saveDir = (home_ / "saved").string() + "/";
    std::filesystem::create_directories(saveDir);
    const struct {
        const char* attachment;
        const char* chosen;
        const char* written;
    } saves[] = {{"report.txt", "mine", "mine.txt"}, {"report.txt", "mine.log", "mine.log"}, {"README", "plain", "plain"}};
    for (auto& s : saves) {
        const std::string chosen = saveDir + s.chosen;
        Win32Model::ScriptFileDialogAnswer(std::wstring(chosen.begin(), chosen.end()));
        Call(w.get(), {"saveAsFile", "att2", s.attachment, "1"});
        EXPECT_TRUE(Pump([&] { return ReadAll(saveDir + s.written) == "second"; })) << s.written;
    }

    // Opening: recorded files and the download folder only; programs and
    // missing files are handled apart.
    Win32Model::TakeShellExecutes();
    const std::string outside = (home_ / "outside.txt").string();
    std::ofstream(outside) << "x";
    Call(w.get(), {"openFile", "open", outside, "link"});
    Call(w.get(), {"openFile", "open", downloads_ + "../outside.txt", "link"});
    Call(w.get(), {"openFile", "open", downloads_ + "report.txt", "link"});
    Call(w.get(), {"openFile", "opendir", saveDir + "mine.txt", "link"});
    std::ofstream(downloads_ + "tool.sh") << "#!/bin/sh\n";
    chmod((downloads_ + "tool.sh").c_str(), 0700);
    Call(w.get(), {"openFile", "open", downloads_ + "tool.sh", "link"});
    Call(w.get(), {"openFile", "open", downloads_ + "missing.txt", "the link"});
    std::vector<std::wstring> opened;
    Pump([&] {
        for (auto& r : Win32Model::TakeShellExecutes()) opened.push_back(r.file);
        return opened.size() >= 3;
    }, 3000);
    std::wstring dl(downloads_.begin(), downloads_.end()), sd(saveDir.begin(), saveDir.end());
    dl.pop_back();
    sd.pop_back();
    // Each call runs on a worker of its own: the order of the opens is free.
    std::sort(opened.begin(), opened.end());
    std::vector<std::wstring> expected{dl + L"/report.txt", sd, dl};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(WaitPage(w.get(), "JyObject_reSetLinkName"), "the link");
}

TEST_F(NoticeWindowTest, BodiesDownloadForRealAndAFailureGoesOn) {
    Pump([] { return false; }, 100);  // the set-up login's worker has found nothing to download
    for (const char* id : {"B2", "B1", "B3"}) {
        NoticeMsg n;
        n.id = id;
        n.title = "t";
        n.link = std::string("body-") + id;
        n.bodysize = "1";
        n.sendjid = "bob@localhost";
        n.use = "1";
        n.downstate = "2";
        ASSERT_EQ(db_->UpdateNoticeMsg(n, false), 0);
        std::filesystem::create_directories(s_http->filesFolder() + "/down");
        ASSERT_TRUE(s_http->AddFile(std::string("down/body-") + id, std::string("<p>") + id + "</p>"));
    }
    // B2 breaks off mid-way (Filecourier tries a download three times before
    // it reports a failure), then comes whole.
    HttpTestServer::Answer broken;
    broken.file = "down/body-B2";
    broken.closeAfter = 3;
    HttpTestServer::Answer whole;
    whole.file = "down/body-B2";
    ASSERT_TRUE(s_http->Route("/down/body-B2", {broken, broken, broken, whole}));
    mgr_->logout();
    mgr_->LoginOk(GetProgramInstance(), &CreateNoticeWndCallback, &DestroyNoticeWndCallback, &MainCallback,
                  "alice@localhost", db_.get());
    ASSERT_TRUE(Pump([&] {
        for (const char* id : {"B1", "B2", "B3"}) {
            CAutoPtr<NoticeMsg> n = db_->SelectNoticeInfo(id, false);
            if (!n || n->downstate != "0") return false;
        }
        return true;
    }, 20000));
    std::vector<std::string> order;
    for (size_t i = 1; i <= AskedCount(); ++i) order.push_back(Asked(i)->m_strPeerJid);
    EXPECT_EQ(order, (std::vector<std::string>{"B1", "B2", "B3", "B2"}));
    EXPECT_EQ(ReadAll(content_ + "body-B2"), "<p>B2</p>");
    CAutoPtr<NoticeMsg> b2 = db_->SelectNoticeInfo("B2", false);
    EXPECT_EQ(b2->use, "0");
    EXPECT_EQ(b2->link, content_ + "body-B2");
}

}  // namespace
}  // namespace noticetest
