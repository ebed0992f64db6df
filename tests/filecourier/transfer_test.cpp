// One transfer at a time against the test server: downloads, uploads, the
// wire forms and the files left behind.
#include <gtest/gtest.h>

#include <memory>

#include "CourierTestSupport.h"
#include "HttpFixture.h"

namespace {

// Borrowed from ServerEnvironment, which sets it once the server runs and clears it before the
// server is destroyed.
HttpTestServer* g_server = nullptr;

class ServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_server = std::make_unique<HttpTestServer>();
        ASSERT_TRUE(m_server->Start()) << m_server->error();
        g_server = m_server.get();
    }
    void TearDown() override {
        g_server = nullptr;
        m_server.reset();
    }

private:
    std::unique_ptr<HttpTestServer> m_server;
};

// Registered during static initialization, so the server is up before the first test. GoogleTest
// deletes the environment itself.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = MakeTempDir("courier");
        ASSERT_FALSE(m_folder.empty());
        m_manager = MakeManager();
    }
    void TearDown() override {
        m_manager = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    // Starts a download and blocks until its final report. An empty folder means the fixture's
    // own; tests that count the files left behind can pass a separate one. Folders are joined to
    // file names without a separator, so they must end in a slash.
    Report Download(const std::string& id, const std::string& path, const std::string& name = "got.bin",
                    const std::string& folder = std::string()) {
        m_manager->StartDownLoad(
            MakeRecord("DOWN", "filetrans", id, g_server->Url(path), folder.empty() ? m_folder : folder, name));
        return Recorder::Get().WaitFinal(id);
    }
    std::string m_folder;
    SELF_TOOLKIT::CAutoPtr<CTransferManage> m_manager;
};

using A = HttpTestServer::Answer;

// The short body keeps a refused status from also being an empty answer, which is a failure case
// of its own below.
A Status(int status) {
    A a;
    a.status = status;
    a.body = "no";
    return a;
}

// Only the size is given; the expected content comes from HttpTestServer::Generated with the same
// size.
A Generated(int64_t size) {
    A a;
    a.bodySize = size;
    return a;
}

// One row of the download table: what the server answers, and the report and number of requests
// that must follow. The answers are used in order, and a single one also has to serve the retries:
// the 404 row lists one answer but expects three requests.
struct DownloadCase {
    const char* name;
    std::vector<A> answers;
    const char* kind;
    int code;
    int requests;  // requests the server saw
};

// Plain failures are tried three times and end in -1. Refused logins, 401 or 407, get six requests
// and end in -4. An answer without a usable length, whether absent, chunked or zero, counts as a
// failure even when its status is good.
std::vector<DownloadCase> DownloadCases() {
    A noLength = Generated(3000);
    noLength.length = "absent";
    A chunked = Generated(3000);
    chunked.length = "chunked";
    A empty;
    // The header promises 5000 bytes but 3000 arrive. This short body is told apart from a dropped
    // connection: it ends in -2, the reset in -1.
    A shortBody = Generated(3000);
    shortBody.length = "5000";
    // The connection breaks after 40000 of 100000 bytes, so the failure comes in the middle of the
    // body.
    A reset = Generated(100000);
    reset.resetAfter = 40000;
    return {
        {"ok", {Generated(100000)}, "RESULT", 0, 1},
        {"notfound", {Status(404)}, "FAILED", -1, 3},
        {"servererror", {Status(500)}, "FAILED", -1, 3},
        {"auth_once", {Status(401), Generated(2000)}, "RESULT", 0, 2},
        {"auth_always", {Status(401)}, "FAILED", -4, 6},
        {"proxy_auth_always", {Status(407)}, "FAILED", -4, 6},
        {"no_length", {noLength}, "FAILED", -1, 3},
        {"chunked", {chunked}, "FAILED", -1, 3},
        {"length_zero", {empty}, "FAILED", -1, 3},
        {"short_body", {shortBody}, "FAILED", -2, 3},
        {"reset", {reset}, "FAILED", -1, 3},
    };
}

TEST_F(TransferTest, DownloadAnswersAndFaults) {
    // Each case gets its own route, id and folder, so the attempt count, the reports and the files
    // left behind belong to that case alone.
    for (const DownloadCase& c : DownloadCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/dl/") + c.name;
        ASSERT_TRUE(g_server->Route(path, c.answers));
        const std::string id = std::string("dl-") + c.name;
        const std::string folder = m_folder + c.name + "/";
        std::filesystem::create_directories(folder);
        const Report r = Download(id, path, std::string(c.name) + ".bin", folder);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(g_server->GetStats(path).attempts, c.requests);
        const std::string target = folder + c.name + ".bin";
        if (c.code == 0) {
            // With several answers, the last one holds the delivered body. For auth_once that is
            // the 2000 bytes sent after the 401.
            const A& last = c.answers.back();
            EXPECT_EQ(ReadFileBytes(target), HttpTestServer::Generated(static_cast<uint64_t>(last.bodySize)));
            // Masking with perms::all drops the special mode bits and leaves the nine access bits,
            // which must be exactly 0600: read and write for the owner, nothing for group or
            // others.
            EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        } else {
            // A failed download leaves nothing behind: no target, no temporary file.
            EXPECT_TRUE(FolderEntries(folder).empty());
        }
        // Exactly one final report.
        int finals = 0;
        // The comparison adds 1 for a report that is not progress, so a second RESULT or FAILED
        // would show up as 2.
        for (const Report& each : Recorder::Get().For(id)) finals += each.kind != "PROGRESS";
        EXPECT_EQ(finals, 1);
    }
}

TEST_F(TransferTest, DownloadWireFormAndProgress) {
    ASSERT_TRUE(g_server->Route("/dl/wire", {Generated(200000)}));
    const Report r = Download("dl-wire", "/dl/wire");
    ASSERT_EQ(r.kind, "RESULT");
    // req points into this list, so the list must stay alive as long as req is used.
    const auto requests = g_server->Requests();
    const HttpTestServer::Request* req = nullptr;
    for (const auto& each : requests)
        if (each.target == "/dl/wire") req = &each;
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->method, "GET");
    EXPECT_EQ(req->version, "HTTP/1.1");
    EXPECT_EQ(req->Header("Accept"), "* / *");
    EXPECT_EQ(req->Header("User-Agent"), "MyAgent");
    EXPECT_EQ(req->Header("Pragma"), "no-cache");
    // The empty text stands for a header that was not sent.
    for (const char* absent : {"Expect", "Accept-Encoding", "Cookie", "Proxy-Connection"})
        EXPECT_EQ(req->Header(absent), "") << absent;
    // Every 5 %, rising, never 100.
    std::vector<int> percents;
    for (const Report& each : Recorder::Get().For("dl-wire"))
        if (each.kind == "PROGRESS") percents.push_back(each.code);
    // Steps of 5 from 5 to 95 would give 19 reports. The test asks for ten, which leaves room for
    // a block of data that crosses several steps at once.
    ASSERT_GE(percents.size(), 10u);
    for (size_t i = 0; i < percents.size(); ++i) {
        EXPECT_LT(percents[i], 100);
        if (i) {
            // Strictly greater, so the same percentage reported twice fails as well.
            EXPECT_GT(percents[i], percents[i - 1]);
        }
    }
}

TEST_F(TransferTest, SmallDownloadReportsNoProgress) {
    // The counterpart of the 200000 bytes above: a body of 1000 bytes goes straight to its final
    // report.
    ASSERT_TRUE(g_server->Route("/dl/small", {Generated(1000)}));
    ASSERT_EQ(Download("dl-small", "/dl/small").kind, "RESULT");
    for (const Report& each : Recorder::Get().For("dl-small")) EXPECT_NE(each.kind, "PROGRESS");
}

// Sends 3000 of 9000 promised bytes to a name that is already taken. The old content must survive,
// so the new data may not replace it before the download is complete.
TEST_F(TransferTest, FailedDownloadKeepsTheExistingFile) {
    WriteFileBytes(m_folder + "keep.txt", "precious");
    A shortBody = Generated(3000);
    shortBody.length = "9000";
    ASSERT_TRUE(g_server->Route("/dl/keep", {shortBody}));
    const Report r = Download("dl-keep", "/dl/keep", "keep.txt");
    EXPECT_EQ(r.code, -2);
    EXPECT_EQ(ReadFileBytes(m_folder + "keep.txt"), "precious");
    // One entry means that keep.txt is there and no temporary file lies beside it.
    EXPECT_EQ(FolderEntries(m_folder).size(), 1u);
}

TEST_F(TransferTest, NameThatIsNotAPlainNameWritesNothing) {
    // Downloading into a subfolder keeps the escape observable: from inner, "../x" would land as x
    // in the fixture's folder, where the last check looks and teardown cleans up.
    const std::string inner = m_folder + "inner/";
    std::filesystem::create_directories(inner);
    ASSERT_TRUE(g_server->Route("/dl/escape", {Generated(500)}));
    m_manager->StartDownLoad(MakeRecord("DOWN", "filetrans", "dl-escape", g_server->Url("/dl/escape"), inner, "../x"));
    const Report r = Recorder::Get().WaitFinal("dl-escape");
    // The same code as for a short body, although here the name is at fault and the server's
    // answer is good.
    EXPECT_EQ(r.code, -2);
    EXPECT_TRUE(FolderEntries(inner).empty());
    EXPECT_FALSE(std::filesystem::exists(m_folder + "x"));
}

// Returns the request for a target and expects exactly one. The target is compared whole,
// including the query. With no match the caller gets a default Request, and with several the last;
// the count check has then already failed the test.
HttpTestServer::Request Only(const std::string& target) {
    HttpTestServer::Request found;
    int count = 0;
    for (const auto& r : g_server->Requests())
        if (r.target == target) {
            found = r;
            ++count;
        }
    EXPECT_EQ(count, 1) << target;
    return found;
}

// These two texts frame the file content in an upload. The delimiter line is the boundary from the
// Content-Type header with two more dashes in front, and the closing one also ends in two dashes.
// The file name sent is "a", whatever the file on disk is called.
const char kOpening[] =
    "\r\n----------346378292937464\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n";
const char kClosing[] = "\r\n----------346378292937464--\r\n";

TEST_F(TransferTest, UploadSendsTheDesignedRequest) {
    const std::string content = HttpTestServer::Generated(100);
    WriteFileBytes(m_folder + "hundred.bin", content);
    A ok;
    ok.body = "stored";
    ASSERT_TRUE(g_server->Route("/up/exact", {ok}));
    // The route is registered without the query, but the recorded target keeps it, so the lookup
    // below must include "?k=v".
    auto info = MakeRecord("UP", "filetrans", "up-exact", g_server->Url("/up/exact?k=v"), m_folder, "hundred.bin");
    m_manager->StartUpLoad(info);
    const Report r = Recorder::Get().WaitFinal("up-exact");
    EXPECT_EQ(r.kind, "RESULT");
    EXPECT_EQ(r.code, 0);
    // The size is written back into the caller's record in whole kilobytes. 100 / 1024 would be 0,
    // so small files are raised to 1.
    EXPECT_EQ(info->m_strFileSize, "1");

    const HttpTestServer::Request req = Only("/up/exact?k=v");
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.version, "HTTP/1.1");
    // The opening has 90 bytes, the content 100 and the closing 31, which makes 221. A change to
    // either framing text changes this number.
    EXPECT_EQ(req.Header("Content-Length"), "221");
    EXPECT_EQ(req.Header("Expect"), "");
    // The four headers, in this order.
    std::vector<std::string> order;
    // Filtering keeps the order of arrival, so other headers such as Host may stand anywhere
    // between these four.
    for (const auto& h : req.headers)
        if (h.first == "Content-Type" || h.first == "Connection" || h.first == "Accept" || h.first == "User-Agent")
            order.push_back(h.first + ": " + h.second);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "Content-Type: multipart/form-data; boundary=--------346378292937464",
                         "Connection: keep-alive", "Accept: text/html, */*",
                         "User-Agent: Mozilla/3.0 (compatible; Indy.Library)"}));
    EXPECT_EQ(req.bodySize, 221u);
    EXPECT_EQ(req.Body(), std::string(kOpening) + content + kClosing);
}

TEST_F(TransferTest, UploadSizesInKilobytes) {
    ASSERT_TRUE(g_server->Route("/up/size", {A()}));
    // The division rounds down: 5000 / 1024 is 4.88 and gives "4", while 1048576 / 1024 is exactly
    // "1024".
    for (auto [size, expected] : {std::pair{5000, "4"}, std::pair{1048576, "1024"}}) {
        const std::string name = "f" + std::to_string(size);
        WriteFileBytes(m_folder + name, std::string(static_cast<size_t>(size), 'x'));
        auto info = MakeRecord("UP", "filetrans", "up-size-" + name, g_server->Url("/up/size"), m_folder, name);
        m_manager->StartUpLoad(info);
        EXPECT_EQ(Recorder::Get().WaitFinal("up-size-" + name).code, 0);
        EXPECT_EQ(info->m_strFileSize, expected);
    }
}

TEST_F(TransferTest, GroupUploadReadsTheDiskName) {
    WriteFileBytes(m_folder + "report.txt", "the report");
    ASSERT_TRUE(g_server->Route("/up/group", {A()}));
    // The record's file name does not exist on disk; only report.txt was written. The upload can
    // succeed only by reading the local name set below.
    auto info = MakeRecord("UP", "filetrans", "up-group", g_server->Url("/up/group"), m_folder, "report(1).txt");
    info->m_strPeerJid = "team@rooms.localhost";  // a group service not named "group"
    info->m_strLocalFileName = "report.txt";
    m_manager->StartUpLoad(info);
    EXPECT_EQ(Recorder::Get().WaitFinal("up-group").code, 0);
    EXPECT_EQ(Only("/up/group").Body(), std::string(kOpening) + "the report" + kClosing);
}

TEST_F(TransferTest, UploadFailures) {
    WriteFileBytes(m_folder + "some.bin", "data");
    WriteFileBytes(m_folder + "empty.bin", "");
    ASSERT_TRUE(g_server->Route("/up/fails", {Status(500)}));
    // Host, port and path are those of the running server, so the missing scheme is the only thing
    // wrong with this address.
    const std::string noScheme = "127.0.0.1:" + std::to_string(g_server->port()) + "/up/noscheme";
    // The codes separate the causes: -3 for an address that cannot be used, -2 for a local file
    // that is missing or empty, and -1 when the server refuses.
    struct Case {
        const char* id;
        std::string url;
        const char* name;
        int code;
    } cases[] = {
        {"up-noscheme", noScheme, "some.bin", -3},
        {"up-ftp", "ftp://127.0.0.1/up/x", "some.bin", -3},
        {"up-500", g_server->Url("/up/fails"), "some.bin", -1},
        {"up-missing", g_server->Url("/up/fails"), "missing.bin", -2},
        {"up-empty", g_server->Url("/up/empty"), "empty.bin", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        m_manager->StartUpLoad(MakeRecord("UP", "filetrans", c.id, c.url, m_folder, c.name));
        const Report r = Recorder::Get().WaitFinal(c.id);
        EXPECT_EQ(r.kind, "FAILED");
        EXPECT_EQ(r.code, c.code);
    }
    EXPECT_EQ(g_server->GetStats("/up/noscheme").attempts, 0);
    // The missing file uses the same route as the 500 case, so three attempts also prove that it
    // sent nothing.
    EXPECT_EQ(g_server->GetStats("/up/fails").attempts, 3);  // only the 500 reached the server
}

// A member photo whose address cannot be a request fails at once: its
// retries would only wait and fail alike.
TEST_F(TransferTest, ADownloadAddressThatCannotBeARequestIsNotRetried) {
    SELF_TOOLKIT::CAutoPtr<CTransferManage> slow = MakeManager();
    // The wait of 60000 is far above the 20000 allowed for the report below, so a retry would make
    // the test fail instead of merely slowing it down.
    slow->SetTransferWaits(0, 60000);
    const std::string port = std::to_string(g_server->port());
    // In the first address the path follows the port without a slash, so the port part is not a
    // number. The second has a scheme the transfers do not handle.
    const std::string urls[] = {"http://127.0.0.1:" + port + "x%26ph0.png", "ftp://127.0.0.1:" + port + "/ph0.png"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        // The loop variable must be a reference: its address minus the start of the array gives
        // the index, so the ids are dl-bad-0 and dl-bad-1.
        const std::string id = "dl-bad-" + std::to_string(&url - urls);
        ASSERT_TRUE(slow->StartDownLoad(MakeRecord("DOWN", "person_photo", id, url, m_folder, "ph0.png")));
        const Report r = Recorder::Get().WaitFinal(id, 20000);
        EXPECT_EQ(r.kind, "FAILED");
        EXPECT_EQ(r.code, -3);
    }
    EXPECT_TRUE(FolderEntries(m_folder).empty());
}

// The text fields are listed by hand, so a new field in the record is checked only once it is
// added here.
TEST_F(TransferTest, RecordStartsEmpty) {
    CTransInfo info;
    for (const std::string* text :
         {&info.m_strDirection, &info.m_strTransType, &info.m_strWebId, &info.m_strFileId, &info.m_strUrl,
          &info.m_strPeerJid, &info.m_strFolder, &info.m_strFileName, &info.m_strFileSize, &info.m_strFileState,
          &info.m_strName, &info.m_strToName, &info.m_strLocalFileName, &info.m_strModule,
          &info.m_strConnectAddress})
        EXPECT_TRUE(text->empty());
    EXPECT_EQ(info.m_dwRequestTick, 0u);
    EXPECT_EQ(info.m_nPlayMode, 0);
    EXPECT_EQ(info.m_ref.Value(), 0);
}

// Null records are refused through the return value, and stopping a transfer that was never
// started returns 0 instead of failing.
TEST_F(TransferTest, NullAndUnknownRecords) {
    EXPECT_FALSE(m_manager->StartUpLoad(nullptr));
    EXPECT_FALSE(m_manager->StartDownLoad(nullptr));
    EXPECT_EQ(m_manager->StopDownLoad("nobody", 77), 0);
}

}  // namespace
