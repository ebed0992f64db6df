// The main panel's window manager. One object per process, made by its
// factory exports; this part holds its store reference and its OA type map
// (the OA message groups that the panel shows).
#pragma once

#include <map>
#include <string>

#include "CommonWnd.h"
#include "OADatabase.h"
#include "SelfToolkit.h"

class CMainPanelWndDLL : public CCommonWnd {
public:
    CMainPanelWndDLL();
    ~CMainPanelWndDLL() override;

    LRESULT MyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
    CefRefPtr<CefV8Value> MyJSCallAsFunction(void* context, void* reserved1, void* reserved2, unsigned argc,
                                             const CefRefPtr<CefV8Value>* args,
                                             CefRefPtr<CefV8Value>* exception) override;

    // Keeps a counted reference to the user's store and builds the type map.
    void SetDBObj(COADatabase* db);

    // Enters the 45 fixed codes and the safe codes of the other-products
    // setting (entries already there keep their labels), then rebuilds the
    // history window's type codes.
    void InitNorVikTypeMaps();
    // The group label of a type code. A safe code the map does not know is
    // learned for good as group 4: map, OtherOaTypeList and setting together,
    // once. Any other unknown code is "norviktype4" for this call only.
    std::string GetNorVikType(std::string code);
    // The other-products setting ("" when absent or without a store).
    std::string GetOther3rdPartyMsgTypes();
    void SetOther3rdPartyMsgTypes(std::string value);

private:
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store() const;
    static std::string ReadOtherTypes(COADatabase* db);
    static void WriteOtherTypes(COADatabase* db, const std::string& value);

    // Both under OaTypeLock().
    SELF_TOOLKIT::CAutoPtr<COADatabase> m_pDb;
    std::map<std::string, std::string> m_mapNorVikType;  // code -> group label
};

// The process-wide main panel (empty before the first load and after the
// unload). A holder keeps the object alive while it uses it.
SELF_TOOLKIT::CAutoPtr<CMainPanelWndDLL> GetMainPanelObj();

// Factory exports: the first load creates the object, every load hands it
// out; the unload lets go of it and clears the process-wide pointer. Both 0.
extern "C" int LoadMainPanelWndManageObj(CMainPanelWndDLL** out);
extern "C" int UnLoadMainPanelWndManageObj();
