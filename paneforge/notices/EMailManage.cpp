/*
 * Polls mail accounts on worker threads and starts, replaces and stops those threads. The manager
 * maps account ids to receivers; a receiver's thread picks IMAP or POP3 once, then repeats a cycle
 * of listing uids, dropping those known to the database or to m_skipped, fetching the rest and
 * passing them to ProcessEmail. Stopping is cooperative: LogOut sets a flag and an event, and the
 * loops look at them between steps. In the manager, m_changeMutex puts whole add, update, delete
 * and log-out operations in sequence, while m_lock guards the members; where both are needed,
 * m_changeMutex is taken first.
 */
#include "EMailManage.h"

#include <mutex>
#include <vector>

#include "Codecs.h"
#include "MakeThumbnail.h"
#include "UserFolders.h"

using SELF_TOOLKIT::CAutoPtr;
using SELF_TOOLKIT::CEventObj;
using SELF_TOOLKIT::CMyAutoLock;
using SELF_TOOLKIT::CThreadObj;

namespace {

// Lock and value are function statics, so they are built on first use and do not depend on the
// order in which static objects are initialised.
std::mutex& WaitsLock() {
    static std::mutex m;
    return m;
}
MailWaits& WaitsValue() {
    static MailWaits w;
    return w;
}

}  // namespace

// ================================================================ receiver

CEMailInfoManage::CEMailInfoManage(COADatabase* db) : m_db(db) {
    // Event, folder, charset and note are set up here, before Start can run a thread that needs
    // them.
    CEventObj::Create(&m_stopEvent, false);
    m_mailDir = GetMailDir();
    m_legacyCharset = LegacyCharset();
    m_noTextNote = NoTextNote();
    SetNormalAttachmentPath();
}

CEMailInfoManage::~CEMailInfoManage() {
    if (m_threadStarted) {
        // Only reached when the thread ended: it holds a reference while it runs.
        CThreadObj::Join(&m_thread, -1);
        CThreadObj::Close(&m_thread);
    }
    CEventObj::Close(&m_stopEvent);
}

void CEMailInfoManage::SetWaits(const MailWaits& waits) {
    std::lock_guard<std::mutex> g(WaitsLock());
    WaitsValue() = waits;
}

// Returns a copy, which the loops take once at their start; a later SetWaits therefore reaches
// only loops that begin after it.
MailWaits CEMailInfoManage::Waits() {
    std::lock_guard<std::mutex> g(WaitsLock());
    return WaitsValue();
}

// The six character limit keeps the sum within int: at most 999999. "30" gives 30 and "0" gives 0,
// while "-3" and "1000000" both fall back to 7.
int CEMailInfoManage::RecvDaysLimit(const std::string& text) {
    if (text.empty() || text.size() > 6) return 7;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 7;
        value = value * 10 + (c - '0');
    }
    return value;
}

void CEMailInfoManage::SetEmailInfo(const MailSet& account) {
    CAutoPtr<MailSet> copy(new MailSet());
    copy->id = account.id;
    copy->user_name = account.user_name;
    copy->password = account.password;
    // The copy does not take over use_encrypt, since its password is already decoded and must not
    // be decoded a second time.
    if (account.use_encrypt == "1") copy->password = Base64Decode(account.password);
    copy->pop3_addr = account.pop3_addr;
    copy->pop3_port = account.pop3_port;
    copy->smtp_addr = account.smtp_addr;
    copy->stmp_port = account.stmp_port;
    copy->alias = account.alias;
    copy->use_ssl = account.use_ssl;
    copy->in_use = account.in_use;
    copy->use_imap = account.use_imap;
    copy->recv_days = account.recv_days;
    CMyAutoLock lock(&m_lock);
    // The filled copy is swapped in under the lock, so Account never sees a half-written one. A
    // polling loop works on the snapshot it took at its start, which is why a changed account
    // needs a new receiver.
    m_account = copy;
}

MailSet CEMailInfoManage::Account() {
    CMyAutoLock lock(&m_lock);
    return m_account ? *m_account : MailSet();
}

std::string CEMailInfoManage::AccountId() {
    CMyAutoLock lock(&m_lock);
    return m_account ? m_account->id : std::string();
}

void CEMailInfoManage::SetMainCallbackFunc(MainBusFunc callback) { m_main.Set(callback); }

// The caller must hold a reference of its own across this call, as AddReceiver does: the thread
// may end at once and drop its reference before m_threadStarted is written below.
bool CEMailInfoManage::Start() {
    // The thread holds a reference while it runs, so a receiver let go of
    // by its manager never dies under its own thread.
    m_ref.Increment();
    if (CThreadObj::Start(&m_thread, nullptr, &CEMailInfoManage::MailReceiveThread, this) != 0) {
        m_ref.Decrement();
        return false;
    }
    m_threadStarted = true;
    return true;
}

uint32_t CEMailInfoManage::MailReceiveThread(void* param) {
    auto* self = static_cast<CEMailInfoManage*>(param);
    if (!self) return 0;
    if (self->Account().use_imap == "1")
        self->UpdateEmailByIMAP();
    else
        self->UpdateEmailByPOP3();
    // The last reference may be this one; then the receiver goes here and
    // its destructor must not join its own thread.
    if (self->m_ref.Decrement() == 0) {
        self->m_threadStarted = false;
        CThreadObj::Close(&self->m_thread);
        delete self;
    }
    return 0;
}

// The flag is set before the event, so a thread woken by the event already finds m_stop true. With
// wait this must not be called on the receiver's own thread, which would then join itself.
void CEMailInfoManage::LogOut(bool wait) {
    m_stop = true;
    CEventObj::Set(&m_stopEvent);
    if (wait) Join();
}

void CEMailInfoManage::Join() {
    if (m_threadStarted) CThreadObj::Join(&m_thread, -1);
}

// Joining with a limit of 0 only asks and does not wait. A receiver whose thread was never started
// counts as ended.
bool CEMailInfoManage::ThreadEnded() { return !m_threadStarted || CThreadObj::Join(&m_thread, 0) == 0; }

// The flag is read again after the wait, so a stop that came in just as the time ran out is still
// seen. With ms at 0 or below only the flag counts.
bool CEMailInfoManage::WaitStop(int32_t ms) {
    if (m_stop) return true;
    if (ms > 0 && CEventObj::Wait(&m_stopEvent, ms) == 0) return true;
    return m_stop.load();
}

void CEMailInfoManage::SetNormalAttachmentPath() {
    std::string value;
    // The database is asked before the lock is taken, so readers of the path do not wait for the
    // query. Without a database the path becomes empty.
    if (m_db) m_db->SelectUserSetValueWithKey("attachment_path_val", value);
    CMyAutoLock lock(&m_lock);
    m_attachmentDir = value;
}

void CEMailInfoManage::SetAttachmentPath(const std::string& path) {
    CMyAutoLock lock(&m_lock);
    m_attachmentDir = path;
}

std::string CEMailInfoManage::AttachmentRoot() {
    CMyAutoLock lock(&m_lock);
    return m_attachmentDir;
}

CAutoPtr<CEmailInfo> CEMailInfoManage::CurrentMail() {
    CMyAutoLock lock(&m_lock);
    return m_current;
}

// ---------------------------------------------------------------- POP3

void CEMailInfoManage::UpdateEmailByPOP3() {
    // Neither an id nor a user name means that no account was set, and the thread ends without
    // connecting.
    const MailSet account = Account();
    if (account.id.empty() && account.user_name.empty()) return;
    const MailWaits waits = Waits();
    mailkit::cPop3 pop(account.pop3_addr, mailkit::ParsePort(account.pop3_port), account.use_ssl == "1");
    pop.SetLogin(account.user_name, account.password);
    int failures = 0;
    for (;;) {
        // The wait comes before the first connection too, and it spaces out the attempts after an
        // error.
        if (WaitStop(waits.retry)) return;
        try {
            for (;;) {
                if (Stopping()) return;
                // Every cycle starts afresh; the UIDL list tells what is new.
                pop.Close();
                const std::vector<std::string> uids = pop.GetUidList();
                // A list that was read proves the connection works, so only failures in a row
                // count towards the limit of three.
                failures = 0;
                // Runs from the end of the list, where servers usually have the newest mail: three
                // uids give n = 2, 1, 0. The cast to int lets an empty list start at -1 and skip
                // the loop; an unsigned index would wrap around.
                for (int n = static_cast<int>(uids.size()) - 1; n >= 0; --n) {
                    if (Stopping()) return;
                    const std::string& uid = uids[static_cast<size_t>(n)];
                    if (uid.empty() || m_skipped.count(uid)) continue;
                    // For user "ann" and uid "17" the key is "EM_ann_17". The IMAP loop builds it
                    // the same way.
                    if (m_db && m_db->EmailHasReceived("EM_" + account.user_name + "_" + uid)) continue;
                    mailkit::GuardPtr<mailkit::cEmailParser> parser;
                    try {
                        // The position n belongs to the list just read, so list and fetch must
                        // share one session; the connection is not closed in between.
                        parser = pop.GetEmail(n);
                    } catch (const mailkit::MessageError& e) {
                        SELF_TRACE(1, "mail: message %s of account %s cannot be read: %s", uid.c_str(),
                                   account.id.c_str(), e.what());
                        // A MessageError concerns this one mail, so the mail is set aside and the
                        // session goes on. Other exceptions from the fetch leave for the outer
                        // handler, which counts them as failures.
                        m_skipped.insert(uid);
                        continue;
                    }
                    if (!parser) continue;
                    int result = 1;
                    try {
                        result = ProcessEmail(parser);
                    } catch (const std::exception& e) {
                        SELF_TRACE(1, "mail: message %s of account %s skipped: %s", uid.c_str(), account.id.c_str(),
                                   e.what());
                        m_skipped.insert(uid);
                    }
                    // A mail that is too old is not stored, so the database check would not stop
                    // it next time; m_skipped does. Result 1 is not remembered, and that mail is
                    // fetched again in the next cycle.
                    if (result == 3) m_skipped.insert(uid);
                    const bool stop = WaitStop(waits.betweenMails);
                    parser.reset();
                    if (stop) return;
                }
                ++m_cycles;
                if (WaitStop(waits.cycle)) return;
            }
        } catch (const std::exception& e) {
            SELF_TRACE(1, "mail: account %s: %s", account.id.c_str(), e.what());
            // The third failure in a row ends the thread. The receiver stays in the manager's map,
            // and polling resumes only when AddReceiver puts a new one in its place.
            if (++failures >= 3) {
                pop.Close();
                return;
            }
        }
    }
}

// ---------------------------------------------------------------- IMAP

void CEMailInfoManage::UpdateEmailByIMAP() {
    const MailSet account = Account();
    if (account.id.empty() && account.user_name.empty()) return;
    const MailWaits waits = Waits();
    mailkit::cImap imap(account.pop3_addr, mailkit::ParsePort(account.pop3_port), account.use_ssl == "1");
    imap.SetLogin(account.user_name, account.password);
    int failures = 0;
    for (;;) {
        if (WaitStop(waits.retry)) return;
        try {
            if (Stopping()) return;
            std::vector<std::string> folders;
            // A false answer here or from SelectFolder goes back to the retry wait without
            // counting as a failure; only exceptions count.
            if (!imap.GetFolders(folders)) continue;
            if (Stopping()) return;
            if (!imap.SelectFolder("INBOX")) continue;
            failures = 0;
            // Unlike the POP3 loop, this one keeps its session from cycle to cycle and asks again
            // only for unseen mails.
            for (;;) {
                if (Stopping()) return;
                const std::vector<std::string> uids = imap.SearchUnseen();
                for (const std::string& uid : uids) {
                    if (Stopping()) return;
                    if (m_skipped.count(uid)) continue;
                    if (m_db && m_db->EmailHasReceived("EM_" + account.user_name + "_" + uid)) {
                        imap.MarkSeen(uid);  // stored already (marked unseen again elsewhere)
                        continue;
                    }
                    mailkit::GuardPtr<mailkit::cEmailParser> parser;
                    try {
                        parser = imap.GetEmail(uid);
                    } catch (const mailkit::MessageError& e) {
                        SELF_TRACE(1, "mail: message %s of account %s cannot be read: %s", uid.c_str(),
                                   account.id.c_str(), e.what());
                        m_skipped.insert(uid);
                        continue;
                    }
                    if (!parser) {
                        imap.Close();
                        break;
                    }
                    int result = 1;
                    bool failed = false;
                    try {
                        result = ProcessEmail(parser);
                    } catch (const std::exception& e) {
                        SELF_TRACE(1, "mail: message %s of account %s skipped: %s", uid.c_str(), account.id.c_str(),
                                   e.what());
                        // The mail is left unseen on the server and set aside only in this
                        // receiver's memory, so a new receiver for the account will try it again.
                        m_skipped.insert(uid);
                        failed = true;
                    }
                    // A mail not stored (result 1) stays unseen for the next cycle.
                    if (!failed && (result == 0 || result == 2 || result == 3)) imap.MarkSeen(uid);
                    const bool stop = WaitStop(waits.betweenMails);
                    parser.reset();
                    if (stop) return;
                }
                ++m_cycles;
                if (WaitStop(waits.cycle)) return;
            }
        } catch (const std::exception& e) {
            SELF_TRACE(1, "mail: account %s: %s", account.id.c_str(), e.what());
            imap.Close();
            if (++failures >= 3) return;
        }
    }
}

// ================================================================ manager

CEMailManage::CEMailManage() = default;

CEMailManage::~CEMailManage() {
    // Statics the receivers use go away after us: none may still run.
    std::list<CAutoPtr<CEMailInfoManage>> all;
    {
        CMyAutoLock lock(&m_lock);
        for (auto& [id, r] : m_receivers) all.push_back(r);
        m_receivers.clear();
        all.splice(all.end(), m_stopped);
    }
    // All are told to stop before the first is joined, so the waits overlap and the total is about
    // that of the slowest receiver, not the sum.
    for (auto& r : all) r->LogOut(false);
    for (auto& r : all) r->Join();
}

void CEMailManage::SetMainCallbackFunc(MainBusFunc callback) { m_main.Set(callback); }

// The first call starts the receivers. Later calls, until a LogOut clears m_started, only end the
// quiet state; receivers already running keep the database they were made with.
void CEMailManage::SetDBObj(COADatabase* db) {
    {
        CMyAutoLock lock(&m_lock);
        m_db = db;
    }
    if (m_started) {
        LoginAgain();
        return;
    }
    m_started = true;
    StartMailReceiving();
}

void CEMailManage::StartMailReceiving() {
    CAutoPtr<COADatabase> db;
    {
        CMyAutoLock lock(&m_lock);
        // The local pointer keeps the database usable through the query even if LogOut clears m_db
        // meanwhile.
        db = m_db;
    }
    if (!db) return;
    MailSetList accounts;
    db->SelectMailSet(accounts, false);
    for (const MailSet& a : accounts) {
        if (a.in_use == "1") AddEmailInfo(a);
    }
}

void CEMailManage::AddEmailInfo(const MailSet& account) {
    std::lock_guard<std::mutex> changing(m_changeMutex);
    AddReceiver(account);
}

void CEMailManage::UpdateEmailInfo(const MailSet& account) {
    std::lock_guard<std::mutex> changing(m_changeMutex);
    AddReceiver(account);  // the running one stops first
}

void CEMailManage::DeleteEmailInfo(const std::string& id) {
    std::lock_guard<std::mutex> changing(m_changeMutex);
    StopReceiver(id);
}

// Callback and account are set before Start because the thread reads the account at once. The
// receiver enters the map only after its thread has started; if that fails, the account is left
// without one, as the old receiver is already gone. The in_use mark is not looked at here:
// StartMailReceiving filters on it.
void CEMailManage::AddReceiver(const MailSet& account) {
    CAutoPtr<COADatabase> db;
    {
        CMyAutoLock lock(&m_lock);
        db = m_db;
    }
    // One receiver per account: the one there stops and is joined before
    // the new one starts, or both would fetch and store the same mails.
    StopReceiver(account.id);
    CAutoPtr<CEMailInfoManage> receiver(new CEMailInfoManage(db.get()));
    receiver->SetMainCallbackFunc(m_main.Get());
    receiver->SetEmailInfo(account);
    if (!receiver->Start()) {
        SELF_TRACE(1, "mail: no receiver thread for account %s", account.id.c_str());
        return;
    }
    CMyAutoLock lock(&m_lock);
    m_receivers[account.id] = receiver;
}

void CEMailManage::StopReceiver(const std::string& id) {
    CAutoPtr<CEMailInfoManage> receiver;
    {
        CMyAutoLock lock(&m_lock);
        auto it = m_receivers.find(id);
        if (it == m_receivers.end()) return;
        receiver = it->second;
        m_receivers.erase(it);
    }
    // Joined after m_lock is released, so other callers of the manager are not held up while the
    // thread winds down. The local pointer keeps the receiver alive once it has left the map; an
    // unknown id has returned above.
    receiver->LogOut(true);
}

// Only the quiet flag changes, here and in ReLogin; the threads keep polling.
void CEMailManage::LoginAgain() {
    CMyAutoLock lock(&m_lock);
    for (auto& [id, r] : m_receivers) r->LoginAgain();
}

void CEMailManage::ReLogin() {
    CMyAutoLock lock(&m_lock);
    for (auto& [id, r] : m_receivers) r->ReLogin();
}

void CEMailManage::LogOut(bool wait) {
    std::lock_guard<std::mutex> changing(m_changeMutex);  // no receiver starts behind the log-out
    std::list<CAutoPtr<CEMailInfoManage>> receivers;
    {
        CMyAutoLock lock(&m_lock);
        // With m_started cleared, the next SetDBObj starts receivers again instead of only calling
        // LoginAgain.
        m_started = false;
        for (auto& [id, r] : m_receivers) receivers.push_back(r);
        m_receivers.clear();
        m_db = CAutoPtr<COADatabase>();
    }
    for (auto& r : receivers) r->LogOut(false);
    if (wait) {
        for (auto& r : receivers) r->Join();
        JoinStopped(true);
        return;
    }
    CMyAutoLock lock(&m_lock);
    m_stopped.splice(m_stopped.end(), receivers);
    // JoinStopped takes m_lock again while it is held here, so this path relies on a lock that the
    // same thread may take twice.
    JoinStopped(false);
}

// The list is swapped out under the lock and worked on as a local one. With all set, each receiver
// is joined and then released; otherwise those whose thread has ended are released and the others
// go back to m_stopped.
void CEMailManage::JoinStopped(bool all) {
    std::list<CAutoPtr<CEMailInfoManage>> stopped;
    {
        CMyAutoLock lock(&m_lock);
        stopped.swap(m_stopped);
    }
    std::list<CAutoPtr<CEMailInfoManage>> running;
    for (auto& r : stopped) {
        if (all) r->Join();
        else if (!r->ThreadEnded()) running.push_back(r);
    }
    CMyAutoLock lock(&m_lock);
    m_stopped.splice(m_stopped.end(), running);
}

// Reaches the receivers in the map now; one made later reads its path from the database in its
// constructor.
void CEMailManage::SetAttachmentPath(const std::string& path) {
    CMyAutoLock lock(&m_lock);
    for (auto& [id, r] : m_receivers) r->SetAttachmentPath(path);
}

// Counts map entries, so a receiver whose thread gave up after three failures is included, and one
// waiting in m_stopped is not.
size_t CEMailManage::ReceiverCount() {
    CMyAutoLock lock(&m_lock);
    return m_receivers.size();
}

CAutoPtr<CEMailInfoManage> CEMailManage::Receiver(const std::string& id) {
    CMyAutoLock lock(&m_lock);
    auto it = m_receivers.find(id);
    return it == m_receivers.end() ? CAutoPtr<CEMailInfoManage>() : it->second;
}
