"""Starts the stand-in web service on a free port and drives its control API (tests, demo).

    with StubService(data={"airports": [...]}) as svc:
        svc.switch_bar("EDDF", "B1", True)
        svc.inject("/api/nearest", kind="drop", count=2)
        status, headers, body = svc.get("/api/nearest?lat=50.035000&lon=8.541000")
        print(svc.requests(path="/api/beacon"))
"""

import ctypes
import http.client
import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "stubserver.py")
READY_TIMEOUT_S = 10.0


class StubError(RuntimeError):
    pass


def ends_with_this_process():
    """A preexec_fn for Popen: the child gets SIGKILL when the thread that starts it ends (Linux's
    PR_SET_PDEATHSIG), so that no process a test or the demo starts outlives it, however it ends;
    a parent already gone by then ends the child at once. None where there is no fork."""
    if os.name != "posix":
        return None
    parent = os.getpid()

    def in_child():
        if sys.platform.startswith("linux"):
            ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # 1: PR_SET_PDEATHSIG
        if os.getppid() != parent:
            os._exit(127)

    return in_child


class StubService:
    def __init__(self, data=None, long_poll_wait=None, log=None, extra_args=()):
        self.data, self.long_poll_wait, self.log = data, long_poll_wait, log
        self.extra_args = list(extra_args)
        self.proc = None
        self.port = None
        self._data_file = None

    # --- life
    def start(self, data=None):
        """Starts the service (data: a dict in our airport format, or a file path) and waits
        until it prints its port."""
        if data is not None:
            self.data = data
        cmd = [sys.executable, SERVER, "--port", "0"]
        if isinstance(self.data, dict):
            fd, self._data_file = tempfile.mkstemp(prefix="stub-data-", suffix=".json")
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                json.dump(self.data, f)
            cmd += ["--data", self._data_file]
        elif self.data:
            cmd += ["--data", str(self.data)]
        if self.long_poll_wait is not None:
            cmd += ["--long-poll-wait", str(self.long_poll_wait)]
        if self.log:
            cmd += ["--log", str(self.log)]
        cmd += self.extra_args
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, preexec_fn=ends_with_this_process())
        lines = queue.Queue()
        threading.Thread(target=lambda: lines.put(self.proc.stdout.readline()),
                         daemon=True).start()
        try:
            line = lines.get(timeout=READY_TIMEOUT_S)
        except queue.Empty:
            line = ""
        if not line.startswith("listening on 127.0.0.1:"):
            err = self._kill()
            raise StubError(f"stand-in service did not start: {line!r} {err}")
        self.port = int(line.strip().rsplit(":", 1)[1])
        return self

    def stop(self):
        """SIGTERM, then waits; returns the exit code."""
        if self.proc is None:
            return None
        self.proc.terminate()
        try:
            rc = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        self._close()
        return rc

    def _kill(self):
        self.proc.kill()
        _, err = self.proc.communicate()
        self._close()
        return err

    def _close(self):
        for s in (self.proc.stdout, self.proc.stderr):
            if s:
                s.close()
        self.proc = None
        if self._data_file:
            os.unlink(self._data_file)
            self._data_file = None

    def __enter__(self):
        return self.start() if self.proc is None else self

    def __exit__(self, *exc):
        self.stop()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    # --- raw HTTP (one connection per call)
    def request(self, method, path, body=None, headers=None, timeout=20.0):
        """Returns (status, headers as a dict with lower-case names, body bytes)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            h = dict(headers or {})
            data = None
            if body is not None:
                data = body if isinstance(body, bytes) else (
                    body.encode() if isinstance(body, str) else
                    json.dumps(body, separators=(",", ":"), sort_keys=True).encode())
                h.setdefault("Content-Type", "application/json")
            conn.request(method, path, body=data, headers=h)
            r = conn.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            conn.close()

    def get(self, path, headers=None, timeout=20.0):
        return self.request("GET", path, headers=headers, timeout=timeout)

    def post(self, path, body, headers=None, timeout=20.0):
        return self.request("POST", path, body, headers, timeout)

    def control(self, path, body=None):
        """A /_stub/ call; returns its JSON answer or raises StubError on a non-200."""
        method = "GET" if body is None else "POST"
        status, _, data = self.request(method, "/_stub/" + path.lstrip("/"), body)
        doc = json.loads(data or b"{}")
        if status != 200:
            raise StubError(f"/_stub/{path}: {status} {doc.get('error')}")
        return doc

    # --- control API
    def reset(self):
        return self.control("reset", {})

    def load(self, data):
        return self.control("load", data)

    def config(self, **values):
        return self.control("config", values)

    def put_airport(self, airport):
        return self.control("airport", airport)

    def remove_airport(self, icao):
        return self.control("airport/remove", {"icao": icao})

    def set_geometry(self, icao, **members):
        return self.control("geometry", dict(members, icao=icao))

    def set_states(self, icao, **members):
        return self.control("states", dict(members, icao=icao))

    def switch(self, icao, row_id, lit, kind=None, twin=True):
        body = {"icao": icao, "id": row_id, "lit": lit, "twin": twin}
        if kind:
            body["kind"] = kind
        return self.control("switch", body)

    def switch_bar(self, icao, bar_id, lit, twin=True):
        return self.switch(icao, bar_id, lit, "bar", twin)

    def switch_rel(self, icao, rel_id, lit):
        return self.switch(icao, rel_id, lit, "rel")

    def switch_thl(self, icao, thl_id, lit):
        return self.switch(icao, thl_id, lit, "thl")

    def switch_lead(self, icao, lead_key, lit):
        return self.switch(icao, lead_key, lit, "lead")

    def set_controllers(self, icao, controllers):
        return self.set_states(icao, controllers=controllers)

    def set_unmanaged(self, icao, bars):
        """bars: a list of bar ids, or None to leave "unmanaged" out of the document."""
        return self.set_states(icao, unmanaged=bars)

    def set_ihp(self, icao, table):
        return self.set_states(icao, ihp=table)

    def set_inop(self, icao, bars):
        return self.set_states(icao, inop=bars)

    def set_thl_len(self, icao, table):
        return self.set_states(icao, thlLen=table)

    def set_lead_plan(self, icao, plans, off=None, cut=None):
        members = {"leadPlan": plans}
        if off is not None:
            members["leadPlanOff"] = off
        if cut is not None:
            members["leadCut"] = cut
        return self.set_states(icao, **members)

    def set_ftg(self, icao, **members):
        return self.control("ftg", dict(members, icao=icao))

    def publish_network(self, icao, nodes, edges, publisher="", geom=None):
        body = {"icao": icao, "nodes": nodes, "edges": edges, "publisher": publisher}
        if geom is not None:
            body["geom"] = geom
        return self.control("network", body)

    def withdraw_network(self, icao, publisher=""):
        return self.control("network/withdraw", {"icao": icao, "publisher": publisher})

    def publish_map(self, icao, publisher, map_doc):
        return self.control("published", {"icao": icao, "publisher": publisher, "map": map_doc})

    def withdraw_map(self, icao, publisher):
        return self.control("published/withdraw", {"icao": icao, "publisher": publisher})

    def join(self, code, icao=None, cursor=None):
        body = {"code": code}
        if icao:
            body["icao"] = icao
        if cursor:
            body["cursor"] = cursor
        return self.control("pair/join", body)

    def end(self, code):
        return self.control("pair/end", {"code": code})

    def goto(self, cursor_code, lat, lon):
        return self.control("goto", {"code": cursor_code, "lat": lat, "lon": lon})

    def set_draft(self, code, **members):
        return self.control("draft", dict(members, code=code))

    def draft(self, code):
        return self.control(f"draft?code={code}")

    def draft_mode(self, code, mode):
        return self.control("draft/mode", {"code": code, "mode": mode})

    def draft_focus(self, code, hold_id="", lat=None, lon=None):
        body = {"code": code, "id": hold_id}
        if lat is not None:
            body["lat"], body["lon"] = lat, lon
        return self.control("draft/focus", body)

    def set_netdraft(self, icao, nodes, edges, lit=None, seq=None):
        body = {"icao": icao, "nodes": nodes, "edges": edges}
        if lit is not None:
            body["lit"] = lit
        if seq is not None:
            body["seq"] = seq
        return self.control("netdraft", body)

    def inject(self, path, kind="status", count=1, status=None, delay=0.0, body=None,
               method=None, query=None, process=False, headers=None):
        """Faults for the next count requests to path ("/api/ftg/*" matches a prefix):
        kind "status" (status, default 503), "delay" (answer normally after delay seconds),
        "drop" (close without an answer; process=True handles the request first), "truncate"
        (half the body, then close), "garbage" (200 with an HTML page), "body" (status, default
        200, with the given body text). delay applies before any kind; headers (a dict, e.g.
        {"Retry-After": "120"}) are added to the answer."""
        fault = {"path": path, "kind": kind, "count": count, "delay": delay, "process": process}
        for k, v in (("status", status), ("body", body), ("method", method), ("query", query),
                     ("headers", headers)):
            if v is not None:
                fault[k] = v
        return self.control("fault", fault)

    def clear_faults(self):
        return self.control("faults/clear", {})

    def requests(self, path=None, method=None, since=0):
        from urllib.parse import urlencode
        q = {"since": since}
        if path:
            q["path"] = path
        if method:
            q["method"] = method
        return self.control("requests?" + urlencode(q))["requests"]

    def clear_requests(self):
        return self.control("requests/clear", {})

    def posts(self):
        return self.control("posts")

    def state(self, icao):
        return self.control(f"state?icao={icao}")
