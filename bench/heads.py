# Connections that each send a request head just under the single-request limit and never finish it.
import errno
import selectors
import socket
import time


FLOODER = "127.0.0.2"  # one device, as a flood is


class HeadHolders:
    """`count` connections from one device to 127.0.0.1:`port`, each sending `size` bytes of header
    lines (or just the request line's start, for a small size) with no end."""

    def __init__(self, port: int, count: int, size: int):
        line = b"X-Filler: " + b"x" * 1000 + b"\r\n"
        head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        self._head = head[:size] + line * max(0, (size - len(head)) // len(line))
        self._selector = selectors.DefaultSelector()
        self._sockets = []
        self._sent = {}
        self.refused = 0  # could not connect, or closed before the head was all sent
        for _ in range(count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setblocking(False)
            sock.bind((FLOODER, 0))
            self._sockets.append(sock)
            if sock.connect_ex(("127.0.0.1", port)) not in (0, errno.EINPROGRESS):
                self.refused += 1
                continue
            self._sent[sock] = 0
            self._selector.register(sock, selectors.EVENT_WRITE)

    def wait(self, timeout: float) -> None:
        """Sends until every head is out or refused, or time is up."""
        deadline = time.monotonic() + timeout
        while self._selector.get_map() and time.monotonic() < deadline:
            for key, _ in self._selector.select(timeout=max(0.0, deadline - time.monotonic())):
                sock = key.fileobj
                try:
                    sent = sock.send(memoryview(self._head)[self._sent[sock]:])
                except OSError:
                    sent = 0
                if sent <= 0:
                    self._done(sock, held=False)
                    continue
                self._sent[sock] += sent
                if self._sent[sock] == len(self._head):
                    self._done(sock, held=True)

    def _done(self, sock: socket.socket, held: bool) -> None:
        self._selector.unregister(sock)
        if not held:
            self.refused += 1

    def waiting(self) -> int:
        """Connections still open with nothing answered: the heads the service holds or has yet to read."""
        count = 0
        for sock in self._sockets:
            try:
                sock.recv(1, socket.MSG_PEEK)  # an answer, or the close
            except BlockingIOError:
                count += 1
            except OSError:
                pass
        return count

    def close(self) -> None:
        self._selector.close()
        for sock in self._sockets:
            sock.close()
