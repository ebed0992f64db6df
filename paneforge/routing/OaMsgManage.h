// The OA message manager: stores an incoming OA message once, sorts it into
// its type group, announces it to the windows that show it, and sends the
// read state back to the server ("jabber:iq:norvik:oamsg").
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <string>

#include "ManagerParts.h"
#include "OADatabase.h"
#include "OaMsg.h"
#include "SelfToolkit.h"

class COaMsgManage : public SELF_TOOLKIT::CBaseRef {
public:
    COaMsgManage();
    ~COaMsgManage();
    COaMsgManage(const COaMsgManage&) = delete;
    COaMsgManage& operator=(const COaMsgManage&) = delete;

    void SetMainCallbackFunc(MainBusFunc fn);
    // Keeps a counted reference to the store, then fills the type map.
    void SetDbInfo(COADatabase* db);
    // The 45 fixed codes with their group ids, then the safe codes of the
    // other-products setting (read through the main panel) as group 4.
    // Entries already in the map keep their values.
    void InitNorvikTypeMaps();
    // Registers the three hook names, the first time only.
    void LoginOK();
    // Lets go of the store; the map stays.
    void logOut();

    // An incoming OA message (store: put it into the store first).
    void SaveOaMessage(SELF_TOOLKIT::CAutoPtr<COaMsg> message, bool store);
    void MyHook(const std::string& name, const std::string& text, void* data);
    // The user read an OA message in a window other than the main panel.
    void SetMsgIsRead(std::string messageId);
    // Main-callback command "opend_q7_msg" with the link.
    void OpenLink(std::string first, std::string link);
    // One read receipt for one id or several joined by ","; nothing for "".
    void SetOaMsgIdIsReadSendServer(std::string ids);
    void SetOaMsgIdIsReadSendServer(std::list<std::string> ids);
    // One receipt with the ids of the stored unread messages of these types;
    // nothing when there are none.
    void SetOaMsgTypeIsReadSendServer(std::string types);

    // The group label of a type (an unknown safe code is entered with an
    // empty group id, which reads as group 4).
    std::string GroupLabelOf(const std::string& type);

private:
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store() const;

    // Guards the fields below; never held while calling out.
    mutable std::mutex m_lock;
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    bool m_bHooksRegistered = false;
    std::map<std::string, std::string> m_mapNorvikType;  // code -> group id

    CMainBus m_main;
    CHookSlots m_hooks;
};

// The read receipt for one id or several joined by ","; nothing for "".
// Fire and forget.
void SendOaMsgReadReceipt(const std::string& ids);
