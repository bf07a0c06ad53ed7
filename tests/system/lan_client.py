#!/usr/bin/env python3
"""What a client on a home LAN gets from a host, each check at once and within a few seconds.

Usage: lan_client.py CHECK:TARGET...
  page:ADDRESS   the status page over HTTP     ssh:ADDRESS   an SSH server's greeting
  dns:ADDRESS    an answer to a DNS query      mdns4:NAME@IFACE, mdns6:NAME@IFACE   NAME over mDNS
An IPv6 link-local ADDRESS carries its zone (fe80::1%eth0). Prints "CHECK:TARGET ok" or
"CHECK:TARGET failed: WHY" for each, in the order given.
"""
import concurrent.futures
import socket
import struct
import sys
import time

TIMEOUT = 3


def connect(address, port):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    info = socket.getaddrinfo(address, port, family, socket.SOCK_STREAM)[0]
    connection = socket.socket(family, socket.SOCK_STREAM)
    connection.settimeout(TIMEOUT)
    connection.connect(info[4])
    return connection


def page(address):
    with connect(address, 80) as connection:
        literal = address.split("%")[0]
        host = f"[{literal}]" if ":" in literal else literal
        connection.sendall(f"GET / HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    if not answer.startswith(b"HTTP/1.1 200 ") or b"VPN " not in answer:
        raise ValueError(answer[:40])


def ssh(address):
    with connect(address, 22) as connection:
        greeting = connection.recv(7)
    if greeting != b"SSH-2.0":
        raise ValueError(greeting)


def query(name, record_type, ident=0):
    labels = b"".join(bytes([len(label)]) + label.encode() for label in name.split("."))
    return struct.pack("!6H", ident, 0, 1, 0, 0, 0) + labels + b"\0" + struct.pack("!2H", record_type, 1)


def dns(address):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    info = socket.getaddrinfo(address, 53, family, socket.SOCK_DGRAM)[0]
    with socket.socket(family, socket.SOCK_DGRAM) as sock:
        sock.settimeout(TIMEOUT)
        sock.sendto(query("example.org", 1, 0x5157), info[4])
        answer = sock.recv(512)
    if answer[:2] != b"\x51\x57":
        raise ValueError(answer[:12])


def mdns(target, family):
    """A query from port 5353, as a phone's resolver sends it, again after a second without an
    answer (a responder busy re-reading its configuration may miss one): the answer comes by
    multicast."""
    name, interface = target.split("@")
    index = socket.if_nametoindex(interface)
    with socket.socket(family, socket.SOCK_DGRAM) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET:
            group = "224.0.0.251"
            # struct ip_mreqn: the group, no local address, the interface's index.
            membership = socket.inet_aton(group) + bytes(4) + struct.pack("@i", index)
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, membership)
            sock.bind(("", 5353))
            destination, record_type = (group, 5353), 1
        else:
            group = "ff02::fb"
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            membership = socket.inet_pton(socket.AF_INET6, group) + struct.pack("@I", index)
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP, membership)
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
            sock.bind(("::", 5353))
            destination, record_type = (group, 5353, 0, index), 28
        wanted = query(name, record_type)[12:-4].lower()
        deadline = time.monotonic() + TIMEOUT
        resend = 0.0
        while (left := deadline - time.monotonic()) > 0:
            if time.monotonic() >= resend:
                sock.sendto(query(name, record_type), destination)
                resend = time.monotonic() + 1.0
            sock.settimeout(min(left, max(resend - time.monotonic(), 0.001)))
            try:
                answer = sock.recv(9000)
            except TimeoutError:
                continue
            answers = struct.unpack("!H", answer[6:8])[0]
            if answer[2] & 0x80 and answers and wanted in answer.lower():
                return
    raise TimeoutError("no answer")


CHECKS = {
    "page": page,
    "ssh": ssh,
    "dns": dns,
    "mdns4": lambda target: mdns(target, socket.AF_INET),
    "mdns6": lambda target: mdns(target, socket.AF_INET6),
}


def run(check):
    kind, target = check.split(":", 1)
    try:
        CHECKS[kind](target)
        return f"{check} ok"
    except Exception as error:  # whatever ends a check (a short packet, say), its line says so
        return f"{check} failed: {error!r}"


if __name__ == "__main__":
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(sys.argv)) as pool:
        for line in pool.map(run, sys.argv[1:]):
            print(line)
