// The history window's mail pane on an account with 50,000 stored mails:
// "openMailListInfo" for pages 1 and 100, then "openMailContent" of the
// last mail of page 100 from the list (its next mail lies on page 101).
// Baseline in the same run, on the same file: the best plain SQLite reads
// for the same two pages and the same mail (each page's rows with their
// attachment flag in one query; the mail's row, its neighbours in the list,
// its account and attachments) and the same read mark. Prints
//   bench mail_list_page: ours=<ms> baseline=<ms> ratio=<ours/baseline>
// (medians of the rounds).
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "HistoryNoticeMail.h"
#include "OADatabase.h"

namespace {

using namespace bench;
using SELF_TOOLKIT::CAutoPtr;

// The measured pages need more than 1,400 mails: page 100 ends at the 1,400th, and its last mail
// must still have an older neighbour on page 101.
const int kMails = 50000;
// An odd count, so the middle reading of the sorted rounds is a real one; a slow first round on
// cold caches hardly moves it.
const int kRounds = 15;

// Starting at 100000 keeps each number six digits long (up to 149999 here), so comparing ids as
// text gives the same order as comparing i. The queries use messageid as the tie-break after
// createtime.
std::string MailId(int i) { return "EM_alice@example.com_" + std::to_string(100000 + i); }

// Only inserts, so the tables must already exist: Run opens and closes the store once before
// calling this. One transaction around the rows avoids a commit for each mail.
void Fill(const std::string& path, const std::string& mailFolder) {
    Raw raw(path);
    raw.Exec("BEGIN;");
    sqlite3_stmt* oa = raw.Prepare(
        "INSERT INTO OaMsg(messageid, messagetype, messagelink, content, createtime, "
        "sendmemberid, sendname, status, toptime, ext1, ext2, ext3, ext4, ext5, ext6, ext7, ext8, "
        "ext9, ext10, readtime) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    sqlite3_stmt* att = raw.Prepare(
        "INSERT INTO MailAttachment(email_id, name, path, size, status, ext1, ext2, ext3) "
        "VALUES(?,?,?,?,?,?,?,?)");
    // Mail i arrived i minutes after the first; one in ten has an attachment.
    for (int i = 0; i < kMails; ++i) {
        const long long t = 1700000000LL + i * 60LL;
        char when[32];
        time_t secs = static_cast<time_t>(t);
        struct tm u;
        gmtime_r(&secs, &u);
        // Year first and zero-padded, so text comparison is time order, which the createtime
        // conditions and sorting rely on. The mails all fall in late 2023, below the page query's
        // 2099 bound.
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &u);
        const std::string id = MailId(i);
        BindText(oa, 1, id);
        BindText(oa, 2, "745819");
        BindText(oa, 3, mailFolder + "content/" + std::to_string(i) + ".html");
        BindText(oa, 4, "Quarterly report and minutes, part " + std::to_string(i));
        BindText(oa, 5, when);
        BindText(oa, 6, "sender" + std::to_string(i % 400) + "@example.com");
        BindText(oa, 7, "Sender " + std::to_string(i % 400));
        BindText(oa, 8, i % 3 ? "1" : "0");
        // Blanks first, then the columns that matter are bound over them, so this loop has to stay
        // ahead of the binds below. Empty text rather than NULL matters too: "ext5 <> '1'" on a
        // NULL is not true and would drop the mail from the list.
        for (int c = 9; c <= 19; ++c) BindText(oa, c, "");
        BindText(oa, 11, "1");                  // account
        BindText(oa, 12, "alice@example.com");  // receiver
        BindText(oa, 14, "0");
        sqlite3_bind_int(oa, 20, 0);
        if (sqlite3_step(oa) != SQLITE_DONE) Die("fill OaMsg");
        sqlite3_reset(oa);
        if (i % 10 == 0) {
            BindText(att, 1, id);
            BindText(att, 2, "report.pdf");
            BindText(att, 3, mailFolder + "attachment/" + std::to_string(i) + ".pdf");
            BindText(att, 4, "120");
            BindText(att, 5, "0");
            // This is ext1, which must not be NULL, or the "ext1 <> '1'" filters would hide the
            // attachment.
            BindText(att, 6, "");
            BindText(att, 7, "");
            BindText(att, 8, "");
            if (sqlite3_step(att) != SQLITE_DONE) Die("fill MailAttachment");
            sqlite3_reset(att);
        }
    }
    sqlite3_stmt* account = raw.Prepare(
        "INSERT INTO MailSet(id, user_name, password, alias, in_use) VALUES(1, 'alice@example.com', '', "
        "'Alice', '1')");
    if (sqlite3_step(account) != SQLITE_DONE) Die("fill MailSet");
    raw.Exec("COMMIT;");
    // Moves what a write-ahead log holds into the database file and empties the log, so the timed
    // reads don't begin by going through the fill's log.
    raw.Exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

// The plain reads: statements prepared once, every text read out.
class PlainReads {
public:
    explicit PlainReads(const std::string& path) : m_raw(path) {
        // Ends in "createtime " on purpose: the page query continues it with its upper bound.
        const std::string mails = "FROM OaMsg WHERE messagetype = '745819' AND ext5 <> '1' AND ext2 = ? AND createtime ";
        m_page = m_raw.Prepare(
            "SELECT messageid, ext2, sendmemberid, sendname, content, createtime, status, EXISTS(SELECT 1 FROM "
            "MailAttachment WHERE email_id = CAST(messageid AS TEXT) AND ext1 <> '1') " + mails +
            "< ? ORDER BY createtime DESC, messageid DESC LIMIT 14 OFFSET ?");
        m_mail = m_raw.Prepare(
            "SELECT sendname, sendmemberid, ext3, createtime, content, messagelink, ext2 FROM OaMsg WHERE messageid = ?");
        // The list has no upper time bound: the mail's place bounds each side.
        const std::string neighbours =
            "SELECT messageid FROM OaMsg WHERE messagetype = '745819' AND ext5 <> '1' AND ext2 = ? AND "
            "(createtime, messageid) ";
        // The pair comparison follows the list's own sort order, so equal times are settled by id.
        // Sorting upwards from the mail makes the first row its nearest newer neighbour; the older
        // query mirrors this downwards.
        m_newer = m_raw.Prepare(neighbours + "> (?, ?) ORDER BY createtime, messageid LIMIT 1");
        m_older = m_raw.Prepare(neighbours + "< (?, ?) ORDER BY createtime DESC, messageid DESC LIMIT 1");
        m_account = m_raw.Prepare("SELECT user_name, alias FROM MailSet WHERE id = ?");
        m_attachments = m_raw.Prepare("SELECT name, size, path FROM MailAttachment WHERE email_id = ? AND ext1 <> '1'");
        m_read = m_raw.Prepare("UPDATE OaMsg SET status = '1', readtime = ? WHERE messageid = ?");
    }

    // Rows of a page.
    size_t Page(int page) {
        BindText(m_page, 1, "1");
        BindText(m_page, 2, "2099-12-31 23:59:59");
        // Pages count from 1: page 1 skips nothing, page 100 skips 99 * 14 = 1,386 rows.
        sqlite3_bind_int(m_page, 3, (page - 1) * 14);
        return Rows(m_page);
    }

    // False when the mail doesn't exist, its account doesn't give exactly one row, or the read
    // mark fails. A neighbour that isn't there is no failure.
    bool Open(const std::string& id) {
        BindText(m_mail, 1, id);
        if (sqlite3_step(m_mail) != SQLITE_ROW) return false;
        // Copied out before the reset, because SQLite's column pointers don't outlive it; both
        // values are bound into the neighbour queries next.
        const std::string when = Text(m_mail, 3), account = Text(m_mail, 6);
        for (int c = 0; c < 6; ++c) Text(m_mail, c);
        sqlite3_reset(m_mail);
        for (sqlite3_stmt* s : {m_newer, m_older}) {
            BindText(s, 1, account);
            BindText(s, 2, when);
            BindText(s, 3, id);
            Rows(s);
        }
        BindText(m_account, 1, account);
        BindText(m_attachments, 1, id);
        if (Rows(m_account) != 1) return false;
        Rows(m_attachments);
        sqlite3_bind_int64(m_read, 1, time(nullptr));
        BindText(m_read, 2, id);
        // With no transaction open, the update commits by itself, so the baseline's time includes
        // that write.
        const bool marked = sqlite3_step(m_read) == SQLITE_DONE;
        sqlite3_reset(m_read);
        return marked;
    }

    size_t bytes = 0;  // keeps the reads observable

private:
    std::string Text(sqlite3_stmt* s, int c) {
        const unsigned char* t = sqlite3_column_text(s, c);
        // The length is asked after the text, so it is the byte count of the UTF-8 form just
        // fetched. NULL becomes an empty string.
        std::string out = t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, c))) : "";
        bytes += out.size();
        return out;
    }
    size_t Rows(sqlite3_stmt* s) {
        size_t n = 0;
        for (; sqlite3_step(s) == SQLITE_ROW; ++n)
            for (int c = 0; c < sqlite3_column_count(s); ++c) Text(s, c);
        // A statement that has been stepped must be reset before it takes new values; the next
        // round binds the same one again.
        sqlite3_reset(s);
        return n;
    }

    Raw m_raw;
    sqlite3_stmt* m_page;
    sqlite3_stmt* m_mail;
    sqlite3_stmt* m_newer;
    sqlite3_stmt* m_older;
    sqlite3_stmt* m_account;
    sqlite3_stmt* m_attachments;
    sqlite3_stmt* m_read;
};

void Run(const std::string& root) {
    const std::string login = "alice@example.com";
    COADatabase* made = nullptr;
    // Opened once just to have the store's file and tables made, then closed so that Fill writes
    // with this handle gone.
    LoadOADatabase(login, &made);
    if (!made || made->GetUserJid() != login) Die("store open");
    UnLoadOADatabase(made);
    auto f0 = Clock::now();
    Fill(root + "alice/" + login, root + "mail/alice/");
    std::fprintf(stderr, "# filled %d mails in %.0f ms\n", kMails, Ms(f0, Clock::now()));

    COADatabase* raw = nullptr;
    LoadOADatabase(login, &raw);
    CAutoPtr<COADatabase> db(raw);

    size_t seen = 0;  // bytes the page would get: keeps the work observable
    HistoryNoticeMailLinks links;
    // The callbacks hold db and seen by reference, so both are declared before the pane and
    // outlive it.
    links.store = [&] { return db; };
    links.callPage = [&](const char*, const std::string& text) { seen += text.size(); };
    CHistoryNoticeMail pane(links);
    // The history window's worker rows "openMailListInfo" and "openMailContent".
    auto work = [&](const std::string& name, std::vector<std::string> a) {
        // Calls may pass fewer arguments, as "openMailContent" does with two; padding keeps a[0]
        // to a[5] valid.
        a.resize(6);
        if (name == "openMailListInfo")
            pane.SelectMailList(a[0], a[1], a[2], a[3], a[4], std::atoi(a[5].c_str()));
        else if (name == "openMailContent")
            pane.SelectMailContent(a[0], a[1]);
        else
            Die(name.c_str());
    };

    // The last mail of page 100, newest first.
    const std::string opened = MailId(kMails - 1 - (100 * 14 - 1));
    PlainReads plain(root + "alice/" + login);
    std::vector<double> ours, base;
    for (int round = 0; round < kRounds; ++round) {
        auto a = Clock::now();
        work("openMailListInfo", {"1", "", "", "2099", "", "1"});
        work("openMailListInfo", {"1", "", "", "2099", "", "100"});
        // Taken after the list calls, so the check below sees only what the mail itself sent to
        // the page.
        const size_t before = seen;
        // The mail is i = 50000 - 1 - 1399 = 48600, id ending in 148600. As a multiple of 10 it
        // has an attachment, and as a multiple of 3 it was filled with status 0.
        work("openMailContent", {opened, "list"});
        if (seen == before) Die("the mail from the list was not shown");
        auto b = Clock::now();
        size_t rows = plain.Page(1) + plain.Page(100);
        // Two full pages of 14 rows; fewer would mean the baseline did less work than it is
        // compared for.
        if (rows != 28 || !plain.Open(opened)) Die("baseline reads");
        auto c = Clock::now();
        ours.push_back(Ms(a, b));
        base.push_back(Ms(b, c));
    }
    std::fprintf(stderr, "# %d rounds, %zu bytes to the page\n", kRounds, seen);
    Line("mail_list_page", Median(ours), Median(base));
}

}  // namespace

int main() {
    // Outlives Run, so the database handles there are closed before the data folder's object is
    // destroyed.
    TempDataRoot data("mail-list-page-bench", "MAIL_LIST_PAGE_BENCH_KEEP");
    Run(data.root());
    return 0;
}
