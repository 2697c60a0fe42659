#!/usr/bin/env python3
"""A sample client of a Kelvara check-in device, in Python with its standard library only.

It does what docs/protocol.md describes, in the order "A client's session" gives:

1. search: a DISCOVER_REQUEST datagram, answers collected for a second, a device picked by its
   identifier and reached at the address its answer came from;
2. listen on a TCP port of its own, then REGISTER with that port and its queues;
3. PING about once a second, and GETPATIENTS only when the hash differs from that of the list it
   has (the state comes with every PING);
4. take notifications as they come: accept, read to the end, parse (UTF-8, every character whole);
5. UPDATEPATIENT with the members it changes, every character beyond ASCII as a \\u escape;
6. UNREGISTER before its listener closes.

It also registers again when the device forgot it (a restart), and after a notification that is
not JSON it checks the hash at once.

    python3 examples/kelvara_client.py --device CI0001

finds the device on the local network (or where KELVARA_DISCOVERY_HOSTS says, as for the client
library: comma-separated IPv4 addresses, each with an optional :port; KELVARA_DEVICE_TCP_PORT names
the device's TCP port), prints what happens, one line each, and takes commands on standard input,
one a line:

    update ID MEMBER=VALUE...   change a patient (queueID is a number, the rest texts)
    list                        print the patients as the client has them
    quit                        unregister and end (so does end of input, Ctrl+C or SIGTERM)

A client in another language can start from this file: each function does one step of the
protocol and says why it does it that way.
"""

import argparse
import json
import os
import queue
import signal
import socket
import sys
import threading
import time

DISCOVERY_PORT = 8945
DEVICE_TCP_PORT = 8954
NOT_REGISTERED = "Klient neni zaregistrovan"


class DeviceError(Exception):
    """A request that the device refused, or that got no usable reply."""


def say(text):
    print(text, flush=True)


def discovery_targets():
    """Where the search goes: KELVARA_DISCOVERY_HOSTS, else the limited broadcast."""
    targets = []
    for entry in os.environ.get("KELVARA_DISCOVERY_HOSTS", "").split(","):
        entry = entry.strip()
        if not entry:
            continue
        host, _, port = entry.partition(":")
        targets.append((host, int(port) if port else DISCOVERY_PORT))
    return targets or [("255.255.255.255", DISCOVERY_PORT)]


def discover(targets, seconds=1.0):
    """Sends DISCOVER_REQUEST to every target and collects the answers for `seconds`.

    Returns (identifier, address) pairs: the address is the one the answer came from, which is
    where the device is reached (its "ip" member may name another interface of its computer).
    """
    found = []
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        request = json.dumps({"type": "DISCOVER_REQUEST"}).encode("utf-8")
        for target in targets:
            udp.sendto(request, target)
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            udp.settimeout(left)
            try:
                data, (address, _) = udp.recvfrom(8192)
            except socket.timeout:
                break
            try:
                answer = json.loads(data.decode("ascii"))
            except (UnicodeDecodeError, ValueError):
                continue
            if isinstance(answer, dict) and answer.get("type") == "DISCOVER_RESPONSE":
                identifier = str(answer.get("mac", ""))
                if (identifier, address) not in found:
                    found.append((identifier, address))
    return found


class Device:
    """The device's request channel: one request and its reply per TCP connection."""

    def __init__(self, address, port, timeout=5.0):
        self.address = address
        self.port = port
        self.timeout = timeout

    def request(self, message):
        """Sends `message` and gives the device's reply as an object.

        The request goes in one write, ended by CR LF, in 7-bit ASCII: json.dumps writes every other
        character as a \\u escape, which the device reads whatever its code page. The reply has no
        line end: it is read to the end of the stream. A request that the device abandons (a member
        of the wrong kind) gets no reply at all.
        """
        text = json.dumps(message, ensure_ascii=True, separators=(",", ":")) + "\r\n"
        with socket.create_connection((self.address, self.port), timeout=self.timeout) as connection:
            connection.sendall(text.encode("ascii"))
            chunks = []
            while chunk := connection.recv(65536):
                chunks.append(chunk)
        data = b"".join(chunks)
        if not data:
            raise DeviceError(message["type"] + ": no reply")
        # Replies are 7-bit ASCII: a character beyond it came as "?", lost.
        reply = json.loads(data.decode("ascii", errors="replace"))
        if reply.get("type") == "NOK":
            raise DeviceError(reply.get("message", "refused"))
        return reply


class Listener:
    """The client's own TCP port, where the device delivers notifications.

    Each notification comes on a connection of its own: accept, read to the end of the stream,
    parse the text as UTF-8 JSON. The device gives a listener a second to accept and three to take
    the message, so the work on it is left to the main loop.
    """

    def __init__(self, address, events):
        self.events = events
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.bind((address, 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)
        self.thread.start()

    def accept_loop(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return  # closed
            with connection:
                connection.settimeout(3.0)
                chunks = []
                try:
                    while chunk := connection.recv(65536):
                        chunks.append(chunk)
                except OSError:
                    pass
            text = b"".join(chunks).decode("utf-8", errors="replace")
            try:
                message = json.loads(text)
            except ValueError:
                message = None
            self.events.put(("notification", message if isinstance(message, dict) else None, text))

    def close(self):
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        self.thread.join(timeout=5)


def local_address_towards(address):
    """The address of this computer that the device sees: a listener there is where it connects.

    Connecting a datagram socket sends nothing; it only picks the route.
    """
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.connect((address, DISCOVERY_PORT))
        return probe.getsockname()[0]


def patient_text(patient):
    name = " ".join(part for part in (patient.get("title"), patient.get("firstName"), patient.get("lastName")) if part)
    if patient.get("titleSuf"):
        name += ", " + patient["titleSuf"]
    return "patient %s: %s (%s, queue %s)" % (patient.get("id"), name, patient.get("state"), patient.get("queueID"))


class Client:
    """One session with one device."""

    def __init__(self, device, queues, ping_interval):
        self.device = device
        self.queues = queues
        self.ping_interval = ping_interval
        self.events = queue.Queue()
        self.listener = Listener(local_address_towards(device.address), self.events)
        self.patients = {}  # by id, in list order
        self.hash = None  # of the list the client has
        self.state = None
        self.registered = False

    def register(self):
        self.device.request({"type": "REGISTER", "port": self.listener.port, "queues": self.queues})
        self.registered = True
        say("registered, listening on %s:%d" % (self.device.address, self.listener.port))
        # PING before the first fetch, so that the hash the client keeps is that of the list it
        # fetches; a later PING with another hash then says that the list changed.
        self.hash = None
        self.ping()

    def unregister(self):
        if self.registered:
            self.registered = False
            try:
                self.device.request({"type": "UNREGISTER"})
                say("unregistered")
            except (OSError, ValueError, DeviceError) as error:
                say("cannot unregister: %s" % error)
        self.listener.close()

    def registered_request(self, message):
        """A request that needs the registration; registers again when the device forgot it."""
        try:
            return self.device.request(message)
        except DeviceError as error:
            if str(error) != NOT_REGISTERED:
                raise
        say("the device forgot the registration: registering again")
        self.register()
        return self.device.request(message)

    def ping(self):
        reply = self.registered_request({"type": "PING"})
        state = reply.get("state")
        if state != self.state:
            self.state = state
            say("state %s" % state)
        if reply.get("hash") != self.hash:
            self.fetch(reply.get("hash"))

    def fetch(self, new_hash):
        reply = self.registered_request({"type": "GETPATIENTS"})
        fetched = {}
        for patient in reply.get("patients", []):
            known = self.patients.get(patient.get("id"))
            # The reply turned every character beyond ASCII into "?": a text that a notification
            # brought whole stays as long as the reply shows the same text in its reduced form.
            if known:
                for member, value in patient.items():
                    kept = known.get(member)
                    if isinstance(value, str) and isinstance(kept, str) and reduced(kept) == value:
                        patient[member] = kept
            fetched[patient.get("id")] = patient
        self.patients = fetched
        self.hash = new_hash
        say("fetched %d patients" % len(fetched))

    def take(self, message, text):
        if message is None:
            say("notification that is not JSON: %r; checking the list" % text[:80])
            self.ping()
            return
        kind = message.get("type")
        if kind == "STATE":
            self.state = message.get("state")
            say("notification: state %s" % self.state)
        elif kind == "UPDATEPATIENT" and isinstance(message.get("patient"), dict):
            patient = message["patient"]
            self.patients[patient.get("id")] = patient
            say("notification: " + patient_text(patient))
        else:
            say("notification of an unknown kind: %r" % text[:80])

    def update(self, patient_id, changes):
        """Sends only the members that change; json.dumps escapes what is beyond ASCII."""
        patient = dict(changes)
        patient["id"] = patient_id
        self.device.request({"type": "UPDATEPATIENT", "patient": patient})
        say("updated patient %d" % patient_id)

    def command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "quit":
            return False
        if words[0] == "list":
            for patient in self.patients.values():
                say(patient_text(patient))
            say("%d patients, state %s" % (len(self.patients), self.state))
        elif words[0] == "update" and len(words) >= 3 and words[1].isdigit():
            changes = {}
            for word in words[2:]:
                member, _, value = word.partition("=")
                changes[member] = int(value) if member == "queueID" else value
            try:
                self.update(int(words[1]), changes)
            except (OSError, ValueError, DeviceError) as error:
                say("cannot update patient %s: %s" % (words[1], error))
        else:
            say("commands: update ID MEMBER=VALUE..., list, quit")
        return True

    def run(self, seconds):
        self.register()
        end = time.monotonic() + seconds if seconds else None
        next_ping = time.monotonic() + self.ping_interval
        while end is None or time.monotonic() < end:
            wait = max(0.0, next_ping - time.monotonic())
            if end is not None:
                wait = min(wait, max(0.0, end - time.monotonic()))
            try:
                event = self.events.get(timeout=wait)
            except queue.Empty:
                event = None
            try:
                if event is not None and event[0] == "notification":
                    self.take(event[1], event[2])
                elif event is not None and event[0] == "command" and not self.command(event[1]):
                    return
                elif event is not None and event[0] == "stop":
                    return
                if time.monotonic() >= next_ping:
                    next_ping = time.monotonic() + self.ping_interval
                    self.ping()
            except (OSError, ValueError, DeviceError) as error:
                # A device that is stopped or slow: tried again at the next PING, never in a loop.
                say("request failed: %s" % error)


def reduced(text):
    """A text as the device's replies carry it: one "?" for every UTF-16 unit beyond ASCII."""
    return "".join(c if ord(c) < 0x80 else "??" if ord(c) > 0xFFFF else "?" for c in text)


def read_commands(events):
    for line in sys.stdin:
        events.put(("command", line.strip()))
    events.put(("command", "quit"))


def main():
    parser = argparse.ArgumentParser(description="A sample client of a Kelvara check-in device.")
    parser.add_argument("--device", help="the identifier of the device to use; default: the first found")
    parser.add_argument("--queues", default="", help="the queues to register, comma-separated")
    parser.add_argument("--ping-interval", type=float, default=1.0, help="seconds between PINGs (default 1)")
    parser.add_argument("--seconds", type=float, default=0, help="end after this many seconds (default: never)")
    parser.add_argument("--no-commands", action="store_true", help="do not read commands from standard input")
    arguments = parser.parse_args()

    found = discover(discovery_targets())
    for identifier, address in found:
        say("found %s at %s" % (identifier, address))
    chosen = [entry for entry in found if arguments.device in (None, entry[0])]
    if not chosen:
        say("no device found" + (" with the identifier " + arguments.device if arguments.device else ""))
        return 1
    port = int(os.environ.get("KELVARA_DEVICE_TCP_PORT") or DEVICE_TCP_PORT)
    queues = [int(q) for q in arguments.queues.split(",") if q.strip()]
    client = Client(Device(chosen[0][1], port), queues, arguments.ping_interval)
    # SIGINT and SIGTERM end the session as "quit" does: the client unregisters first.
    for stop in (signal.SIGINT, signal.SIGTERM):
        signal.signal(stop, lambda *_: client.events.put(("stop",)))
    if not arguments.no_commands:
        threading.Thread(target=read_commands, args=(client.events,), daemon=True).start()
    try:
        client.run(arguments.seconds)
    except (OSError, ValueError, DeviceError) as error:
        say("cannot use the device: %s" % error)
        client.listener.close()
        return 1
    client.unregister()
    return 0


if __name__ == "__main__":
    sys.exit(main())
