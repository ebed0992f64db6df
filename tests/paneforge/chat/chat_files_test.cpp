// Files in chat against prosody (the transfer component of
// mod_vantro_filetrans) and the HTTP test server in mirror mode: address
// requests and their answers, safe download names, drops, uploads, offers.
#include <ctime>

#include "ChatFilesEnv.h"

using SELF_TOOLKIT::CAutoPtr;

namespace chattest {
namespace {

// The three request forms as the component receives them, and the answer
// table: error codes, status 1.
TEST_F(ChatFiles, RequestFormsAndAnswers) {
    CAutoPtr<CTransManage> negotiator = chat_->GetTransManage();
    ASSERT_TRUE(negotiator);
    negotiator->SendRequest(Record("UP", "err803.txt", "w1"), "");
    negotiator->SendRequest(Record("DOWN", "x", "err404-id"), "group");
    negotiator->SendRequest(Record("DOWN", "x", "errother-id"), "");
    CAutoPtr<CTransInfo> voice = Record("DOWN", "v.amr", "status1-voice");
    voice->m_strTransType = "microtalk";
    negotiator->SendRequest(voice, "");

    EXPECT_EQ(WaitReport("w1", "RESULT").code, -7);
    EXPECT_EQ(WaitReport("err404-id", "RESULT").code, -8);
    EXPECT_EQ(WaitReport("errother-id", "RESULT").code, -1);
    EXPECT_EQ(WaitReport("status1-voice", "FAILED").code, -9);
    EXPECT_EQ(negotiator->PendingCount(), 0u);

    // A failed upload is stored "-2" and shown as a failure.
    Until([&] { return !Progress("w1").empty(); });
    auto shown = Progress("w1");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("\"FAILED\""), std::string::npos);
    EXPECT_NE(shown[0].find("\"-2\""), std::string::npos);
    auto sent = Callbacks("chat_send_message");
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(s_http->Requests().size(), 0u) << "no transfer for a refused request";

    std::string recorded = Component("", false);
    // The server keeps no attribute order; children keep theirs. Upload:
    // no "type" child without a group.
    auto has = [&](const std::string& text) {
        EXPECT_NE(recorded.find(text), std::string::npos) << text << "\n" << recorded;
    };
    has("<name>err803.txt</name><size>1</size><hash>alice@localhost</hash><date>");
    has("</date></query></iq>");
    has("type='get_upload_url'");
    has("to='bob@localhost'");
    // Downloads: the id child, "type" only with the group flag; voice clips
    // go to the user domain.
    has("<id>err404-id</id><type>group</type></query>");
    has("<id>errother-id</id></query>");
    has("xmlns='microtalk'");
    size_t at = recorded.find("id='status1-voice'");
    ASSERT_NE(at, std::string::npos);
    size_t start = recorded.rfind("<iq", at), end = recorded.find('>', at);
    EXPECT_NE(recorded.substr(start, end - start).find("to='localhost'"), std::string::npos);
}

// Answers from elsewhere, or for no pending id, start nothing; an unanswered
// request fails with -5 after 100 s, also across the tick counter's wrap;
// after Logout no handler is registered.
TEST_F(ChatFiles, SpoofsTimeOutAndLogout) {
    CAutoPtr<CTransManage> negotiator = chat_->GetTransManage();
    ASSERT_TRUE(negotiator);
    Win32Model::UseVirtualClock(0x100000000ull - 50000);  // the tick wraps in 50 s
    negotiator->SendRequest(Record("DOWN", "a.txt", "silent-1"), "");
    std::string recorded;
    Until([&] { return (recorded = Component("", false)).find("silent-1") != std::string::npos; });
    // Mallory answers in the component's place.
    s_mallory->SendXml("<iq type='result' id='silent-1' to='alice@localhost/vantro'><query xmlns='filetrans' "
                       "type='get_download_url'><id>silent-1</id><downloadurl>http://evil.example:1/x</downloadurl>"
                       "</query></iq>");
    s_mallory->Pump(200);
    EXPECT_EQ(negotiator->PendingCount(), 1u);

    Win32Model::AdvanceClock(99000);
    negotiator->OnTime();
    EXPECT_EQ(negotiator->PendingCount(), 1u) << "not yet after 99 s";
    Win32Model::AdvanceClock(1500);
    negotiator->OnTime();
    EXPECT_EQ(negotiator->PendingCount(), 0u);
    EXPECT_EQ(WaitReport("silent-1", "FAILED").code, -5);
    EXPECT_TRUE(s_http->Requests().empty());

    chat_->Logout();
    EXPECT_FALSE(chat_->GetTransManage());
    negotiator = CAutoPtr<CTransManage>();
    // Both namespaces' slots are free again.
    EXPECT_EQ(wirelink_registIQ(0, "probe", [](void*, const gloox::Tag*) { return 0; }, nullptr), 0);
    EXPECT_EQ(wirelink_registIQ(1, "probe2", [](void*, const gloox::Tag*) { return 0; }, nullptr), 0);
    wirelink_unregistIQ(0);
    wirelink_unregistIQ(1);
}

// A group upload asks under a name the group does not hold; the bytes sent
// are the file on disk.
TEST_F(ChatFiles, GroupNames) {
    for (const char* held : {"minutes.final.doc", "minutes.final(1).doc", "README"}) {
        CAutoPtr<CGroupFile> f = new CGroupFile();
        f->groupJid = Group();
        f->fileName = held;
        f->fileId = std::string("held-") + held;
        ASSERT_EQ(db_->insertGroupFile(f.get()), 0);
    }
    const std::string folder = (tmp_ / "docs").string() + "/";
    {
        std::ofstream(folder + "minutes.final.doc") << "minutes on disk";
        std::ofstream(folder + "README") << "readme";
    }
    CAutoPtr<CTransManage> negotiator = chat_->GetTransManage();
    CAutoPtr<CTransInfo> doc = Record("UP", "minutes.final.doc", "g1", Group());
    CAutoPtr<CTransInfo> readme = Record("UP", "README", "g2", Group());
    negotiator->SendRequest(doc, "group");
    negotiator->SendRequest(readme, "group");
    EXPECT_EQ(doc->m_strFileName, "minutes.final(2).doc");
    EXPECT_EQ(doc->m_strLocalFileName, "minutes.final.doc");
    EXPECT_EQ(readme->m_strFileName, "README(1)");
    EXPECT_EQ(WaitReport("g1", "RESULT").code, 0);
    EXPECT_EQ(WaitReport("g2", "RESULT").code, 0);
    std::string recorded = Component("", false);
    EXPECT_NE(recorded.find("<name>minutes.final(2).doc</name>"), std::string::npos);
    EXPECT_NE(recorded.find("<type>group</type>"), std::string::npos);
    // What reached the server is the file on disk.
    std::string fileId = WaitReport("g1", "RESULT").fileId;
    std::string served = s_http->folder() + "/files/down/" + fileId;
    EXPECT_EQ(ReadAll(served), "minutes on disk");
}

// Offers whose names try to leave the download folder land inside it under
// safe unused names; a user's file of the same name stays; the store
// records the written name.
TEST_F(ChatFiles, OfferedNamesStayInTheDownloadFolder) {
    OpenBob();
    {
        std::ofstream(downloads_ + ".bashrc") << "mine";
    }
    const std::string longName(300, 'n');
    struct Case {
        std::string id, name;
    } cases[] = {{"o1", "../../.bashrc"}, {"o2", "a/b\\c"}, {"o3", longName + ".txt"}, {"o4", "bad name.txt"}};
    for (auto& c : cases) {
        ASSERT_TRUE(s_http->AddFile("down/" + c.id, "bytes of " + c.id));
        s_bob->SendXml("<message type='filetrans' from='bob@localhost' to='alice@localhost' id='" + c.id +
                       "'><name>Bob</name><toname>Alice</toname><filetrans><id>" + c.id + "</id><name>" +
                       (c.id == "o4" ? std::string("bad&#x9;name.txt") : c.name) +
                       "</name><size>1</size><hash>0</hash><date>2024/01/01 10:00:00</date><desc>d</desc>"
                       "</filetrans></message>");
    }
    for (auto& c : cases) ASSERT_TRUE(Until([&] { return bool(chat_->WaitingTransfer(c.id)); })) << c.id;
    for (auto& c : cases) Call({"downLoadFile", c.id});
    for (auto& c : cases) EXPECT_EQ(WaitReport(c.id, "RESULT").code, 0) << c.id;

    EXPECT_EQ(ReadAll(downloads_ + ".bashrc"), "mine");
    for (auto& c : cases) {
        auto r = WaitReport(c.id, "RESULT");
        EXPECT_EQ(r.folder, downloads_);
        EXPECT_EQ(r.fileName.find('/'), std::string::npos) << r.fileName;
        EXPECT_LE(r.fileName.size(), 255u);
        EXPECT_EQ(ReadAll(downloads_ + r.fileName), "bytes of " + c.id) << r.fileName;
        // The written name is stored right after the report.
        std::string name, path;
        EXPECT_TRUE(Until([&] { return db_->selectMsgFilePath(c.id, name, path) == 0 && name == r.fileName; }))
            << name << " vs " << r.fileName;
    }
    // Nothing was written outside the folder.
    EXPECT_FALSE(std::filesystem::exists(tmp_ / ".bashrc"));
}

// Two warnings asked for before the first box shows each show their own
// text: a drop with no chat open and a file that cannot be read.
TEST_F(ChatFiles, EachWarningShowsItsOwnText) {
    const std::string good = (tmp_ / "docs" / "report.pdf").string();
    {
        std::ofstream(good) << "r";
    }
    const std::string missing = (tmp_ / "docs" / "gone.txt").string();
    ASSERT_TRUE(Win32Model::DropFiles(frame_, {Wide(good), Wide(missing)}));
    EXPECT_EQ(TakeWarnings(), (std::vector{CChatWndManage::PromptText("file_up_error"),
                                           CChatWndManage::PromptText("chat_not_open")}));
    EXPECT_EQ(chat_->UpFileCount(), 0u);
    EXPECT_EQ(Win32Model::LiveDropCount(), 0);
}

// A drop offers every readable file at once and warns once for the rest;
// the upload carries the file's bytes; "sendFileMessage" gives the peer an
// offer with the server's file id; the peer's answer reaches the page.
TEST_F(ChatFiles, DropUploadOfferAndAnswer) {
    OpenBob();
    ASSERT_EQ(chat_->GetCurrentChatJid(), Bob());
    const std::string good = (tmp_ / "docs" / "report.pdf").string();
    {
        std::ofstream(good) << std::string(3000, 'r');
    }
    const std::string missing = (tmp_ / "docs" / "gone.txt").string();
    ASSERT_TRUE(Win32Model::DropFiles(frame_, {Wide(good), Wide(missing)}));
    auto drops = WaitPage("JyDialogObj_draFileEnd", 1);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_NE(drops[0].text.find("report.pdf"), std::string::npos);
    EXPECT_EQ(drops[0].text.find("gone.txt"), std::string::npos);
    EXPECT_EQ(chat_->UpFileCount(), 0u);
    EXPECT_EQ(Win32Model::LiveDropCount(), 0);

    TransferReports::Report up;
    ASSERT_TRUE(Until([&] {
        for (auto& r : TransferReports::Get().Snapshot())
            if (r.kind == "RESULT" && r.direction == "UP") {
                up = r;
                return true;
            }
        return false;
    }));
    EXPECT_EQ(up.code, 0);
    EXPECT_EQ(ReadAll(s_http->folder() + "/files/down/" + up.fileId), std::string(3000, 'r'));

    Call({"sendFileMessage", up.webId, "send", "Bob", Bob(), "2", "report.pdf", "2", up.fileId});
    std::string offer = s_bob->WaitFor([](const gloox::Tag* t) { return t->findAttribute("type") == "filetrans"; });
    EXPECT_NE(offer.find("<id>" + up.fileId + "</id>"), std::string::npos) << offer;

    // Bob accepts: the page hears "4".
    s_bob->SendXml("<message type='filetrans_result' from='bob@localhost' to='alice@localhost' id='" + up.fileId +
                   "result'><name>Bob</name><toname>Alice</toname><filetrans_result><id>" + up.fileId +
                   "</id><name>report.pdf</name><size>2</size><date>2024/01/01 10:00:00</date><result>4</result>"
                   "</filetrans_result></message>");
    auto answers = WaitPage("JyDialogObj_setFileResultMessage", 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].text.find("\"4\""), std::string::npos);
}

// An offer that waited a day without an answer stops waiting: stored as
// not accepted and the page told why, in the user's language; a younger
// one still waits.
TEST_F(ChatFiles, AnOfferADayWithoutAnAnswerIsNotAccepted) {
    OpenBob();
    auto offer = [&](const std::string& id, std::time_t age) {
        const std::time_t then = std::time(nullptr) - age;
        std::tm local{};
        localtime_r(&then, &local);
        char time[32];
        std::strftime(time, sizeof time, "%Y/%m/%d %H:%M:%S", &local);
        CAutoPtr<CChatMsg> m(new CChatMsg());
        m->otherJid = m->toJid = Bob();
        m->fromJid = Alice();
        m->msgType = "filetrans";
        m->msgFileId = m->extend2 = id;
        m->msgFileName = id + ".txt";
        m->msgFileSize = "3";
        m->msgFileState = "2";
        m->dateTime = m->msgFileDate = time;
        ASSERT_EQ(store_->insertChatMsg(m.get()), 0);
    };
    offer("waited", 25 * 3600);
    offer("young", 23 * 3600);
    chat_->ExpireWaitingOffers();
    auto told = WaitPage("JyDialogObj_setFileResultMessage", 1);
    ASSERT_EQ(told.size(), 1u);
    for (const char* part : {"\"fileid\":\t\"waited\"", "\"filestate\":\t\"7\"", "\"itemid\":\t\"bob@localhost\"",
                             "对方一天内没有接收该文件"})
        EXPECT_NE(told[0].text.find(part), std::string::npos) << part << " in " << told[0].text;
    EXPECT_EQ(store_->selectFileMsgInfo("waited")->msgFileState, "7");
    EXPECT_EQ(store_->selectFileMsgInfo("young")->msgFileState, "2");
}

// "reUploadFile" for a failed file message sends it under a new server id:
// the failed message becomes the sent one (one row, state "2", the new id),
// so the history offers no second retry.
TEST_F(ChatFiles, RetriedUploadTakesOverTheFailedMessage) {
    OpenBob();
    const std::string folder = (tmp_ / "docs").string() + "/";
    {
        std::ofstream(folder + "retry.txt") << "retried bytes";
    }
    CAutoPtr<CChatMsg> failed = new CChatMsg();
    failed->otherJid = Bob();
    failed->toJid = Bob();
    failed->fromJid = Alice();
    failed->msgType = "filetrans";
    failed->dateTime = "2024/01/01 10:00:00";
    failed->msgFileName = "retry.txt";
    failed->msgFileSize = "1";
    failed->msgFileId = "rf1";
    failed->extend2 = "rf1";
    failed->msgFilePath = folder;
    failed->msgFileState = "-2";
    ASSERT_EQ(db_->insertChatMsg(failed.get()), 0);

    Call({"reUploadFile", "rf1"});
    auto up = WaitReport("rf1", "RESULT");
    ASSERT_EQ(up.code, 0);
    ASSERT_NE(up.fileId, "rf1");
    EXPECT_EQ(ReadAll(s_http->folder() + "/files/down/" + up.fileId), "retried bytes");
    EXPECT_TRUE(Until([&] { return StoredState(up.fileId) == "2"; })) << StoredState(up.fileId);
    ChatMsgList rows;
    db_->selectNotLoadImageOrFile(rows, "", "rf1");
    EXPECT_TRUE(rows.empty()) << "the failed message is the sent one now";
    rows.clear();
    db_->selectNotLoadImageOrFile(rows, "", up.fileId);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()->extend2, up.fileId);
    EXPECT_EQ(rows.front()->msgFileName, "retry.txt");
}

// A retry whose address request the server refuses fails again under the
// same id: the failed message stays one message, still failed and still
// retried from there.
TEST_F(ChatFiles, ARetryWhoseAddressIsRefusedStaysOneFailedMessage) {
    OpenBob();
    CAutoPtr<CChatMsg> failed = new CChatMsg();
    failed->otherJid = failed->toJid = Bob();
    failed->fromJid = Alice();
    failed->msgType = "filetrans";
    failed->dateTime = "2024/01/01 10:00:00";
    failed->msgFileName = "err803.txt";  // the component refuses its address
    failed->msgFileSize = "1";
    failed->msgFileId = failed->extend2 = "rf803";
    failed->msgFilePath = (tmp_ / "docs").string() + "/";
    failed->msgFileState = "-2";
    ASSERT_EQ(db_->insertChatMsg(failed.get()), 0);
    for (int retry = 0; retry < 2; ++retry) {
        TransferReports::Get().Clear();
        Call({"reUploadFile", "rf803"});
        EXPECT_EQ(WaitReport("rf803", "RESULT").code, -7);
        ASSERT_TRUE(Until([&] { return Callbacks("chat_send_message").size() >= size_t(retry + 1); }));
        ChatMsgList rows;
        db_->selectNotLoadImageOrFile(rows, "", "rf803");
        ASSERT_EQ(rows.size(), 1u) << "retry " << retry;
        EXPECT_EQ(rows.front()->msgFileState, "-2");
    }
}

// Size limits: exactly the limit is sent, one KB more refused; 0 sends all.
TEST_F(ChatFiles, SizeLimits) {
    OpenBob();
    const std::string folder = (tmp_ / "docs").string() + "/";
    {
        std::ofstream(folder + "exact.bin") << std::string(1024 * 1024, 'e');
        std::ofstream(folder + "over.bin") << std::string(1025 * 1024, 'o');
    }
    db_->SetSendFileSize(1);
    ASSERT_TRUE(Win32Model::DropFiles(frame_, {Wide(folder + "exact.bin"), Wide(folder + "over.bin")}));
    auto drops = WaitPage("JyDialogObj_draFileEnd", 1);
    ASSERT_EQ(drops.size(), 1u);
    const std::string& t = drops[0].text;
    size_t exact = t.find("exact.bin"), over = t.find("over.bin");
    ASSERT_NE(exact, std::string::npos);
    ASSERT_NE(over, std::string::npos);
    EXPECT_NE(t.find("\"status\":\t\"1\"", exact), std::string::npos) << t;
    EXPECT_NE(t.find("\"status\":\t\"-1\"", over), std::string::npos) << t;
}

// The sender withdraws a file while its download stalls: "-9" is stored and
// shown and no partial file is left.
TEST_F(ChatFiles, WithdrawnDuringDownload) {
    OpenBob();
    HttpTestServer::Answer stall;
    stall.bodySize = 200000;
    stall.stallAfter = 1000;
    ASSERT_TRUE(s_http->Route("/down/s1", {stall}));
    Offer("s1", "big.bin");
    ASSERT_TRUE(Until([&] { return bool(chat_->WaitingTransfer("s1")); }));
    Call({"downLoadFile", "s1"});
    ASSERT_TRUE(s_http->WaitOpen("/down/s1", 1));

    CAutoPtr<CChatMsg> cancel = new CChatMsg();
    cancel->msgType = "cancel_file";
    cancel->fromJid = Bob();
    cancel->otherJid = Bob();
    cancel->toJid = Alice();
    cancel->msgFileId = "s1";
    hook_RunHookMsg("hook_cancel_file", "cancel_file", cancel.get());
    EXPECT_EQ(WaitReport("s1", "FAILED").code, -9);
    Until([&] { return !Progress("s1").empty(); });
    auto shown = Progress("s1");
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.back().find("\"-9\""), std::string::npos) << shown.back();
    EXPECT_EQ(StoredState("s1"), "-9");
    s_http->Release();
    EXPECT_EQ(FilesIn(downloads_), 0u) << "no partial file";
}

// Refusing a group file sends nothing and stores "3"; "ok" is a refusal.
TEST_F(ChatFiles, RefusingAGroupFile) {
    CAutoPtr<CGroupChatMsg> offer = new CGroupChatMsg();
    offer->otherJid = Group();
    offer->groupJid = Group();
    offer->fromJid = Bob();
    offer->toJid = Group();
    offer->msgType = "filetrans";
    offer->msgFileId = "gf1";
    offer->extend2 = "gf1";
    offer->msgFileState = "0";
    offer->dateTime = "2024/01/01 10:00:00";
    ASSERT_EQ(db_->insertGChatMsg(offer.get()), 0);
    size_t before = chat_->CatchListSize();
    Call({"sendFileMessage", "gf1", "answer", "Team", Group(), "ok", "plan.doc", "3", ""});
    EXPECT_EQ(chat_->CatchListSize(), before) << "nothing sent for a group file";
    CAutoPtr<CGroupChatMsg> stored = db_->selectWhereGroupCharMsgIdChartObj("gf1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->msgFileState, "3");
}

// A picture answer starts two uploads: the picture and its small copy from
// the thumbnail folder, the second under the web id followed by "_1".
TEST_F(ChatFiles, PictureAnswerStartsTwoUploads) {
    const std::string thumbs = chat_->GetThumbnailPath();
    ASSERT_FALSE(thumbs.empty());
    {
        std::ofstream((tmp_ / "docs" / "shot.png").string()) << "the picture";
        std::ofstream(thumbs + "shot_1.png") << "the small copy";
    }
    CAutoPtr<CTransInfo> pic = Record("UP", "shot.png", "p1");
    pic->m_strTransType = "image";
    chat_->GetTransManage()->SendRequest(pic, "");
    auto big = WaitReport("p1", "RESULT");
    auto small = WaitReport("p1_1", "RESULT");
    EXPECT_EQ(big.code, 0);
    EXPECT_EQ(small.code, 0);
    EXPECT_EQ(small.fileId, big.fileId + "_1");
    EXPECT_EQ(ReadAll(s_http->folder() + "/files/down/" + big.fileId), "the picture");
    EXPECT_EQ(ReadAll(s_http->folder() + "/files/down/" + small.fileId), "the small copy");
    EXPECT_NE(Component("", false).find("type='get_picture_upload_url'"), std::string::npos);
}

// A peer's answer "4" for a file the user withdrew is dropped by the router
// and never reaches the page.
TEST_F(ChatFiles, AnswerForAWithdrawnFileIsDropped) {
    OpenBob();
    Call({"rescindSendFile", Bob(), "", "wd1", "plan.doc", "2", "Bob", "Alice"});
    ASSERT_TRUE(chat_->IsFileCancelled("wd1"));
    s_bob->SendXml("<message type='filetrans_result' from='bob@localhost' to='alice@localhost' id='wd1result'>"
                   "<name>Bob</name><toname>Alice</toname><filetrans_result><id>wd1</id><name>plan.doc</name>"
                   "<size>2</size><date>2024/01/01 10:00:00</date><result>4</result></filetrans_result></message>");
    ASSERT_TRUE(Until([&] { return TestRouter::Get().Result("wd1result") != -100; }));
    EXPECT_EQ(TestRouter::Get().Result("wd1result"), -2);
    for (int i = 0; i < 20; ++i) Win32Model::PumpMessages();
    EXPECT_TRUE(Received("JyDialogObj_setFileResultMessage").empty());
}

// A cancelled save dialog downloads nothing and says so to the page, the
// offer waiting as before; saving a.tar.gz as "b" then keeps the whole
// extension and tells the page the chosen place.
TEST_F(ChatFiles, SaveAsCancelledThenSavedKeepingTheExtension) {
    OpenBob();
    ASSERT_TRUE(s_http->AddFile("down/sv1", "tarball"));
    Offer("sv1", "a.tar.gz");
    ASSERT_TRUE(Until([&] { return bool(chat_->WaitingTransfer("sv1")); }));
    Win32Model::ScriptFileDialogAnswer(L"");
    EXPECT_EQ(Call({"saveAsFile", "sv1", Bob()}), "0");
    auto results = WaitPage("JyDialogObj_setSaveAsResult", 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(HeaderOf(results[0].text)["fileId"], "sv1");
    EXPECT_EQ(HeaderOf(results[0].text)["filePath"], "");
    EXPECT_TRUE(chat_->WaitingTransfer("sv1"));
    for (int i = 0; i < 20; ++i) Win32Model::PumpMessages();
    for (auto& r : TransferReports::Get().Snapshot()) EXPECT_NE(r.fileId, "sv1") << r.kind;

    const std::string saved = (tmp_ / "saved").string();
    std::filesystem::create_directories(saved);
    Win32Model::ScriptFileDialogAnswer(Wide(saved + "/b"));
    EXPECT_EQ(Call({"saveAsFile", "sv1", Bob()}), "0");
    auto r = WaitReport("sv1", "RESULT");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.fileName, "b.tar.gz");
    EXPECT_EQ(ReadAll(saved + "/b.tar.gz"), "tarball");
    results = WaitPage("JyDialogObj_setSaveAsResult", 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(HeaderOf(results[1].text)["fileName"], "b.tar.gz");
    EXPECT_EQ(HeaderOf(results[1].text)["filePath"], saved + "/");
    // The download took the offer's record: a later accept fetches nothing twice.
    EXPECT_FALSE(chat_->WaitingTransfer("sv1"));
}

// HTTP faults end the download as a failure with nothing left behind and
// the file stored "-1"; "reDownloadFile" then fetches it under a safe,
// unused name inside the download folder.
TEST_F(ChatFiles, HttpFaultsThenDownloadAgain) {
    OpenBob();
    {
        std::ofstream(downloads_ + "hf1.txt") << "mine";
    }
    HttpTestServer::Answer error, shortBody, reset;
    error.status = 500;
    error.body = "server error";
    shortBody.bodySize = 100000;
    shortBody.closeAfter = 1000;
    reset.bodySize = 100000;
    reset.resetAfter = 1000;
    const std::pair<std::string, HttpTestServer::Answer> cases[] = {
        {"hf1", error}, {"hf2", shortBody}, {"hf3", reset}};
    for (auto& [id, answer] : cases) {
        ASSERT_TRUE(s_http->Route("/down/" + id, {answer}));
        Offer(id, "../../" + id + ".txt");
        ASSERT_TRUE(Until([&] { return bool(chat_->WaitingTransfer(id)); })) << id;
        Call({"downLoadFile", id});
    }
    for (auto& [id, answer] : cases) {
        EXPECT_NE(WaitEnd(id).code, 0) << id;
        EXPECT_TRUE(Until([&] { return StoredState(id) == "-1"; })) << id << " " << StoredState(id);
    }
    EXPECT_EQ(FilesIn(downloads_), 1u) << "no partial file";

    TransferReports::Get().Clear();
    for (auto& [id, answer] : cases) {
        HttpTestServer::Answer good;
        good.body = "bytes of " + id;
        ASSERT_TRUE(s_http->Route("/down/" + id, {good}));
        Call({"reDownloadFile", id});
    }
    for (auto& [id, answer] : cases) {
        auto r = WaitReport(id, "RESULT");
        EXPECT_EQ(r.code, 0) << id;
        EXPECT_EQ(r.folder, downloads_);
        EXPECT_EQ(r.fileName.find('/'), std::string::npos) << r.fileName;
        EXPECT_EQ(ReadAll(downloads_ + r.fileName), "bytes of " + id) << r.fileName;
        EXPECT_TRUE(Until([&] { return StoredState(id) == "1"; })) << id;
    }
    EXPECT_EQ(ReadAll(downloads_ + "hf1.txt"), "mine");
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "hf1.txt"));
}

// An offer that arrived while its chat was closed is listed by
// "getAllNotDownFiles" and downloaded under a safe name.
TEST_F(ChatFiles, NotDownloadedFilesOfAClosedChat) {
    AddMember(Bob(), "Bob");
    ASSERT_TRUE(s_http->AddFile("down/gn1", "late bytes"));
    Offer("gn1", "../../gn.txt");
    ASSERT_TRUE(Until([&] { return !PageTexts("JyDialogObj_setNewMessage", "gn1").empty(); }));
    ASSERT_EQ(StoredState("gn1"), "0");
    EXPECT_FALSE(chat_->WaitingTransfer("gn1"));
    chat_->OpenChat(Bob(), 0);
    std::string listed = Call({"getAllNotDownFiles", Bob()});
    EXPECT_NE(listed.find("gn1"), std::string::npos) << listed;
    Call({"downLoadFile", "gn1"});
    auto r = WaitReport("gn1", "RESULT");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.folder, downloads_);
    EXPECT_EQ(r.fileName.find('/'), std::string::npos) << r.fileName;
    EXPECT_EQ(ReadAll(downloads_ + r.fileName), "late bytes");
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "gn.txt"));
}

// An offer accepted without the page's list (it came while its chat was
// closed, or before a restart) is downloaded from the store; one whose
// download was cut off by the end of the client is still "0" and
// "reDownloadFile" fetches it; nothing to download answers "-1".
TEST_F(ChatFiles, OffersDownloadFromTheStore) {
    AddMember(Bob(), "Bob");
    ASSERT_TRUE(s_http->AddFile("down/st1", "stored bytes"));
    ASSERT_TRUE(s_http->AddFile("down/st2", "cut bytes"));
    Offer("st1", "st1.txt");
    Offer("st2", "st2.txt");
    // Shown while the chat was closed: stored first, then handed to the page.
    ASSERT_TRUE(Until([&] { return !PageTexts("JyDialogObj_setNewMessage", "st1").empty() &&
                                   !PageTexts("JyDialogObj_setNewMessage", "st2").empty(); }));
    ASSERT_EQ(StoredState("st1"), "0");
    ASSERT_EQ(StoredState("st2"), "0");
    chat_->OpenChat(Bob(), 0);
    EXPECT_FALSE(chat_->WaitingTransfer("st1"));
    EXPECT_EQ(Call({"downLoadFile", "st1"}), "0");
    Call({"reDownloadFile", "st2"});
    for (const char* id : {"st1", "st2"}) {
        auto r = WaitReport(id, "RESULT");
        EXPECT_EQ(r.code, 0) << id;
        EXPECT_EQ(ReadAll(downloads_ + r.fileName), std::string(id) == "st1" ? "stored bytes" : "cut bytes");
        EXPECT_TRUE(Until([&] { return StoredState(id) == "1"; })) << id << " " << StoredState(id);
    }
    EXPECT_EQ(Call({"downLoadFile", "st1"}), "-1");  // downloaded already
    EXPECT_EQ(Call({"downLoadFile", "nobody-offered"}), "-1");
}


namespace {

// A file offer of alice's to a peer, stored as sent ("2"), `age` seconds
// old.
void StoreSentOffer(COADatabase* store, const std::string& peer, const std::string& id, std::time_t age) {
    const std::time_t then = std::time(nullptr) - age;
    std::tm local{};
    localtime_r(&then, &local);
    char time[32];
    std::strftime(time, sizeof time, "%Y/%m/%d %H:%M:%S", &local);
    CAutoPtr<CChatMsg> m(new CChatMsg());
    m->otherJid = m->toJid = peer;
    m->fromJid = Alice();
    m->msgType = "filetrans";
    m->msgFileId = m->extend2 = id;
    m->msgFileName = id + ".txt";
    m->msgFileSize = "3";
    m->msgFileState = "2";
    m->dateTime = m->msgFileDate = time;
    ASSERT_EQ(store->insertChatMsg(m.get()), 0);
}

// The presence the directory holds for a person (status, resources).
void SetPresence(COADatabase* store, const std::string& jid, const std::string& status, const std::string& resources) {
    OnlineSizeList counts;
    store->SetMemberOnlineStatus(jid, status, resources, counts);
}

}  // namespace

// Whether a person's clients take files, by how their sessions answer the
// question about the file feature: an error answer, or none within the
// deadline, counts as a client that cannot; a company client is not asked
// and its offer waits. Past a day, only the offers to a person with no
// company client seen stop waiting.
TEST_F(ChatFiles, ThePeersClientsAnswerOrNotAndTheDaysLimit) {
    OpenBob();
    chat_->OfferProbe().SetAnswerDeadline(std::chrono::milliseconds(300));
    struct Case {
        const char* id;
        const char* resources;  // bob's sessions as the directory knows them
        bool told;              // "cannot receive files" at once
    };
    // "ghost": no such session, the server answers the question with an
    // error. "peer": bob's real session, which is not pumped and so never
    // answers in time. "jypc": a company client.
    const Case cases[] = {{"errored", "ghost", true}, {"silent", "peer", true}, {"company", "jypc", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        SetPresence(store_.get(), Bob(), "1", c.resources);
        StoreSentOffer(store_.get(), Bob(), c.id, 60);
        if (HasFatalFailure()) return;
        Call({"sendFileMessage", c.id, "send", "Bob", Bob(), "2", std::string(c.id) + ".txt", "3", c.id});
        if (c.told) {
            ASSERT_TRUE(Until([&] { return !PageTexts("JyDialogObj_setFileResultMessage", c.id).empty(); }));
            const std::string told = PageTexts("JyDialogObj_setFileResultMessage", c.id).front();
            EXPECT_NE(told.find("\"filestate\":\t\"7\""), std::string::npos) << told;
            EXPECT_NE(told.find("对方的客户端无法接收文件"), std::string::npos) << told;
            EXPECT_EQ(StoredState(c.id), "7");
        } else {
            EXPECT_EQ(chat_->OfferProbe().OpenQuestions(), 0u) << "a company client is not asked";
            EXPECT_EQ(StoredState(c.id), "2");
        }
    }
    EXPECT_TRUE(Until([&] { return chat_->OfferProbe().OpenQuestions() == 0; }));

    // A day later (the offers' times moved back): the colleague's company
    // client still answers in its own time; a person whose clients were
    // never seen to be the company's has the day's limit.
    AddMember(Mallory(), "Mallory");
    StoreSentOffer(store_.get(), Bob(), "colleague", 25 * 3600);
    StoreSentOffer(store_.get(), Mallory(), "nobody", 25 * 3600);
    SetPresence(store_.get(), Bob(), "0", "");  // offline now: what was seen counts
    if (HasFatalFailure()) return;
    chat_->ExpireWaitingOffers();
    EXPECT_TRUE(Until([&] { return !PageTexts("JyDialogObj_setFileResultMessage", "nobody").empty(); }));
    EXPECT_EQ(StoredState("nobody"), "7");
    EXPECT_EQ(StoredState("colleague"), "2");
    EXPECT_EQ(StoredState("company"), "2");
    EXPECT_TRUE(PageTexts("JyDialogObj_setFileResultMessage", "colleague").empty());

    // A company client seen online at any tick while an offer waits counts
    // too, also for an offer made before it was seen.
    const std::string carol = "carol@localhost";
    AddMember(carol, "Carol");
    StoreSentOffer(store_.get(), carol, "carol-young", 3600);
    SetPresence(store_.get(), carol, "1", "jypc");
    chat_->ExpireWaitingOffers();
    SetPresence(store_.get(), carol, "0", "");
    StoreSentOffer(store_.get(), carol, "carol-older", 26 * 3600);
    if (HasFatalFailure()) return;
    chat_->ExpireWaitingOffers();
    EXPECT_EQ(StoredState("carol-young"), "2");
    EXPECT_EQ(StoredState("carol-older"), "2");
    s_bob->Pump(200);  // the late answers go nowhere
}

// An offer that never reached the server is a failed upload in the store
// as on the page: without a receipt (the give-up walk) and without a
// session at all (at once). Its retry once the session is back offers the
// file again under a new id, once, with the same bytes.
TEST_F(ChatFiles, AnOfferThatNeverReachedTheServerFailsAndItsRetryOffersItOnce) {
    OpenBob();
    ServerChat("alice", "off", "");
    wirelink_setServerInfo("UPDATE_ORG_TIME", "2024-01-01 00:00:00");
    StoreSentOffer(store_.get(), Bob(), "noreceipt", 10);
    if (HasFatalFailure()) return;
    Call({"sendFileMessage", "noreceipt", "send", "Bob", Bob(), "2", "noreceipt.txt", "3", "noreceipt"});
    Win32Model::PumpMessages();
    for (int i = 0; i < 7; ++i) Win32Model::AdvanceClock(1000);
    EXPECT_FALSE(chat_->InCatchList("noreceipt"));
    EXPECT_TRUE(Until([&] { return StoredState("noreceipt") == "-2"; })) << StoredState("noreceipt");
    ASSERT_TRUE(Until([&] { return !Progress("noreceipt").empty(); }));
    EXPECT_NE(Progress("noreceipt").back().find("\"FAILED\""), std::string::npos);
    ServerChat("alice", "on", "");

    // The upload is in; the session goes before the page offers it.
    const std::string file = (tmp_ / "docs" / "late.bin").string();
    const std::string bytes(5000, 'l');
    {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    ASSERT_TRUE(Win32Model::DropFiles(frame_, {Wide(file)}));
    TransferReports::Report up;
    ASSERT_TRUE(Until([&] {
        for (auto& r : TransferReports::Get().Snapshot())
            if (r.kind == "RESULT" && r.direction == "UP" && r.fileName == "late.bin") {
                up = r;
                return true;
            }
        return false;
    }));
    EXPECT_TRUE(Until([&] { return StoredState(up.fileId) == "2"; }));
    LinkRecorder::Get().Clear();
    wirelink_stop();
    Call({"sendFileMessage", up.webId, "send", "Bob", Bob(), "2", "late.bin", "5", up.fileId});
    EXPECT_FALSE(chat_->InCatchList(up.fileId)) << "nothing waits for a receipt that cannot come";
    EXPECT_EQ(StoredState(up.fileId), "-2");
    ASSERT_TRUE(Until([&] {
        for (auto& t : Progress(up.fileId))
            if (t.find("\"FAILED\"") != std::string::npos) return true;
        return false;
    }));

    ConfigureSession(s_server->port(), Alice(), "alice", "", "secret", "2");
    ASSERT_EQ(wirelink_start(), 0);
    ASSERT_TRUE(LinkRecorder::Get().WaitFor("callback", "ok")) << LinkRecorder::Get().Describe();
    ServerChat("alice", "on", "");
    wirelink_sendPresence("1");
    TransferReports::Get().Clear();
    Call({"reUploadFile", up.fileId});
    auto again = WaitReport(up.fileId, "RESULT");
    ASSERT_EQ(again.code, 0);
    ASSERT_NE(again.fileId, up.fileId);
    EXPECT_EQ(ReadAll(s_http->folder() + "/files/down/" + again.fileId), bytes);
    EXPECT_TRUE(Until([&] { return StoredState(again.fileId) == "2"; }));
    Call({"sendFileMessage", up.fileId, "send", "Bob", Bob(), "2", "late.bin", "5", again.fileId});
    const std::string offer = s_bob->WaitFor(
        [&](const gloox::Tag* t) { return t->findAttribute("type") == "filetrans" && t->findAttribute("id") == again.fileId; },
        15000, false);
    EXPECT_FALSE(offer.empty());
    size_t offers = 0;
    s_bob->WaitFor(
        [&](const gloox::Tag* t) {
            offers += t->findAttribute("type") == "filetrans" && t->findAttribute("id") == again.fileId;
            return false;
        },
        500, true);
    EXPECT_EQ(offers, 1u);
    ChatMsgList rows;
    db_->selectNotLoadImageOrFile(rows, "", up.fileId);
    EXPECT_TRUE(rows.empty()) << "the failed message is the sent one now";
}

// A recall to a person whose client is no company client tells the sender
// that this client may still show the message; to a company client the
// recall goes as always.
TEST_F(ChatFiles, ARecallToAStandardClientSaysItMayStayShown) {
    OpenBob();
    chat_->OfferProbe().SetAnswerDeadline(std::chrono::milliseconds(300));
    struct Case {
        const char* resources;
        bool noted;
    };
    for (const Case& c : {Case{"jypc", false}, Case{"ghost", true}}) {
        SCOPED_TRACE(c.resources);
        SetPresence(store_.get(), Bob(), "1", c.resources);
        const std::string id = Send(Bob(), std::string("recalled ") + c.resources);
        ASSERT_TRUE(Until([&] { return store_->selectWhereCharMsgIdChartObj(id) != nullptr; }));
        Call({"CancleMsg", id, "Bob", "Alice", Bob()});
        if (!c.noted) {
            EXPECT_EQ(chat_->OfferProbe().OpenQuestions(), 0u);
            continue;
        }
        ASSERT_TRUE(Until([&] { return !PageTexts("JyDialogObj_setRecallNote", id).empty(); }));
        const auto notes = Received("JyDialogObj_setRecallNote");
        ASSERT_EQ(notes.size(), 1u) << "only the standard client's recall";
        for (const char* part : {"\"itemid\":\t\"bob@localhost\"", "对方的客户端可能仍显示这条消息"})
            EXPECT_NE(notes[0].text.find(part), std::string::npos) << part << " in " << notes[0].text;
    }
}

}  // namespace
}  // namespace chattest
