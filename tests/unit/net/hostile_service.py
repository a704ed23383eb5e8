#!/usr/bin/env python3
"""A small hostile web service on 127.0.0.1 for the plug-in's link tests: one way of misbehaving
per run, every answer bounded in size and every held connection in time (60 s at most).

    python3 hostile_service.py --mode MODE [--port N] [--huge-mib N] [--bomb-mib N] [--holds N]
                               [--nodes N] [--gate]

Modes (what /api/nearest does; /api/version and posts answer plainly):
    nested      a 200 document (with an ETag) whose "holds" nest 100,000 brackets deep (200 KB)
    huge        a 200 of --huge-mib MiB (default 100) of "[]," with its Content-Length
    gzip        a 200 whose gzip body expands to --bomb-mib MiB (default 1024) of zeros
    slowloris   a 200 whose headers promise 1000 bytes, sent one byte every 0.5 s
    stall-live  a good document with live revisions, then live polls are never answered
    longpoll    a good document with live revisions, then live polls answered after 8 s
    coords      holds and rows at 1e308, at the poles and east of 180, beside one good bar
    many-holds  --holds good holds (default 10,000)
    many-nodes  one hold of --nodes nodes (default 100,000) beside one good bar
    types       documents with a wrong type in every member in turn (a different one each request)
    nonfinite   a document whose numbers are NaN, Infinity and 1e999
    close-mid   a 200 whose headers promise 100,000 bytes; 1,000 come, then the connection closes
    redirect    a 302 to another host (192.0.2.1, which must never be asked)
    retry-after a 503 with a Retry-After of a hundred years
    slow        a good document, sent only after 20 s

GET /_hostile/count answers {"nearest": n, "live": m, "all": k, "held": h, "gated": g, "sending": s,
"sent": t}: the requests received so far, how many of them are being held open now and how many
wait at the gate, and the answers of /api/nearest whose body has begun to go out (its first piece
is with the client) and has gone out whole.
GET /_hostile/hold: from now on every request is counted and then held open, never answered.
With --gate every answer of /api/nearest waits until a GET /_hostile/go lets one through, so that a
test can stop the client at a chosen moment of its handling of that answer.
"""

import argparse
import http.server
import json
import sys
import threading
import time
import zlib

HOLD_MAX_S = 60.0
FIRST_PIECE = 1 << 16  # sent and flushed before an answer counts as "sending"
LAT, LON = 50.0333, 8.5706


def node(lat, lon):
    return {"lat": lat, "lon": lon}


def bar(i, lat=LAT, lon=LON):
    return {"id": f"B{i}", "nodes": [node(lat, lon), node(lat, lon + 0.0004)]}


def document(holds, **extra):
    doc = {"icao": "EDDF", "mapRev": "EDDF-1", "liveRev": 1, "holds": holds,
           "status": {h["id"]: True for h in holds}}
    doc.update(extra)
    return json.dumps(doc).encode()


def documents(args):
    many = [bar(i, LAT + (i // 100) * 0.0005, LON + (i % 100) * 0.0006) for i in range(args.holds)]
    long_hold = {"id": "LONG", "nodes": [node(LAT + 0.001, LON + k * 1e-7) for k in range(args.nodes)]}
    coords = [bar(1),
              {"id": "FAR", "nodes": [node(LAT, LON), node(1e308, LON)]},
              {"id": "POLE", "nodes": [node(90, 0), node(89.9999, 0)]},
              {"id": "EAST", "nodes": [node(LAT, 179.9), node(LAT, 180.5)]}]
    nonfinite = (b'{"icao":"EDDF","mapRev":"EDDF-1","liveRev":1,"holds":[{"id":"B1","nodes":'
                 b'[{"lat":NaN,"lon":8.57},{"lat":Infinity,"lon":-Infinity}]},{"id":"B2","face":1e999,'
                 b'"nodes":[{"lat":50.0333,"lon":8.5706},{"lat":50.0333,"lon":8.5710}]}],"status":{"B1":true}}')
    return {
        "nonfinite": nonfinite,
        "coords": document(coords, thl=[{"id": "THL-N", "thr": node(90, 8), "hdg": 0}],
                           rel=[{"id": "REL-FAR", "lights": [[LAT, LON], [-1e308, LON]]}]),
        "many-holds": document(many),
        "many-nodes": document([bar(1), long_hold]),
    }


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.counts = {"nearest": 0, "live": 0, "all": 0, "held": 0, "gated": 0, "sending": 0, "sent": 0}
        self.hold_all = False
        self.gate = threading.Semaphore(0)
        self.docs = documents(args)
        self.good = document([bar(1)])
        self.wrong = wrong_types()
        self.bomb = gzip_bomb(args.bomb_mib) if args.mode == "gzip" else b""


def wrong_types():
    """The good document with one member at a time given a value of every other JSON type."""
    good = json.loads(document([bar(1)], thl=[{"id": "T", "thr": node(LAT, LON), "hdg": 1}],
                               rel=[{"id": "R", "lights": [[LAT, LON], [LAT, LON + 0.0001]]}],
                               leadOn=[{"id": "L", "bar": "B1", "lights": [[LAT, LON], [LAT, LON + 0.0001]]}],
                               ihp={"B1": True}, thlLen={"T": 3}, leadPlan=[{"id": "L", "mode": "st"}],
                               ftg={"requests": [], "active": [], "greens": {}, "routes": {}, "windows": {}}))
    values = ["text", 7, -1.5, True, None, [], [1, "x", None], {}, {"a": [{}]}]
    docs = []
    for key in list(good):
        for v in values:
            d = dict(good)
            d[key] = v
            docs.append(json.dumps(d).encode())
    hold = good["holds"][0]
    for key in list(hold):
        for v in values:
            h = dict(hold)
            h[key] = v
            d = dict(good)
            d["holds"] = [h]
            docs.append(json.dumps(d).encode())
    docs.append(b"[]")
    docs.append(b'"a text"')
    docs.append(b"null")
    return docs


def gzip_bomb(mib):
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = bytes(1 << 20)
    parts = [z.compress(chunk) for _ in range(mib)]
    parts.append(z.flush())
    return b"".join(parts)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def count(self, live):
        st = self.server.state
        with st.lock:
            st.counts["all"] += 1
            if self.path.startswith("/api/nearest"):
                st.counts["nearest"] += 1
                st.counts["live"] += 1 if live else 0

    def plain(self, body, status=200, headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body[:FIRST_PIECE])
        self.wfile.flush()
        self.note("sending")
        self.wfile.write(body[FIRST_PIECE:])
        self.wfile.flush()
        self.note("sent")

    def note(self, what):
        """Counts an answer of /api/nearest that has begun, or ended, going out."""
        if self.path.startswith("/api/nearest"):
            with self.server.state.lock:
                self.server.state.counts[what] += 1

    def gated(self):
        """With --gate, waits until a /_hostile/go lets this answer through (or the hold's time is up)."""
        st = self.server.state
        if not st.args.gate:
            return
        with st.lock:
            st.counts["gated"] += 1
        try:
            st.gate.acquire(timeout=HOLD_MAX_S)
        finally:
            with st.lock:
                st.counts["gated"] -= 1

    def hold_open(self, seconds):
        """Keeps the connection without answering until the client leaves or the time is up."""
        st = self.server.state
        with st.lock:
            st.counts["held"] += 1
        try:
            self.connection.settimeout(0.2)
            end = time.time() + seconds
            while time.time() < end:
                try:
                    if not self.connection.recv(1024):
                        return
                except OSError:
                    continue
            self.close_connection = True
        finally:
            with st.lock:
                st.counts["held"] -= 1

    def held_by_request(self):
        """After a /_hostile/hold, holds this request open and answers it never."""
        with self.server.state.lock:
            hold = self.server.state.hold_all
        if hold:
            self.hold_open(HOLD_MAX_S)
            self.close_connection = True
        return hold

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(min(length, 1 << 24))
        self.count(False)
        if not self.held_by_request():
            self.plain(b"{}")

    def do_GET(self):
        st = self.server.state
        if self.path.startswith("/_hostile/count"):
            with st.lock:
                return self.plain(json.dumps(st.counts).encode())
        if self.path.startswith("/_hostile/hold"):
            with st.lock:
                st.hold_all = True
            return self.plain(b"{}")
        if self.path.startswith("/_hostile/go"):
            st.gate.release()
            return self.plain(b"{}")
        live = "live=1" in self.path
        self.count(live)
        if self.held_by_request():
            return
        if not self.path.startswith("/api/nearest"):
            return self.plain(b'{"version":"1.6.2"}')
        mode = st.args.mode
        self.gated()
        try:
            if mode == "nested":
                deep = b"[" * 100000 + b"]" * 100000
                self.plain(b'{"icao":"EDDF","mapRev":"EDDF-1","liveRev":1,"holds":' + deep + b"}",
                           headers=[("ETag", '"deep"')])
            elif mode == "huge":
                self.stream(st.args.huge_mib << 20)
            elif mode == "gzip":
                self.plain(st.bomb, headers=[("Content-Encoding", "gzip")])
            elif mode == "slowloris":
                self.slow()
            elif mode == "types":
                with st.lock:
                    doc = st.wrong[(st.counts["nearest"] - 1) % len(st.wrong)]
                self.plain(doc)
            elif mode == "close-mid":
                self.send_response(200)
                self.send_header("Content-Length", "100000")
                self.end_headers()
                self.wfile.write(st.good[:1000].ljust(1000, b" "))
                self.wfile.flush()
                self.close_connection = True
            elif mode == "redirect":
                self.plain(b"", status=302, headers=[("Location", "http://192.0.2.1/api/nearest")])
            elif mode == "retry-after":
                self.plain(b"busy", status=503, headers=[("Retry-After", "3153600000")])
            elif mode == "slow":
                self.hold_open(20.0)
                self.plain(st.good)
            elif mode in ("stall-live", "longpoll") and live:
                if mode == "stall-live":
                    self.hold_open(HOLD_MAX_S)
                else:
                    self.hold_open(8.0)
                    self.plain(json.dumps({"icao": "EDDF", "mapRev": "EDDF-1", "liveRev": 2,
                                           "status": {"B1": True}}).encode())
            else:
                self.plain(st.docs.get(mode, st.good))
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def stream(self, size):
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"[]," * (1 << 16)
        sent = 0
        while sent < size:
            piece = chunk[: size - sent]
            self.wfile.write(piece)
            if not sent:
                self.wfile.flush()
                self.note("sending")
            sent += len(piece)
        self.note("sent")

    def slow(self):
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.flush()
        end = time.time() + HOLD_MAX_S
        while time.time() < end:
            self.wfile.write(b" ")
            self.wfile.flush()
            time.sleep(0.5)
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that leaves mid-answer is what these modes are about


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--huge-mib", type=int, default=100)
    p.add_argument("--bomb-mib", type=int, default=1024)
    p.add_argument("--holds", type=int, default=10000)
    p.add_argument("--nodes", type=int, default=100000)
    p.add_argument("--gate", action="store_true")
    args = p.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State(args)
    print(f"listening on 127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
