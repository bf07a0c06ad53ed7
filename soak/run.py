# The soak: the service under hours of mixed traffic from many clients while faults are injected, as one table.
#
# Runs in a private network namespace. Faults come in phases (on, then off, in turn): libfiu's
# preload fails the socket reads and writes at random, our own preload (faults.cpp) the accepts,
# registrations and spawns and cuts writes short, and the stand-in tools hang or are killed. A
# request from a well-behaved client that was sent and finished, on a connection opened, while no
# fault was on must be answered; the run fails if one was not, if the service died, or if it kept descriptors,
# children or zombies.
import argparse
import asyncio
import mmap
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from collections import Counter
from pathlib import Path

PORT = 80
NAMESPACE_MARK = "WIRELAMP_SOAK_NAMESPACE"
PATIENCE = 45.0  # how long a well-behaved client waits for an answer; a hung tool takes 10 s
FAULT_PHASE = 8.0
CLEAN_PHASE = 7.0
FIU_POINTS = ("posix/io/net/recvmsg", "posix/io/net/sendmsg")
FIU_PROBABILITY = 0.005
OUR_FAULTS_PER_MILLION = 20000
TOOL_FAULTS = ("sleep 10000", "signal 9", "exit 1", "sleep 300")


def enter_private_network() -> None:
    if os.environ.get(NAMESPACE_MARK) != "1":
        os.environ[NAMESPACE_MARK] = "1"
        os.execvp("unshare", ["unshare", "-n", "--", sys.executable, *sys.argv])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


class Phases:
    """Whether faults are on, and a count of the switches, so a request can tell whether it saw any."""

    def __init__(self):
        self.faulty = False
        self.epoch = 0

    def clean_since(self, epoch: int) -> bool:
        return not self.faulty and self.epoch == epoch


class Tally:
    def __init__(self):
        self.requests = Counter()     # by kind
        self.statuses = Counter()     # by status, "none" when no answer came
        self.unanswered_clean = Counter()  # well-behaved requests with no answer and no fault around them
        self.unanswered_faulty = Counter()


def status_of(head: bytes) -> str:
    line = head.split(b"\r\n", 1)[0].split()
    return line[1].decode() if len(line) >= 2 else "garbled"


async def read_answer(reader: asyncio.StreamReader) -> str:
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    await reader.readexactly(length)
    return status_of(head)


async def well_behaved(kind: str, request: bytes, pause: tuple[float, float], reuse: int, stop: asyncio.Event,
                       phases: Phases, tally: Tally) -> None:
    """A client that sends well-formed requests, one at a time, and always waits for the answer. Like a
    browser, it sends a request again, once, on a new connection when a kept-alive one turns out to
    have been closed before any of the answer came."""
    retry = None  # the epoch and cleanliness of a request to send again
    while not stop.is_set():
        # A connection opened while faults were on may already be lost (its registration failed),
        # so its requests count as clean only from a connection opened in the same clean phase.
        opened_epoch, opened_clean = phases.epoch, not phases.faulty
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", PORT), PATIENCE)
        except (OSError, asyncio.TimeoutError):
            await asyncio.sleep(0.05)
            continue
        try:
            for used in range(reuse):
                if stop.is_set() and retry is None:
                    break
                if retry is None:
                    epoch = phases.epoch
                    clean = not phases.faulty and opened_clean and opened_epoch == epoch
                    tally.requests[kind] += 1
                else:
                    (epoch, clean), retry = retry, None
                try:
                    writer.write(request)
                    status = await asyncio.wait_for(read_answer(reader), PATIENCE)
                except (ConnectionResetError, BrokenPipeError, asyncio.IncompleteReadError) as error:
                    closed_unanswered = not isinstance(error, asyncio.IncompleteReadError) or not error.partial
                    if used > 0 and closed_unanswered and retry is None:
                        retry = (epoch, clean)
                        break
                    status = None
                except (OSError, asyncio.TimeoutError, asyncio.LimitOverrunError):
                    status = None
                if status is None:
                    tally.statuses["none"] += 1
                    if clean and phases.clean_since(epoch):
                        tally.unanswered_clean[kind] += 1
                    else:
                        tally.unanswered_faulty[kind] += 1
                    break
                tally.statuses[status] += 1
                await asyncio.sleep(random.uniform(*pause))
        finally:
            writer.close()


async def hostile(kind: str, stop: asyncio.Event, tally: Tally) -> None:
    """Slow heads, heads just under 1 MiB, clients that vanish mid-request."""
    filler = b"X-Filler: " + b"x" * 1000 + b"\r\n"
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
        except OSError:
            await asyncio.sleep(0.05)
            continue
        tally.requests[kind] += 1
        try:
            if kind == "slow head":
                writer.write(b"GET / HTTP/1.1\r\n")
                for _ in range(50):
                    if stop.is_set():
                        break
                    writer.write(b"X: 1\r\n")
                    await writer.drain()
                    await asyncio.sleep(0.2)
            elif kind == "1 MiB head":
                writer.write(b"GET / HTTP/1.1\r\nHost: a\r\n" + filler * 1000 + b"\r\n")
                await writer.drain()
                tally.statuses[await asyncio.wait_for(read_answer(reader), PATIENCE)] += 1
            else:  # vanishing
                writer.write(random.choice([b"GET / HTTP/1.1\r\nHo", b"POST /toggle HTTP/1.1\r\nHost: a\r\n\r\n",
                                            b"GET / HTTP/1.1\r\nHost: a\r\n\r\n"]))
                await writer.drain()
                await asyncio.sleep(random.uniform(0, 0.01))
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, asyncio.LimitOverrunError):
            pass
        finally:
            writer.close()
        await asyncio.sleep(random.uniform(0.01, 0.1))


async def connect_flood(stop: asyncio.Event, tally: Tally, burst: int) -> None:
    """Bursts of connections that send nothing and are dropped at once."""
    while not stop.is_set():
        opened = []
        for _ in range(burst):
            try:
                opened.append(await asyncio.open_connection("127.0.0.1", PORT))
            except OSError:
                break
        tally.requests["connect flood"] += len(opened)
        for _, writer in opened:
            writer.close()
        await asyncio.sleep(0.5)


class Service:
    def __init__(self, binary: Path, faults_library: Path, work: Path):
        self.tools = work / "bin"
        self.state = work / "state"
        self.control = work / "faults"
        self.fifo = work / "fiu"
        self.state.mkdir()
        self.control.write_bytes(struct.pack("I", 0) + b"\0" * 4092)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "WIRELAMP_FAKE_DIR": str(self.state),
               "WIRELAMP_SOAK_FAULTS": str(self.control)}
        # fiu-run sets LD_PRELOAD for libfiu alone; env adds ours after it, and the tools' PATH.
        preload = "/usr/lib/fiu/fiu_run_preload.so /usr/lib/fiu/fiu_posix_preload.so " + str(faults_library)
        self.process = subprocess.Popen(["fiu-run", "-x", "-f", str(self.fifo), "env", f"LD_PRELOAD={preload}",
                                         f"PATH={self.tools}", str(binary)], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=(work / "wirelamp.log").open("ab"))
        self._map = None

    def set_faults(self, on: bool) -> None:
        for point in FIU_POINTS:
            command = f"enable_random name={point},probability={FIU_PROBABILITY}" if on else f"disable name={point}"
            subprocess.run(["fiu-ctrl", "-f", str(self.fifo), "-c", command, str(self.process.pid)], check=True,
                           timeout=10)
        with self.control.open("r+b") as control:
            control.write(struct.pack("I", OUR_FAULTS_PER_MILLION if on else 0))
        for tool in ("wg", "wg-quick"):
            (self.state / f"{tool}.mode").write_text(random.choice(TOOL_FAULTS) if on else "")

    def status(self, field: str) -> float:
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
        raise RuntimeError(f"no {field}")

    def descriptors(self) -> int:
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def children(self) -> tuple[int, int]:
        """Children alive and, of those, zombies."""
        alive = zombies = 0
        for task in Path(f"/proc/{self.process.pid}/task").iterdir():
            try:
                pids = (task / "children").read_text().split()
            except OSError:
                continue
            for pid in pids:
                alive += 1
                try:
                    zombies += Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z"
                except OSError:
                    pass
        return alive, zombies


async def wait_for_port(timeout: float = 10.0) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            _, writer = await asyncio.open_connection("127.0.0.1", PORT)
            writer.close()
            return
        except OSError:
            await asyncio.sleep(0.01)
    raise RuntimeError("the service does not listen")


async def soak(args, service: Service) -> int:
    await wait_for_port()
    await asyncio.sleep(0.5)
    fds_before = service.descriptors()
    children_before, _ = service.children()
    rss_start = service.status("VmRSS")

    phases, tally, stop = Phases(), Tally(), asyncio.Event()
    page = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    toggle = b"POST /toggle HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"
    tasks = [asyncio.create_task(well_behaved("page view", page, (0, 0.02), 20, stop, phases, tally))
             for _ in range(args.viewers)]
    tasks += [asyncio.create_task(well_behaved("toggle", toggle, (0.5, 1.0), 1, stop, phases, tally))
              for _ in range(2)]
    for kind, count in (("slow head", 4), ("1 MiB head", 3), ("vanishing", 4)):
        tasks += [asyncio.create_task(hostile(kind, stop, tally)) for _ in range(count)]
    tasks.append(asyncio.create_task(connect_flood(stop, tally, args.burst)))

    started = time.monotonic()
    peak_children = 0
    while time.monotonic() - started < args.seconds:
        # Marked faulty before faults go on and clean only once they are all off (fiu-ctrl takes a
        # while), so no request is counted clean while a fault could still reach it.
        on = not phases.faulty
        if on:
            phases.faulty = True
            phases.epoch += 1
        await asyncio.get_running_loop().run_in_executor(None, service.set_faults, on)
        if not on:
            phases.faulty = False
            phases.epoch += 1
        phase_end = min(time.monotonic() + (FAULT_PHASE if on else CLEAN_PHASE), started + args.seconds)
        while time.monotonic() < phase_end:
            if service.process.poll() is not None:
                break
            peak_children = max(peak_children, service.children()[0])
            await asyncio.sleep(0.5)
        if service.process.poll() is not None:
            break
    # The last phase is clean: tools and faults back to normal before the clients stop.
    if phases.faulty and service.process.poll() is None:
        service.set_faults(False)
        phases.faulty = False
        phases.epoch += 1
    stop.set()
    await asyncio.wait(tasks, timeout=PATIENCE + 5)
    for task in tasks:
        task.cancel()
    died = service.process.poll() is not None
    if not died:
        await asyncio.sleep(12)  # a hung tool ends, closed connections are gone
    rss_peak = service.status("VmHWM") if not died else float("nan")
    rss_final = service.status("VmRSS") if not died else float("nan")
    fds_after = service.descriptors() if not died else -1
    children_after, zombies = service.children() if not died else (-1, -1)

    rows = [("requests", kind, str(n)) for kind, n in sorted(tally.requests.items())]
    rows += [("answers", status, str(n)) for status, n in sorted(tally.statuses.items())]
    well_formed = sum(tally.requests[k] for k in ("page view", "toggle"))
    unanswered_clean = sum(tally.unanswered_clean.values())
    rows += [("well-behaved", "requests sent", str(well_formed)),
             ("", "not answered, no fault around them", str(unanswered_clean) + "".join(
                 f"; {kind} {n}" for kind, n in sorted(tally.unanswered_clean.items()))),
             ("", "not answered, sent or finished while faults were on", str(sum(tally.unanswered_faulty.values())))]
    rows += [("memory", "VmRSS MiB at start", f"{rss_start:.1f}"), ("", "peak VmRSS MiB (VmHWM)", f"{rss_peak:.1f}"),
             ("", "final VmRSS MiB", f"{rss_final:.1f}"),
             ("descriptors", "before / after", f"{fds_before} / {fds_after}"),
             ("children", "before / after / most sampled", f"{children_before} / {children_after} / {peak_children}"),
             ("", "zombies after", str(zombies)),
             ("service", "still running", "no" if died else "yes")]
    print(f"soak: {args.seconds} s, faults {FAULT_PHASE:g} s on / {CLEAN_PHASE:g} s off, {args.viewers} viewers, "
          f"2 togglers, 4 slow heads, 3 heads of 1 MiB, 4 vanishing clients, bursts of {args.burst} connections")
    print("\n| what | figure | value |\n|---|---|---|")
    for row in rows:
        print(f"| {' | '.join(row)} |")
    failed = died or unanswered_clean or zombies or children_after or fds_after > fds_before
    return 1 if failed else 0


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("binary", type=Path)
    parser.add_argument("tool", type=Path, help="the stand-in for wg and wg-quick")
    parser.add_argument("faults", type=Path, help="the preload library built from soak/faults.cpp")
    parser.add_argument("--seconds", type=int, default=int(os.environ.get("SOAK_SECONDS", "600")))
    parser.add_argument("--viewers", type=int, default=8)
    parser.add_argument("--burst", type=int, default=100)
    args = parser.parse_args()
    if shutil.which("fiu-run") is None:
        sys.exit("soak: fiu-run not found (Debian's fiu-utils)")
    enter_private_network()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    with tempfile.TemporaryDirectory(prefix="wirelamp-soak-") as scratch:
        work = Path(scratch)
        (work / "bin").mkdir()
        for name in ("wg", "wg-quick"):
            shutil.copy(args.tool, work / "bin" / name)
        service = Service(args.binary.resolve(), args.faults.resolve(), work)
        try:
            code = asyncio.run(soak(args, service))
        finally:
            service.process.kill()
            service.process.wait()
        log = (work / "wirelamp.log").read_text(errors="replace").splitlines()
        # The injected accept and registration failures fill the log; everything else is shown.
        other = [line for line in log if ": Accept error: " not in line]
        print(f"\nservice log: {len(log)} lines, {len(log) - len(other)} of them accept errors; the others:")
        print("\n".join(other[:20]))
    sys.exit(code)


if __name__ == "__main__":
    main()
