// The chat window of ChatMessageEnv.h with the transfer component of
// mod_vantro_filetrans and the HTTP test server in mirror mode.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "ChatMessageEnv.h"
#include "HttpFixture.h"

namespace chattest {

using SELF_TOOLKIT::CAutoPtr;

// Test paths are ASCII.
inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A file that cannot be opened gives an empty string, the same as an empty file, so a test that
// must tell the two apart has to check that the file exists.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ChatFiles : public ChatMessageEnv {
public:
    static void SetUpTestSuite() {
        ChatMessageEnv::SetUpTestSuite();
        s_http = new HttpTestServer();
        ASSERT_TRUE(s_http->Start()) << s_http->error();
        ASSERT_TRUE(s_http->Mirror("/up/", "/down/"));
    }
    // Takes down in the reverse order of the set-up: the HTTP server goes first, then the session,
    // the peers and the prosody.
    static void TearDownTestSuite() {
        delete s_http;
        s_http = nullptr;
        ChatMessageEnv::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        ChatMessageEnv::SetUp();
        // A failed ASSERT in the base only leaves the base's SetUp, so without this check the
        // lines below could run with chat_ still unset.
        if (HasFatalFailure()) return;
        // The prosody outlives a single test, so each test sends its port and clear order anew.
        Component("port='" + std::to_string(s_http->port()) + "' clear='1'", true);
        downloads_ = (tmp_ / "docs" / "file").string() + "/";
        std::filesystem::create_directories(downloads_);
        chat_->SetFilePath(downloads_);
    }

    void OpenBob() {
        AddMember(Bob(), "Bob");
        chat_->OpenChat(Bob(), 0);
        ASSERT_EQ(chat_->GetCurrentChatJid(), Bob());
    }

    // Orders to the module (set) or its record of requests (get).
    std::string Component(const std::string& attrs, bool set) {
        // The counter runs on across tests, so no two requests on the shared peer connection have
        // the same id (ftcfg1, ftcfg2 and so on).
        static int n = 0;
        std::string id = "ftcfg" + std::to_string(++n);
        std::string answer = s_mallory->Request("<iq type='" + std::string(set ? "set" : "get") +
                                                    "' to='localhost' id='" + id +
                                                    "'><filetrans xmlns='urn:vantro:test' " + attrs + "/></iq>",
                                                id);
        EXPECT_NE(answer.find("result"), std::string::npos) << answer;
        return answer;
    }

    // With "DOWN" the id serves as both web id and file id and the folder is downloads_; any other
    // direction leaves the file id empty and takes the docs folder above it.
    CAutoPtr<CTransInfo> Record(const std::string& dir, const std::string& name, const std::string& id,
                                const std::string& peer = "bob@localhost") {
        CAutoPtr<CTransInfo> t = new CTransInfo();
        t->m_strDirection = dir;
        t->m_strTransType = "filetrans";
        t->m_strWebId = id;
        t->m_strFileId = dir == "DOWN" ? id : "";
        t->m_strPeerJid = peer;
        t->m_strFolder = dir == "DOWN" ? downloads_ : (tmp_ / "docs").string() + "/";
        t->m_strFileName = name;
        t->m_strFileSize = "1";
        return t;
    }

    // Runs until a report of that kind names the key (web id or file id).
    TransferReports::Report WaitReport(const std::string& key, const std::string& kind) {
        // If nothing matches within the limit of Until, this goes back with an empty kind and code
        // 0, so check the kind before trusting the code.
        TransferReports::Report found;
        Until([&] {
            // Snapshot copies the list, so transfer threads can go on reporting during the search.
            // The oldest match since SetUp wins, even one made before this call.
            for (auto& r : TransferReports::Get().Snapshot())
                if (r.kind == kind && (r.webId == key || r.fileId == key)) {
                    found = r;
                    return true;
                }
            return false;
        });
        return found;
    }

    // The page's progress texts for a key.
    std::vector<std::string> Progress(const std::string& key) { return PageTexts("JyDialogObj_setTransProcess", key); }

    // Bob offers a file under this id and name.
    void Offer(const std::string& id, const std::string& name) {
        // The texts go into the XML unescaped, so an id or name must not hold characters such as &
        // or <.
        s_bob->SendXml("<message type='filetrans' from='bob@localhost' to='alice@localhost' id='" + id +
                       "'><name>Bob</name><toname>Alice</toname><filetrans><id>" + id + "</id><name>" + name +
                       "</name><size>1</size><hash>0</hash><date>2024/01/01 10:00:00</date><desc>d</desc>"
                       "</filetrans></message>");
    }
    // The end of a transfer (success or failure) for a key.
    TransferReports::Report WaitEnd(const std::string& key) {
        TransferReports::Report found;
        // Marks a wait that ran out, since a default code of 0 could pass for a reported one.
        found.code = 12345;
        Until([&] {
            for (auto& r : TransferReports::Get().Snapshot())
                if ((r.kind == "RESULT" || r.kind == "FAILED") && (r.webId == key || r.fileId == key)) {
                    found = r;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::string StoredState(const std::string& fileId) {
        CAutoPtr<CChatMsg> m = db_->selectFileMsgInfo(fileId);
        // Keeps a missing record apart from one whose state is empty.
        return m ? m->msgFileState : "<none>";
    }
    size_t FilesIn(const std::string& folder) {
        size_t n = 0;
        // Subfolders are neither counted nor entered: a docs folder holding one file and the
        // "file" folder gives 1. A missing folder throws.
        for (auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
        return n;
    }

    static HttpTestServer* s_http;
    std::string downloads_;
};

inline HttpTestServer* ChatFiles::s_http = nullptr;

}  // namespace chattest
