// One fetched mail from anyone, through the mail layer's parser into a
// stored OA message with its body, pictures and attachments on disk, as the
// account's receiver does it (a real store in the fuzz folder).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "EMailManage.h"
#include "FuzzSupport.h"
#include "MailKit.h"
#include "OADatabase.h"
#include "UserFolders.h"

namespace {

struct Receiver {
    SELF_TOOLKIT::CAutoPtr<COADatabase> db;
    SELF_TOOLKIT::CAutoPtr<CEMailInfoManage> receiver;
    std::string mailDir;
};

Receiver* Make() {
    fuzzsupport::TempRoot();
    auto* r = new Receiver;
    COADatabase* raw = nullptr;
    if (LoadOADatabase("me@localhost", &raw) != 0 || !raw) abort();
    r->db = SELF_TOOLKIT::CAutoPtr<COADatabase>(raw);
    MailWaits waits;
    waits.retry = 0;
    waits.betweenMails = 0;
    waits.charsetRewrite = 0;
    waits.resourceRewrite = 0;
    CEMailInfoManage::SetWaits(waits);
    r->receiver = new CEMailInfoManage(r->db.get());
    MailSet account;
    account.id = "1";
    account.user_name = "me@localhost";
    account.pop3_addr = "localhost";
    account.in_use = "1";
    account.use_imap = "0";
    account.use_encrypt = "0";
    account.recv_days = "1000000";  // no mail is too old to be read whole
    r->receiver->SetEmailInfo(account);
    r->receiver->ReLogin();  // quiet: no sound or pop-up hooks
    r->mailDir = GetMailDir();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Receiver* r = Make();
    const std::string raw(reinterpret_cast<const char*>(data), size);
    try {
        mailkit::GuardPtr<mailkit::cEmailParser> parser(new mailkit::cEmailParser(raw, "u1"));
        r->receiver->ProcessEmail(parser);
    } catch (const std::exception&) {
        // The receiver's loop catches these and skips the mail.
    }
    // The next input is a new mail again.
    r->db->deleteMailMsg("EM_me@localhost_u1", true);
    r->db->DeleteMailAttachmentByMailId("EM_me@localhost_u1", EmailAttachmentAll);
    if (!r->mailDir.empty()) fuzzsupport::ClearFolder(r->mailDir);
    return 0;
}
