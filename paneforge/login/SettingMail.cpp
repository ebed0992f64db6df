// The settings window's mail accounts: listed, saved, removed and checked
// against their servers through the same mail layer as the receivers.
#include <cjson/cJSON.h>

#include "Codecs.h"
#include "MailKit.h"
#include "PageJson.h"
#include "SettingManage.h"
#include "ThreadParam.h"

using SELF_TOOLKIT::CAutoPtr;

// The manager can be replaced while a worker is still using the old one. The pointer is therefore
// changed only under m_refLock, the same lock MailManage reads it with.
void CSettingManage::SetEmailObj(CEMailManage* manager) {
    std::lock_guard<std::mutex> g(m_refLock);
    m_mailManage = manager;
}

// Hands out a counted copy taken under the lock. The caller can go on using the manager after the
// lock is released, even if SetEmailObj puts another in its place meanwhile. The copy may be
// empty, so callers test it first.
CAutoPtr<CEMailManage> CSettingManage::MailManage() {
    std::lock_guard<std::mutex> g(m_refLock);
    return m_mailManage;
}

// Builds the page's account list from the store's rows, one object for each account under "MSG".
// With no store open the array stays empty and the page still gets a well-formed answer.
std::string CSettingManage::GetMailSetParam() {
    cJSON* list = cJSON_CreateArray();
    MailSetList accounts;
    if (CAutoPtr<COADatabase> db = Store()) db->SelectMailSet(accounts, false);
    for (const MailSet& a : accounts) {
        cJSON* item = cJSON_CreateObject();
        JsonAddText(item, "itemid", a.id);
        JsonAddText(item, "mailaddress", a.user_name);
        // Never handed back to a page: a saved password stays where it is
        // until the user types another.
        JsonAddText(item, "mailpassword", "");
        JsonAddText(item, "pop3address", a.pop3_addr);
        JsonAddText(item, "pop3port", a.pop3_port);
        JsonAddText(item, "smtpaddress", a.smtp_addr);
        JsonAddText(item, "smtpport", a.stmp_port);
        JsonAddText(item, "mailname", a.alias);
        JsonAddText(item, "usessl", a.use_ssl);
        JsonAddText(item, "inuse", a.in_use);
        JsonAddText(item, "useimap", a.use_imap);
        JsonAddText(item, "recvdays", a.recv_days);
        cJSON_AddItemToArray(list, item);
    }
    cJSON* root = cJSON_CreateObject();
    cJSON_AddItemToObject(root, "MSG", list);
    return PrintAndDelete(root);
}

namespace {

// The outcome travels as the text "true" or "false", not as a JSON boolean.
std::string ResultJson(const char* value) {
    cJSON* item = cJSON_CreateObject();
    JsonAddText(item, "resultVal", value);
    return PrintAndDelete(MakeMsgObject(item));
}

}  // namespace

// Saves in two stages: the row is written to the local store here, then a copy of it goes to a
// worker that ends in ProcessMailSetSaving. "true" therefore means the row was stored, not that
// the worker has finished. "false" means there was no store or the write failed, and then no
// worker is started.
std::string CSettingManage::SaveMailSetParam(const std::string&, const std::string& mailaddress,
                                             const std::string& mailpassword, const std::string& pop3address,
                                             const std::string& pop3port, const std::string& mailname,
                                             const std::string& usessl, const std::string& useimap,
                                             const std::string& recvdays) {
    CAutoPtr<COADatabase> db = Store();
    if (!db) return ResultJson("false");
    // The address decides whether this is an update; the page's id does not.
    const MailSet existing = db->SelectMailSetByMail(mailaddress);
    MailSet record;
    record.id = existing.id;
    record.user_name = mailaddress;
    // No password typed for a stored account: it keeps its own.
    record.password = Base64Encode(mailpassword.empty() && !existing.id.empty() ? existing.password : mailpassword);
    record.pop3_addr = pop3address;
    record.pop3_port = pop3port;
    // The page passes no SMTP server, so both fields stay blank here and again in AsyncCall.
    record.smtp_addr.clear();
    record.stmp_port.clear();
    record.alias = mailname;
    record.use_ssl = usessl;
    record.in_use.assign(1, '1');  // assign(): GCC 12 warns wrongly about short literals here
    record.sync_server.clear();
    record.use_imap = useimap;
    record.recv_days = recvdays;
    record.use_encrypt.assign(1, '1');
    // An empty id means no row has this address yet, so the record is inserted; otherwise the row
    // found by the address is updated under its own id.
    const int rc = record.id.empty() ? db->InsertMailSet(record) : db->UpdateMailSet(record);
    if (rc != 0) {
        SELF_TRACE(1, "settings: the mail account could not be stored");
        return ResultJson("false");
    }
    // The argument positions are a contract with AsyncCall, which unpacks arg1 to arg10 in this
    // order; a field moved here must move there too. The name picks the branch that runs.
    // StartWorker takes ownership of the item, so it is not deleted here.
    auto* item = new ThreadParam();
    item->owner = this;
    item->name = "SaveMailSetParam";
    item->arg1 = record.id;
    item->arg2 = record.user_name;
    item->arg3 = record.password;
    item->arg4 = record.pop3_addr;
    item->arg5 = record.pop3_port;
    item->arg6 = record.alias;
    item->arg7 = record.use_ssl;
    item->arg8 = record.in_use;
    item->arg9 = record.use_imap;
    item->arg10 = record.recv_days;
    StartWorker(item);
    return ResultJson("true");
}

// Removes the account in three places: the server's settings, the local store and the running mail
// manager.
void CSettingManage::DeleteMailSetParam(const std::string& id) {
    if (CAutoPtr<COADatabase> db = Store()) {
        // The row is read before it is deleted because the server's key is made from the address,
        // and the page passes only the id. An unknown id sends nothing to the server.
        const MailSet account = db->SelectMailSetById(id);
        if (!account.id.empty()) sendXmlSettingsDelete({GetKeyForServer(account.user_name, true)});
        db->DeleteMailSet(id);
    }
    // Outside the store's block, so the manager drops the account even when no store is open.
    if (CAutoPtr<CEMailManage> mail = MailManage()) mail->DeleteEmailInfo(id);
}

// Logs in to the server and returns an empty text when that works, else a word for the reason. It
// waits on the network, so it belongs on a worker, as the page's "checkMailConfig" runs it.
std::string CSettingManage::MailAccountFault(const std::string& address, const std::string& password,
                                             const std::string& server, const std::string& port,
                                             const std::string& usessl, const std::string& useimap) {
    const bool tls = usessl == "1";
    const int number = mailkit::ParsePort(port);
    try {
        if (useimap == "1") {
            mailkit::cImap imap(server, number, tls);
            imap.SetLogin(address, password);
            std::vector<std::string> folders;
            // IMAP passes only if the listing succeeds and names at least one folder; an empty
            // listing counts as a failure.
            const bool ok = imap.GetFolders(folders) && !folders.empty();
            imap.Close();
            return ok ? std::string() : "error";
        }
        mailkit::cPop3 pop(server, number, tls);
        pop.SetLogin(address, password);
        // The count is not used. The call is made so that the server has to answer for this login,
        // and a mailkit failure reaches the handlers below as an exception.
        pop.GetEmailCount();
        pop.Close();
        return std::string();
    } catch (const mailkit::Error& e) {
        SELF_TRACE(1, "settings: mail account check failed: %s", e.what());
        // A reason without a word of its own becomes the general "error"; the others keep their
        // word, which CheckMailConfig passes on to the page.
        return e.reason() == mailkit::Error::Reason::Other ? "error" : e.ReasonWord();
    } catch (const std::exception& e) {
        SELF_TRACE(1, "settings: mail account check failed: %s", e.what());
        return "error";
    }
}

std::string CSettingManage::CheckMailAccount(const std::string& address, const std::string& password,
                                             const std::string& server, const std::string& port,
                                             const std::string& usessl, const std::string& useimap) {
    // The page does not hold a saved password: a stored account checked
    // against its own server without one typed uses its own.
    std::string secret = password;
    if (secret.empty())
        if (CAutoPtr<COADatabase> db = Store()) {
            const MailSet stored = db->SelectMailSetByMail(address);
            // The saved password is used only with the server it was saved for. With "pop.one"
            // stored and "pop.two" in the form, secret stays empty and the check runs without a
            // password.
            if (!stored.id.empty() && stored.pop3_addr == server) secret = stored.password;
        }
    return MailAccountFault(address, secret, server, port, usessl, useimap);
}

void CSettingManage::CheckMailConfig(const std::string& address, const std::string& password,
                                     const std::string& server, const std::string& port, const std::string& usessl,
                                     const std::string& useimap) {
    // Runs on a worker, so the result cannot be the operation's own answer; it is posted to the
    // page as a separate call.
    const std::string fault = CheckMailAccount(address, password, server, port, usessl, useimap);
    cJSON* item = cJSON_CreateObject();
    // resultVal is only ever "ok" or "error". The finer word goes into "reason", which is left out
    // on success.
    JsonAddText(item, "resultVal", fault.empty() ? "ok" : "error");
    // Why it failed, for the page to say in the user's language.
    if (!fault.empty()) JsonAddText(item, "reason", fault);
    PostJs("JySetObj_checkMailConfigRes", PrintAndDelete(MakeMsgObject(item)));
}
