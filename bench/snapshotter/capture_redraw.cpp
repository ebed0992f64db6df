// One DrawFrame per mouse move (mask bands, frame, toolbar, handles) while a
// selection is adjusted, on a 1920 x 1080 and a 3840 x 2160 model screen.
// Baseline in the same run: one full-screen copy of the base bitmap into the
// window, the least any redraw costs.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "Capture.h"
#include "SnapUtil.h"
#include "win32_model.h"

namespace fs = std::filesystem;

namespace {

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Run(int w, int h, int moves) {
    Win32Model::Reset();
    Win32Model::SetScreenSize(w, h);
    std::vector<uint32_t> pixels(size_t(w) * h);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    Win32Model::SetDesktopPicture(w, h, pixels);
    CCapture* capture = nullptr;
    LoadCaptureWndObj(&capture);
    capture->SetIsCompatibleMode(true);
    capture->SetFolder(L"/tmp/");
    capture->CreateWndAndWebView(nullptr, nullptr);
    HWND wnd = capture->GetCaptureWnd();
    auto mouse = [&](UINT msg, int x, int y, WPARAM keys) {
        Win32Model::SetCursorPosition(POINT{x, y});
        SendMessageW(wnd, msg, keys, 0);
    };
    // A selection to adjust: every move resizes it and redraws.
    mouse(WM_LBUTTONDOWN, w / 4, h / 4, MK_LBUTTON);
    mouse(WM_MOUSEMOVE, w / 2, h / 2, MK_LBUTTON);
    mouse(WM_LBUTTONUP, w / 2, h / 2, 0);
    RECT sel = capture->GetSelection();
    mouse(WM_LBUTTONDOWN, sel.right - 1, sel.bottom, MK_LBUTTON);  // bottom-right handle
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < moves; ++i) mouse(WM_MOUSEMOVE, sel.right + (i % 50), sel.bottom + (i % 30), MK_LBUTTON);
    double ours = Ms(std::chrono::steady_clock::now() - start) / moves;
    mouse(WM_LBUTTONUP, sel.right, sel.bottom, 0);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < moves; ++i) capture->PaintBase();
    double base = Ms(std::chrono::steady_clock::now() - start) / moves;
    capture->Exit();
    UnLoadCaptureWndObj();
    std::printf("bench capture_redraw_%dx%d: ours=%.3f baseline=%.3f ratio=%.2f\n", w, h, ours, base, ours / base);
}

}  // namespace

int main() {
    // The capture's pictures are looked for beside the running program.
    const fs::path here = fs::path(snapshotter::GetProgramFolder()) / "res";
    fs::create_directories(here);
    for (const char* name : {"SC_MASK.png", "SC_DOT.png", "SC_ACTION.png"})
        fs::copy_file(fs::path(VANTRO_PROGRAM_DIR_PATH) / "res" / name, here / name,
                      fs::copy_options::overwrite_existing);
    Run(1920, 1080, 40);
    Run(3840, 2160, 20);
    return 0;
}
