// Which page engine runs: the WebKitGTK engine when the GTK window backend
// is active (a display is there to show pages), else the headless one. The
// WebKit engine is a library of its own, loaded only then, so programs and
// tests without a display never load WebKit. Also which windows' views wait
// until they are shown.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cef_internal.h"
#include "win32_gtk.h"

namespace cef_internal {

namespace {

std::shared_ptr<CefEnginePort> LoadWebKitEngine() {
    // Beside this library, in the program folder.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&LoadWebKitEngine), &info) || !info.dli_fname) return nullptr;
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/libvantro_cef_webkit.so";
    // Kept loaded for the life of the process: engines may be made again.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "[cef] the WebKit engine could not be loaded: %s\n", dlerror());
        return nullptr;
    }
    using Make = CefEnginePort* (*)();
    auto make = reinterpret_cast<Make>(dlsym(lib, "VantroCefNewWebKitEngine"));
    CefEnginePort* engine = make ? make() : nullptr;
    return std::shared_ptr<CefEnginePort>(engine);
}

}  // namespace

std::shared_ptr<CefEnginePort> NewDefaultEngine() {
    if (Win32GtkActive()) {
        if (auto engine = LoadWebKitEngine()) return engine;
        std::fprintf(stderr, "[cef] pages fall back to the headless engine\n");
    }
    return NewHeadlessEngine();
}

}  // namespace cef_internal

namespace {
const wchar_t kViewWhenShown[] = L"VantroViewWhenShown";
}  // namespace

void CefSetViewWhenShown(HWND window) { SetPropW(window, kViewWhenShown, reinterpret_cast<HANDLE>(1)); }

bool CefDeveloperTools() {
    const char* asked = std::getenv("VANTRO_DEVTOOLS");
    return asked && std::string(asked) == "1";
}

bool CefViewWhenShown(HWND browserWindow) {
    // Up to the top-level window: an owner's mark is not its popups'.
    for (HWND w = browserWindow; w; w = (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) ? GetParent(w) : nullptr)
        if (GetPropW(w, kViewWhenShown)) return true;
    return false;
}
