#include "TransParent.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "windows_shim.h"

LayeredWindowAttributesFunc CTransParent::m_pFunc = nullptr;
HMODULE CTransParent::m_hInstance = nullptr;
bool CTransParent::initialized = false;

namespace {

// The module that stands where the system's user-interface library stood.
constexpr const char* kUserModule = "libvantro_imaging.so";
constexpr const char* kLayeredFunction = "SetLayeredWindowAttributes";

// The absolute path of that module as this process loaded it; a bare name
// would let the loader's search path pick another file.
std::string UserModulePath() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&::SetLayeredWindowAttributes), &info) || !info.dli_fname ||
        info.dli_fname[0] != '/')
        return std::string();
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    if (path.compare(slash + 1, std::string::npos, kUserModule) != 0) return std::string();
    return path;
}

std::mutex& BindLock() {
    static std::mutex m;
    return m;
}

// Caller holds the lock. 1 when bound now, 0 otherwise.
int BindLocked() {
    if (CTransParent::initialized) return 0;
    std::string path = UserModulePath();
    if (path.empty()) return 0;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return 0;
    void* fn = ::dlsym(module, kLayeredFunction);
    if (!fn) {
        ::dlclose(module);
        return 0;
    }
    CTransParent::m_hInstance = reinterpret_cast<HMODULE>(module);
    CTransParent::m_pFunc = reinterpret_cast<LayeredWindowAttributesFunc>(fn);
    CTransParent::initialized = true;
    return 1;
}

}  // namespace

int CTransParent::LoadUser32DLL() {
    std::lock_guard<std::mutex> lock(BindLock());
    return BindLocked();
}

int CTransParent::ChangeTransparency(HWND hwnd, COLORREF key, unsigned alpha, DWORD flags) {
    LayeredWindowAttributesFunc fn = nullptr;
    {
        std::lock_guard<std::mutex> lock(BindLock());
        if (!initialized && !BindLocked()) return 0;
        fn = m_pFunc;
    }
    if (!fn) return 0;
    // The module stays loaded while the process links the imaging layer, so
    // the function outlives a concurrent FreeUser32DLL.
    fn(hwnd, key, BYTE(alpha), flags);
    return 1;
}

int CTransParent::SetTransparentWnd(HWND hwnd, COLORREF key, unsigned alpha, int useAlpha) {
    ::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
    ChangeTransparency(hwnd, key, alpha, useAlpha ? LWA_ALPHA : LWA_COLORKEY);
    return 1;
}

int CTransParent::FreeUser32DLL() {
    std::lock_guard<std::mutex> lock(BindLock());
    if (m_hInstance) {
        ::dlclose(reinterpret_cast<void*>(m_hInstance));
        m_hInstance = nullptr;
        m_pFunc = nullptr;
        initialized = false;
    }
    return 1;
}
