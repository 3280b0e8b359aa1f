#!/usr/bin/env python3
"""Presses keys on the X display $DISPLAY through the XTEST extension, as a
keyboard would, speaking the X protocol itself (the Windows toolchain's root
has no xdotool or libXtst).

Usage: x_keys.py KEYS...   each KEYS is a key or modifiers and a key joined
by "+", by X keysym name: F9, shift+1, ctrl+alt+r, x, Up."""
import os
import socket
import struct
import sys

KEYSYMS = {"shift": 0xFFE1, "ctrl": 0xFFE3, "alt": 0xFFE9, "up": 0xFF52, "down": 0xFF54,
           "left": 0xFF51, "right": 0xFF53, "return": 0xFF0D}
for n in range(1, 13):
    KEYSYMS["f%d" % n] = 0xFFBE + n - 1


def keysym(name):
    name = name.lower()
    if name in KEYSYMS:
        return KEYSYMS[name]
    if len(name) == 1:
        return ord(name)
    raise SystemExit("x_keys: unknown key " + name)


class Display:
    def __init__(self, name):
        number = name.split(":")[1].split(".")[0]
        # The abstract socket first, as Xlib does: the machine's /tmp is
        # shared, and another program's clean-up may remove the file.
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            self.sock.connect("\0/tmp/.X11-unix/X" + number)
        except OSError:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.connect("/tmp/.X11-unix/X" + number)
        self.sock.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
        head = self.read(8)
        if head[0] != 1:
            raise SystemExit("x_keys: the X server refused the connection")
        rest = self.read(struct.unpack("<H", head[6:8])[0] * 4)
        vendor_length, = struct.unpack("<H", rest[16:18])
        screens, formats = rest[20], rest[21]
        self.min_keycode, self.max_keycode = rest[26], rest[27]
        at = 32 + (vendor_length + 3) // 4 * 4 + formats * 8
        self.root, = struct.unpack("<I", rest[at:at + 4])
        del screens
        self.xtest = self.extension(b"XTEST")

    def read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise SystemExit("x_keys: the X server closed the connection")
            data += chunk
        return data

    def reply(self):
        while True:
            head = self.read(32)
            if head[0] == 0:
                raise SystemExit("x_keys: X error %d" % head[1])
            if head[0] == 1:
                extra, = struct.unpack("<I", head[4:8])
                return head + self.read(extra * 4)
            # An event: not asked for, skipped.

    def extension(self, name):
        padded = name + b"\0" * ((4 - len(name) % 4) % 4)
        self.sock.sendall(struct.pack("<BxHHxx", 98, 2 + len(padded) // 4, len(name)) + padded)
        r = self.reply()
        if not r[8]:
            raise SystemExit("x_keys: the X server has no XTEST")
        return r[9]

    def keycodes(self):
        count = self.max_keycode - self.min_keycode + 1
        self.sock.sendall(struct.pack("<BxHBBxx", 101, 2, self.min_keycode, count))
        r = self.reply()
        per = r[1]
        syms = struct.unpack("<%dI" % (count * per), r[32:32 + count * per * 4])
        codes = {}
        for i in range(count):
            for sym in syms[i * per:(i + 1) * per]:
                codes.setdefault(sym, self.min_keycode + i)
        return codes

    def fake(self, event_type, keycode):
        self.sock.sendall(struct.pack("<BBHBBxxIIxxxxxxxxhhxxxxxxxB", self.xtest, 2, 9,
                                      event_type, keycode, 0, self.root, 0, 0, 0))

    def sync(self):
        self.sock.sendall(struct.pack("<BxH", 43, 1))  # GetInputFocus
        self.reply()


def main():
    display = Display(os.environ["DISPLAY"])
    codes = display.keycodes()
    for chord in sys.argv[1:]:
        keys = [codes.get(keysym(k)) for k in chord.split("+")]
        if None in keys:
            raise SystemExit("x_keys: no key code for " + chord)
        for code in keys:
            display.fake(2, code)
        for code in reversed(keys):
            display.fake(3, code)
        display.sync()


main()
