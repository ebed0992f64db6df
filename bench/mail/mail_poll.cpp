// A receiver's first poll of a mailbox of 10,000 generated mails (most
// HTML, a tenth with a small inline picture, a tenth with a small
// attachment) over TLS, and the next poll with everything stored, for IMAP
// and POP3; against a plain VMime client doing the same fetches, parsing,
// files and rows with raw SQLite. VANTRO_MAIL_BENCH_COUNT sets another size.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "BenchSqlite.h"
#include "DovecotFixture.h"
#include "EMailManage.h"
#include "MailBaseline.h"
#include "TrustSettings.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

const char* kUser = "bench@localhost";
const char* kPassword = "bench-pw";

// Packs three bytes into 24 bits and writes them as four characters of six bits each. A short last
// group is padded: the single byte 'M' (0x4D) gives indices 19 and 16, then two pads, so TQ==.
std::string Base64(const std::string& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? abc[v & 63] : '=';
        // A line holds 76 characters and its CRLF takes two, so line ends fall at lengths 76, 154
        // and so on, which all leave 76 modulo 78.
        if (out.size() % 78 == 76) out += "\r\n";
    }
    return out;
}

// The number alone fixes the content apart from the date. Mail 20 comes from u20, is filled with
// the letter u and carries an inline picture; mail 21 carries data21.bin; mail 22 is plain HTML.
// Senders repeat every 50 mails, so later ones find their contact already stored.
std::string Mail(int i, const std::string& date) {
    const std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                             "</head><body><h1>Report " +
                             std::to_string(i) + "</h1><p>" + std::string(1500, 'a' + i % 26) + "</p>" +
                             (i % 10 == 0 ? "<img src=\"cid:pic" + std::to_string(i) + "@bench\">" : "") +
                             "</body></html>";
    std::string head = "From: User " + std::to_string(i % 50) + " <u" + std::to_string(i % 50) +
                       "@example.org>\r\nTo: bench@localhost\r\nSubject: mail " + std::to_string(i) +
                       "\r\nDate: " + date + "\r\nMIME-Version: 1.0\r\n";
    const std::string htmlPart =
        "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + html + "\r\n";
    // The Content-ID must match the cid in the img tag of the HTML, or the tag would point at
    // nothing. The bytes are one repeated value, not a real PNG.
    if (i % 10 == 0) {
        return head + "Content-Type: multipart/related; boundary=\"R\"\r\n\r\n--R\r\n" + htmlPart +
               "--R\r\nContent-Type: image/png\r\nContent-ID: <pic" + std::to_string(i) +
               "@bench>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(std::string(2048, char(i))) +
               "\r\n--R--\r\n";
    }
    if (i % 10 == 1) {
        return head + "Content-Type: multipart/mixed; boundary=\"M\"\r\n\r\n--M\r\n" + htmlPart +
               "--M\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
               "filename=\"data" +
               std::to_string(i) + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
               Base64(std::string(4096, char(i))) + "\r\n--M--\r\n";
    }
    return head + htmlPart;
}

// Both callers create a TempDataRoot first, and StorePath expects the file under that root.
CAutoPtr<COADatabase> OpenStore() {
    COADatabase* raw = nullptr;
    if (LoadOADatabase("me@localhost", &raw) != 0) bench::Die("store");
    return CAutoPtr<COADatabase>(raw);
}

MailSet Account(bool imap, const DovecotServer& server) {
    // Assigned from strings, not literals: GCC 12's optimiser warns about
    // short literal assignments to the record's defaulted members.
    const std::string one(1, '1'), zero(1, '0');
    MailSet a;
    // This is also the set id under which the baseline writes its MailContact rows.
    a.id = one;
    a.user_name = std::string(kUser);
    a.password = std::string(kPassword);
    a.pop3_addr = std::string("localhost");
    a.pop3_port = std::to_string(imap ? server.imapsPort() : server.pop3sPort());
    a.use_ssl = one;
    a.in_use = one;
    a.use_imap = imap ? one : zero;
    return a;
}

// One receiver until its first cycle is complete. Milliseconds.
double OursPoll(COADatabase* db, const MailSet& account) {
    CAutoPtr<CEMailInfoManage> r(new CEMailInfoManage(db));
    r->SetEmailInfo(account);
    const auto start = bench::Clock::now();
    if (!r->Start()) bench::Die("receiver");
    while (r->CyclesDone() == 0) {
        // Without this check, a receiver whose thread ended before finishing a cycle would leave
        // the loop waiting forever.
        if (r->ThreadEnded()) bench::Die("the receiver gave up");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Read before LogOut, so shutting down is not timed. The 200 microsecond sleep above limits
    // how finely the end is seen.
    const double ms = bench::Ms(start, bench::Clock::now());
    r->LogOut(true);
    return ms;
}

// The store's file for the login "me@localhost" (folder "me", file named by the login).
std::string StorePath(const bench::TempDataRoot& root) { return root.root() + "me/me@localhost"; }

}  // namespace

int main() {
    const int count = getenv("VANTRO_MAIL_BENCH_COUNT") ? atoi(getenv("VANTRO_MAIL_BENCH_COUNT")) : 10000;
    DovecotServer server;
    server.AddUser(kUser, kPassword);
    // One date, an hour in the past and in UTC to match the +0000, serves all the mails.
    const time_t now = time(nullptr) - 3600;
    char date[64];
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", gmtime(&now));
    for (int i = 0; i < count; ++i)
        if (!server.Deliver(kUser, Mail(i, date))) bench::Die("deliver");
    if (!server.Start()) bench::Die(server.error().c_str());
    TrustSetCaFile(server.caFile());
    MailWaits waits;
    // With the pauses at zero, they do not add to the measured time. The cycle wait can stay long,
    // as OursPoll needs only one cycle from each receiver.
    waits.retry = 0;
    waits.betweenMails = 0;
    waits.cycle = 600000;
    waits.charsetRewrite = 0;
    waits.resourceRewrite = 0;
    CEMailInfoManage::SetWaits(waits);

    for (bool imap : {true, false}) {
        const char* first = imap ? "mail_first_poll_imap" : "mail_first_poll_pop3";
        const char* again = imap ? "mail_repoll_imap" : "mail_repoll_pop3";
        BaselineAccount base{"localhost", imap ? server.imapsPort() : server.pop3sPort(), imap, kUser, kPassword,
                             server.caFile()};
        double oursFirst, oursAgain, baseFirst, baseAgain;
        {
            // An IMAP poll can leave mails marked as seen, and the baseline passes over seen ones,
            // so both sides start from a reset mailbox.
            server.ResetSeen(kUser);
            bench::TempDataRoot root("vantro-mailbench", "VANTRO_KEEP_BENCH");
            CAutoPtr<COADatabase> db = OpenStore();
            oursFirst = OursPoll(db.get(), Account(imap, server));
            // The baseline writes the same type value. A smaller count would mean that the time
            // covers only part of the mailbox.
            if (db->SelectOaMsgCountWithMsgType("745819") != count) bench::Die("ours did not store every mail");
            // A new receiver on the same store meets mails that are already stored.
            oursAgain = OursPoll(db.get(), Account(imap, server));
        }
        {
            server.ResetSeen(kUser);
            bench::TempDataRoot root("vantro-mailbase", "VANTRO_KEEP_BENCH");
            std::string path;
            {
                CAutoPtr<COADatabase> db = OpenStore();  // the same schema, made by the store
                // The store object goes out of scope after this, before the baseline opens the
                // same file by itself.
                path = StorePath(root);
            }
            // The trailing slash matters, as BaselineFirstPoll appends file names directly. The
            // folder must exist beforehand because WriteFile does not create it.
            const std::string folder = root.root() + "files/";
            std::filesystem::create_directories(folder);
            baseFirst = BaselineFirstPoll(base, path, folder);
            baseAgain = BaselineRepoll(base, path);
        }
        bench::Line(first, oursFirst, baseFirst);
        bench::Line(again, oursAgain, baseAgain);
    }
    return 0;
}
