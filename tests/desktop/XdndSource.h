// A file manager's half of a drop (XDND version 5) on an X display, on a
// connection of its own: files offered as "text/uri-list" and dropped at a
// point of the screen, on the top-level window there that takes drops.
// Drop() blocks until the target has finished or refused the drop (or the
// time is up); when the target is a window of the calling process, call it
// from another thread while the process's own loop runs.
#pragma once

#include <poll.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with the others.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace xdnd {

struct Result {
    bool target = false;    // a window taking drops stood at the point
    bool accepted = false;  // it took the drag as it moved there
    bool finished = false;  // and said the drop succeeded
    std::string Describe() const {
        return std::string("target ") + (target ? "yes" : "no") + ", accepted " + (accepted ? "yes" : "no") +
               ", finished " + (finished ? "yes" : "no");
    }
};

namespace detail {

// The XDND-aware window a drop at the root point (x, y) goes to: the
// topmost mapped top-level window there, or inside a window manager's
// frame its client.
inline ::Window TargetAt(Display* d, ::Window w, int x, int y, Atom aware, int depth = 0) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (depth > 3 || !XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    ::Window found = 0;
    for (unsigned i = n; i-- > 0 && !found;) {  // the top of the stack first
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.c_class == InputOnly) continue;
        if (x < a.x || y < a.y || x >= a.x + a.width || y >= a.y + a.height) continue;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        const bool isAware = XGetWindowProperty(d, children[i], aware, 0, 1, False, AnyPropertyType, &type, &format,
                                                &count, &left, &data) == Success && count > 0;
        if (data) XFree(data);
        found = isAware ? children[i] : TargetAt(d, children[i], x - a.x, y - a.y, aware, depth + 1);
        break;  // the window on top at the point takes the drop, or nothing does
    }
    if (children) XFree(children);
    return found;
}

// Answers one selection request with count items of format bits of type
// under the asked property; a null data refuses it (no property).
inline void AnswerSelection(Display* d, const XSelectionRequestEvent& r, Atom type, int format, const void* data,
                            int count) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = data ? (r.property ? r.property : r.target) : 0;
    if (data)
        XChangeProperty(d, r.requestor, reply.property, type, format, PropModeReplace,
                        static_cast<const unsigned char*>(data), count);
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
}

inline void Send(Display* d, ::Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    long* l = e.xclient.data.l;
    l[0] = l0, l[1] = l1, l[2] = l2, l[3] = l3, l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
}

}  // namespace detail

// The files (absolute paths) dropped at the root point (x, y) of the display.
inline Result Drop(const std::string& display, int x, int y, const std::vector<std::string>& paths,
                   int timeoutMs = 10000) {
    Result result;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return result;
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    const Atom aware = atom("XdndAware"), selection = atom("XdndSelection"), enter = atom("XdndEnter"),
               position = atom("XdndPosition"), status = atom("XdndStatus"), leave = atom("XdndLeave"),
               drop = atom("XdndDrop"), finished = atom("XdndFinished"), copy = atom("XdndActionCopy"),
               uriList = atom("text/uri-list"), targets = atom("TARGETS");
    std::string uris;
    for (const std::string& p : paths) {
        uris += "file://";
        for (unsigned char c : p) {  // the bytes a URI may not hold, encoded
            static const char hex[] = "0123456789ABCDEF";
            if (isalnum(c) || std::string("/-._~").find(char(c)) != std::string::npos)
                uris += char(c);
            else
                uris += std::string("%") + hex[c >> 4] + hex[c & 15];
        }
        uris += "\r\n";
    }
    const ::Window root = DefaultRootWindow(d);
    const ::Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, source, CurrentTime);
    const ::Window target = detail::TargetAt(d, root, x, y, aware);
    result.target = target != 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The next event for the source, answering data requests on the way;
    // false when the time is up.
    auto next = [&](XEvent* e) {
        for (;;) {
            while (XPending(d)) {
                XNextEvent(d, e);
                if (e->type == ClientMessage) return true;
                if (e->type != SelectionRequest) continue;
                const XSelectionRequestEvent& r = e->xselectionrequest;
                const Atom offered[] = {targets, uriList};
                if (r.target == uriList)
                    detail::AnswerSelection(d, r, uriList, 8, uris.data(), int(uris.size()));
                else if (r.target == targets)
                    detail::AnswerSelection(d, r, XA_ATOM, 32, offered, 2);
                else
                    detail::AnswerSelection(d, r, 0, 0, nullptr, 0);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, int(left.count()));
        }
    };
    if (target) {
        detail::Send(d, target, enter, long(source), 5L << 24, long(uriList), 0, 0);
        detail::Send(d, target, position, long(source), 0, (long(x) << 16) | long(y), CurrentTime, long(copy));
        XEvent e{};
        bool answered = false;
        while (!answered && next(&e))
            if (e.xclient.message_type == status) answered = true, result.accepted = (e.xclient.data.l[1] & 1) != 0;
        if (result.accepted) {
            detail::Send(d, target, drop, long(source), 0, CurrentTime, 0, 0);
            while (next(&e))
                if (e.xclient.message_type == finished) {
                    result.finished = (e.xclient.data.l[1] & 1) != 0;
                    break;
                }
        } else {
            detail::Send(d, target, leave, long(source), 0, 0, 0, 0);
        }
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return result;
}

}  // namespace xdnd
