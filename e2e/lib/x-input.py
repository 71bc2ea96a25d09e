#!/usr/bin/python3
"""Does to the app's window what a window manager and a mouse do, over one X connection.

Reads one request a line on standard input and answers each with one line:
  close PID    sends WM_DELETE_WINDOW, as a close button does, to the mapped top-level window of
               process PID (by _NET_WM_PID); answers "sent", or "none" when it shows no window
  click X Y    moves the pointer to screen position X, Y and clicks the first button through the
               XTEST extension; answers "clicked"
  shown PID    answers "shown" when process PID shows a mapped top-level window, else "none"
It stays running, so a request costs a round trip to the X server and nothing more.
"""
import sys

from Xlib import X, display, protocol
from Xlib.ext import xtest

screen = display.Display()
root = screen.screen().root
wm_protocols = screen.intern_atom('WM_PROTOCOLS')
wm_delete_window = screen.intern_atom('WM_DELETE_WINDOW')
net_wm_pid = screen.intern_atom('_NET_WM_PID')


def window_of(pid):
    # Without a window manager the top-level windows are the root's children; with one they may
    # sit one level below, inside its frames.
    for window in root.query_tree().children:
        for candidate in [window] + list(window.query_tree().children):
            if candidate.get_attributes().map_state != X.IsViewable:
                continue
            owner = candidate.get_full_property(net_wm_pid, X.AnyPropertyType)
            if owner is not None and owner.value[0] == pid:
                return candidate
    return None


def close(pid):
    target = window_of(pid)
    if target is None:
        return 'none'
    message = protocol.event.ClientMessage(
        window=target, client_type=wm_protocols,
        data=(32, [wm_delete_window, X.CurrentTime, 0, 0, 0]))
    target.send_event(message)
    screen.flush()
    return 'sent'


def click(x, y):
    xtest.fake_input(screen, X.MotionNotify, x=x, y=y)
    xtest.fake_input(screen, X.ButtonPress, 1)
    xtest.fake_input(screen, X.ButtonRelease, 1)
    screen.sync()
    return 'clicked'


for line in sys.stdin:
    words = line.split()
    if words[0] == 'close':
        print(close(int(words[1])), flush=True)
    elif words[0] == 'shown':
        print('shown' if window_of(int(words[1])) is not None else 'none', flush=True)
    elif words[0] == 'click':
        print(click(int(words[1]), int(words[2])), flush=True)
    else:
        print('unknown request', flush=True)
