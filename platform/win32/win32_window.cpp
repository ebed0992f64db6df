// Window classes, windows, the window tree, the z-order and DefWindowProcW.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "win32_gtk.h"
#include "win32_internal.h"
#include "win32_linux.h"
#include "win32_model.h"
#include "win32_screen.h"

namespace vw32 {

// Folds only A to Z, so "BUTTON" becomes "button" while accented letters keep their case. Class
// names are stored and looked up under this form, and ClassMatches compares with it, so these uses
// must keep folding alike or a registered class would no longer be found.
std::wstring Lower(const std::wstring& w) {
    std::wstring r = w;
    for (auto& c : r)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    return r;
}

// The caller must hold s.mu. The result is a raw pointer into an entry that RemoveWindowLocked can
// erase, so code that drops the lock, for instance to send a message, has to look the handle up
// again. Null and unknown handles both give null.
Window* FindLocked(State& s, HWND h) {
    if (!h) return nullptr;
    auto it = s.windows.find(h);
    return it == s.windows.end() ? nullptr : it->second.get();
}

// A child's rect is relative to its parent, so each ancestor's left and top is added on the way
// up. The right and bottom edges shift by the same offsets, which keeps the size: a child at
// (10,20) in a top-level window at (100,50) comes out at (110,70).
RECT ScreenRectLocked(State& s, const Window& w) {
    RECT r = w.rect;
    for (Window* p = FindLocked(s, w.parent); p; p = FindLocked(s, p->parent)) {
        r.left += p->rect.left;
        r.right += p->rect.left;
        r.top += p->rect.top;
        r.bottom += p->rect.top;
    }
    return r;
}

// Picks the list that holds the window's place among its siblings; in each of them the front is
// the topmost. Null means that the window, the desktop, is in no list. The pointer leads into
// shared state, so it is good only while the lock is held and the parent exists.
std::vector<HWND>* SiblingsLocked(State& s, const Window& w) {
    if (w.messageOnly) return &s.messageOnly;
    if (Window* p = FindLocked(s, w.parent)) return &p->children;
    if (w.handle == s.desktop) return nullptr;
    return &s.zorder;
}

// The counter only moves forward, so the handle of a destroyed window is not handed out again here
// and a stale handle simply fails the lookup in FindLocked.
HWND NewHandleLocked(State& s) {
    HWND h = reinterpret_cast<HWND>(s.nextHandle);
    s.nextHandle += 4;
    return h;
}

// Follows parent links only: a window is not its own child, and an owned popup is not a child of
// its owner.
bool IsChildLocked(State& s, HWND parent, HWND h) {
    Window* w = FindLocked(s, h);
    while (w && w->parent) {
        if (w->parent == parent) return true;
        w = FindLocked(s, w->parent);
    }
    return false;
}

namespace {

bool Topmost(const Window& w) { return (w.exStyle & WS_EX_TOPMOST) != 0; }

// Relies on the z-order keeping its topmost windows as one block at the front, and returns the
// length of that block, which is also the index where the ordinary band starts. A handle without a
// window ends the scan.
size_t FirstNonTopmostLocked(State& s) {
    size_t i = 0;
    while (i < s.zorder.size()) {
        Window* w = FindLocked(s, s.zorder[i]);
        if (!w || !Topmost(*w)) break;
        ++i;
    }
    return i;
}

// Owned windows stay above their owner (in the owner's band).
void EnsureOwnedAboveLocked(State& s, HWND h, int depth = 0) {
    // Owners can be set freely through GWLP_HWNDPARENT, so two windows may own each other. The
    // depth limit ends the recursion in that case.
    if (depth > 32) return;
    auto& z = s.zorder;
    auto self = std::find(z.begin(), z.end(), h);
    if (self == z.end()) return;
    Window* hw = FindLocked(s, h);
    std::vector<HWND> owned;
    // Only owned windows found below the owner need to move; those already above stay where they
    // are. With H owning O1 and O2, the order A, H, B, O1, C, O2 becomes A, O1, O2, H, B, C, so
    // the moved windows keep their order among themselves.
    for (auto it = self + 1; it != z.end(); ++it) {
        Window* o = FindLocked(s, *it);
        if (o && o->owner == h && Topmost(*o) == Topmost(*hw)) owned.push_back(*it);
    }
    if (owned.empty()) return;
    z.erase(std::remove_if(z.begin(), z.end(),
                           [&](HWND x) { return std::find(owned.begin(), owned.end(), x) != owned.end(); }),
            z.end());
    // The erase invalidated the earlier iterator and may have shifted the owner, so its position
    // is searched again before inserting in front of it.
    auto pos = std::find(z.begin(), z.end(), h);
    z.insert(pos, owned.begin(), owned.end());
    // A window that has moved up may now be above windows it owns itself, so the same rule is
    // applied to each one moved.
    for (HWND o : owned) EnsureOwnedAboveLocked(s, o, depth + 1);
}

// Climbs parent links, not owner links, to the top-level window. Null gives null, and a parent
// handle that no longer resolves ends the climb at the last window found.
Window* RootLocked(State& s, Window* w) {
    while (w && w->parent) {
        Window* p = FindLocked(s, w->parent);
        if (!p) break;
        w = p;
    }
    return w;
}

}  // namespace

// Moves a window within its sibling list, or inserts it if it is not there yet, which is how new
// top-level windows enter the z-order. Only the top-level list has a topmost band; there
// HWND_TOPMOST, HWND_NOTOPMOST and HWND_BOTTOM also change WS_EX_TOPMOST, so that flag and
// position stay in step.
void ReorderLocked(State& s, Window& w, HWND after) {
    std::vector<HWND>* list = SiblingsLocked(s, w);
    if (!list) return;
    // The window is taken out before any position is worked out, so the indexes and the band
    // length below do not count it, and it cannot end up in the list twice.
    list->erase(std::remove(list->begin(), list->end(), w.handle), list->end());
    if (list != &s.zorder) {
        // Position 0 serves the top variants and also an insert-after handle that is not among
        // these siblings.
        size_t pos = 0;
        if (after == HWND_BOTTOM) {
            pos = list->size();
        } else if (after != HWND_TOP && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
            auto it = std::find(list->begin(), list->end(), after);
            if (it != list->end()) pos = size_t(it - list->begin()) + 1;
        }
        list->insert(list->begin() + long(pos), w.handle);
        return;
    }
    size_t pos;
    if (after == HWND_TOPMOST) {
        w.exStyle |= WS_EX_TOPMOST;
        pos = 0;
    } else if (after == HWND_NOTOPMOST) {
        w.exStyle &= ~DWORD(WS_EX_TOPMOST);
        pos = FirstNonTopmostLocked(s);
    } else if (after == HWND_BOTTOM) {
        w.exStyle &= ~DWORD(WS_EX_TOPMOST);
        pos = s.zorder.size();
    } else {
        size_t band = FirstNonTopmostLocked(s);
        // HWND_TOP means the top of the window's own band: index 0 for a topmost window, the first
        // place after the topmost block for others. The same place is the fallback when the
        // insert-after window is not in the list.
        pos = Topmost(w) ? 0 : band;
        if (after != HWND_TOP) {
            auto it = std::find(s.zorder.begin(), s.zorder.end(), after);
            if (it != s.zorder.end()) {
                // Placing after a window means just below it. With T1 and T2 topmost in T1, T2, A,
                // B, the band is 2; an ordinary window asked to go after T1 gets position 1, which
                // is raised to 2, while a topmost one asked to go after A gets 3, which is lowered
                // to 2.
                pos = size_t(it - s.zorder.begin()) + 1;
                // A window never leaves its band by being placed after another.
                pos = Topmost(w) ? std::min(pos, band) : std::max(pos, band);
            }
        }
    }
    s.zorder.insert(s.zorder.begin() + long(pos), w.handle);
    EnsureOwnedAboveLocked(s, w.handle);
}

void InsertTopLevelLocked(State& s, Window& w, HWND after) { ReorderLocked(s, w, after); }

// Removes a window and its children from the model without sending any message; DestroyTree and
// the failed WM_NCCREATE path send theirs first. Every place that refers to the handle is cleaned
// here, so new state that stores window handles needs a matching step. An unknown handle is
// ignored, which makes a second call harmless.
void RemoveWindowLocked(State& s, HWND h) {
    auto keep = s.windows.find(h);
    if (keep == s.windows.end()) return;
    // This reference keeps the Window alive to the end of the function, after its map entry has
    // been erased.
    std::shared_ptr<Window> w = keep->second;
    // Each recursive call erases the child from w->children, so the loop runs over a copy.
    std::vector<HWND> children = w->children;
    for (HWND c : children) RemoveWindowLocked(s, c);
    // Hot keys go with their window.
    std::erase_if(s.shell.hotKeys, [h](const Win32Model::HotKeyState& k) {
        if (k.hwnd == h && Win32ScreenIsReal()) vgtk::UngrabHotKey(k.modifiers, k.vk);
        return k.hwnd == h;
    });
    if (std::vector<HWND>* list = SiblingsLocked(s, *w))
        list->erase(std::remove(list->begin(), list->end(), h), list->end());
    s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(),
                                  [&](const Timer& t) { return t.hwnd == h; }),
                   s.timers.end());
    // Messages already posted to the window are dropped from its thread's queue, so none is
    // delivered to a handle that no longer exists.
    auto q = s.queues.find(w->threadId);
    if (q != s.queues.end()) {
        auto& posted = q->second->posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == h; }),
                     posted.end());
    }
    // Balances the increment in CreateWindowExW. UnregisterClassW refuses a class while this count
    // is above zero.
    if (w->cls) w->cls->windows--;
    GtkRequestSync();
    if (s.capture == h) s.capture = nullptr;
    if (s.foreground == h) s.foreground = nullptr;
    if (s.active == h) s.active = nullptr;
    if (s.focus == h) s.focus = nullptr;
    // Windows still owned by this one survive here without an owner. DestroyWindow normally
    // destroys them before it gets this far.
    for (auto& [other, ow] : s.windows)
        if (ow->owner == h) ow->owner = nullptr;
    s.updating.erase(h);
    s.windows.erase(h);
}

}  // namespace vw32

using namespace vw32;

namespace {

// A class can be named by string or by the atom that RegisterClassExW returned, passed in place of
// the pointer. Atoms need a scan because the map is keyed by lower-case name.
std::shared_ptr<WindowClass> FindClassLocked(State& s, LPCWSTR name) {
    if (!name) return nullptr;
    if (IS_INTRESOURCE(name)) {
        ATOM atom = ATOM(reinterpret_cast<uintptr_t>(name));
        for (auto& [key, c] : s.classes)
            if (c->atom == atom) return c;
        return nullptr;
    }
    auto it = s.classes.find(Lower(name));
    return it == s.classes.end() ? nullptr : it->second;
}

// A null name matches any window, which lets FindWindowExW search by title alone.
bool ClassMatches(const Window& w, LPCWSTR name) {
    if (!name) return true;
    if (IS_INTRESOURCE(name)) return w.cls && w.cls->atom == ATOM(reinterpret_cast<uintptr_t>(name));
    return Lower(w.className) == Lower(name);
}

// Right and bottom are exclusive: a rect from 0 to 100 contains 99 but not 100, so two windows
// that touch do not both claim the shared edge.
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// The taskbar is taken off the bottom only: a 1920 by 1080 screen with a taskbar of 40 gives 1920
// by 1040. Maximised top-level windows get this rect.
RECT WorkAreaLocked(State& s) {
    return RECT{0, 0, s.screenWidth, s.screenHeight - s.taskbarHeight};
}

// Does the work of SetWindowPos and runs on the window's own thread. It sends
// WM_WINDOWPOSCHANGING, applies the result under the lock, then sends WM_WINDOWPOSCHANGED. The
// lock is released around both messages because handlers, DefWindowProcW among them, take it
// themselves. Foreign windows get no messages.
BOOL DoSetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
    State& s = S();
    bool foreign;
    {
        Lock lk(s.mu);
        Window* w = FindLocked(s, h);
        if (!w) return FALSE;
        foreign = w->foreign;
    }
    WINDOWPOS wp{h, after, x, y, cx, cy, flags};
    // The handler may edit wp to change the move, so the code below must read wp.flags and the wp
    // coordinates, not the original parameters.
    if (!foreign && !(flags & SWP_NOSENDCHANGING)) CallProc(h, WM_WINDOWPOSCHANGING, 0, LPARAM(&wp));
    {
        Lock lk(s.mu);
        // The handler may have destroyed the window, so it is looked up again rather than kept
        // from the first block.
        Window* w = FindLocked(s, h);
        if (!w) return FALSE;
        RECT old = w->rect;
        RECT r = old;
        if (!(wp.flags & SWP_NOMOVE)) r = RECT{wp.x, wp.y, wp.x + Width(old), wp.y + Height(old)};
        if (!(wp.flags & SWP_NOSIZE)) {
            // A negative size is clamped to an empty rect: cx of -5 leaves right equal to left.
            // The size is added to the new origin, so a move and a resize combine.
            r.right = r.left + std::max(0, wp.cx);
            r.bottom = r.top + std::max(0, wp.cy);
        }
        w->rect = r;
        if (wp.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
        if (wp.flags & SWP_HIDEWINDOW) {
            w->style &= ~DWORD(WS_VISIBLE);
            if (s.foreground == h) s.foreground = nullptr;
            if (s.active == h) s.active = nullptr;
        }
        // This has to come after the handler has had its say, as it may have changed the
        // insert-after window. Message-only windows take no part in z-order changes made here.
        if (!(wp.flags & SWP_NOZORDER) && !w->messageOnly) ReorderLocked(s, *w, wp.hwndInsertAfter);
        bool topLevel = !(w->style & WS_CHILD) && !w->messageOnly;
        if (!(wp.flags & SWP_NOACTIVATE) && topLevel && (w->style & WS_VISIBLE) &&
            !(w->exStyle & WS_EX_NOACTIVATE)) {
            s.foreground = h;
            s.active = h;
        }
        // The two client flags are worked out from what really changed, whatever the caller
        // passed. DefWindowProcW reads them to choose its messages: a request that keeps the
        // origin but widens 200 to 300 sets SWP_NOCLIENTMOVE alone, so only WM_SIZE follows.
        UINT out = wp.flags & ~UINT(SWP_NOCLIENTMOVE | SWP_NOCLIENTSIZE);
        if (r.left == old.left && r.top == old.top) out |= SWP_NOCLIENTMOVE;
        if (Width(r) == Width(old) && Height(r) == Height(old)) out |= SWP_NOCLIENTSIZE;
        wp = WINDOWPOS{h, wp.hwndInsertAfter, r.left, r.top, Width(r), Height(r), out};
    }
    if (!foreign) CallProc(h, WM_WINDOWPOSCHANGED, 0, LPARAM(&wp));
    GtkRequestSync();
    return TRUE;
}

// Returns whether the window was visible before, not whether the call succeeded. The style bits
// and the target rect are settled here, then DoSetWindowPos applies the rect, visibility, order
// and activation in one step.
BOOL DoShowWindow(HWND h, int cmd) {
    State& s = S();
    bool wasVisible, foreign, topLevel;
    {
        Lock lk(s.mu);
        Window* w = FindLocked(s, h);
        if (!w) return FALSE;
        wasVisible = (w->style & WS_VISIBLE) != 0;
        foreign = w->foreign;
        topLevel = !(w->style & WS_CHILD);
    }
    if (cmd == SW_HIDE) {
        if (!wasVisible) return FALSE;
        if (!foreign) CallProc(h, WM_SHOWWINDOW, FALSE, 0);
        DoSetWindowPos(h, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    // Keep covers commands such as SW_SHOW and SW_SHOWNA, which show the window without changing
    // whether it is minimised or maximised.
    enum { Keep, Normal, Min, Max } target = Keep;
    switch (cmd) {
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE: target = Min; break;
        case SW_SHOWMAXIMIZED: target = Max; break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT: target = Normal; break;
        default: break;
    }
    bool activate = topLevel && (cmd == SW_SHOWNORMAL || cmd == SW_SHOWMAXIMIZED || cmd == SW_SHOW ||
                                 cmd == SW_RESTORE || cmd == SW_SHOWDEFAULT || cmd == SW_SHOWMINIMIZED);
    if (!wasVisible && !foreign) CallProc(h, WM_SHOWWINDOW, TRUE, 0);
    RECT r;
    {
        Lock lk(s.mu);
        Window* w = FindLocked(s, h);
        if (!w) return wasVisible;
        bool isMin = (w->style & WS_MINIMIZE) != 0, isMax = (w->style & WS_MAXIMIZE) != 0;
        r = w->rect;
        // Counts only real crossings of the minimised state: restoring a minimised window counts,
        // while minimising it twice counts once and SW_SHOW does not count.
        if ((target == Min) != isMin && target != Keep) ++w->minimiseChanges;
        if (target == Min && !isMin) {
            // The normal rect is saved only when leaving the normal state. A window that is
            // maximised and then minimised keeps the rect from before it was maximised, so a later
            // restore does not bring back the maximised size or the off-screen position.
            if (!isMax) w->normalRect = w->rect;
            w->style = (w->style | WS_MINIMIZE) & ~DWORD(WS_MAXIMIZE);
            r = RECT{-32000, -32000, -32000 + 160, -32000 + 28};
        } else if (target == Max && !isMax) {
            if (!isMin) w->normalRect = w->rect;
            w->style = (w->style | WS_MAXIMIZE) & ~DWORD(WS_MINIMIZE);
            Window* p = FindLocked(s, w->parent);
            // A child fills its parent's area, in coordinates relative to the parent; a top-level
            // window fills the work area.
            r = p ? RECT{0, 0, Width(p->rect), Height(p->rect)} : WorkAreaLocked(s);
        } else if (target == Normal && (isMin || isMax)) {
            w->style &= ~DWORD(WS_MINIMIZE | WS_MAXIMIZE);
            r = w->normalRect;
        }
    }
    // Without activation the z-order stays untouched too, so showing such a window does not lift
    // it above the others.
    UINT flags = SWP_SHOWWINDOW | (activate ? 0 : SWP_NOACTIVATE | SWP_NOZORDER);
    DoSetWindowPos(h, HWND_TOP, r.left, r.top, Width(r), Height(r), flags);
    return wasVisible;
}

// WM_DESTROY goes to a window before its children, WM_NCDESTROY after them.
void DestroyTree(HWND h) {
    State& s = S();
    // The child list is read after this message, so children that the handler creates or destroys
    // are taken into account.
    CallProc(h, WM_DESTROY, 0, 0);
    std::vector<HWND> children;
    {
        Lock lk(s.mu);
        if (Window* w = FindLocked(s, h)) children = w->children;
        // Marking the children first makes a DestroyWindow call on one of them from a handler
        // return at once, so the child does not go through destruction twice.
        for (HWND c : children)
            if (Window* cw = FindLocked(s, c)) cw->destroying = true;
    }
    // Each child is torn down on the thread that created it, since its handlers belong there. The
    // child unlinks itself from this window when it is removed.
    for (HWND c : children) RunOnOwner(c, [c] { DestroyTree(c); return LRESULT(0); }, nullptr);
    CallProc(h, WM_NCDESTROY, 0, 0);
    Lock lk(s.mu);
    RemoveWindowLocked(s, h);
}

bool ForeignOrMissing(HWND h) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, h);
    return !w || w->foreign;
}

}  // namespace

// ------------------------------------------------------------------ classes

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // The name must be a real string: a null name or an atom is refused, as are a wrong cbSize and
    // negative extra sizes, which would turn into huge allocations when converted to size_t.
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) ||
        wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = S();
    Lock lk(s.mu);
    // The lower-case key makes "MyClass" and "MYCLASS" the same class, while the name keeps its
    // original spelling for GetClassNameW.
    std::wstring key = Lower(wc->lpszClassName);
    if (s.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc->lpszClassName;
    c->atom = s.nextAtom++;
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->cbClsExtra = wc->cbClsExtra;
    c->cbWndExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->iconSmall = wc->hIconSm;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    c->menuName = wc->lpszMenuName;
    c->extra.assign(size_t(wc->cbClsExtra), 0);
    s.classes[key] = c;
    return c->atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    State& s = S();
    Lock lk(s.mu);
    auto c = FindClassLocked(s, className);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows of every thread are counted, so the class can go only after the last of them has
    // been removed from the model.
    if (c->windows > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    s.classes.erase(Lower(c->name));
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* out) {
    State& s = S();
    Lock lk(s.mu);
    auto c = FindClassLocked(s, className);
    if (!c || !out) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    out->cbSize = sizeof(WNDCLASSEXW);
    out->style = c->style;
    out->lpfnWndProc = c->proc;
    out->cbClsExtra = c->cbClsExtra;
    out->cbWndExtra = c->cbWndExtra;
    out->hInstance = c->instance;
    out->hIcon = c->icon;
    out->hCursor = c->cursor;
    out->hbrBackground = c->background;
    out->lpszMenuName = c->menuName;
    // This points into the class entry, not to a copy, so the caller must not use it after the
    // class has been unregistered.
    out->lpszClassName = c->name.c_str();
    out->hIconSm = c->iconSmall;
    return c->atom;
}

namespace {

// Reads (set == false) or writes a class long; false for a bad index.
bool ClassLong(HWND hwnd, int index, bool set, LONG_PTR value, ULONG_PTR* old) {
    // Shared body of the class-long getters and setters. The previous value goes to old even when
    // writing, and a write affects all windows of the class because they share one WindowClass.
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (!w->cls) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    WindowClass& c = *w->cls;
    // One lambda serves pointer and integer fields: the type of the field decides between
    // reinterpret_cast and a plain conversion. It reads the old value before it stores the new
    // one.
    auto swap = [&](auto& field) {
        typedef std::remove_reference_t<decltype(field)> T;
        ULONG_PTR prev;
        if constexpr (std::is_pointer_v<T>)
            prev = reinterpret_cast<ULONG_PTR>(field);
        else
            prev = ULONG_PTR(field);
        if (set) {
            if constexpr (std::is_pointer_v<T>)
                field = reinterpret_cast<T>(value);
            else
                field = T(value);
        }
        *old = prev;
        return true;
    };
    switch (index) {
        case GCLP_HICON: return swap(c.icon);
        case GCLP_HICONSM: return swap(c.iconSmall);
        case GCLP_HCURSOR: return swap(c.cursor);
        case GCLP_HBRBACKGROUND: return swap(c.background);
        // Affects windows created later. Existing ones hold their own copy of the procedure, taken
        // at creation.
        case GCLP_WNDPROC: return swap(c.proc);
        case GCLP_HMODULE: return swap(c.instance);
        case GCL_STYLE: return swap(c.style);
        // The two sizes and the atom are read-only: a read succeeds, a write returns false and
        // changes nothing. The sizes describe storage that is already allocated.
        case GCL_CBWNDEXTRA: *old = ULONG_PTR(c.cbWndExtra); return !set;
        case GCL_CBCLSEXTRA: *old = ULONG_PTR(c.cbClsExtra); return !set;
        case GCW_ATOM: *old = c.atom; return !set;
        default: break;
    }
    // The whole value must fit in the extra bytes. With 16 bytes and an 8-byte LONG_PTR, index 8
    // is the last valid one, as 8 + 8 = 16. The index need not be aligned, hence memcpy.
    if (index >= 0 && size_t(index) + sizeof(LONG_PTR) <= c.extra.size()) {
        LONG_PTR prev;
        memcpy(&prev, c.extra.data() + index, sizeof prev);
        if (set) memcpy(c.extra.data() + index, &value, sizeof value);
        *old = ULONG_PTR(prev);
        return true;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return false;
}

}  // namespace

// Zero can mean a failure or a stored zero; only the last error tells them apart, and success does
// not clear it.
ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
    ULONG_PTR v = 0;
    return ClassLong(hwnd, index, false, 0, &v) ? v : 0;
}

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    ULONG_PTR v = 0;
    return ClassLong(hwnd, index, true, value, &v) ? v : 0;
}

// Only the fields that are not pointers can be read through the 32-bit call; handles, the
// procedure and the extra bytes are refused with ERROR_INVALID_INDEX.
DWORD GetClassLongW(HWND hwnd, int index) {
    if (index == GCL_STYLE || index == GCL_CBWNDEXTRA || index == GCL_CBCLSEXTRA || index == GCW_ATOM)
        return DWORD(GetClassLongPtrW(hwnd, index));
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

DWORD SetClassLongW(HWND hwnd, int index, LONG value) {
    if (index == GCL_STYLE) return DWORD(SetClassLongPtrW(hwnd, index, value));
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int maxCount) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w || !buffer || maxCount <= 0) return 0;
    // One place is kept for the terminator: "Button" with maxCount 4 is stored as "But" and 3 is
    // returned.
    int n = std::min<int>(int(w->className.size()), maxCount - 1);
    std::copy_n(w->className.c_str(), n, buffer);
    buffer[n] = 0;
    return n;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    // Only predefined cursors are supported. The handle is computed from the resource id, so the
    // same id gives the same handle: 0x7F00 becomes 0x27F00. Nothing is allocated, so there is
    // nothing to free.
    if (instance || !IS_INTRESOURCE(name)) return nullptr;
    return reinterpret_cast<HCURSOR>(uintptr_t(0x20000) + reinterpret_cast<uintptr_t>(name));
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName) return nullptr;
    return reinterpret_cast<HMODULE>(uintptr_t(0x400000));
}

// ------------------------------------------------------------------ windows

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    EnsureSystemClasses();
    State& s = S();
    HWND h;
    {
        Lock lk(s.mu);
        // The calling thread's queue makes that thread the owner of the window; RunOnOwner and the
        // check in DestroyWindow build on this thread id.
        auto me = MyQueue(lk);
        auto cls = FindClassLocked(s, className);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        bool messageOnly = parent == HWND_MESSAGE;
        Window* p = messageOnly ? nullptr : FindLocked(s, parent);
        if (parent && !messageOnly && !p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        bool child = (style & WS_CHILD) != 0 && !messageOnly;
        if (child && !p) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        bool overlapped = !child && !(style & WS_POPUP);
        // A default x also replaces y, whatever y was passed, and a default width likewise
        // replaces the height. On a 1920 by 1080 screen an overlapped window then gets 1440 by 810
        // at (100,100), while popups and children get zeros.
        if (x == CW_USEDEFAULT) x = y = overlapped ? 100 : 0;
        if (width == CW_USEDEFAULT) {
            width = overlapped ? s.screenWidth * 3 / 4 : 0;
            height = overlapped ? s.screenHeight * 3 / 4 : 0;
        }
        auto w = std::make_shared<Window>();
        h = NewHandleLocked(s);
        w->handle = h;
        w->cls = cls;
        w->className = cls->name;
        // The window starts hidden even if WS_VISIBLE was asked for. The ShowWindow call at the
        // end then sees a real change from hidden to shown and sends WM_SHOWWINDOW, after the
        // creation messages.
        w->style = style & ~DWORD(WS_VISIBLE);
        w->exStyle = exStyle;
        w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
        w->normalRect = w->rect;
        w->proc = cls->proc;
        w->instance = instance;
        // For a child window the menu argument carries its control id; for other windows the id
        // starts at 0.
        w->id = child ? LONG_PTR(reinterpret_cast<uintptr_t>(menu)) : 0;
        w->extra.assign(size_t(cls->cbWndExtra), 0);
        w->threadId = me->threadId;
        w->processId = DWORD(getpid());
        w->messageOnly = messageOnly;
        s.windows[h] = w;
        cls->windows++;
        if (child) {
            w->parent = parent;
            p->children.insert(p->children.begin(), h);
        } else if (messageOnly) {
            s.messageOnly.insert(s.messageOnly.begin(), h);
        } else {
            // The owner is always a top-level window: if a child control is passed as parent, the
            // root above it becomes the owner.
            if (p) w->owner = RootLocked(s, p)->handle;
            InsertTopLevelLocked(s, *w, HWND_TOP);
        }
    }
    // The field order is that of CREATESTRUCTW, with height before width and y before x. The
    // values are those after the defaults were filled in, and the style still holds WS_VISIBLE as
    // the caller passed it.
    CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, LONG(style), windowName, className, exStyle};
    // A window that refuses WM_NCCREATE gets WM_NCDESTROY but no WM_DESTROY, and is then removed
    // directly. A refusal in WM_CREATE comes later and goes through the full DestroyWindow.
    if (!CallProc(h, WM_NCCREATE, 0, LPARAM(&cs))) {
        CallProc(h, WM_NCDESTROY, 0, 0);
        Lock lk(s.mu);
        RemoveWindowLocked(s, h);
        return nullptr;
    }
    if (CallProc(h, WM_CREATE, 0, LPARAM(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    RECT r;
    {
        Lock lk(s.mu);
        // The handlers above may have destroyed, moved or resized the window, so both its
        // existence and its rect are read afresh.
        Window* w = FindLocked(s, h);
        if (!w) return nullptr;
        r = w->rect;
    }
    // The rect was set without DoSetWindowPos, so the first size and position have to be announced
    // here.
    CallProc(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(Width(r), Height(r)));
    CallProc(h, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
    // The first top-level window starts the GTK backend on its thread.
    if (!(style & WS_CHILD) && parent != HWND_MESSAGE && Win32GtkActive()) Win32GtkStart();
    GtkRequestSync();
    if (style & WS_VISIBLE)
        ShowWindow(h, (style & WS_CHILD) || (exStyle & WS_EX_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    // Showing the window runs handlers again, and one of them may have destroyed it.
    return IsWindow(h) ? h : nullptr;
}

// Only the creating thread may destroy a window. The order is owned windows, hiding, then the
// window with its children, so handlers of the owned windows can still reach their owner.
BOOL DestroyWindow(HWND hwnd) {
    State& s = S();
    std::vector<HWND> owned;
    bool visible;
    {
        Lock lk(s.mu);
        Window* w = FindLocked(s, hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->foreign || w->threadId != Tid()) {
            char buf[160];
            snprintf(buf, sizeof buf, "DestroyWindow: window %p belongs to another thread, refused",
                     static_cast<void*>(hwnd));
            TraceLocked(s, buf);
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A handler that calls DestroyWindow again for the same window stops here, which keeps the
        // destruction messages from being sent twice.
        if (w->destroying) return FALSE;
        w->destroying = true;
        visible = (w->style & WS_VISIBLE) != 0;
        // The owned windows are collected under the lock and destroyed after it is released, as
        // their destruction runs handlers and changes the z-order.
        for (HWND z : s.zorder) {
            Window* o = FindLocked(s, z);
            if (o && o->owner == hwnd) owned.push_back(z);
        }
    }
    // Owned windows go first, each on its own thread.
    for (HWND o : owned) RunOnOwner(o, [o] { return LRESULT(DestroyWindow(o)); }, nullptr);
    if (visible)
        DoSetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    DestroyTree(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    State& s = S();
    Lock lk(s.mu);
    return FindLocked(s, hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w) return FALSE;
    // A window counts as visible only if all its parents are too: a child with WS_VISIBLE in a
    // hidden parent gives FALSE. Owners are not considered.
    for (; w; w = FindLocked(s, w->parent))
        if (!(w->style & WS_VISIBLE)) return FALSE;
    return TRUE;
}

namespace {
DWORD StyleOf(HWND hwnd) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    return w ? w->style : 0;
}
}  // namespace

BOOL IsIconic(HWND hwnd) { return (StyleOf(hwnd) & WS_MINIMIZE) ? TRUE : FALSE; }
BOOL IsZoomed(HWND hwnd) { return (StyleOf(hwnd) & WS_MAXIMIZE) ? TRUE : FALSE; }
// StyleOf gives 0 for a missing window, which would look enabled, so existence is checked first.
BOOL IsWindowEnabled(HWND hwnd) { return IsWindow(hwnd) && !(StyleOf(hwnd) & WS_DISABLED) ? TRUE : FALSE; }

BOOL IsChild(HWND parent, HWND hwnd) {
    State& s = S();
    Lock lk(s.mu);
    return IsChildLocked(s, parent, hwnd) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
    LRESULT r = 0;
    // The lambda refers to this call's locals and its result is read right after, so it must have
    // finished when RunOnOwner returns. A window thread that is blocked therefore blocks the
    // caller.
    if (!RunOnOwner(hwnd, [&] { return LRESULT(DoShowWindow(hwnd, cmdShow)); }, &r)) return FALSE;
    return BOOL(r);
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    // A handle that is not one of the special values must name a live window, but only when the
    // z-order is to change; with SWP_NOZORDER the argument is ignored.
    if (!(flags & SWP_NOZORDER) && insertAfter != HWND_TOP && insertAfter != HWND_BOTTOM &&
        insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST && !IsWindow(insertAfter)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    LRESULT r = 0;
    if (!RunOnOwner(hwnd, [&] { return LRESULT(DoSetWindowPos(hwnd, insertAfter, x, y, cx, cy, flags)); }, &r))
        return FALSE;
    return BOOL(r);
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = ScreenRectLocked(s, *w);
    return TRUE;
}

// The model has no frame or title area, so the client size equals the window size. ClientToScreen
// and ScreenToClient rest on the same rule when they use the window's top left corner as the
// client origin.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = RECT{0, 0, Width(w->rect), Height(w->rect)};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
    RECT r;
    if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
    point->x += r.left;
    point->y += r.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
    RECT r;
    if (!point || !GetWindowRect(hwnd, &r)) return FALSE;
    point->x -= r.left;
    point->y -= r.top;
    return TRUE;
}

// Returns whether the window was disabled before the call, not whether it succeeded. Enabling a
// disabled window returns TRUE and sends WM_ENABLE; enabling it again returns FALSE and sends
// nothing.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    auto task = [hwnd, enable]() -> LRESULT {
        State& s = S();
        bool wasDisabled, changed, foreign;
        {
            Lock lk(s.mu);
            Window* w = FindLocked(s, hwnd);
            if (!w) return 0;
            wasDisabled = (w->style & WS_DISABLED) != 0;
            changed = enable ? wasDisabled : !wasDisabled;
            foreign = w->foreign;
            if (enable)
                w->style &= ~DWORD(WS_DISABLED);
            else
                w->style |= WS_DISABLED;
            // A disabled window must not go on receiving captured mouse input.
            if (!enable && s.capture == hwnd) s.capture = nullptr;
        }
        if (changed && !foreign) CallProc(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
        return wasDisabled ? TRUE : FALSE;
    };
    LRESULT r = 0;
    if (!RunOnOwner(hwnd, task, &r)) return FALSE;
    return BOOL(r);
}

// Acts on the top-level window above the given one, so a child brings its whole window forward.
// With asked set, the request is also recorded and counted and a GTK sync is requested; without it
// only the order and the foreground and active handles change.
BOOL vw32::MakeForeground(HWND hwnd, bool asked) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = RootLocked(s, FindLocked(s, hwnd));
    if (!w || w->messageOnly) return FALSE;
    ReorderLocked(s, *w, HWND_TOP);
    s.foreground = w->handle;
    s.active = w->handle;
    if (asked) {
        s.foregroundAsked = w->handle;
        ++s.foregroundAsks;
        GtkRequestSync();
    }
    return TRUE;
}

BOOL SetForegroundWindow(HWND hwnd) { return vw32::MakeForeground(hwnd, true); }

HWND GetForegroundWindow() {
    Lock lk(S().mu);
    return S().foreground;
}

HWND SetActiveWindow(HWND hwnd) {
    State& s = S();
    Lock lk(s.mu);
    HWND prev = s.active;
    // Null clears the active window; an unknown handle leaves it as it was and returns null. No
    // activation message is sent from here. SetFocus follows the same pattern.
    if (hwnd && !FindLocked(s, hwnd)) return nullptr;
    s.active = hwnd;
    return prev;
}

HWND GetActiveWindow() {
    Lock lk(S().mu);
    return S().active;
}

HWND SetFocus(HWND hwnd) {
    State& s = S();
    Lock lk(s.mu);
    HWND prev = s.focus;
    if (hwnd && !FindLocked(s, hwnd)) return nullptr;
    s.focus = hwnd;
    return prev;
}

HWND GetFocus() {
    Lock lk(S().mu);
    return S().focus;
}

HWND GetParent(HWND hwnd) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w) return nullptr;
    // The style decides which link is reported: children give their parent, popups their owner. An
    // overlapped window gives null even when it has an owner.
    if (w->style & WS_CHILD) return w->parent;
    if (w->style & WS_POPUP) return w->owner;
    return nullptr;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w || hwnd == s.desktop) return nullptr;
    switch (flags) {
        // Top-level windows store no parent, so the desktop is reported for them; message-only
        // windows are not under the desktop and give null.
        case GA_PARENT: return w->parent ? w->parent : (w->messageOnly ? nullptr : s.desktop);
        case GA_ROOT: return RootLocked(s, w)->handle;
        case GA_ROOTOWNER: {
            Window* r = RootLocked(s, w);
            // Alternates between climbing to the root and stepping to its owner. The limit of 64
            // steps ends the walk if owners form a ring.
            for (int i = 0; i < 64 && r->owner; ++i) {
                Window* o = FindLocked(s, r->owner);
                if (!o) break;
                r = RootLocked(s, o);
            }
            return r->handle;
        }
        default: return nullptr;
    }
}

HWND GetWindow(HWND hwnd, UINT cmd) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (cmd == GW_OWNER) return w->owner;
    if (cmd == GW_CHILD) {
        // The desktop's children are the top-level windows, which are kept in the z-order and not
        // in its children list.
        if (hwnd == s.desktop) return s.zorder.empty() ? nullptr : s.zorder.front();
        return w->children.empty() ? nullptr : w->children.front();
    }
    std::vector<HWND>* list = SiblingsLocked(s, *w);
    if (!list || list->empty()) return nullptr;
    auto it = std::find(list->begin(), list->end(), hwnd);
    switch (cmd) {
        case GW_HWNDFIRST: return list->front();
        case GW_HWNDLAST: return list->back();
        // The lists run from top to bottom, so next means lower: in A, B, C the next of B is C and
        // the previous is A. Both ends give null.
        case GW_HWNDNEXT: return it == list->end() || it + 1 == list->end() ? nullptr : *(it + 1);
        case GW_HWNDPREV: return it == list->end() || it == list->begin() ? nullptr : *(it - 1);
        default: return nullptr;
    }
}

HWND GetTopWindow(HWND hwnd) {
    if (!hwnd) hwnd = GetDesktopWindow();
    return GetWindow(hwnd, GW_CHILD);
}

HWND GetDesktopWindow() {
    Lock lk(S().mu);
    return S().desktop;
}

HWND GetShellWindow() {
    Lock lk(S().mu);
    return S().progman;
}

// Searches direct children only, from the top down. The class compares without regard to ASCII
// case, the title must match exactly, and a null for either matches anything.
HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
    State& s = S();
    Lock lk(s.mu);
    std::vector<HWND>* list;
    if (!parent || parent == s.desktop) {
        list = &s.zorder;
    } else if (parent == HWND_MESSAGE) {
        list = &s.messageOnly;
    } else {
        Window* p = FindLocked(s, parent);
        if (!p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        list = &p->children;
    }
    auto it = list->begin();
    // The search resumes below childAfter, so passing the last result back in walks through all
    // the matches. A window that is not in this list gives null.
    if (childAfter) {
        it = std::find(list->begin(), list->end(), childAfter);
        if (it == list->end()) return nullptr;
        ++it;
    }
    for (; it != list->end(); ++it) {
        Window* w = FindLocked(s, *it);
        if (!w || !ClassMatches(*w, className)) continue;
        if (windowName && w->text != windowName) continue;
        return *it;
    }
    return nullptr;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    return FindWindowExW(nullptr, nullptr, className, windowName);
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    if (!proc) return FALSE;
    std::vector<HWND> list;
    {
        Lock lk(S().mu);
        // The callback runs without the lock and may create or destroy windows, so it walks a
        // copy. IsWindow then skips those destroyed meanwhile, and windows created during the walk
        // are not visited.
        list = S().zorder;
    }
    for (HWND h : list)
        if (IsWindow(h) && !proc(h, lParam)) break;
    return TRUE;
}

HWND WindowFromPoint(POINT point) {
    // On a real desktop other programs' windows are not ours to know, but a
    // full-screen one is (the busy rule reads it here).
    if (Win32ScreenIsReal()) vgtk::FollowForeignFullScreen();
    State& s = S();
    Lock lk(s.mu);
    // The first top-level window from the top that contains the point wins, and the search never
    // goes on to windows below it. A disabled top-level window can still be hit.
    for (HWND h : s.zorder) {
        Window* w = FindLocked(s, h);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        // Layered click-through windows are not hit.
        if ((w->exStyle & WS_EX_LAYERED) && (w->exStyle & WS_EX_TRANSPARENT)) continue;
        if (!Contains(w->rect, point)) continue;
        Window* hit = w;
        // Goes one level deeper each time a child contains the point and stops when none does.
        // Hidden and disabled children are passed over, so the hit falls to a sibling beneath them
        // or to the parent.
        for (bool deeper = true; deeper;) {
            deeper = false;
            for (HWND c : hit->children) {
                Window* cw = FindLocked(s, c);
                if (!cw || !(cw->style & WS_VISIBLE) || (cw->style & WS_DISABLED)) continue;
                if (!Contains(ScreenRectLocked(s, *cw), point)) continue;
                hit = cw;
                deeper = true;
                break;
            }
        }
        return hit->handle;
    }
    return s.desktop;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    // A window with its own procedure gets WM_SETTEXT, so it can react or refuse, and
    // DefWindowProcW stores the text. Foreign windows get no message, so their text is written
    // directly. The text pointer is not copied here and must stay valid until RunOnOwner returns.
    auto task = [hwnd, text]() -> LRESULT {
        if (ForeignOrMissing(hwnd)) {
            State& s = S();
            Lock lk(s.mu);
            Window* w = FindLocked(s, hwnd);
            if (!w) return FALSE;
            w->text = text && !IS_INTRESOURCE(text) ? text : L"";
            return TRUE;
        }
        return CallProc(hwnd, WM_SETTEXT, 0, LPARAM(text));
    };
    LRESULT r = 0;
    if (!RunOnOwner(hwnd, task, &r)) return FALSE;
    return r ? TRUE : FALSE;
}

BOOL SetWindowToolTipW(HWND hwnd, LPCWSTR text, const RECT* area) {
    {
        State& s = S();
        Lock lk(s.mu);
        Window* w = FindLocked(s, hwnd);
        if (!w || w->foreign) return FALSE;
        const std::wstring tip = text ? text : L"";
        // An area without text has no meaning, so it is stored as an empty rect. Clearing a tip
        // twice with different areas therefore compares as unchanged.
        const RECT part = area && !tip.empty() ? *area : RECT{};
        const RECT& was = w->toolTipArea;
        // An unchanged tip returns early without asking for a sync, so callers can set it
        // repeatedly, for instance on mouse moves, at little cost.
        if (w->toolTip == tip && was.left == part.left && was.top == part.top && was.right == part.right &&
            was.bottom == part.bottom)
            return TRUE;
        w->toolTip = tip;
        w->toolTipArea = part;
    }
    GtkRequestSync();
    return TRUE;
}

std::wstring Win32Model::WindowToolTip(HWND hwnd, RECT* area) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    // The area is written even for a missing window, so the caller never reads an old value.
    if (area) *area = w ? w->toolTipArea : RECT{};
    return w ? w->toolTip : std::wstring();
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int maxCount) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!buffer || maxCount <= 0) return 0;
    // The buffer is emptied before the window is checked, so a missing window still leaves a valid
    // empty string. The stored text is read directly; no WM_GETTEXT is sent, so a procedure that
    // answers that message is not consulted.
    buffer[0] = 0;
    if (!w) return 0;
    int n = std::min<int>(int(w->text.size()), maxCount - 1);
    std::copy_n(w->text.c_str(), n, buffer);
    buffer[n] = 0;
    return n;
}

int GetWindowTextLengthW(HWND hwnd) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    return w ? int(w->text.size()) : 0;
}

namespace {

// Shared body of the window-long getters and setters. The narrow flag marks the 32-bit variants:
// they are refused for indexes that hold pointers, which they would cut short, and they use
// LONG-sized slots in the extra bytes.
bool WindowLong(HWND hwnd, int index, bool set, LONG_PTR value, LONG_PTR* old, bool narrow) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    bool pointerIndex = index == GWLP_WNDPROC || index == GWLP_HINSTANCE || index == GWLP_HWNDPARENT;
    if (narrow && pointerIndex) {
        SetLastError(ERROR_INVALID_INDEX);
        return false;
    }
    switch (index) {
        case GWLP_WNDPROC:
            *old = LONG_PTR(reinterpret_cast<uintptr_t>(w->proc));
            // The old procedure is handed back so that a subclassing caller can pass messages on
            // to it with CallWindowProcW.
            if (set) w->proc = reinterpret_cast<WNDPROC>(static_cast<uintptr_t>(value));
            return true;
        case GWLP_HINSTANCE:
            *old = LONG_PTR(reinterpret_cast<uintptr_t>(w->instance));
            if (set) w->instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(value));
            return true;
        case GWLP_HWNDPARENT:
            if (set) GtkRequestSync();
            *old = LONG_PTR(reinterpret_cast<uintptr_t>(w->parent ? w->parent : w->owner));
            // For a window with a parent the parent is reported but not changed; for all others
            // this sets the owner. The z-order is not rearranged here.
            if (set && !w->parent) w->owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
            return true;
        case GWLP_ID:
            *old = w->id;
            if (set) w->id = value;
            return true;
        case GWL_STYLE:
            if (set) GtkRequestSync();
            *old = LONG_PTR(w->style);
            // Stores the bits as given and sends no message. Setting WS_VISIBLE this way does not
            // run the steps of ShowWindow.
            if (set) w->style = DWORD(value);
            return true;
        case GWL_EXSTYLE:
            if (set) GtkRequestSync();
            *old = LONG_PTR(w->exStyle);
            // The topmost band changes only through SetWindowPos.
            if (set) w->exStyle = (DWORD(value) & ~DWORD(WS_EX_TOPMOST)) | (w->exStyle & WS_EX_TOPMOST);
            return true;
        case GWLP_USERDATA:
            *old = w->userData;
            if (set) w->userData = value;
            return true;
        default: break;
    }
    size_t width = narrow ? sizeof(LONG) : sizeof(LONG_PTR);
    // The whole slot must lie inside the extra bytes, so the width matters: with 8 extra bytes, a
    // 4-byte LONG fits at index 4, but an 8-byte LONG_PTR fits only at index 0.
    if (index >= 0 && size_t(index) + width <= w->extra.size()) {
        if (narrow) {
            LONG prev;
            memcpy(&prev, w->extra.data() + index, sizeof prev);
            LONG v = LONG(value);
            if (set) memcpy(w->extra.data() + index, &v, sizeof v);
            *old = prev;
        } else {
            LONG_PTR prev;
            memcpy(&prev, w->extra.data() + index, sizeof prev);
            if (set) memcpy(w->extra.data() + index, &value, sizeof value);
            *old = prev;
        }
        return true;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return false;
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    LONG_PTR v = 0;
    return WindowLong(hwnd, index, false, 0, &v, false) ? v : 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    LONG_PTR v = 0;
    return WindowLong(hwnd, index, true, value, &v, false) ? v : 0;
}

LONG GetWindowLongW(HWND hwnd, int index) {
    LONG_PTR v = 0;
    return WindowLong(hwnd, index, false, 0, &v, true) ? LONG(v) : 0;
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
    LONG_PTR v = 0;
    return WindowLong(hwnd, index, true, value, &v, true) ? LONG(v) : 0;
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    // Names must be strings; atoms are refused. They are stored as given, so unlike class names
    // they are case-sensitive.
    if (!w || !name || IS_INTRESOURCE(name)) return FALSE;
    w->props[name] = data;
    return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w || !name || IS_INTRESOURCE(name)) return nullptr;
    auto it = w->props.find(name);
    return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w || !name || IS_INTRESOURCE(name)) return nullptr;
    auto it = w->props.find(name);
    if (it == w->props.end()) return nullptr;
    // Only the entry is removed; the handle goes back to the caller, and whatever it refers to is
    // not freed here.
    HANDLE v = it->second;
    w->props.erase(it);
    return v;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    State& s = S();
    Lock lk(s.mu);
    Window* w = FindLocked(s, hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Written only on success, so after a return of 0 the caller's variable still has its old
    // value.
    if (processId) *processId = w->processId;
    return w->threadId;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    State& s = S();
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
            Lock lk(s.mu);
            Window* w = FindLocked(s, hwnd);
            // The title is stored here, before WM_CREATE is sent. A procedure that handles
            // WM_NCCREATE without passing it on leaves the window with an empty text.
            if (w && cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->text = cs->lpszName;
            return TRUE;
        }
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_SETTEXT: {
            Lock lk(s.mu);
            Window* w = FindLocked(s, hwnd);
            if (!w) return FALSE;
            auto text = reinterpret_cast<LPCWSTR>(lParam);
            w->text = text && !IS_INTRESOURCE(text) ? text : L"";
            GtkRequestSync();
            return TRUE;
        }
        case WM_GETTEXT: {
            Lock lk(s.mu);
            Window* w = FindLocked(s, hwnd);
            auto* buf = reinterpret_cast<LPWSTR>(lParam);
            if (!w || !buf || wParam == 0) return 0;
            // wParam counts the terminator too: a size of 4 copies at most 3 characters. The zero
            // case is ruled out above, since subtracting 1 from it would wrap to a huge length.
            size_t n = std::min(w->text.size(), size_t(wParam) - 1);
            std::copy_n(w->text.c_str(), n, buf);
            buf[n] = 0;
            return LRESULT(n);
        }
        case WM_GETTEXTLENGTH: return GetWindowTextLengthW(hwnd);
        // WM_MOVE and WM_SIZE come from here after a position change, so a procedure that handles
        // WM_WINDOWPOSCHANGED and does not pass it on will not get them.
        case WM_WINDOWPOSCHANGED: {
            auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
            if (!wp) return 0;
            RECT r;
            DWORD style;
            {
                Lock lk(s.mu);
                Window* w = FindLocked(s, hwnd);
                if (!w) return 0;
                r = w->rect;
                // Rect and style are copied out so that the lock is free while the two messages
                // run. The size type comes from this style, which DoShowWindow updates before it
                // moves the window.
                style = w->style;
            }
            if (!(wp->flags & SWP_NOCLIENTMOVE)) CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
            if (!(wp->flags & SWP_NOCLIENTSIZE)) {
                WPARAM type = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                              : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                      : SIZE_RESTORED;
                CallProc(hwnd, WM_SIZE, type, MAKELPARAM(Width(r), Height(r)));
            }
            return 0;
        }
        case WM_SYSCOMMAND:
            // The low four bits are not part of the command and are masked off: 0xF063 is handled
            // as 0xF060, which is SC_CLOSE.
            switch (wParam & 0xFFF0) {
                // Closing goes through WM_CLOSE and not straight to DestroyWindow, so the window's
                // own procedure can ask the user or refuse.
                case SC_CLOSE: CallProc(hwnd, WM_CLOSE, 0, 0); break;
                case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
                case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
                case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
                default: break;
            }
            return 0;
        case WM_NCHITTEST: return HTCLIENT;
        case WM_QUERYENDSESSION: return TRUE;
        case WM_MOUSEACTIVATE: return 1;
        case WM_ERASEBKGND: return 1;
        // Marks the whole window as painted. Without this the update region would stay and
        // WM_PAINT would keep coming.
        case WM_PAINT: ValidateRect(hwnd, nullptr); return 0;
        default: return 0;
    }
}
