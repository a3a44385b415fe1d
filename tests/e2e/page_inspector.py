"""Runs a script in the page of a host that is not driven by WebKitWebDriver.

A host started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port> in its environment offers its
page to WebKit's remote inspector over HTTP; the page's script runs through the inspector
protocol on a WebSocket. This reaches the page of a host in its normal (not automated) mode,
where the automation hooks are off. Standard library only.
"""

import base64
import json
import os
import re
import socket
import struct
import urllib.request

from harness import WAIT, wait_for


class PageInspector:
    def __init__(self, port):
        self.port = port
        self.sock = None
        self.next_id = 0
        self.page_target = None

    # ---- connection ----
    def _socket_path(self):
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/" % self.port, timeout=2) as r:
                listing = r.read().decode(errors="replace")
        except OSError:
            return None
        m = re.search(r"/socket/(\d+)/(\d+)/([A-Za-z]+)", listing)
        return m and "/socket/%s/%s/%s" % m.groups()

    def connect(self):
        path = wait_for(self._socket_path, what="the page in the remote inspector")
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (path, self.port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError("no WebSocket: %r" % head)
        self.page_target = self._wait_page_target()
        return self

    def close(self):
        if self.sock:
            self.sock.close()
            self.sock = None

    def __enter__(self):
        return self.connect()

    def __exit__(self, *exc):
        self.close()

    # ---- WebSocket frames ----
    def _send(self, obj):
        data = json.dumps(obj).encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + body)

    def _read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("the inspector closed the connection")
            data += chunk
        return data

    def _receive(self):
        message = b""
        while True:
            b0, b1 = self._read_exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._read_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._read_exact(8))[0]
            payload = self._read_exact(n)
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the inspector closed the WebSocket")
            if opcode in (0x9, 0xA):  # ping, pong: nothing the test needs
                continue
            message += payload
            if b0 & 0x80:
                return json.loads(message.decode())

    # ---- the inspector protocol ----
    def _wait_page_target(self):
        while True:
            msg = self._receive()
            if msg.get("method") == "Target.targetCreated":
                info = msg["params"]["targetInfo"]
                if info.get("type") == "page":
                    return info["targetId"]

    def evaluate(self, expression):
        """Runs `expression` in the page and answers its value (JSON-able values only)."""
        self.next_id += 1
        inner = {"id": self.next_id, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self._send({"id": self.next_id, "method": "Target.sendMessageToTarget",
                    "params": {"targetId": self.page_target, "message": json.dumps(inner)}})
        while True:
            msg = self._receive()
            if msg.get("method") != "Target.dispatchMessageFromTarget":
                continue
            reply = json.loads(msg["params"]["message"])
            if reply.get("id") != self.next_id:
                continue
            if "error" in reply:
                raise RuntimeError(reply["error"])
            result = reply["result"]
            if result.get("wasThrown"):
                raise RuntimeError(result["result"])
            return result["result"].get("value")
