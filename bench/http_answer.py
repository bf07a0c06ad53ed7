# Finding where one HTTP/1.1 answer ends in the bytes read so far, for the bench's own clients.
import socket


def answer_length(data: bytes) -> int | None:
    """The length of the first complete answer in `data`, or None while it is incomplete.

    The service always frames answers with Content-Length, so nothing else is handled."""
    head_end = data.find(b"\r\n\r\n")
    if head_end < 0:
        return None
    body_length = 0
    for line in data[:head_end].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            body_length = int(value)
    total = head_end + 4 + body_length
    return total if len(data) >= total else None


def request(path: str) -> bytes:
    return f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()


def fetch(port: int, path: str, timeout: float, source: str | None = None) -> bytes | None:
    """One GET on a fresh connection, from `source` (an address of this machine) if given: the whole
    answer, or None when the server closed before it was all in."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                  source_address=(source, 0) if source else None) as sock:
        sock.sendall(request(path))
        data = b""
        while answer_length(data) is None:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            data += chunk
    return data
