// Mail accounts, the addresses seen in their mails and the attachments of
// stored mails (tables MailSet, MailContact, MailAttachment). These records
// travel by value.
#pragma once

#include <list>
#include <string>

#include "SelfToolkit.h"
#include "StoreRecords.h"

// One mail account.
class MailSet : public SELF_TOOLKIT::CBaseRef {
public:
    void praseSqlite(sqlite3_stmt* row);

    std::string id;
    std::string user_name;
    // As given to the store: in the form use_encrypt names. As read from
    // the store: the plain password (use_encrypt "0").
    std::string password;
    std::string pop3_addr;
    std::string pop3_port;  // "0": the protocol's default
    std::string smtp_addr;
    std::string stmp_port;
    std::string alias;
    std::string use_ssl = "0";
    std::string in_use = "0";  // "1" in use, "0" deleted
    std::string sync_server;   // "1": stored on the server too
    std::string use_imap = "0";
    std::string recv_days = "7";
    // "0" plain password, "1" its base64 form, "2" encrypted at rest (only
    // ever seen in the table).
    std::string use_encrypt = "0";
};

// One address seen in the mails of an account.
class CEmailContact : public SELF_TOOLKIT::CBaseRef {
public:
    void praseSqlite(sqlite3_stmt* row);

    std::string id;
    std::string email_set_id;
    std::string email;
    std::string name;
    std::string photo;
    std::string memo;
};

// One attachment of a stored mail.
class CEmailAttachment : public SELF_TOOLKIT::CBaseRef {
public:
    void praseSqlite(sqlite3_stmt* row);

    std::string id;
    std::string email_id;  // messageid of the mail
    std::string name;
    std::string path;
    std::string size;
    std::string status = "0";
    std::string ext1;  // "1": not shown in the attachment list
    std::string ext2;
    std::string ext3;
};

// Which attachments of a mail a delete takes.
enum EmailAttachmentType {
    EmailAttachmentAll = 0,
    EmailAttachmentShown = 1,   // ext1 other than "1"
    EmailAttachmentHidden = 2,  // ext1 "1"
};

using MailSetList = std::list<MailSet>;
using EmailContactList = std::list<CEmailContact>;
using EmailAttachmentList = std::list<CEmailAttachment>;
