#!/usr/bin/env python3
"""A stand-in device as a team would script it with the standard library alone: the baseline of
scale_bench. It answers the discovery datagram on UDP port 8945 and, on TCP port 8954, REGISTER and
UNREGISTER with OK, PING with a fixed PATIENTHASH, and anything else with an empty object; one
request per connection, the reply without a line end, then the connection closes.

    mock_device.py --device-id ID [--max-seconds S]

It ends by itself after S seconds (default 900), so that none outlives a benchmark that was killed.
"""
import argparse
import json
import socket
import socketserver
import threading

DISCOVERY_PORT = 8945
DEVICE_PORT = 8954
EMPTY_HASH = "d41d8cd98f00b204e9800998ecf8427e"


def reply_to(request):
    kind = request.get("type") if isinstance(request, dict) else None
    if kind in ("REGISTER", "UNREGISTER"):
        return {"type": "OK"}
    if kind == "PING":
        return {"type": "PATIENTHASH", "hash": EMPTY_HASH, "state": "normal"}
    if kind is None:
        return {"type": "NOK", "message": "Neplatny pozadavek", "code": "3"}
    return {}


class RequestHandler(socketserver.BaseRequestHandler):
    def handle(self):
        data = self.request.recv(16384)
        try:
            request = json.loads(data.split(b"\n", 1)[0].decode("ascii"))
        except (UnicodeDecodeError, ValueError):
            request = None
        self.request.sendall(json.dumps(reply_to(request), separators=(",", ":")).encode("ascii"))


class DeviceServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def answer_discovery(device_id):
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("0.0.0.0", DISCOVERY_PORT))
    answer = json.dumps({"type": "DISCOVER_RESPONSE", "ip": "", "mac": device_id}, separators=(",", ":"))
    while True:
        data, sender = udp.recvfrom(8192)
        try:
            request = json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            continue
        if isinstance(request, dict) and request.get("type") == "DISCOVER_REQUEST":
            udp.sendto(answer.encode("ascii"), sender)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--device-id", required=True)
    parser.add_argument("--max-seconds", type=float, default=900)
    options = parser.parse_args()
    threading.Thread(target=answer_discovery, args=(options.device_id,), daemon=True).start()
    with DeviceServer(("0.0.0.0", DEVICE_PORT), RequestHandler) as server:
        lifetime = threading.Timer(options.max_seconds, server.shutdown)
        lifetime.daemon = True
        lifetime.start()
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
