// The group panel of a group chat and opening received files, on the real
// chat window logged in against prosody with the group service module
// (one server for the program), the real group client and a real store.
#include <limits.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "GroupManage.h"
#include "ChatMessageEnv.h"
#include "TextHelpers.h"

namespace chattest {
namespace {

std::wstring Wide(const std::string& s) { return Utf8ToWide(s); }

// Every value of the tree is a string (objects and arrays aside).
bool AllStrings(const cJSON* node) {
    for (const cJSON* c = node ? node->child : nullptr; c; c = c->next) {
        if (cJSON_IsObject(c) || cJSON_IsArray(c)) {
            if (!AllStrings(c)) return false;
        } else if (!cJSON_IsString(c)) {
            return false;
        }
    }
    return true;
}

std::string Text(const cJSON* object, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(v) ? v->valuestring : "<absent>";
}

struct Json {
    explicit Json(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
    ~Json() { cJSON_Delete(root); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    cJSON* Msg() const { return cJSON_GetObjectItemCaseSensitive(root, "MSG"); }
    cJSON* root;
};

std::string G(const std::string& id) { return id + "@group.localhost"; }

class ChatGroups : public ChatMessageEnv {
public:
    static void SetUpTestSuite() {
        ProsodyServer::Options o = ServerOptions();
        o.components = {{"group.localhost", {"vantro_chat", "vantro_group"}},
                        {"filetrans.localhost", {"vantro_filetrans"}}};
        StartServer(o);
    }

protected:
    void SetUp() override {
        ChatMessageEnv::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(Ctl("action='reset'").find("result"), std::string::npos);
        groups_ = LoadGroupManage();
        groups_->SetDBObj(db_);
        groups_->loginOK(Alice());
        chat_->SetGroupManageObj(groups_.get());
        Win32Model::RecordShellExecute(true);
    }
    void TearDown() override {
        Win32Model::RecordShellExecute(false);
        // Loaders still running finish against the store first.
        Until([] { return false; }, std::chrono::milliseconds(50));
        chat_->SetGroupManageObj(nullptr);
        groups_->Logout();
        groups_ = SELF_TOOLKIT::CAutoPtr<CGroupManage>();
        ChatMessageEnv::TearDown();
    }

    static std::string Ctl(const std::string& attrs, const std::string& type = "set") {
        static int n = 0;
        std::string id = "gctl" + std::to_string(++n);
        return s_mallory->Request("<iq type='" + type + "' to='group.localhost' id='" + id +
                                      "'><groupctl xmlns='urn:vantro:test' " + attrs + "/></iq>",
                                  id);
    }
    void ServerGroup(const std::string& id, const std::string& creator, const std::string& extra = "") {
        ASSERT_NE(Ctl("action='group' id='" + G(id) + "' name='" + id + "' creator='" + creator + "' " + extra)
                      .find("result"),
                  std::string::npos);
    }
    void ServerMember(const std::string& group, const std::string& jid, const std::string& name,
                      const std::string& temp = "0") {
        ASSERT_NE(Ctl("action='member' group='" + G(group) + "' jid='" + jid + "' name='" + name + "' temp='" +
                      temp + "'")
                      .find("result"),
                  std::string::npos);
    }
    // The group list and every member list in the store.
    void Sync(const std::vector<std::string>& groups) {
        groups_->UpdateAllPrivateGroup();
        ASSERT_TRUE(Until([&] {
            for (const std::string& g : groups)
                if (!store_->selectGroupWithGroupId(G(g))) return false;
            std::list<std::string> waiting;
            store_->selectNoUpdateMember(waiting);
            return waiting.empty();
        }));
    }
    void DirectoryRow(const std::string& jid, const std::string& name, const std::string& dept,
                      const std::string& post) {
        SELF_TOOLKIT::CAutoPtr<CMemberInfo> m = new CMemberInfo();
        m->jid = jid;
        m->name = name;
        m->departmentid = dept;
        m->departmentname = dept + " dept";
        m->postname = post;
        m->posttype = "Main";
        m->orgAccountid = "u1";
        m->memberid = "id-" + name;
        m->visible = "0";
        store_->insertMemberInfo(m.get());
    }
    // Runs the UI thread for a while (loaders and the server answer).
    using ChatMessageEnv::Until;
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds most) {
        auto end = std::chrono::steady_clock::now() + most;
        while (!done() && std::chrono::steady_clock::now() < end)
            if (Win32Model::PumpMessages() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    }

    SELF_TOOLKIT::CAutoPtr<CGroupManage> groups_;
};

// Members: regular ones by name, then the temporary ones; directory rows
// give names, posts and departments; every value is a text; the members
// without a known presence are handed to the main program.
TEST_F(ChatGroups, MemberListOrderAndValues) {
    ServerGroup("team", "bob@localhost");
    ServerMember("team", Alice(), "Alice");
    ServerMember("team", "zed@localhost", "Zed", "1");
    ServerMember("team", "bob@localhost", "Bob");
    ServerMember("team", "amy@localhost", "Amy", "1");
    ServerMember("team", "carl@localhost", "Carl");
    Sync({"team"});
    DirectoryRow("bob@localhost", "Bob Directory", "d1", "Lead");

    EXPECT_EQ(Call({"getGroupMembers", G("team")}), "<none>");
    auto pages = WaitPage("JyDialogObj_setGroupMemberInfo", 1);
    ASSERT_EQ(pages.size(), 1u);
    Json json(pages[0].text);
    ASSERT_TRUE(cJSON_IsObject(json.Msg())) << pages[0].text;
    EXPECT_TRUE(AllStrings(json.root)) << pages[0].text;
    EXPECT_EQ(Text(json.Msg(), "groupId"), G("team"));
    cJSON* members = cJSON_GetObjectItemCaseSensitive(json.Msg(), "groupmembers");
    std::vector<std::string> order;
    for (cJSON* m = members ? members->child : nullptr; m; m = m->next) {
        order.push_back(Text(m, "memberID"));
        EXPECT_EQ(Text(m, "groupID"), G("team"));
        EXPECT_EQ(Text(m, "manageID"), "bob@localhost");
        EXPECT_NE(Text(m, "onLine"), "");
    }
    const std::vector<std::string> expected = {Alice(), "bob@localhost", "carl@localhost", "amy@localhost",
                                               "zed@localhost"};
    EXPECT_EQ(order, expected);
    ASSERT_EQ(order.size(), 5u);
    cJSON* bob = cJSON_GetArrayItem(members, 1);
    EXPECT_EQ(Text(bob, "memberName"), "Bob Directory");
    EXPECT_EQ(Text(bob, "postName"), "Lead");
    EXPECT_EQ(Text(bob, "deptName"), "d1 dept");
    EXPECT_EQ(Text(bob, "isTemp"), "");
    cJSON* carl = cJSON_GetArrayItem(members, 2);
    EXPECT_EQ(Text(carl, "memberName"), "Carl");
    EXPECT_EQ(Text(carl, "postName"), "");
    EXPECT_EQ(Text(cJSON_GetArrayItem(members, 3), "isTemp"), "1");
    EXPECT_EQ(Text(cJSON_GetArrayItem(members, 4), "onLine"), "0");
    auto online = Callbacks("update_user_online");
    ASSERT_EQ(online.size(), 1u);
    EXPECT_NE(online[0].second.find("zed@localhost"), std::string::npos);

    // The member search inside the group: the group's names, "isTemp" "0"
    // for regular members; without a stored group no manager is named.
    Json found(Call({"getGroupMemberInfoWithLike", G("team"), "a"}));
    ASSERT_TRUE(cJSON_IsArray(found.Msg()));
    EXPECT_TRUE(AllStrings(found.root));
    for (cJSON* m = found.Msg()->child; m; m = m->next) {
        EXPECT_EQ(Text(m, "manageID"), "bob@localhost");
        EXPECT_EQ(Text(m, "isTemp"), Text(m, "memberID") == "amy@localhost" ? "1" : "0");
    }
    GroupMemberInfoList orphans;
    SELF_TOOLKIT::CAutoPtr<CGroupMemberInfo> orphan = new CGroupMemberInfo();
    orphan->groupID = G("gone");
    orphan->jid = "bob@localhost";
    orphan->name = "Bob";
    orphans.push_back(orphan);
    store_->insertGroupMemberInfo(orphans);
    Json gone(Call({"getGroupMemberInfoWithLike", G("gone"), "Bob"}));
    ASSERT_EQ(cJSON_GetArraySize(gone.Msg()), 1);
    EXPECT_EQ(Text(gone.Msg()->child, "manageID"), "");
    EXPECT_EQ(Text(gone.Msg()->child, "memberName"), "Bob");
    EXPECT_EQ(Text(gone.Msg()->child, "postName"), "Lead");
}

// A department group id ("<department>_6") with no stored group lists the
// department's directory members, without "manageID" and "isTemp".
TEST_F(ChatGroups, DepartmentGroupMembers) {
    DirectoryRow("dan@localhost", "Dan", "d7", "Clerk");
    DirectoryRow("eve@localhost", "Eve", "d7", "Chief");
    DirectoryRow("fay@localhost", "Fay", "d8", "Other");
    const std::string group = "d7_6@group.localhost";
    Call({"getGroupMembers", group});
    auto pages = WaitPage("JyDialogObj_setGroupMemberInfo", 1);
    ASSERT_EQ(pages.size(), 1u);
    Json json(pages[0].text);
    EXPECT_TRUE(AllStrings(json.root));
    cJSON* members = cJSON_GetObjectItemCaseSensitive(json.Msg(), "groupmembers");
    ASSERT_EQ(cJSON_GetArraySize(members), 2) << pages[0].text;
    for (cJSON* m = members->child; m; m = m->next) {
        EXPECT_EQ(Text(m, "groupID"), group);
        EXPECT_EQ(Text(m, "manageID"), "<absent>");
        EXPECT_EQ(Text(m, "isTemp"), "<absent>");
        EXPECT_NE(Text(m, "memberID"), "fay@localhost");
    }
    // Without "_6" and without a stored group the list is empty.
    Call({"getGroupMembers", G("nowhere")});
    pages = WaitPage("JyDialogObj_setGroupMemberInfo", 2);
    ASSERT_EQ(pages.size(), 2u);
    Json empty(pages[1].text);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(empty.Msg(), "groupmembers")), 0);
}

// Two requests in quick succession are each answered with their own group.
TEST_F(ChatGroups, QuickRequestsKeepTheirGroups) {
    ServerGroup("one", "bob@localhost");
    ServerMember("one", Alice(), "Alice");
    ServerMember("one", "bob@localhost", "Bob");
    ServerGroup("two", "carl@localhost");
    ServerMember("two", Alice(), "Alice");
    ServerMember("two", "carl@localhost", "Carl");
    ServerMember("two", "dora@localhost", "Dora");
    Sync({"one", "two"});
    Call({"getGroupMembers", G("one")});
    Call({"getGroupMembers", G("two")});
    Call({"getGroupButtetion", G("one")});
    Call({"getGroupButtetion", G("two")});
    auto members = WaitPage("JyDialogObj_setGroupMemberInfo", 2);
    auto bulletins = WaitPage("JyDialogObj_setGroupBulletin", 2);
    ASSERT_EQ(members.size(), 2u);
    ASSERT_EQ(bulletins.size(), 2u);
    std::map<std::string, int> sizes;
    for (auto& page : members) {
        Json json(page.text);
        const std::string id = Text(json.Msg(), "groupId");
        cJSON* list = cJSON_GetObjectItemCaseSensitive(json.Msg(), "groupmembers");
        sizes[id] = cJSON_GetArraySize(list);
        for (cJSON* m = list ? list->child : nullptr; m; m = m->next) EXPECT_EQ(Text(m, "groupID"), id);
    }
    EXPECT_EQ(sizes, (std::map<std::string, int>{{G("one"), 2}, {G("two"), 3}}));
    std::map<std::string, std::string> managers;
    for (auto& page : bulletins) {
        Json json(page.text);
        managers[Text(json.Msg()->child, "groupID")] = Text(json.Msg()->child, "manageID");
    }
    EXPECT_EQ(managers, (std::map<std::string, std::string>{{G("one"), "bob@localhost"}, {G("two"), "carl@localhost"}}));
}

// The bulletin: present (with its creator's directory name and the store's
// time form), absent for a stored group, absent for an unknown group.
TEST_F(ChatGroups, Bulletin) {
    ServerGroup("news", "bob@localhost", "notice='n1' notice_text='Meeting at ten' notice_time='2024-05-03T10:00:00.25'");
    ServerMember("news", Alice(), "Alice");
    ServerGroup("quiet", "carl@localhost");
    ServerMember("quiet", Alice(), "Alice");
    Sync({"news", "quiet"});
    DirectoryRow("bob@localhost", "Bob Directory", "d1", "Lead");
    struct Case {
        std::string group, manager, noticeId, time, name, content;
    };
    const Case cases[] = {
        {G("news"), "bob@localhost", "n1", "2024-05-03 10:00:00", "Bob Directory", "Meeting at ten"},
        {G("quiet"), "carl@localhost", "", "", "", ""},
        {G("unknown"), "", "", "", "", ""},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        Call({"getGroupButtetion", c.group});
        auto pages = WaitPage("JyDialogObj_setGroupBulletin", ++n);
        ASSERT_EQ(pages.size(), n);
        Json json(pages.back().text);
        EXPECT_TRUE(AllStrings(json.root));
        ASSERT_EQ(cJSON_GetArraySize(json.Msg()), 1);
        cJSON* e = json.Msg()->child;
        EXPECT_EQ(Text(e, "groupID"), c.group);
        EXPECT_EQ(Text(e, "manageID"), c.manager);
        EXPECT_EQ(Text(e, "noticeID"), c.noticeId);
        EXPECT_EQ(Text(e, "time"), c.time);
        EXPECT_EQ(Text(e, "name"), c.name);
        EXPECT_EQ(Text(e, "content"), c.content);
    }
}

// Temporary-member removal: which modes reach the main program, with what.
TEST_F(ChatGroups, RemoveTemporaryMembers) {
    struct Case {
        std::string mode, text3, text4, expected;  // "" expected: nothing raised
    };
    const Case cases[] = {
        {"1", "x", "amy@localhost", ""},
        {"2", "", "amy@localhost", ""},
        {"2", "me", "amy@localhost", "removeGroupTempMember|g|me||2"},
        {"0", "x", "amy@localhost", "removeGroupTempMember|g|amy@localhost||0"},
        {"0", "x", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + "/" + c.text3 + "/" + c.text4);
        {
            std::lock_guard<std::mutex> g(Seen().m);
            Seen().seen.clear();
        }
        Call({"removeGroupTempMember", "g", c.mode, c.text3, c.text4});
        auto seen = Callbacks("remove_group_temp_member");
        if (c.expected.empty()) {
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].second, c.expected);
        }
    }
}

// Requests the page makes through the group client reach the server:
// a shared file's removal, a new bulletin without notice id; the answers
// that need none are the empty value and "0".
TEST_F(ChatGroups, RequestsReachTheGroupService) {
    ServerGroup("team", "bob@localhost");
    ServerMember("team", Alice(), "Alice");
    Sync({"team"});
    Ctl("action='clear'");
    EXPECT_EQ(Call({"deleteGroupFile", "file-7", G("team")}), "<none>");
    EXPECT_EQ(Call({"addOrUpdateGroupBulletin", G("team"), "New text", ""}), "0");
    std::string log;
    ASSERT_TRUE(Until([&] {
        log = Ctl("action='log'", "get");
        return log.find("norvik:group:file:delete") != std::string::npos &&
               log.find("New text") != std::string::npos;
    })) << log;
    EXPECT_NE(log.find("file-7"), std::string::npos);
    for (const char* v : {"", "0"}) {
        wirelink_setServerInfo("group_version", v);
        EXPECT_EQ(Call({"getUpdateGroupNick"}), "false");
    }
    wirelink_setServerInfo("group_version", "2");
    EXPECT_EQ(Call({"getUpdateGroupNick", "extra"}), "true");
    wirelink_setServerInfo("group_version", "");
}

// ------------------------------------------------------------ opening files

class ChatOpenFiles : public ChatGroups {
protected:
    void SetUp() override {
        ChatGroups::SetUp();
        if (HasFatalFailure()) return;
        std::string folder;
        ASSERT_EQ(store_->SelectUserSetValueWithKey("file_path_val", folder), 0);
        received_ = folder;
        if (received_.back() != '/') received_ += '/';
        Win32Model::TakeDialogCalls();
    }
    void FileMessage(const std::string& fileId, const std::string& folder, const std::string& name) {
        SELF_TOOLKIT::CAutoPtr<CChatMsg> m = new CChatMsg();
        m->otherJid = Bob();
        m->fromJid = Bob();
        m->toJid = Alice();
        m->msgType = "filetrans";
        m->msgFileId = fileId;
        m->msgFileName = name;
        m->msgFilePath = folder;
        m->msgFileState = "1";
        m->extend2 = "msg-" + fileId;
        m->dateTime = "2024-05-03 10:00:00";
        ASSERT_EQ(store_->insertChatMsg(m.get()), 0);
    }
    static void Write(const std::string& path, const std::string& bytes) { std::ofstream(path) << bytes; }
    std::vector<std::string> Opened() {
        std::vector<std::string> out;
        for (auto& r : Win32Model::TakeShellExecutes()) out.push_back(WideToUtf8(r.file));
        return out;
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (auto& d : Win32Model::TakeDialogCalls())
            if (d.kind == "MessageBox") out.push_back(WideToUtf8(d.text));
        return out;
    }
    // "openFileOrDis" and the window's work on it.
    void Open(const std::string& fileId, const std::string& mode) {
        EXPECT_EQ(Call({"openFileOrDis", fileId, mode}), "<none>");
        Win32Model::PumpMessages();
    }
    static std::string Real(const std::string& path) {
        char buf[PATH_MAX];
        return realpath(path.c_str(), buf) ? buf : path;
    }

    std::string received_;
};

// Mode "0" opens the file, any other mode its folder; programs and desktop
// entries open their folder; a missing file, a bare name from a peer and a
// path outside the user's folders give the warning box and open nothing.
TEST_F(ChatOpenFiles, OpensOnlyInsideTheUserFolders) {
    const std::string outside = (tmp_ / "elsewhere").string() + "/";
    std::filesystem::create_directories(outside);
    Write(received_ + "report.txt", "r");
    Write(received_ + "tool.sh", "#!/bin/sh\n");
    chmod((received_ + "tool.sh").c_str(), 0755);
    Write(received_ + "app.desktop", "[Desktop Entry]\n");
    Write(outside + "secret.txt", "s");
    FileMessage("f-file", received_, "report.txt");
    FileMessage("f-tool", received_, "tool.sh");
    FileMessage("f-entry", received_, "app.desktop");
    FileMessage("f-gone", received_, "gone.txt");
    FileMessage("f-outside", outside, "secret.txt");
    FileMessage("f-climb", received_, "../../../elsewhere/secret.txt");
    FileMessage("f-offer", "", "report.txt");
    const std::string folder = Real(received_);
    const std::string box = WideToUtf8(CLocalization_zh_cn().CChatWndManage_OpenExeFile_2());
    struct Case {
        std::string fileId, mode, opened;  // "" opened: the warning box instead
    };
    const Case cases[] = {
        {"f-file", "0", folder + "/report.txt"}, {"f-file", "1", folder}, {"f-file", "x", folder},
        {"f-tool", "0", folder},  {"f-entry", "0", folder},
        {"f-gone", "0", ""},      {"f-outside", "0", ""}, {"f-outside", "1", ""},
        {"f-climb", "0", ""},     {"f-offer", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileId + " mode " + c.mode);
        Open(c.fileId, c.mode);
        std::vector<std::string> opened = Opened();
        std::vector<std::string> boxes = Boxes();
        if (c.opened.empty()) {
            EXPECT_TRUE(opened.empty());
            EXPECT_EQ(boxes, std::vector<std::string>{box});
        } else {
            EXPECT_EQ(opened, std::vector<std::string>{c.opened});
            EXPECT_TRUE(boxes.empty());
        }
    }
    // An opener that cannot start: the prompt, no box.
    Win32Model::RecordShellExecute(true, 31);
    Open("f-file", "0");
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(TakeWarnings(), std::vector{CChatWndManage::PromptText("not_find_open_exe")});
}

// A group file: opened under its disk name; gone from disk, the page is
// told to offer it again and the store forgets its local copy.
TEST_F(ChatOpenFiles, GroupFileOpenedOrReset) {
    Write(received_ + "saved (1).txt", "g");
    auto addFile = [&](const std::string& id, const std::string& name, const std::string& disk) {
        SELF_TOOLKIT::CAutoPtr<CGroupFile> f = new CGroupFile();
        f->groupJid = G("team");
        f->fromJid = "bob@localhost";
        f->name = "Bob";
        f->fileName = name;
        f->fileSize = "1";
        f->fileDate = "2024/05/03 10:00:00";
        f->fileId = id;
        f->filePath = received_;
        f->fileState = "1";
        f->ext4 = disk;
        ASSERT_EQ(store_->insertGroupFile(f.get()), 0);
    };
    addFile("g-renamed", "saved.txt", "saved (1).txt");
    addFile("g-gone", "lost.txt", "");
    Open("g-renamed", "0");
    EXPECT_EQ(Opened(), std::vector<std::string>{Real(received_) + "/saved (1).txt"});

    Open("g-gone", "1");  // its folder is there
    EXPECT_EQ(Opened(), std::vector<std::string>{Real(received_)});
    EXPECT_TRUE(Received("JyDialogObj_resetFileState").empty());

    Open("g-gone", "0");
    EXPECT_TRUE(Opened().empty());
    EXPECT_EQ(Boxes().size(), 1u);
    auto resets = WaitPage("JyDialogObj_resetFileState", 1);
    ASSERT_EQ(resets.size(), 1u);
    auto fields = HeaderOf(resets[0].text);
    EXPECT_EQ(fields["userID"], G("team"));
    EXPECT_EQ(fields["fileID"], "g-gone");
    EXPECT_EQ(fields["fileName"], "lost.txt");
    EXPECT_EQ(fields["fileState"], "0");
    SELF_TOOLKIT::CAutoPtr<CGroupFile> stored = store_->selectGroupFileWithFileId("g-gone");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->fileState, "0");
    EXPECT_EQ(stored->filePath, "");

    // The file list of a group without a stored record: the address as
    // "groupID", no names, the stored files with their full paths.
    Json files(Call({"getGroupFiles", G("team"), "", "", ""}));
    EXPECT_TRUE(AllStrings(files.root));
    ASSERT_EQ(cJSON_GetArraySize(files.Msg()), 1);
    cJSON* entry = files.Msg()->child;
    EXPECT_EQ(Text(entry, "groupID"), G("team"));
    EXPECT_EQ(Text(entry, "groupName"), "");
    cJSON* list = cJSON_GetObjectItemCaseSensitive(entry, "groupFiles");
    ASSERT_EQ(cJSON_GetArraySize(list), 2);
    std::set<std::string> paths;
    for (cJSON* f = list->child; f; f = f->next) paths.insert(Text(f, "filePath"));
    EXPECT_EQ(paths, (std::set<std::string>{received_ + "saved.txt", "lost.txt"}));
}

// The chooser adds the chosen files in the dialog's order with their sizes;
// a first name over 100 units adds none (a later long name is fine). Files
// picked while no chat is open are dropped with a word to the user: none
// waits to go out with a later pick in another chat.
TEST_F(ChatOpenFiles, ChooserAddsFilesInOrder) {
    const std::string folder = (tmp_ / "docs" / "send").string();
    std::filesystem::create_directories(folder);
    const std::string longName = std::string(97, 'n') + ".txt";  // 101 units
    Write(folder + "/b.txt", std::string(2048, 'b'));
    Write(folder + "/a.txt", "");
    Write(folder + "/c.txt", std::string(5000, 'c'));
    Write(folder + "/" + longName, "l");

    // No chat open: nothing waits, the user is told.
    Win32Model::ScriptFileDialogAnswers(Wide(folder), {L"b.txt", L"a.txt", L"c.txt"});
    EXPECT_EQ(Call({"openFile", "", "", ""}), "0");
    std::vector<std::string> warned;
    ASSERT_TRUE(Until([&] {
        for (std::string& w : TakeWarnings()) warned.push_back(std::move(w));
        return !warned.empty();
    }));
    EXPECT_EQ(warned, std::vector{CChatWndManage::PromptText("chat_not_open")});
    EXPECT_EQ(chat_->UpFileCount(), 0u);
    EXPECT_TRUE(Received("JyDialogObj_draFileEnd").empty());

    AddMember(Bob(), "Bob");
    chat_->OpenChat(Bob(), 0);
    Win32Model::ScriptFileDialogAnswers(Wide(folder), {Wide(longName), L"a.txt"});
    Call({"openFile", "", "", ""});
    Win32Model::PumpMessages();
    EXPECT_EQ(TakeWarnings(), std::vector{CChatWndManage::PromptText("FileNameSizeTooLength")});
    EXPECT_TRUE(Received("JyDialogObj_draFileEnd").empty());

    // The open chat gets the files in the dialog's order, each naming it.
    Win32Model::ScriptFileDialogAnswers(Wide(folder), {L"b.txt", L"a.txt", L"c.txt"});
    Call({"openFile", "", "", ""});
    auto ends = WaitPage("JyDialogObj_draFileEnd", 1);
    ASSERT_EQ(ends.size(), 1u);
    Json json(ends[0].text);
    std::vector<std::pair<std::string, std::string>> listed;
    for (cJSON* e = json.Msg() ? json.Msg()->child : nullptr; e; e = e->next) {
        listed.emplace_back(Text(e, "name"), Text(e, "size"));
        EXPECT_EQ(Text(e, "itemid"), Bob());
    }
    const std::vector<std::pair<std::string, std::string>> expected = {{"b.txt", "2"}, {"a.txt", "0"}, {"c.txt", "4"}};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(chat_->UpFileCount(), 0u);

    // A long name that is not the first is accepted.
    Win32Model::ScriptFileDialogAnswers(Wide(folder), {L"a.txt", Wide(longName)});
    Call({"openFile", "", "", ""});
    ends = WaitPage("JyDialogObj_draFileEnd", 2);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_NE(ends[1].text.find(longName), std::string::npos);
}

}  // namespace
}  // namespace chattest
