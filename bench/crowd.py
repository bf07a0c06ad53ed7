# The many-connections client: opens thousands of keep-alive connections at once, one request each, and holds them.
import errno
import selectors
import socket
import time

from http_answer import answer_length, request


def household(connection: int) -> str:
    """127.a.b.c for the `connection`th of many, four to each address as from a household's devices:
    127.1.0.0 onwards, clear of the addresses the bench names."""
    n = 0x10000 + connection // 4
    return f"127.{n >> 16}.{(n >> 8) & 255}.{n & 255}"


class Crowd:
    """Connections to 127.0.0.1:`port` that each send one GET of `path` and then stay open; with no
    path they only connect, and count as answered once connected. From many devices, as a crowd is,
    unless `source` names one."""

    def __init__(self, port: int, path: str | None, count: int, source: str | None = None):
        self._selector = selectors.DefaultSelector()
        self._request = request(path) if path else None
        self._sockets = []
        self._received = {}
        self.answered = 0
        self.failed = 0
        for number in range(count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setblocking(False)
            sock.bind((source or household(number), 0))
            code = sock.connect_ex(("127.0.0.1", port))
            self._sockets.append(sock)
            if code not in (0, errno.EINPROGRESS):
                self.failed += 1
                continue
            self._selector.register(sock, selectors.EVENT_WRITE)

    def wait(self, timeout: float) -> None:
        """Sends each request once connected and reads its answer, until all are in or time is up."""
        deadline = time.monotonic() + timeout
        while self._selector.get_map() and time.monotonic() < deadline:
            for key, events in self._selector.select(timeout=max(0.0, deadline - time.monotonic())):
                sock = key.fileobj
                if events & selectors.EVENT_WRITE:
                    self._send(sock)
                else:
                    self._receive(sock)

    def _send(self, sock: socket.socket) -> None:
        if sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
            self._give_up(sock)
            return
        if self._request is None:
            self.answered += 1
            self._selector.unregister(sock)
            return
        sock.send(self._request)  # far smaller than an empty socket buffer
        self._received[sock] = b""
        self._selector.modify(sock, selectors.EVENT_READ)

    def _receive(self, sock: socket.socket) -> None:
        try:
            chunk = sock.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            self._give_up(sock)
            return
        data = self._received[sock] + chunk
        self._received[sock] = data
        if answer_length(data) is not None:
            self.answered += 1
            self._selector.unregister(sock)  # answered: the connection stays open, idle

    def _give_up(self, sock: socket.socket) -> None:
        self.failed += 1
        self._selector.unregister(sock)

    def close(self) -> None:
        self._selector.close()
        for sock in self._sockets:
            sock.close()
