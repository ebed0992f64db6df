// A received mail as the mail reader fills it: the record the new-message
// popup and the main panel are handed with the hook "hook_email_msg".
#pragma once

#include <list>
#include <string>

#include "MailRecords.h"
#include "SelfToolkit.h"

class CEmailInfo : public SELF_TOOLKIT::CBaseRef {
public:
    std::string mailId;         // "EM_" + account user name + "_" + server UID
    std::string uid;            // the message's id on the server
    std::string senderName;     // display name, else the address
    std::string senderAddress;  // the From address
    std::string subject;
    std::string date;           // "Y-M-D h:m:s", zero-padded
    std::string spare1;         // copied to the OA message's ext10
    std::string contentPath;    // full path of the HTML body file
    std::string alias;          // shown instead of the sender name when set
    std::string spare2;
    std::string readFlag = "0";
    std::string accountId;
    std::string recipients;     // "name<address>" joined with ";"
    std::list<CEmailAttachment> attachments;

    // The name the lists show: the alias when set, else the sender name.
    const std::string& ShownName() const { return alias.empty() ? senderName : alias; }
};
