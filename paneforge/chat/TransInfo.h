// The record of one HTTP transfer: filled by the manager that owns the
// transfer, completed by the address negotiator and executed by Filecourier,
// which hands it back with every transfer report.
#pragma once

#include <cstdint>
#include <string>

#include "SelfToolkit.h"

class CTransInfo : public SELF_TOOLKIT::CBaseRef {
public:
    CTransInfo() : m_dwRequestTick(0), m_nPlayMode(0) {}
    ~CTransInfo() = default;

    std::string m_strDirection;      // "UP" or "DOWN"
    std::string m_strTransType;      // "filetrans", "image", "microtalk", "group_photo", "person_photo"
    std::string m_strWebId;          // request key (downloads: equals the file id)
    std::string m_strFileId;         // the server's file id
    std::string m_strUrl;            // http or https address of the transfer
    std::string m_strPeerJid;        // chat peer or group
    std::string m_strFolder;         // local folder, ending with a separator
    std::string m_strFileName;       // local file name, without folder
    std::string m_strFileSize;       // size in KB; an upload writes the measured size
    std::string m_strFileState;      // the owner's state; only copied on the way
    std::string m_strName;           // sender's display name
    std::string m_strToName;         // receiver's display name
    std::string m_strLocalFileName;  // group uploads: the name on disk
    uint32_t m_dwRequestTick;        // tick of the address request
    int32_t m_nPlayMode;             // handed back to the voice-clip player
    std::string m_strModule;         // owning module ("mod_notice" or empty)
    // Empty: connect to the address's host. Otherwise TCP goes to this
    // address while TLS and the Host header keep the address's host name.
    std::string m_strConnectAddress;
};
