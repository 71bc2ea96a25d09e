#!/usr/bin/python3
"""Times when a process's window reaches the X screen, on the clock Node's hrtime reads.

Answers "ready" once connected, then reads one request a line on standard input:
  watch PID X Y RRGGBB [PNG]
      polls the X server every millisecond or so for the mapped top-level window of process PID
      (by _NET_WM_PID), then for the pixels around X, Y inside it (a 3 x 3 square, X and Y
      counted from the window's top-left corner; Y "mid" is half the window's height) until
      all of them show the colour RRGGBB. Answers "mapped NS" when the window is first seen
      mapped, "painted NS" when the colour is first seen, both in nanoseconds of CLOCK_MONOTONIC,
      or "timeout" after 30 seconds. With PNG, the window's whole picture at that moment is
      written there, and the one seen at the poll before it to PNG with ".before" put in front of
      its extension, so a person can check what was timed.
Each poll is one GetImage round trip to the server; it reads what the screen holds, not what a
program believes it drew.
"""
import struct
import sys
import time
import zlib

from Xlib import X, display

screen = display.Display()
root = screen.screen().root
net_wm_pid = screen.intern_atom('_NET_WM_PID')
timeout_ns = 30 * 1000 * 1000 * 1000
poll_s = 0.001


def window_of(pid):
    # Without a window manager the top-level windows are the root's children. GDK's client leader
    # carries the pid too but is never mapped.
    for window in root.query_tree().children:
        try:
            if window.get_attributes().map_state != X.IsViewable:
                continue
            owner = window.get_full_property(net_wm_pid, X.AnyPropertyType)
        except Exception:  # the window went away between the two requests
            continue
        if owner is not None and owner.value[0] == pid:
            return window
    return None


def pixels(window, x, y, width, height):
    """The colours of a rectangle of the window as (r, g, b) rows, or None when it is not there."""
    try:
        image = window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
    except Exception:
        return None
    data = image.data
    stride = len(data) // height
    # 24-bit depth comes as 32 bits a pixel, blue first.
    return [
        [(data[row * stride + 4 * col + 2], data[row * stride + 4 * col + 1],
          data[row * stride + 4 * col]) for col in range(width)]
        for row in range(height)
    ]


def write_png(path, picture):
    width, height, data = picture
    stride = len(data) // height
    raw = bytearray()
    for row in range(height):
        raw.append(0)
        line = data[row * stride:row * stride + 4 * width]
        rgb = bytearray(3 * width)
        rgb[0::3] = line[2::4]
        rgb[1::3] = line[1::4]
        rgb[2::3] = line[0::4]
        raw += rgb

    def chunk(kind, body):
        return (struct.pack('>I', len(body)) + kind + body +
                struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n')
        out.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b'IDAT', zlib.compress(raw, 1)))
        out.write(chunk(b'IEND', b''))


def whole(window):
    """The window's picture as (width, height, raw 32-bit pixels), or None."""
    try:
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
    except Exception:
        return None
    return (geometry.width, geometry.height, image.data)


def crop(picture, x, y):
    """The 3 x 3 square around x, y of a picture from whole(), as pixels() gives it."""
    width, height, data = picture
    stride = len(data) // height
    return [[(data[row * stride + 4 * col + 2], data[row * stride + 4 * col + 1],
              data[row * stride + 4 * col]) for col in range(x - 1, x + 2)]
            for row in range(y - 1, y + 2)]


def watch(pid, x, y, colour, png):
    wanted = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
    started = time.monotonic_ns()
    window = None
    previous = None
    while time.monotonic_ns() - started < timeout_ns:
        if window is None:
            window = window_of(pid)
            if window is None:
                time.sleep(poll_s)
                continue
            print(f'mapped {time.monotonic_ns()}', flush=True)
            if y is None:
                y = window.get_geometry().height // 2
        # With a picture asked for, the whole window is read first and the square taken from it,
        # so the picture before is the very one in which the colour was not yet there.
        picture = whole(window) if png else None
        square = pixels(window, x - 1, y - 1, 3, 3) if picture is None else crop(picture, x, y)
        seen = time.monotonic_ns()
        if square is not None and all(pixel == wanted for row in square for pixel in row):
            print(f'painted {seen}', flush=True)
            if picture is not None:
                write_png(png, picture)
                if previous is not None:
                    dot = png.rfind('.')
                    write_png(png[:dot] + '.before' + png[dot:], previous)
            return
        previous = picture
        time.sleep(poll_s)
    print('timeout', flush=True)


print('ready', flush=True)
for line in sys.stdin:
    words = line.split()
    if words and words[0] == 'watch':
        watch(int(words[1]), int(words[2]), None if words[3] == 'mid' else int(words[3]), words[4],
              words[5] if len(words) > 5 else None)
