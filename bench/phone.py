# Another device's page views while a flood runs: how long each waits for the whole page.
import statistics
import threading
import time

from http_answer import fetch

PHONE = "127.0.0.3"  # no flood comes from it


class Phone:
    """Views the page from PHONE on a fresh connection every `every` seconds until stopped."""

    def __init__(self, port: int, every: float = 0.05):
        self._port = port
        self._every = every
        self._stop = threading.Event()
        self.latencies_ms = []
        self.failed = 0
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _view(self) -> float | None:
        started = time.monotonic()
        try:
            answer = fetch(self._port, "/", timeout=5, source=PHONE)
        except OSError:
            return None
        if answer is None or not answer.startswith(b"HTTP/1.1 200 "):
            return None
        return (time.monotonic() - started) * 1000

    def _run(self) -> None:
        while not self._stop.is_set():
            took = self._view()
            if took is None:
                self.failed += 1
            else:
                self.latencies_ms.append(took)
            self._stop.wait(self._every)

    def stop(self) -> dict:
        """The median and 99th percentile in ms, and how many views failed."""
        self._stop.set()
        self._thread.join()
        ms = sorted(self.latencies_ms) or [float("nan")]
        p99 = ms[min(len(ms) - 1, int(len(ms) * 0.99))]
        return {"median": statistics.median(ms), "p99": p99, "views": len(self.latencies_ms), "failed": self.failed}
