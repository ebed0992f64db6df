#include "MainPanelWnd.h"

#include <mutex>

#include "OaTypeGroups.h"

using SELF_TOOLKIT::CAutoPtr;

namespace {

std::mutex& PanelPointerLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

CAutoPtr<CMainPanelWndDLL>& PanelPointer() {
    static auto* panel = new CAutoPtr<CMainPanelWndDLL>();  // lives for the process
    return *panel;
}

}  // namespace

CAutoPtr<CMainPanelWndDLL> GetMainPanelObj() {
    std::lock_guard<std::mutex> g(PanelPointerLock());
    return PanelPointer();
}

extern "C" int LoadMainPanelWndManageObj(CMainPanelWndDLL** out) {
    std::lock_guard<std::mutex> g(PanelPointerLock());
    if (!PanelPointer()) PanelPointer() = new CMainPanelWndDLL();
    if (out) *out = PanelPointer().get();
    return 0;
}

extern "C" int UnLoadMainPanelWndManageObj() {
    CAutoPtr<CMainPanelWndDLL> old;
    {
        std::lock_guard<std::mutex> g(PanelPointerLock());
        std::swap(old, PanelPointer());
    }
    return 0;  // destroyed here unless a caller still holds it
}

CMainPanelWndDLL::CMainPanelWndDLL() { m_strJsEntry = "JYCCALL"; }

CMainPanelWndDLL::~CMainPanelWndDLL() = default;

LRESULT CMainPanelWndDLL::MyWndProc(HWND, UINT msg, WPARAM, LPARAM) {
    // The frame is never closed this way.
    return msg == WM_CLOSE ? 0 : 1;
}

CefRefPtr<CefV8Value> CMainPanelWndDLL::MyJSCallAsFunction(void*, void*, void*, unsigned,
                                                          const CefRefPtr<CefV8Value>*, CefRefPtr<CefV8Value>*) {
    return nullptr;
}

CAutoPtr<COADatabase> CMainPanelWndDLL::Store() const {
    std::lock_guard<std::mutex> g(OaTypeLock());
    return m_pDb;
}

void CMainPanelWndDLL::SetDBObj(COADatabase* db) {
    CAutoPtr<COADatabase> keep(db);
    {
        std::lock_guard<std::mutex> g(OaTypeLock());
        std::swap(m_pDb, keep);
    }
    keep = CAutoPtr<COADatabase>();  // an earlier store goes outside the lock
    InitNorVikTypeMaps();
}

std::string CMainPanelWndDLL::ReadOtherTypes(COADatabase* db) {
    std::string value;
    if (db) db->SelectUserSetValueWithKey(kOther3rdPartyMsgTypesKey, value);
    return value;
}

void CMainPanelWndDLL::WriteOtherTypes(COADatabase* db, const std::string& value) {
    if (db) db->InsertUserSetValue(kOther3rdPartyMsgTypesKey, value, kOther3rdPartyMsgTypesGroup);
}

std::string CMainPanelWndDLL::GetOther3rdPartyMsgTypes() { return ReadOtherTypes(Store().get()); }

void CMainPanelWndDLL::SetOther3rdPartyMsgTypes(std::string value) { WriteOtherTypes(Store().get(), value); }

void CMainPanelWndDLL::InitNorVikTypeMaps() {
    std::vector<std::string> others = SplitOtherOaTypes(GetOther3rdPartyMsgTypes());
    std::lock_guard<std::mutex> g(OaTypeLock());
    for (const NorVikTypeGroup& group : NorVikTypeGroups())
        for (const char* code : group.codes) m_mapNorVikType.emplace(code, group.label);
    for (const std::string& code : others)
        if (m_mapNorVikType.emplace(code, "norviktype4").second) oatypes::AppendOtherOaTypeLocked(code);
    oatypes::RebuildHistoryLocked(m_mapNorVikType);
}

std::string CMainPanelWndDLL::GetNorVikType(std::string code) {
    static const std::string kGroup4 = "norviktype4";
    std::lock_guard<std::mutex> g(OaTypeLock());
    auto it = m_mapNorVikType.find(code);
    if (it != m_mapNorVikType.end() && !it->second.empty()) return it->second;
    if (!IsSafeOaTypeCode(code)) {
        SELF_TRACE(1, "OA type code of %zu bytes not learned", code.size());
        return kGroup4;
    }
    // New, or entered earlier without a label: group 4 for good. The map,
    // the list and the setting change together, under the lock.
    m_mapNorVikType[code] = kGroup4;
    oatypes::AppendOtherOaTypeLocked(code);
    if (m_pDb) WriteOtherTypes(m_pDb.get(), ReadOtherTypes(m_pDb.get()) + "," + code);
    return kGroup4;
}
