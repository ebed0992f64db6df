// First use of the picture helpers from several threads at once: the imaging
// layer starts once and the layered-window function is bound exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "MakeThumbnail.h"
#include "PngImage2.h"
#include "TransParent.h"
#include "imaging.h"
#include "win32_model.h"
#include "window_pictures.h"

namespace fs = std::filesystem;

// Six threads are held at a common start, then each binds the layered-window function, makes a
// thumbnail, loads and draws the same PNG and sets the alpha of its own window. The threads share
// only the source file, the atomic tallies and the library's own state. The main thread joins them
// all before it compares the tallies and reads the windows back.
TEST(SnapshotterThreads, FirstUseFromManyThreads) {
    std::string tmpl = (fs::temp_directory_path() / "snapshotter_threads_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy
    // of the template.
    const fs::path dir = ::mkdtemp(buf.data());

    vantro_imaging::Picture pic;
    ASSERT_TRUE(pic.Allocate(300, 200));
    for (auto& v : pic.pixels) v = 0xFF2080C0u;
    const std::string src = (dir / "src.png").string();
    ASSERT_EQ(vantro_imaging::SaveFile(pic, vantro_imaging::Format::Png, 0, src), vantro_imaging::Result::Ok);

    constexpr int kThreads = 6;
    std::vector<HWND> windows;
    Win32Model::ForeignWindow spec;
    spec.exStyle = WS_EX_LAYERED;
    for (int i = 0; i < kThreads; ++i) windows.push_back(Win32Model::CreateForeignWindow(spec));
    std::atomic<int> go{0}, bound{0}, made{0}, drawn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes i while threads are already
        // running.
        threads.emplace_back([&, i] {
            // Each thread counts itself in and yields until the count reaches six, so the first
            // calls overlap as closely as possible.
            go.fetch_add(1);
            while (go.load() < kThreads) std::this_thread::yield();
            // The call that binds returns 1 and later ones return 0, so the sum counts the
            // bindings.
            bound += CTransParent::LoadUser32DLL();
            SELF_TOOLKIT::CAutoPtr<CMakeThumbnail> thumbs(new CMakeThumbnail);
            SELF_TOOLKIT::CAutoPtr<CPngImage2> img(new CPngImage2);
            const std::wstring wsrc = vantro_imaging::Utf8ToWide(src);
            const std::wstring dst = vantro_imaging::Utf8ToWide((dir / ("t" + std::to_string(i) + ".bmp")).string());
            if (thumbs->MakeThumbnail(wsrc, dst, 1)) made++;
            if (img->LoadImageW(nullptr, wsrc.c_str()) && img->GetWidth() == 300) {
                HDC mem = CreateCompatibleDC(nullptr);
                HBITMAP bmp = CreateCompatibleBitmap(mem, 50, 50);
                HGDIOBJ old = SelectObject(mem, bmp);
                if (img->DrawImage(mem, 0, 0) && GetPixel(mem, 10, 10) == RGB(0x20, 0x80, 0xC0)) drawn++;
                // A bitmap can't be deleted while it is selected, so the old one goes back first.
                SelectObject(mem, old);
                DeleteObject(bmp);
                DeleteDC(mem);
            }
            // Alphas 100 to 105 differ by window, so a mixed-up handle or value would show.
            CTransParent::ChangeTransparency(windows[size_t(i)], 0, BYTE(100 + i), LWA_ALPHA);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bound.load(), 1);
    EXPECT_TRUE(CTransParent::initialized);
    EXPECT_EQ(made.load(), kThreads);
    EXPECT_EQ(drawn.load(), kThreads);
    for (int i = 0; i < kThreads; ++i) {
        vantro_imaging::WindowPictureState st;
        ASSERT_TRUE(vantro_imaging::GetWindowPictureState(windows[size_t(i)], &st));
        EXPECT_EQ(st.alpha, 100 + i);
        Win32Model::DestroyForeignWindow(windows[size_t(i)]);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
