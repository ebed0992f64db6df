// The main program. It reads no command line.
#include "Program.h"

int main() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterProgramResources(instance);
    return WinMain(instance, nullptr, const_cast<LPWSTR>(L""), SW_SHOWDEFAULT);
}
