// The dialogs' directory reads: the organisation type, the units, a unit's
// first departments, a department's contents and one unit, answered at once
// from the user's store as page values. It never asks the server and never
// waits: data not stored yet is answered "wait" and the dialog asks again.
//
// Threads: every read runs on the calling page's renderer thread and takes
// no lock of this object; the store reference is swapped atomically by the
// main program's thread and each read works on its own counted copy.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "CommonWnd.h"
#include "OADatabase.h"
#include "SelfToolkit.h"

class COrgManageGetDB : public SELF_TOOLKIT::CBaseRef {
public:
    COrgManageGetDB();
    ~COrgManageGetDB();
    COrgManageGetDB(const COrgManageGetDB&) = delete;
    COrgManageGetDB& operator=(const COrgManageGetDB&) = delete;

    void SetCDatabase(COADatabase* database);
    void Logout();
    // The page value maker (the main panel gives its own).
    void InitCallJsObj(PFN_GetJsValueString valueMaker);

    CefRefPtr<CefV8Value> GetOasType(void* context);
    CefRefPtr<CefV8Value> GetAllAccount(void* context);
    CefRefPtr<CefV8Value> GetFirstDept(void* context, std::string path);
    CefRefPtr<CefV8Value> GetDept(void* context, std::string path, std::string departmentId);
    CefRefPtr<CefV8Value> GetUint(void* context, std::string unitId);

    // The answer texts behind the page values.
    std::string OasTypeText();
    std::string AllAccountText();
    std::string FirstDeptText(const std::string& path);
    std::string DeptText(const std::string& path, const std::string& departmentId);
    std::string UnitText(std::string unitId);

private:
    using StoreRef = std::shared_ptr<const SELF_TOOLKIT::CAutoPtr<COADatabase>>;
    SELF_TOOLKIT::CAutoPtr<COADatabase> Store() const;
    CefRefPtr<CefV8Value> Value(void* context, const std::string& text) const;
    std::string Envelope(COADatabase* db, const UnitAndDepartmentList& nodes, const MemberInfoList& members,
                         const std::string& state) const;

    std::atomic<StoreRef> m_database;
    std::atomic<PFN_GetJsValueString> m_valueMaker{nullptr};
};
