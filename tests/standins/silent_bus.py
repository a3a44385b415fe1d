#!/usr/bin/env python3
"""A message bus that never answers, for the tests of what waits on a bus.

Usage: silent_bus.py SOCKET_PATH MODE

Listens on the Unix socket SOCKET_PATH and takes every connection. MODE says how far a client
gets:
  handshake  nothing is ever answered, not even the authentication;
  hello      the client is let in (SASL EXTERNAL, descriptors agreed) and then nothing is
             answered, its Hello included.

Prints "ready" once it listens, then one line for each event as it happens: "connected",
"hello" (a client sent its Hello) and "closed" (a client closed its connection). Serves until
its standard input closes. Only the standard library is used.
"""

import os
import selectors
import socket
import sys

GUID = "0123456789abcdef0123456789abcdef"


def tell(event):
    print(event, flush=True)


class Client:
    def __init__(self, sock, mode):
        self.sock = sock
        self.mode = mode
        self.buffer = b""
        self.began = False  # past the authentication: binary messages follow
        self.greeted = False

    def receive(self, data):
        if self.mode == "handshake":
            return
        self.buffer += data
        if self.began:
            self.look_for_hello()
            return
        while b"\r\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            line = line.lstrip(b"\0").decode(errors="replace")
            answer = self.answer(line)
            if answer is not None:
                try:
                    self.sock.sendall(answer.encode() + b"\r\n")
                except OSError:
                    return  # gone; its end is seen by the next read
            if self.began:
                self.look_for_hello()
                return

    def answer(self, line):
        words = line.split()
        if not words:
            return "ERROR"
        if words[0] == "AUTH":
            if len(words) == 1 or words[1] != "EXTERNAL":
                return "REJECTED EXTERNAL"
            return "OK " + GUID if len(words) > 2 else "DATA"
        if words[0] == "DATA":
            return "OK " + GUID
        if words[0] == "NEGOTIATE_UNIX_FD":
            return "AGREE_UNIX_FD"
        if words[0] == "BEGIN":
            self.began = True
            return None
        if words[0] == "CANCEL":
            return "REJECTED EXTERNAL"
        return "ERROR"

    def look_for_hello(self):
        if not self.greeted and b"Hello" in self.buffer:
            self.greeted = True
            tell("hello")
        self.buffer = self.buffer[-8:]


def main():
    path, mode = sys.argv[1], sys.argv[2]
    if mode not in ("handshake", "hello"):
        raise SystemExit("unknown mode " + mode)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "listener")
    selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "stdin")
    tell("ready")
    try:
        while True:
            for key, _ in selector.select():
                if key.data == "listener":
                    sock, _ = listener.accept()
                    selector.register(sock, selectors.EVENT_READ, Client(sock, mode))
                    tell("connected")
                elif key.data == "stdin":
                    if not os.read(sys.stdin.fileno(), 4096):
                        return
                else:
                    client = key.data
                    try:
                        data = client.sock.recv(4096)
                    except OSError:
                        data = b""
                    if not data:
                        selector.unregister(client.sock)
                        client.sock.close()
                        tell("closed")
                        continue
                    client.receive(data)
    finally:
        listener.close()
        try:
            os.unlink(path)
        except OSError:
            pass


if __name__ == "__main__":
    main()
