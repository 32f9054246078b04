// gui/clipboard/ClipboardOwner.cpp: a second X client for the paste tests: owns CLIPBOARD and offers one file's bytes.
//
// fw_clipboard_owner NAME TARGET FILE [CHUNK [ANNOUNCED [PACE [PIECES]]]]
// Names its window NAME (so that a test can tell it owns the clipboard), offers TARGETS and TARGET, and answers a
// request for TARGET with the file's bytes: at once, or with CHUNK > 0 as an INCR transfer of CHUNK-byte pieces whose
// announcement gives ANNOUNCED (default, or "-": the file's size) as the size. Each piece goes out PACE milliseconds
// (default 0) after the requestor took the last one, and after PIECES pieces (default 0: no limit) it falls silent.
// Any other target is refused. It ends with exit code 0 when it loses the clipboard, and 1 after 30 seconds.
#include "support/XClient.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        fprintf(stderr, "usage: %s NAME TARGET FILE [CHUNK [ANNOUNCED [PACE [PIECES]]]]\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t chunk = (argc > 4) ? strtoul(argv[4], nullptr, 10) : 0;
    long announced = (argc > 5 && strcmp(argv[5], "-") != 0) ? strtol(argv[5], nullptr, 10) : (long)data.size();
    int pace = (argc > 6) ? atoi(argv[6]) : 0;
    size_t pieceLimit = (argc > 7) ? strtoul(argv[7], nullptr, 10) : 0;

    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 2;
    // A requestor that went away leaves errors for the requests still aimed at its window; they end nothing here.
    XSetErrorHandler(FW::test::ignoreXErrors);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XStoreName(d, w, argv[1]);
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    Atom targets = XInternAtom(d, "TARGETS", False);
    Atom incr = XInternAtom(d, "INCR", False);
    Atom target = XInternAtom(d, argv[2], False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != w)
        return 3;
    XFlush(d);

    // The INCR transfer in progress: the next piece is due PACE after the requestor deletes the last one.
    using Clock = std::chrono::steady_clock;
    Window incrWindow = None;
    Atom incrProperty = None;
    size_t sent = 0;
    size_t pieces = 0;
    bool pieceDue = false;
    Clock::time_point dueAt;
    for (int waited = 0; waited < 30000;)
    {
        while (XPending(d))
        {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionClear)
                return 0;
            if (e.type == SelectionRequest)
            {
                const XSelectionRequestEvent& req = e.xselectionrequest;
                Atom property = req.property;
                if (req.target == targets)
                {
                    Atom offered[] = { targets, target };
                    XChangeProperty(d, req.requestor, req.property, XA_ATOM, 32, PropModeReplace, (const unsigned char*)offered, 2);
                }
                else if (req.target == target && chunk == 0)
                    XChangeProperty(d, req.requestor, req.property, target, 8, PropModeReplace, data.data(), (int)data.size());
                else if (req.target == target)
                {
                    XSelectInput(d, req.requestor, PropertyChangeMask);
                    XChangeProperty(d, req.requestor, req.property, incr, 32, PropModeReplace, (const unsigned char*)&announced, 1);
                    incrWindow = req.requestor;
                    incrProperty = req.property;
                    sent = 0;
                    pieces = 0;
                    pieceDue = false;
                }
                else
                    property = None;
                FW::test::sendSelectionNotify(d, req, property);
            }
            else if (e.type == PropertyNotify && e.xproperty.window == incrWindow && e.xproperty.atom == incrProperty &&
                     e.xproperty.state == PropertyDelete)
            {
                pieceDue = pieceLimit == 0 || pieces < pieceLimit;
                dueAt = Clock::now() + std::chrono::milliseconds(pace);
            }
        }
        int timeout = 50;
        if (pieceDue)
        {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(dueAt - Clock::now()).count();
            timeout = (int)std::max<long long>(0, std::min<long long>(left, timeout));
        }
        if (pieceDue && timeout == 0)
        {
            // The last piece is the empty one.
            size_t n = std::min(chunk, data.size() - sent);
            XChangeProperty(d, incrWindow, incrProperty, target, 8, PropModeReplace, data.data() + sent, (int)n);
            sent += n;
            pieces++;
            pieceDue = false;
            if (n == 0)
                incrWindow = None;
        }
        XFlush(d);
        pollfd p = { ConnectionNumber(d), POLLIN, 0 };
        if (poll(&p, 1, timeout) == 0 && !pieceDue)
            waited += timeout;
    }
    return 1;
}
