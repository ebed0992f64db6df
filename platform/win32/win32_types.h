// Basic Windows names and types at global scope, 64-bit sizes. Shared by the
// window-system stand-in and the imaging layer.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives the Windows names the widths they have on 64-bit Windows. LONG, ULONG and DWORD come from
// 32-bit types because long itself is 64 bits on 64-bit Linux. WPARAM, LPARAM and LRESULT are
// pointer-sized, so a message can carry a pointer as well as a number.
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD COLORREF;
// Four bytes on Linux, not two as on Windows, so byte counts and character counts must not be
// mixed.
typedef wchar_t WCHAR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef void* HANDLE;
typedef WORD ATOM;

// Opaque handles are distinct pointer types, as on Windows.
#define VANTRO_DECLARE_HANDLE(name) \
    struct name##__ {               \
        int unused;                 \
    };                              \
    typedef struct name##__* name
VANTRO_DECLARE_HANDLE(HWND);
VANTRO_DECLARE_HANDLE(HINSTANCE);
VANTRO_DECLARE_HANDLE(HDC);
VANTRO_DECLARE_HANDLE(HBITMAP);
VANTRO_DECLARE_HANDLE(HRGN);
VANTRO_DECLARE_HANDLE(HICON);
VANTRO_DECLARE_HANDLE(HMENU);
VANTRO_DECLARE_HANDLE(HCURSOR);
VANTRO_DECLARE_HANDLE(HBRUSH);
VANTRO_DECLARE_HANDLE(HFONT);
VANTRO_DECLARE_HANDLE(HMONITOR);
typedef HINSTANCE HMODULE;
// Any of the handles above converts to this implicitly; going back needs a cast.
typedef void* HGDIOBJ;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
typedef POINT* LPPOINT;

// Red is the lowest byte: RGB(1, 2, 3) is 0x030201. Each part keeps only its low 8 bits, so 256
// becomes 0.
#define RGB(r, g, b) \
    ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) ((BYTE)(rgb))
#define GetGValue(rgb) ((BYTE)(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)((rgb) >> 16))
// The result is unsigned; a coordinate that may be negative has to be cast to short afterwards.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
// The low half comes first: MAKELONG(0x5678, 0x1234) is 0x12345678. A high half from 0x8000 up
// makes the result negative.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
