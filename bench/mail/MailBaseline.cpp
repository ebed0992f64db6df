/*
 * Reads a mailbox with plain VMime over TLS and writes its mails as files and SQLite rows,
 * returning the time it took. Both timed functions work on a Db, which needs the store file and
 * its tables to exist already, and a Connection with the mailbox open. Db is opened and its
 * statements prepared before the clock starts, while connecting and logging in fall inside the
 * timed span. The first poll builds a work list, then fetches, parses and stores one mail at a
 * time; the repoll only lists and checks. No transaction is opened, so each write commits by
 * itself.
 */
#include "MailBaseline.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/vmime.hpp>

namespace {

using Clock = std::chrono::steady_clock;

// Splits each PEM bundle into its blocks, as one import call yields one certificate. A file that
// cannot be read gives empty text and adds nothing, so the other still counts.
std::vector<std::shared_ptr<vmime::security::cert::X509Certificate>> Roots(const std::string& file) {
    std::vector<std::shared_ptr<vmime::security::cert::X509Certificate>> out;
    for (const std::string& path : {std::string("/etc/ssl/certs/ca-certificates.crt"), file}) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream b;
        b << in.rdbuf();
        const std::string text = b.str();
        const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
        for (size_t pos = text.find(begin); pos != std::string::npos; pos = text.find(begin, pos + 1)) {
            const size_t stop = text.find(end, pos);
            if (stop == std::string::npos) break;
            const std::string block = text.substr(pos, stop + end.size() - pos) + "\n";
            try {
                out.push_back(vmime::security::cert::X509Certificate::import(
                    reinterpret_cast<const vmime::byte_t*>(block.data()), block.size()));
            } catch (...) {
            }
        }
    }
    return out;
}

struct Connection {
    std::shared_ptr<vmime::net::session> session;
    std::shared_ptr<vmime::net::store> store;
    std::shared_ptr<vmime::net::folder> folder;

    explicit Connection(const BaselineAccount& a) {
        // The static initialiser runs once per process, however many connections are made, and
        // installs the platform handler before VMime is first used here.
        static bool platform = [] {
            vmime::platform::setHandler<vmime::platforms::posix::posixHandler>();
            return true;
        }();
        (void)platform;
        session = vmime::net::session::create();
        vmime::utility::url url(a.imap ? "imaps" : "pop3s", a.host, a.port, "", a.user, a.password);
        store = session->getStore(url);
        store->setProperty("options.sasl", false);
        auto verifier = std::make_shared<vmime::security::cert::defaultCertificateVerifier>();
        verifier->setX509RootCAs(Roots(a.caFile));
        store->setCertificateVerifier(verifier);
        store->connect();
        folder = a.imap ? store->getFolder(vmime::net::folder::path("INBOX")) : store->getDefaultFolder();
        // IMAP needs write access because the first poll sets \Seen; nothing is changed in a POP3
        // mailbox.
        folder->open(a.imap ? vmime::net::folder::MODE_READ_WRITE : vmime::net::folder::MODE_READ_ONLY);
    }
    // Passing false closes without expunging. Exceptions are swallowed because one leaving a
    // destructor would end the program.
    ~Connection() {
        try {
            folder->close(false);
            store->disconnect();
        } catch (...) {
        }
    }
};

struct Db {
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> stmts;
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("baseline store");
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    }
    ~Db() {
        // Statements go first: sqlite3_close returns SQLITE_BUSY and keeps the connection open
        // while one is left.
        for (auto* s : stmts) sqlite3_finalize(s);
        sqlite3_close(db);
    }
    // Db keeps ownership of the statement and finalizes it, so callers must not, and must not use
    // it after Db is gone.
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
        stmts.push_back(s);
        return s;
    }
};

// Positions count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the
// id built in BaselineRepoll may be gone before the step.
void Bind(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Steps once and returns the first column of the row, which suits the COUNT queries; without a row
// the result is 0. The reset and the cleared bindings make the statement ready for the next mail.
int Run(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    const int value = rc == SQLITE_ROW ? sqlite3_column_int(s, 0) : 0;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return value;
}

std::string Extract(const std::shared_ptr<const vmime::contentHandler>& data) {
    std::string bytes;
    vmime::utility::outputStreamStringAdapter out(bytes);
    data->extract(out);
    out.flush();
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

double BaselineFirstPoll(const BaselineAccount& a, const std::string& dbPath, const std::string& folder) {
    Db db(dbPath);
    sqlite3_stmt* has = db.Prepare("SELECT count(*) FROM OaMsg where messageid = ?");
    sqlite3_stmt* hasContact = db.Prepare("SELECT COUNT(*) FROM MailContact WHERE email_set_id = ? AND email = ?");
    sqlite3_stmt* addContact = db.Prepare("INSERT INTO MailContact(email_set_id, email, name) VALUES(?,?,?)");
    sqlite3_stmt* del = db.Prepare("DELETE FROM OaMsg Where messageid = ?");
    sqlite3_stmt* ins = db.Prepare(
        "INSERT INTO OaMsg(messageid, messagetype, messagelink, content, createtime, sendmemberid, sendname, status, "
        "ext2, ext3, ext4) VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    sqlite3_stmt* att = db.Prepare(
        "INSERT INTO MailAttachment(email_id, name, path, size, status, ext1) VALUES(?,?,?,?,?,?)");
    const auto start = Clock::now();
    Connection c(a);
    std::vector<std::pair<size_t, std::string>> todo;  // number or uid
    const size_t count = c.folder->getMessageCount();
    if (count) {
        auto list = c.folder->getAndFetchMessages(
            vmime::net::messageSet::byNumber(1, count),
            vmime::net::fetchAttributes(vmime::net::fetchAttributes::UID |
                                        (a.imap ? vmime::net::fetchAttributes::FLAGS : 0)));
        for (auto& m : list) {
            if (a.imap && (m->getFlags() & vmime::net::message::FLAG_SEEN)) continue;
            todo.emplace_back(m->getNumber(), static_cast<std::string>(m->getUID()));
        }
    }
    // POP3 numbers run upwards in the list, so 1, 2, 3 becomes 3, 2, 1 and the highest number is
    // fetched first.
    if (!a.imap) std::reverse(todo.begin(), todo.end());
    int serial = 0;
    for (const auto& [number, uid] : todo) {
        const std::string id = "EM_" + a.user + "_" + uid;
        Bind(has, 1, id);
        // A known id is skipped before its download and does not use up a serial.
        if (Run(has)) continue;
        std::shared_ptr<vmime::net::message> m =
            a.imap ? c.folder->getMessages(vmime::net::messageSet::byUID(uid)).front() : c.folder->getMessage(number);
        std::string raw;
        vmime::utility::outputStreamStringAdapter out(raw);
        // The last argument asks for a peek on IMAP, so the fetch itself leaves \Seen unset;
        // length -1 means the whole mail.
        m->extract(out, nullptr, 0, static_cast<size_t>(-1), a.imap);
        out.flush();
        auto msg = std::make_shared<vmime::message>();
        msg->parse(raw);
        vmime::messageParser parser(msg);
        const std::string from = parser.getExpeditor().getEmail().toString();
        const std::string name = parser.getExpeditor().getName().getConvertedText(vmime::charsets::UTF_8);
        const std::string body = folder + std::to_string(++serial) + ".html";
        std::vector<std::pair<std::string, std::string>> files;  // name, path
        for (const auto& part : parser.getTextPartList()) {
            auto html = vmime::dynamicCast<const vmime::htmlTextPart>(part);
            if (!html) continue;
            std::string utf8;
            vmime::charset::convert(Extract(html->getText()), utf8, html->getCharset(), vmime::charsets::UTF_8);
            WriteFile(body, utf8);
            for (size_t i = 0; i < html->getObjectCount(); ++i) {
                // For the third stored mail the first object becomes 3_0.png, whatever its real
                // type; files keeps that name and the full path.
                const std::string path = folder + std::to_string(serial) + "_" + std::to_string(i) + ".png";
                WriteFile(path, Extract(html->getObjectAt(i)->getData()));
                files.emplace_back(path.substr(folder.size()), path);
            }
        }
        for (size_t i = 0; i < parser.getAttachmentCount(); ++i) {
            auto at = parser.getAttachmentAt(i);
            const std::string path = folder + std::to_string(serial) + "_" +
                                     at->getName().getConvertedText(vmime::charsets::UTF_8);
            WriteFile(path, Extract(at->getData()));
            files.emplace_back(path.substr(folder.size()), path);
        }
        Bind(hasContact, 1, "1");
        Bind(hasContact, 2, from);
        // A sender gets one contact row, however many mails came from the address.
        if (!Run(hasContact)) {
            Bind(addContact, 1, "1");
            Bind(addContact, 2, from);
            Bind(addContact, 3, name);
            Run(addContact);
        }
        // The check above found no row with this id, so the delete has nothing to remove, but its
        // time is counted.
        Bind(del, 1, id);
        Run(del);
        const std::string values[] = {id, "745819", body, parser.getSubject().getConvertedText(vmime::charsets::UTF_8),
                                      "2026-01-01 00:00:00", from, name, "0", "1", "", uid};
        // Eleven values meet eleven placeholders: values[0] goes to parameter 1, and the uid ends
        // up in ext4.
        for (int i = 0; i < 11; ++i) Bind(ins, i + 1, values[i]);
        Run(ins);
        for (const auto& [fileName, path] : files) {
            const std::string row[] = {id, fileName, path, "1.00K", "0", ""};
            for (int i = 0; i < 6; ++i) Bind(att, i + 1, row[i]);
            Run(att);
        }
        // Set last, so an exception while fetching or storing leaves the mail unseen for a later
        // poll.
        if (a.imap)
            c.folder->setMessageFlags(vmime::net::messageSet::byUID(uid), vmime::net::message::FLAG_SEEN,
                                      vmime::net::message::FLAG_MODE_ADD);
    }
    // The value is computed before c and db are destroyed, so closing the mailbox is not timed.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double BaselineRepoll(const BaselineAccount& a, const std::string& dbPath) {
    Db db(dbPath);
    sqlite3_stmt* has = db.Prepare("SELECT count(*) FROM OaMsg where messageid = ?");
    const auto start = Clock::now();
    Connection c(a);
    const size_t count = c.folder->getMessageCount();
    size_t fresh = 0;
    if (count) {
        auto list = c.folder->getAndFetchMessages(
            vmime::net::messageSet::byNumber(1, count),
            vmime::net::fetchAttributes(vmime::net::fetchAttributes::UID |
                                        (a.imap ? vmime::net::fetchAttributes::FLAGS : 0)));
        for (auto& m : list) {
            // For IMAP the flag alone decides and the store is not asked; for POP3 each id is
            // looked up, and a count of 0 adds one to fresh.
            if (a.imap) {
                fresh += !(m->getFlags() & vmime::net::message::FLAG_SEEN);
                continue;
            }
            Bind(has, 1, "EM_" + a.user + "_" + static_cast<std::string>(m->getUID()));
            fresh += Run(has) == 0;
        }
    }
    if (fresh) std::fprintf(stderr, "# baseline repoll found %zu new\n", fresh);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}
