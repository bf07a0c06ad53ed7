# The benchmark: the service against its floor and against nginx, in a private network namespace, as one table.
import argparse
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import threading

from crowd import Crowd
from heads import HeadHolders
from http_answer import fetch
from phone import Phone
from table import print_table

HERE = Path(__file__).resolve().parent
SERVICE_PORT = 80
NGINX_PORT = 8080
NAMESPACE_MARK = "WIRELAMP_BENCH_NAMESPACE"
HEAD_BYTES = 1000 * 1024  # just under the 1 MiB a single head may have
HEAD_BUDGET_MIB = 32      # what the service lets all unfinished heads hold together
SMALL_HEADS = 5000        # a one-byte-at-a-time flood from one device
PHONE_SECONDS = 2.0       # how long the phone views the page during each flood


def phone_during(flood) -> dict:
    """The phone's page views for PHONE_SECONDS while `flood` (held open by the caller) lasts."""
    phone = Phone(SERVICE_PORT)
    time.sleep(PHONE_SECONDS)
    return phone.stop()


def enter_private_network() -> None:
    """Re-runs this script under `unshare -n`, so the service owns port 80 and nothing else can connect."""
    if os.environ.get(NAMESPACE_MARK) != "1":
        os.environ[NAMESPACE_MARK] = "1"
        os.execvp("unshare", ["unshare", "-n", "--", sys.executable, *sys.argv])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def raise_descriptor_limit() -> None:
    # Every process the bench starts inherits this: the crowd, the service and nginx need a descriptor per connection.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def wait_for_port(port: int, process: subprocess.Popen, timeout: float = 10.0) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        with socket.socket() as sock:
            if sock.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.005)
    raise RuntimeError(f"nothing listens on port {port}")


class Service:
    """The release binary on port 80, finding the stand-in tools through PATH."""

    def __init__(self, binary: Path, tools: Path, log: Path):
        self.started = time.perf_counter()
        self.process = subprocess.Popen([str(binary)], env={"PATH": str(tools)}, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=log.open("ab"))

    def first_answer_ms(self, timeout: float = 5.0) -> float:
        """Milliseconds from start to the first answered GET /, retrying as fast as refusals come."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if fetch(SERVICE_PORT, "/", timeout) is not None:
                    return (time.perf_counter() - self.started) * 1000
            except ConnectionRefusedError:
                continue
        raise RuntimeError("the service did not answer")

    def cpu_seconds(self) -> float:
        """User and system time of the process and its reaped children, from /proc."""
        stat = Path(f"/proc/{self.process.pid}/stat").read_text()
        utime, stime, cutime, cstime = (int(field) for field in stat[stat.rindex(")") + 2:].split()[11:15])
        return (utime + stime + cutime + cstime) / os.sysconf("SC_CLK_TCK")

    def rss_mib(self) -> float:
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
        raise RuntimeError("no VmRSS")

    def children(self) -> int:
        """Children alive now, zombies included, over every thread of the process."""
        count = 0
        for task in Path(f"/proc/{self.process.pid}/task").iterdir():
            try:
                count += len((task / "children").read_text().split())
            except OSError:
                continue  # the thread ended while being read
        return count

    def stop(self) -> None:
        self.process.kill()
        self.process.wait()


class ChildSampler:
    """The most children the service had alive at once, sampled every millisecond or so while it runs."""

    def __init__(self, service: Service):
        self._service = service
        self._stop = threading.Event()
        self.most = 0
        self.samples = 0
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self) -> None:
        while not self._stop.wait(0.001):
            self.most = max(self.most, self._service.children())
            self.samples += 1

    def stop(self) -> None:
        self._stop.set()
        self._thread.join()


def run_wrk(port: int, path: str, connections: int, threads: int, seconds: int) -> tuple[float, int, str]:
    """Requests/s, requests done, and wrk's complaints (errors, unexpected statuses) if any."""
    output = subprocess.run(["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--timeout", "5s",
                             f"http://127.0.0.1:{port}{path}"], check=True, capture_output=True, text=True,
                            timeout=seconds + 30).stdout
    rate = done = None
    complaints = []
    for line in output.splitlines():
        words = line.split()
        if line.startswith("Requests/sec:"):
            rate = float(words[1])
        elif "requests in" in line:
            done = int(words[0])
        elif line.lstrip().startswith(("Socket errors", "Non-2xx")):
            complaints.append(line.strip())
    if rate is None or done is None:
        raise RuntimeError("unexpected wrk output:\n" + output)
    return rate, done, "; ".join(complaints)


def run_floor(floor: Path, tool: Path, threads: int, seconds: int) -> tuple[float, float]:
    """The floor's spawns/s and CPU microseconds per spawn."""
    output = subprocess.run([str(floor), str(tool), str(threads), str(seconds)], check=True, capture_output=True,
                            text=True, timeout=seconds + 30).stdout
    figures = dict(pair.split("=") for pair in output.split())
    spawns = int(figures["spawns"])
    return spawns / float(figures["wall_s"]), float(figures["cpu_s"]) / spawns * 1e6


def start_nginx(work: Path) -> subprocess.Popen:
    shutil.copy(HERE / "nginx.conf", work / "nginx.conf")
    (work / "tmp").mkdir()
    process = subprocess.Popen(["nginx", "-p", str(work), "-c", str(work / "nginx.conf")], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=(work / "nginx.log").open("ab"))
    wait_for_port(NGINX_PORT, process)
    return process


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("build", type=Path, help="release build tree holding wirelamp and bench/{floor,fast_wg}")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=3, help="length of each timed load")
    parser.add_argument("--connections", type=int, default=10000)
    parser.add_argument("--starts", type=int, default=9)
    parser.add_argument("--heads", type=int, default=300, help="connections holding a head just under 1 MiB")
    args = parser.parse_args()
    if not (1 <= args.rounds <= 20 and 1 <= args.seconds <= 10 and 1 <= args.connections <= 15000
            and 1 <= args.starts <= 50 and 1 <= args.heads <= 1000):
        sys.exit("run.py: rounds 1-20, seconds 1-10, connections up to 15000, starts 1-50, heads up to 1000")
    enter_private_network()
    raise_descriptor_limit()

    cores = os.cpu_count() or 1
    binary = args.build.resolve() / "wirelamp"
    floor = args.build.resolve() / "bench" / "floor"
    with tempfile.TemporaryDirectory(prefix="wirelamp-bench-") as scratch:
        work = Path(scratch)
        tools = work / "bin"
        tools.mkdir()
        for name in ("wg", "wg-quick"):
            shutil.copy(args.build.resolve() / "bench" / "fast_wg", tools / name)
        log = work / "wirelamp.log"

        starts = []
        for _ in range(args.starts):
            service = Service(binary, tools, log)
            try:
                starts.append(service.first_answer_ms())
            finally:
                service.stop()
        print(f"start-up ms: {' '.join(f'{ms:.2f}' for ms in starts)}", flush=True)

        service = Service(binary, tools, log)
        nginx = None
        try:
            service.first_answer_ms()
            time.sleep(0.2)
            idle_mib = service.rss_mib()
            nginx = start_nginx(work)
            rounds = []
            for number in range(1, args.rounds + 1):
                result = {}
                result["floor_rate"], result["floor_cpu_us"] = run_floor(floor, tools / "wg", cores, args.seconds)

                cpu_before = service.cpu_seconds()
                result["page_rate"], done, result["page_complaints"] = run_wrk(SERVICE_PORT, "/", 32, 1,
                                                                               args.seconds)
                result["page_cpu_us"] = (service.cpu_seconds() - cpu_before) / done * 1e6

                sampler = ChildSampler(service)
                try:
                    result["page64_rate"], _, result["page64_complaints"] = run_wrk(SERVICE_PORT, "/", 64, 1,
                                                                                    args.seconds)
                finally:
                    sampler.stop()
                result["page64_children"] = sampler.most
                result["page64_samples"] = sampler.samples

                result["toggle_rate"], _, result["toggle_complaints"] = run_wrk(SERVICE_PORT, "/toggle", 64, 1,
                                                                                args.seconds)
                result["nginx_rate"], _, result["nginx_complaints"] = run_wrk(NGINX_PORT, "/toggle", 64, 1,
                                                                              args.seconds)

                crowd = Crowd(SERVICE_PORT, "/toggle", args.connections)
                try:
                    crowd.wait(timeout=30)
                    result["crowd_answered"] = crowd.answered
                    result["crowd_mib"] = service.rss_mib()
                finally:
                    crowd.close()
                rounds.append(result)
                print(f"round {number}: " + " ".join(f"{key}={value:.1f}" for key, value in result.items()
                                                    if not isinstance(value, str)), flush=True)
                for key, value in result.items():
                    if isinstance(value, str) and value:
                        print(f"  {key}: {value}", flush=True)
            time.sleep(0.5)
            after_mib = service.rss_mib()

            # Once, after the rounds: connections that never send, then heads that never end, while
            # another device, the phone, views the page.
            phone = {"nothing else runs": phone_during(None)}
            never_served = Crowd(SERVICE_PORT, None, args.connections)
            try:
                never_served.wait(timeout=30)
                time.sleep(1)
                unserved_mib = service.rss_mib()
                unserved_open = never_served.answered
                phone[f"{args.connections} connections are never served"] = phone_during(never_served)
            finally:
                never_served.close()
            time.sleep(1)
            heads = HeadHolders(SERVICE_PORT, args.heads, HEAD_BYTES)
            try:
                heads.wait(timeout=60)
                time.sleep(1)
                heads_mib = service.rss_mib()
                heads_waiting = heads.waiting()
                phone[f"one device holds {args.heads} heads of 1000 KiB"] = phone_during(heads)
            finally:
                heads.close()
            time.sleep(1)
            small = HeadHolders(SERVICE_PORT, SMALL_HEADS, 1)
            try:
                small.wait(timeout=30)
                time.sleep(1)
                small_mib = service.rss_mib()
                phone[f"one device holds {SMALL_HEADS} heads of a few bytes"] = phone_during(small)
            finally:
                small.close()
            time.sleep(1)
            final_mib = service.rss_mib()
        finally:
            if nginx:
                # On SIGTERM the master takes its workers down; a killed master would leave them running.
                nginx.send_signal(signal.SIGTERM)
                nginx.wait(timeout=10)
            service.stop()
        if log.stat().st_size:
            print("service log:\n" + log.read_text(errors="replace")[-2000:])

    medians = {key: statistics.median(r[key] for r in rounds) for key in rounds[0]
               if not isinstance(rounds[0][key], str)}
    print_table(cores=cores, rounds=args.rounds, seconds=args.seconds, connections=args.connections,
                medians=medians, starts_ms=statistics.median(starts), start_count=len(starts), idle_mib=idle_mib,
                after_mib=after_mib, min_answered=min(r["crowd_answered"] for r in rounds),
                most_children=max(r["page64_children"] for r in rounds), unserved_mib=unserved_mib,
                unserved_open=unserved_open, heads=args.heads, heads_mib=heads_mib, heads_waiting=heads_waiting,
                head_budget_mib=HEAD_BUDGET_MIB, final_mib=final_mib, small_heads=SMALL_HEADS, small_mib=small_mib,
                phone=phone)


if __name__ == "__main__":
    main()
