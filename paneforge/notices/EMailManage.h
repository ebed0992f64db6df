// The user's mail accounts read into OA messages: CEMailManage keeps one
// receiver per active account; CEMailInfoManage is that receiver, a worker
// thread that polls its account over POP3 or IMAP and turns every new mail
// into a stored OA message of type "745819" with its files on disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "EmailInfo.h"
#include "MailKit.h"
#include "MailRecords.h"
#include "ManagerParts.h"
#include "OADatabase.h"
#include "SelfToolkit.h"

class COaMsg;
class CMakeThumbnail;

// The receivers' waits in milliseconds (tests make them short); every wait
// ends early on the receiver's stop event.
struct MailWaits {
    int32_t retry = 2000;          // before a (re)connection
    int32_t betweenMails = 500;    // after each processed mail
    int32_t cycle = 60000;         // between two polls
    int32_t charsetRewrite = 500;  // before the first body rewrite deletes its source
    int32_t resourceRewrite = 100; // before a picture rewrite deletes its source
};

class CEMailInfoManage : public SELF_TOOLKIT::CBaseRef {
public:
    explicit CEMailInfoManage(COADatabase* db);
    ~CEMailInfoManage();
    CEMailInfoManage(const CEMailInfoManage&) = delete;
    CEMailInfoManage& operator=(const CEMailInfoManage&) = delete;

    // The receiver's own copy of the account; a password with use_encrypt
    // "1" is base64 and is decoded here.
    void SetEmailInfo(const MailSet& account);
    void SetMainCallbackFunc(MainBusFunc callback);
    // Starts the worker thread; false when it could not be started.
    bool Start();

    // The polling loops (the worker thread).
    void UpdateEmailByPOP3();
    void UpdateEmailByIMAP();

    // One fetched mail: 0 stored; 1 not stored (no sender, or a file that
    // cannot be written); 2 already stored; 3 older than the account's limit.
    // Failures of the mail layer pass through.
    int ProcessEmail(mailkit::GuardPtr<mailkit::cEmailParser>& parser);
    bool ConvertHtmlCharsetToUTF8();
    bool ReplaceResourceInMailText(std::string from, std::string to);
    void SetMailContact();
    void SaveMail();
    static bool ParseOaMsgFromMail(CEmailInfo* mail, COaMsg* msg);
    static std::string GetMailName(std::string address);
    // A plain-text body as the HTML the history window shows: escaped,
    // lines kept, web addresses as links.
    static std::string PlainTextToHtml(const std::string& text);
    // The charset of undeclared 8-bit mail that is not UTF-8, as the mail
    // layer takes it: jy.cfg's "mail_charset", else Big5-HKSCS first for a
    // Taiwanese installation, else "" (by what the text can be).
    static std::string LegacyCharset();
    // What the body of a mail without text says, in the installation's
    // language.
    static std::string NoTextNote();

    void LoginAgain() { m_quiet = false; }
    void ReLogin() { m_quiet = true; }
    bool Quiet() const { return m_quiet.load(); }
    // Sets the stop flag and the stop event; with wait, joins the thread.
    void LogOut(bool wait);
    // Waits for the worker thread (no limit).
    void Join();
    bool ThreadEnded();
    void SetNormalAttachmentPath();
    void SetAttachmentPath(const std::string& path);
    std::string AccountId();

    // The record of the last mail that had a sender (read by the loops).
    SELF_TOOLKIT::CAutoPtr<CEmailInfo> CurrentMail();

    // Polls completed (each counted before its wait for the next).
    uint64_t CyclesDone() const { return m_cycles.load(); }

    static void SetWaits(const MailWaits& waits);
    static MailWaits Waits();
    // The account's age limit in days: empty, not a number or negative is 7.
    static int RecvDaysLimit(const std::string& text);

private:
    static uint32_t MailReceiveThread(void* param);
    // Waits ms on the stop event; true when the receiver is to stop.
    bool WaitStop(int32_t ms);
    bool Stopping() const { return m_stop.load(); }
    MailSet Account();
    // Copies the body to a new tick-named file through edit, deletes the
    // old one after pauseMs; the content path names the new file.
    bool RewriteBody(const std::function<std::string(const std::string&)>& edit, int32_t pauseMs);
    // A new file in folder named by the tick count (the next free tick when
    // taken) and ext, created exclusively; -1 when none can be made.
    int CreateTickFile(const std::string& folder, const std::string& ext, std::string& path);
    std::string AttachmentRoot();
    // MakeFolderTree(base, sub), remembered for this receiver (its thread).
    std::string Folder(const std::string& base, const std::string& sub);
    // The body as the allow-list cleaner leaves it, pictures of the mail
    // still referenced by content id.
    static std::string CleanMailHtml(const std::string& html, const std::string& contentDir);
    // The stored body file: a document that names its encoding (UTF-8).
    static std::string StoredBody(const std::string& cleaned);

    CMainBus m_main;
    SELF_TOOLKIT::CThreadObj m_thread;
    std::atomic<bool> m_threadStarted{false};
    SELF_TOOLKIT::CAutoPtr<MailSet> m_account;
    SELF_TOOLKIT::CEventObj m_stopEvent;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_db;
    SELF_TOOLKIT::CAutoPtr<CEmailInfo> m_current;
    SELF_TOOLKIT::CAutoPtr<CMakeThumbnail> m_thumbnail;
    std::string m_mailDir;
    std::string m_attachmentDir;
    std::string m_legacyCharset;
    std::string m_noTextNote;
    SELF_TOOLKIT::CLockObj m_lock;
    std::atomic<bool> m_quiet{false};
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_cycles{0};
    // UIDs of mails this receiver will not fetch again: found too old, or
    // whose processing failed.
    std::set<std::string> m_skipped;
    std::map<std::string, std::string> m_folders;
};

class CEMailManage : public SELF_TOOLKIT::CBaseRef {
public:
    CEMailManage();
    // Joins every receiver still running (each ends within its time-out).
    ~CEMailManage();
    CEMailManage(const CEMailManage&) = delete;
    CEMailManage& operator=(const CEMailManage&) = delete;

    void SetMainCallbackFunc(MainBusFunc callback);
    void SetDBObj(COADatabase* db);
    void StartMailReceiving();
    void AddEmailInfo(const MailSet& account);
    void UpdateEmailInfo(const MailSet& account);
    // Stops the account's receiver and returns after its thread ended.
    void DeleteEmailInfo(const std::string& id);
    void LoginAgain();
    void ReLogin();
    // wait false returns at once; the receivers are joined later (next
    // log-out with wait, or the destructor).
    void LogOut(bool wait);
    void SetAttachmentPath(const std::string& path);

    size_t ReceiverCount();
    SELF_TOOLKIT::CAutoPtr<CEMailInfoManage> Receiver(const std::string& id);

private:
    void JoinStopped(bool all);
    // With m_changeMutex held.
    void AddReceiver(const MailSet& account);
    void StopReceiver(const std::string& id);

    SELF_TOOLKIT::CAutoPtr<COADatabase> m_db;
    CMainBus m_main;
    SELF_TOOLKIT::CLockObj m_lock;
    // One change of the receivers at a time (the login set-up and a saved
    // account may start the same account's receiver at once).
    std::mutex m_changeMutex;
    std::map<std::string, SELF_TOOLKIT::CAutoPtr<CEMailInfoManage>> m_receivers;
    // Receivers told to stop without waiting: joined before they go.
    std::list<SELF_TOOLKIT::CAutoPtr<CEMailInfoManage>> m_stopped;
    bool m_started = false;
};
