// End to end on loopback: files and pictures between two client drivers
// through the transfer component and the HTTP test server of the stack, as
// the chat page asks for them; a transfer the server breaks off, and its
// retry.
#include <gtest/gtest.h>
#include <cjson/cJSON.h>
#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ClientDriver.h"
#include "E2eSteps.h"
#include "StackFixture.h"
#include "imaging.h"

namespace {

namespace fs = std::filesystem;
using e2e::ClientDriver;
using e2e::Query;
using e2e::ReadText;
using e2e::WaitUntil;

std::string Sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Bytes no compression or short cut would pass by chance.
std::string Noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed | 1u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x & 0xFF);
    }
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A member of the first object of a page text ({"MSG":[{...}]}), or of the
// object itself; "" when absent.
std::string Member(const std::string& text, const char* key) {
    cJSON* root = cJSON_Parse(text.c_str());
    const cJSON* item = root;
    if (const cJSON* list = cJSON_GetObjectItem(root, "MSG"); cJSON_IsArray(list)) item = cJSON_GetArrayItem(list, 0);
    const cJSON* value = cJSON_GetObjectItem(item, key);
    std::string out = cJSON_IsString(value) ? value->valuestring : "";
    cJSON_Delete(root);
    return out;
}

// The first object of the "body" list of a chat item (what the chat page
// is told of an incoming message).
std::string BodyMember(const std::string& text, const char* key) {
    cJSON* root = cJSON_Parse(text.c_str());
    const cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItem(root, "MSG"), 0);
    const cJSON* body = cJSON_GetArrayItem(cJSON_GetObjectItem(item, "body"), 0);
    const cJSON* value = cJSON_GetObjectItem(body, key);
    std::string out = cJSON_IsString(value) ? value->valuestring : "";
    cJSON_Delete(root);
    return out;
}

// What a page was told, one function a line (for failure messages).
std::string Trail(ClientDriver& d, const std::string& page) {
    std::string out;
    for (const auto& told : d.Told(page)) out += told.first + " " + told.second.substr(0, 300) + "\n";
    return out;
}

bool Inside(const std::string& path, const std::string& folder) {
    std::error_code ec;
    const std::string real = fs::weakly_canonical(path, ec).string();
    const std::string base = fs::weakly_canonical(folder, ec).string() + "/";
    return !ec && real.rfind(base, 0) == 0;
}

// The chat window opens no chat with a login name shorter than three
// letters ("m1"): B is the tenth account, "m10".
constexpr size_t kB = 10;

class Transfer : public e2e::StackTest {
protected:
    static void SetUpTestSuite() { StartStack(int(kB) + 1); }

    void SetUp() override {
        StackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        alice_ = s_stack->accounts()[0];
        bob_ = s_stack->accounts()[kB];
        aliceJid_ = s_stack->Jid(alice_);
        bobJid_ = s_stack->Jid(bob_);
        LogInBoth(stores_, kB);
        if (HasFatalFailure()) return;
        // Each opens the chat with the other: offers and pictures from the
        // peer are shown there.
        a_->Call("jy_index.html", {"openNewChatWnd", bobJid_});
        b_->Call("jy_index.html", {"openNewChatWnd", aliceJid_});
        for (ClientDriver* d : {a_.get(), b_.get()})
            ASSERT_GE(d->WaitTold("dialog.html", "JyDialogObj_setNewMessageCount"), 0)
                << d->name() << "\n" << Trail(*d, "jy_index.html");
    }

    // The page's transfer report of one kind ("PROGRESS", "RESULT",
    // "FAILED") for a key; its text, "" after the wait.
    std::string WaitTransfer(ClientDriver& d, const std::string& key, const std::string& kind, size_t from = 0,
                             int ms = 60000) {
        const int at = d.WaitTold(
            "dialog.html", "JyDialogObj_setTransProcess",
            [&](const std::string& t) { return Member(t, "id") == key && Member(t, "type") == kind; }, ms, from);
        return at < 0 ? std::string() : d.Reports()[size_t(at)][3];
    }
    // The first end (success or failure) of a transfer.
    std::string WaitEnd(ClientDriver& d, const std::string& key, size_t from = 0) {
        const int at = d.WaitTold(
            "dialog.html", "JyDialogObj_setTransProcess",
            [&](const std::string& t) {
                return Member(t, "id") == key && (Member(t, "type") == "RESULT" || Member(t, "type") == "FAILED");
            },
            60000, from);
        return at < 0 ? std::string() : d.Reports()[size_t(at)][3];
    }
    bool SawProgress(ClientDriver& d, const std::string& key) {
        for (const auto& told : d.Told("dialog.html"))
            if (told.first == "JyDialogObj_setTransProcess" && Member(told.second, "id") == key &&
                Member(told.second, "type") == "PROGRESS")
                return true;
        return false;
    }

    // A picks a file in the chat's file chooser; the upload runs and, once
    // it is in, the page offers it to B ("sendFileMessage" with "send").
    // The request key, the server's file id ("" on failure) and the size.
    struct Sent {
        std::string webId, fileId, sizeKB;
    };
    Sent SendFile(const std::string& path) {
        Sent s;
        const std::string name = fs::path(path).filename().string();
        const size_t from = a_->ReportCount();
        EXPECT_TRUE(a_->ChooseFile(path));
        a_->Call("dialog.html", {"openFile", "", "", ""});
        const int drop = a_->WaitTold(
            "dialog.html", "JyDialogObj_draFileEnd", [&](const std::string& t) { return Member(t, "name") == name; },
            30000, from);
        EXPECT_GE(drop, 0) << name << "\n" << Trail(*a_, "dialog.html");
        if (drop < 0) return s;
        const std::string listed = a_->Reports()[size_t(drop)][3];
        EXPECT_EQ(Member(listed, "status"), "1") << listed;
        s.webId = Member(listed, "id");
        s.sizeKB = Member(listed, "size");
        const std::string done = WaitTransfer(*a_, s.webId, "RESULT", from);
        EXPECT_FALSE(done.empty()) << "upload of " << name;
        s.fileId = Member(done, "serverid");
        if (s.fileId.empty()) return s;
        a_->Call("dialog.html", {"sendFileMessage", s.webId, "send", "B", bobJid_, "2", name, s.sizeKB, s.fileId});
        return s;
    }

    // B's chat page is told of the offer; B accepts and downloads it.
    void Accept(const std::string& fileId, const std::string& name, const std::string& sizeKB) {
        ASSERT_GE(b_->WaitTold("dialog.html", "JyDialogObj_setNewMessage",
                               [&](const std::string& t) { return BodyMember(t, "fileid") == fileId; }),
                  0)
            << fileId;
        b_->Call("dialog.html", {"sendFileMessage", fileId, "answer", "A", aliceJid_, "OK", name, sizeKB, ""});
        EXPECT_EQ(b_->Call("dialog.html", {"downLoadFile", fileId}), "0");
    }

    std::string StoredState(int who, const std::string& fileId) {
        return Query(stores_[who], "SELECT msgFileState FROM ChatMsgInfo WHERE msgFileId='" + fileId +
                                       "' AND msgType='filetrans' ORDER BY id DESC LIMIT 1");
    }

    std::string alice_, bob_, aliceJid_, bobJid_;
    std::string stores_[2];
};

// A sends B a file through the transfer server: the upload's progress and
// end reach A's page, A's offer reaches B's chat, B accepts; the download's
// progress and end reach B's page, A hears B's "4", and the bytes B has are
// the bytes A sent. An offer whose name climbs out of the folder ("../")
// lands inside B's download folder. A picture from A reaches B's page and
// B's picture folder whole.
TEST_F(Transfer, FileAndPictureFromAToB) {
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string bytes = Noise(700 * 1024, 44);
    const std::string source = a_->home() + "/home/docs/quarterly report.bin";
    WriteFile(source, bytes);

    const Sent sent = SendFile(source);
    ASSERT_FALSE(sent.fileId.empty());
    EXPECT_TRUE(SawProgress(*a_, sent.webId));
    // A's store keeps the sent file as uploaded.
    EXPECT_TRUE(WaitUntil([&] { return StoredState(0, sent.fileId) == "2"; })) << StoredState(0, sent.fileId);

    const size_t aFrom = a_->ReportCount();
    Accept(sent.fileId, "quarterly report.bin", sent.sizeKB);
    if (HasFatalFailure()) return;
    const std::string done = WaitTransfer(*b_, sent.fileId, "RESULT");
    ASSERT_FALSE(done.empty()) << "download";
    EXPECT_EQ(Member(done, "transtype"), "DOWN");
    EXPECT_TRUE(SawProgress(*b_, sent.fileId));
    const std::string received = Member(done, "filepath");
    EXPECT_TRUE(Inside(received, b_->home())) << received;
    EXPECT_EQ(Sha256(ReadText(received)), Sha256(bytes)) << received;
    EXPECT_TRUE(WaitUntil([&] { return StoredState(1, sent.fileId) == "1"; })) << StoredState(1, sent.fileId);
    // A hears the acceptance.
    EXPECT_GE(a_->WaitTold("dialog.html", "JyDialogObj_setFileResultMessage",
                           [&](const std::string& t) {
                               return Member(t, "fileid") == sent.fileId && Member(t, "filestate") == "4";
                           },
                           30000, aFrom),
              0);

    // An offer from A's session whose name climbs out of the folder.
    const std::string downloads = fs::path(received).parent_path().string();
    const std::string crafted = "climb1";
    ASSERT_TRUE(s_stack->http().AddFile("down/" + crafted, "not for outside"));
    const std::string climbing = "../../../../escaped.txt";
    ASSERT_TRUE(s_stack->Deliver(
        bobJid_ + "/jypc", aliceJid_ + "/jypc",
        "<message type='filetrans' id='" + crafted + "'><name>A</name><toname>B</toname><filetrans><id>" + crafted +
            "</id><name>" + climbing + "</name><size>1</size><hash>0</hash><date>2026/01/02 03:04:05</date>"
            "<desc>d</desc></filetrans></message>"));
    Accept(crafted, climbing, "1");
    if (HasFatalFailure()) return;
    const std::string landed = Member(WaitTransfer(*b_, crafted, "RESULT"), "filepath");
    ASSERT_FALSE(landed.empty());
    EXPECT_EQ(fs::path(landed).parent_path(), fs::path(downloads)) << landed;
    EXPECT_EQ(ReadText(landed), "not for outside");
    for (fs::path up = fs::path(downloads).parent_path(); up != up.root_path(); up = up.parent_path())
        EXPECT_FALSE(fs::exists(up / "escaped.txt")) << up;

    // A picture from A: A's page gets its thumbnail and id, sends it; B's
    // page is told the picture and B's picture folder holds it whole.
    vantro_imaging::Picture picture;
    ASSERT_TRUE(picture.Allocate(320, 240));
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = 0xFF000000u | ((uint32_t(i) * 2654435761u) >> 8);
    const std::string png = a_->home() + "/home/docs/sunset.png";
    ASSERT_EQ(vantro_imaging::SaveFile(picture, vantro_imaging::Format::Png, 0, png), vantro_imaging::Result::Ok);
    const size_t from = a_->ReportCount();
    ASSERT_TRUE(a_->ChooseFile(png));
    EXPECT_EQ(a_->Call("dialog.html", {"openImage"}), "0");
    const int chosen = a_->WaitTold("dialog.html", "JyDialogObj_sendImgResult", nullptr, 30000, from);
    ASSERT_GE(chosen, 0);
    const std::string pictureId = Member(a_->Reports()[size_t(chosen)][3], "id");
    ASSERT_FALSE(pictureId.empty());
    a_->Call("dialog.html", {"sendImageMessage", pictureId});
    const int shown = b_->WaitTold("dialog.html", "JyDialogObj_setNewMessage", [](const std::string& t) {
        return BodyMember(t, "msgtype") == "image";
    });
    ASSERT_GE(shown, 0);
    const std::string pictureFileId = BodyMember(b_->Reports()[size_t(shown)][3], "fileid");
    const std::string fetched = WaitTransfer(*b_, pictureFileId, "RESULT");
    ASSERT_FALSE(fetched.empty()) << pictureFileId;
    EXPECT_EQ(Member(fetched, "messageType"), "image");
    // The page shows the small copy; the picture lies beside it under its id.
    const fs::path thumb = Member(fetched, "filepath");
    EXPECT_TRUE(fs::exists(thumb)) << thumb;
    const std::string stem = thumb.stem().string();
    ASSERT_GT(stem.size(), 2u);
    const fs::path whole = thumb.parent_path() / (stem.substr(0, stem.size() - 2) + ".png");
    EXPECT_EQ(Sha256(ReadText(whole.string())), Sha256(ReadText(png))) << whole;
    EXPECT_TRUE(Inside(whole.string(), b_->home())) << whole;
    // B's store names that file.
    std::string stored;
    EXPECT_TRUE(WaitUntil([&] {
        stored = Query(stores_[1], "SELECT msgFileState || '|' || msgFilePath || '|' || msgFileName FROM ChatMsgInfo "
                                   "WHERE msgFileId='" + pictureFileId + "'");
        const size_t bar = stored.find('|'), second = stored.find('|', bar + 1);
        return bar != std::string::npos && second != std::string::npos && stored.substr(0, bar) == "1" &&
               (fs::path(stored.substr(bar + 1, second - bar - 1)) / stored.substr(second + 1)).lexically_normal() ==
                   whole.lexically_normal();
    })) << stored;

    StopCleanly(*a_);
    StopCleanly(*b_);
}

// The HTTP server breaks B's download off half-way: B's page is told the
// failure, the store says so and no partial file stays; the page's retry
// ("reDownloadFile") then brings the whole file.
TEST_F(Transfer, BrokenTransfersFailClearlyAndRetriesSucceed) {
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string bytes = Noise(400 * 1024, 45);
    const std::string source = a_->home() + "/home/docs/plan.bin";
    WriteFile(source, bytes);
    const Sent sent = SendFile(source);
    ASSERT_FALSE(sent.fileId.empty());

    // The transfer library tries a download three times before it gives
    // up: the first three answers stop half-way, the next serves the file.
    HttpTestServer::Answer broken, whole;
    broken.file = "down/" + sent.fileId;
    broken.closeAfter = int64_t(bytes.size() / 2);
    whole.file = "down/" + sent.fileId;
    ASSERT_TRUE(s_stack->http().Route("/down/" + sent.fileId, {broken, broken, broken, whole}));

    Accept(sent.fileId, "plan.bin", sent.sizeKB);
    if (HasFatalFailure()) return;
    const std::string failed = WaitEnd(*b_, sent.fileId);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(Member(failed, "type"), "FAILED") << failed;
    EXPECT_EQ(Member(failed, "content"), "-2") << failed;
    EXPECT_TRUE(WaitUntil([&] { return StoredState(1, sent.fileId) == "-1"; })) << StoredState(1, sent.fileId);
    const fs::path target = Member(failed, "filepath");
    EXPECT_FALSE(fs::exists(target)) << "no partial file: " << target;

    const size_t from = b_->ReportCount();
    b_->Call("dialog.html", {"reDownloadFile", sent.fileId});
    const std::string done = WaitEnd(*b_, sent.fileId, from);
    ASSERT_EQ(Member(done, "type"), "RESULT") << done;
    const std::string received = Member(done, "filepath");
    EXPECT_EQ(Sha256(ReadText(received)), Sha256(bytes)) << received;
    EXPECT_TRUE(WaitUntil([&] { return StoredState(1, sent.fileId) == "1"; })) << StoredState(1, sent.fileId);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(fs::path(received).parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "only the whole file";
    EXPECT_EQ(s_stack->http().GetStats("/down/" + sent.fileId).attempts, 4);

    // The server refuses A's upload half-way, every time: A's page is told
    // the failure and the store keeps the file as not sent; the page's retry
    // ("reUploadFile" with the file id it was told) sends it, and B gets
    // the same bytes.
    const std::string second = Noise(300 * 1024, 46);
    const std::string secondPath = a_->home() + "/home/docs/minutes.bin";
    WriteFile(secondPath, second);
    HttpTestServer::Answer refuse;
    refuse.status = 500;
    refuse.ignoreBody = true;
    ASSERT_TRUE(s_stack->http().Route("/up/", {refuse}, true, "POST"));
    size_t aFrom = a_->ReportCount();
    ASSERT_TRUE(a_->ChooseFile(secondPath));
    a_->Call("dialog.html", {"openFile", "", "", ""});
    const int drop = a_->WaitTold(
        "dialog.html", "JyDialogObj_draFileEnd",
        [&](const std::string& t) { return Member(t, "name") == "minutes.bin"; }, 30000, aFrom);
    ASSERT_GE(drop, 0) << Trail(*a_, "dialog.html");
    const std::string webId = Member(a_->Reports()[size_t(drop)][3], "id");
    const std::string upFailed = WaitEnd(*a_, webId, aFrom);
    ASSERT_EQ(Member(upFailed, "type"), "FAILED") << upFailed;
    const std::string failedId = Member(upFailed, "serverid");
    ASSERT_FALSE(failedId.empty()) << upFailed;
    EXPECT_TRUE(WaitUntil([&] { return StoredState(0, failedId) == "-2"; })) << StoredState(0, failedId);

    ASSERT_TRUE(s_stack->http().Clear());  // the uploads are taken again
    aFrom = a_->ReportCount();
    a_->Call("dialog.html", {"reUploadFile", failedId});
    const std::string upDone = WaitEnd(*a_, failedId, aFrom);
    ASSERT_EQ(Member(upDone, "type"), "RESULT") << upDone;
    const std::string sentId = Member(upDone, "serverid");
    ASSERT_FALSE(sentId.empty());
    a_->Call("dialog.html", {"sendFileMessage", failedId, "send", "B", bobJid_, "2", "minutes.bin", "300", sentId});
    Accept(sentId, "minutes.bin", "300");
    if (HasFatalFailure()) return;
    const std::string got = WaitEnd(*b_, sentId);
    ASSERT_EQ(Member(got, "type"), "RESULT") << got;
    EXPECT_EQ(Sha256(ReadText(Member(got, "filepath"))), Sha256(second));
    // A's history holds the file once, as sent.
    EXPECT_TRUE(WaitUntil([&] {
        return Query(stores_[0], "SELECT group_concat(msgFileState) FROM ChatMsgInfo WHERE msgType='filetrans' AND "
                                 "msgFileName='minutes.bin'") == "2";
    })) << Query(stores_[0], "SELECT group_concat(msgFileId || ':' || msgFileState) FROM ChatMsgInfo WHERE "
                             "msgType='filetrans' AND msgFileName='minutes.bin'");

    StopCleanly(*a_);
    StopCleanly(*b_);
}

// The company's servers start again on the same data (the stores of both
// clients, the transfer server's files): a file sent afterwards gets an id
// never handed out before, reaches B whole and is stored beside the first;
// and a new file under an id B has seen before (a server that numbered its
// files afresh) is stored and shown, not taken for the old one. (Kept last:
// it restarts the binary's server.)
TEST_F(Transfer, AfterARestartANewFileIsNeverTakenForAnOldOne) {
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string firstBytes = Noise(50 * 1024, 47), secondBytes = Noise(60 * 1024, 48);
    const std::string firstPath = a_->home() + "/home/docs/first.bin", secondPath = a_->home() + "/home/docs/second.bin";
    WriteFile(firstPath, firstBytes);
    WriteFile(secondPath, secondBytes);
    const Sent first = SendFile(firstPath);
    ASSERT_FALSE(first.fileId.empty());
    Accept(first.fileId, "first.bin", first.sizeKB);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Member(WaitEnd(*b_, first.fileId), "type"), "RESULT");

    size_t from[2] = {a_->ReportCount(), b_->ReportCount()};
    ASSERT_TRUE(s_stack->RestartProsody()) << s_stack->error();
    auto back = [](const std::string& t) { return t.find("\"msgType\":\t\"3\"") != std::string::npos; };
    ClientDriver* drivers[2] = {a_.get(), b_.get()};
    for (int i = 0; i < 2; ++i)
        ASSERT_GE(drivers[i]->WaitTold("jy_index.html", "JyObject_setOutLineMessage", back, 60000, from[i]), 0)
            << drivers[i]->name();

    const Sent second = SendFile(secondPath);
    ASSERT_FALSE(second.fileId.empty());
    EXPECT_NE(second.fileId, first.fileId);
    Accept(second.fileId, "second.bin", second.sizeKB);
    if (HasFatalFailure()) return;
    const std::string got = WaitEnd(*b_, second.fileId);
    ASSERT_EQ(Member(got, "type"), "RESULT") << got;
    EXPECT_EQ(Sha256(ReadText(Member(got, "filepath"))), Sha256(secondBytes));

    // Another file under the first one's id.
    const size_t bFrom = b_->ReportCount();
    ASSERT_TRUE(s_stack->Deliver(
        bobJid_ + "/jypc", aliceJid_ + "/jypc",
        "<message type='filetrans' id='" + first.fileId + "'><name>A</name><toname>B</toname><filetrans><id>" +
            first.fileId + "</id><name>third.bin</name><size>7</size><hash>0</hash><date>2026/01/02 03:04:05</date>"
            "<desc>d</desc></filetrans></message>"));
    const int shown = b_->WaitTold(
        "dialog.html", "JyDialogObj_setNewMessage",
        [&](const std::string& t) { return BodyMember(t, "fileid") == first.fileId; }, 30000, bFrom);
    ASSERT_GE(shown, 0) << Trail(*b_, "dialog.html");
    EXPECT_EQ(BodyMember(b_->Reports()[size_t(shown)][3], "filename"), "third.bin");
    EXPECT_EQ(Query(stores_[1], "SELECT group_concat(msgFileName || ':' || msgFileState, '|') FROM (SELECT * FROM "
                                "ChatMsgInfo WHERE msgType = 'filetrans' AND msgFileId = ? ORDER BY id)",
                    {first.fileId}),
              "first.bin:1|third.bin:0");
    StopCleanly(*a_);
    StopCleanly(*b_);
}

// A withdraws an offer B has not taken: B's chat says withdrawn and B's
// store "-9"; the server's answer goes to A's chat with B as A's own line
// (the bubble says withdrawn), and no conversation is made under the
// server's address, nor anything unread. A recall to a company client says
// nothing more than the recall.
TEST_F(Transfer, AWithdrawnOfferChangesBothChatsAndNoServerConversation) {
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string source = a_->home() + "/home/docs/draft.bin";
    WriteFile(source, Noise(20 * 1024, 49));
    const Sent sent = SendFile(source);
    ASSERT_FALSE(sent.fileId.empty());
    ASSERT_GE(b_->WaitTold("dialog.html", "JyDialogObj_setNewMessage",
                           [&](const std::string& t) { return BodyMember(t, "fileid") == sent.fileId; }),
              0);
    const size_t aFrom = a_->ReportCount(), bFrom = b_->ReportCount();
    a_->Call("dialog.html", {"rescindSendFile", bobJid_, "", sent.fileId, "draft.bin", sent.sizeKB, "B", "A"});
    EXPECT_GE(b_->WaitTold(
                  "dialog.html", "JyDialogObj_setCancleFile",
                  [&](const std::string& t) { return Member(t, "fileid") == sent.fileId; }, 30000, bFrom),
              0)
        << Trail(*b_, "dialog.html");
    EXPECT_TRUE(WaitUntil([&] { return StoredState(1, sent.fileId) == "-9"; })) << StoredState(1, sent.fileId);
    const int answered = a_->WaitTold(
        "dialog.html", "JyDialogObj_setNewMessage",
        [&](const std::string& t) { return BodyMember(t, "msgtype") == "cancel_file_re"; }, 30000, aFrom);
    ASSERT_GE(answered, 0) << Trail(*a_, "dialog.html");
    const std::string item = a_->Reports()[size_t(answered)][3];
    EXPECT_EQ(Member(item, "itemid"), bobJid_) << item;
    EXPECT_EQ(BodyMember(item, "fileid"), sent.fileId) << item;
    EXPECT_EQ(BodyMember(item, "filestate"), "0") << item;
    EXPECT_EQ(Query(stores_[0], "SELECT group_concat(otherJid) FROM ChatMsgInfo WHERE msgType = 'cancel_file_re'"),
              bobJid_);
    EXPECT_EQ(Query(stores_[0], "SELECT count(*) FROM JyRecentlyMsg WHERE itemid NOT LIKE '%@%'"), "0")
        << Query(stores_[0], "SELECT group_concat(itemid) FROM JyRecentlyMsg");
    EXPECT_EQ(Query(stores_[0], "SELECT unreadmsg FROM JyRecentlyMsg WHERE itemid = ?", {bobJid_}), "0");

    // A recall to B, whose client is the company's: no word about it.
    const std::string id =
        a_->Call("dialog.html", {"sendMsgInfo", aliceJid_, "A", bobJid_, "B", "chat", "recall me", "", "", ""});
    ASSERT_GE(b_->WaitTold("dialog.html", "JyDialogObj_setNewMessage",
                           [&](const std::string& t) { return t.find("recall me") != std::string::npos; }),
              0);
    a_->Call("dialog.html", {"CancleMsg", id, "B", "A", bobJid_});
    EXPECT_GE(b_->WaitTold("dialog.html", "JyDialogObj_setCancleMsg", nullptr, 30000, bFrom), 0);
    EXPECT_GE(a_->WaitTold("dialog.html", "JyDialogObj_setCancleMsgRe", nullptr, 30000, aFrom), 0);
    EXPECT_LT(a_->WaitTold("dialog.html", "JyDialogObj_setRecallNote", nullptr, 2000, aFrom), 0);
    StopCleanly(*a_);
    StopCleanly(*b_);
}

// The XMPP server stops while A's upload is under way: the bytes get in,
// but the offer cannot go out, so A's chat and A's store both say the
// upload failed. Once the server is back, the retry sends the file again
// and offers it: B gets it once, byte for byte.
TEST_F(Transfer, AnOfferTheServerNeverGotIsFailedAndItsRetryDelivers) {
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string bytes = Noise(200 * 1024, 50);
    const std::string source = a_->home() + "/home/docs/late.bin";
    WriteFile(source, bytes);
    HttpTestServer::Answer held;
    held.stallBeforeHeaders = true;  // the body is in, the answer waits
    ASSERT_TRUE(s_stack->http().Route("/up/", {held}, true, "POST"));
    size_t aFrom = a_->ReportCount();
    ASSERT_TRUE(a_->ChooseFile(source));
    a_->Call("dialog.html", {"openFile", "", "", ""});
    const int drop = a_->WaitTold(
        "dialog.html", "JyDialogObj_draFileEnd", [&](const std::string& t) { return Member(t, "name") == "late.bin"; },
        30000, aFrom);
    ASSERT_GE(drop, 0) << Trail(*a_, "dialog.html");
    const std::string webId = Member(a_->Reports()[size_t(drop)][3], "id");
    const std::string sizeKB = Member(a_->Reports()[size_t(drop)][3], "size");
    ASSERT_TRUE(s_stack->http().WaitOpen("/up/", 1));

    s_stack->StopProsody();
    ASSERT_GE(a_->WaitTold("jy_index.html", "JyObject_setOutLineMessage",
                           [](const std::string& t) { return t.find("\"msgType\":\t\"1\"") != std::string::npos; },
                           60000, aFrom),
              0)
        << Trail(*a_, "jy_index.html");
    ASSERT_TRUE(s_stack->http().Release("/up/"));
    const std::string done = WaitTransfer(*a_, webId, "RESULT", aFrom);
    ASSERT_FALSE(done.empty()) << Trail(*a_, "dialog.html");
    const std::string fileId = Member(done, "serverid");
    ASSERT_FALSE(fileId.empty());
    // The page offers it, as it does after every upload.
    a_->Call("dialog.html", {"sendFileMessage", webId, "send", "B", bobJid_, "2", "late.bin", sizeKB, fileId});
    EXPECT_GE(a_->WaitTold(
                  "dialog.html", "JyDialogObj_setTransProcess",
                  [&](const std::string& t) { return Member(t, "id") == fileId && Member(t, "type") == "FAILED"; },
                  30000, aFrom),
              0)
        << Trail(*a_, "dialog.html");
    EXPECT_TRUE(WaitUntil([&] { return StoredState(0, fileId) == "-2"; })) << StoredState(0, fileId);

    aFrom = a_->ReportCount();
    const size_t bFrom = b_->ReportCount();
    ASSERT_TRUE(s_stack->prosody().Start()) << s_stack->prosody().error();
    ASSERT_TRUE(s_stack->StartProsodyAgain()) << s_stack->error();
    auto back = [](const std::string& t) { return t.find("\"msgType\":\t\"3\"") != std::string::npos; };
    ASSERT_GE(a_->WaitTold("jy_index.html", "JyObject_setOutLineMessage", back, 90000, aFrom), 0);
    ASSERT_GE(b_->WaitTold("jy_index.html", "JyObject_setOutLineMessage", back, 90000, bFrom), 0);
    ASSERT_TRUE(s_stack->http().Clear());

    aFrom = a_->ReportCount();
    a_->Call("dialog.html", {"reUploadFile", fileId});
    const std::string again = WaitEnd(*a_, fileId, aFrom);
    ASSERT_EQ(Member(again, "type"), "RESULT") << again;
    const std::string sentId = Member(again, "serverid");
    ASSERT_FALSE(sentId.empty());
    a_->Call("dialog.html", {"sendFileMessage", fileId, "send", "B", bobJid_, "2", "late.bin", sizeKB, sentId});
    Accept(sentId, "late.bin", sizeKB);
    if (HasFatalFailure()) return;
    const std::string got = WaitEnd(*b_, sentId);
    ASSERT_EQ(Member(got, "type"), "RESULT") << got;
    EXPECT_EQ(Sha256(ReadText(Member(got, "filepath"))), Sha256(bytes));
    EXPECT_EQ(Query(stores_[1], "SELECT count(*) FROM ChatMsgInfo WHERE msgType = 'filetrans' AND msgFileName = "
                                "'late.bin'"),
              "1")
        << "offered once";
    EXPECT_EQ(Query(stores_[0], "SELECT group_concat(msgFileState) FROM ChatMsgInfo WHERE msgType = 'filetrans' AND "
                                "msgFileName = 'late.bin'"),
              "2");
    StopCleanly(*a_);
    StopCleanly(*b_);
}

}  // namespace
