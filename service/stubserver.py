#!/usr/bin/env python3
"""The stand-in web service: every endpoint the plug-in calls, on 127.0.0.1, with a control API
under /_stub/ for tests and the demo (see README.md).

    python3 service/stubserver.py --port N [--data FILE] [--log FILE] [--long-poll-wait S]
"""

import argparse
import gzip
import hashlib
import http.server
import json
import math
import os
import re
import signal
import sys
import threading
import time
import traceback
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import stubschema as sch  # noqa: E402
from stubstate import State, dumps  # noqa: E402

MAX_BODY = 64 * 1024 * 1024
LOGGED_BODY_MAX = 8 * 1024 * 1024
LONG_POLL_MAX = 8.0
GARBAGE = b"<html><body><h1>Welcome to the network</h1><p>Please log in.</p></body></html>"
FTG_STATES = ("controlled", "prompt", "reload-pending", "idle")
FINGERPRINT_RE = re.compile(r"^[0-9a-f]{16}$")
PAGE = "<!doctype html><html><head><title>{t}</title></head><body><h1>{t}</h1></body></html>"


class Answer:
    def __init__(self, status=200, body=b"", ctype="application/json", headers=None):
        self.status, self.body, self.ctype = status, body, ctype
        self.headers = headers or {}


def json_answer(doc, status=200):
    return Answer(status, dumps(doc).encode("utf-8"))


def etag_of(body):
    return '"' + hashlib.sha256(body).hexdigest()[:32] + '"'


def etag_matches(header, etag):
    if not header:
        return False
    for tag in header.split(","):
        tag = tag.strip()
        if tag.startswith("W/"):
            tag = tag[2:]
        if tag == "*" or tag == etag:
            return True
    return False


def conditional(doc, if_none_match):
    """A 200 with an ETag over the whole body, or a 304 when the client already holds it."""
    body = dumps(doc).encode("utf-8")
    tag = etag_of(body)
    if etag_matches(if_none_match, tag):
        return Answer(304, b"", headers={"ETag": tag})
    return Answer(200, body, headers={"ETag": tag})


def ok(**extra):
    doc = {"ok": True}
    doc.update(extra)
    return json_answer(doc)


def query_num(q, name):
    try:
        v = float(q[name])
    except (KeyError, ValueError):
        sch.fail(name, "a number is needed in the query")
    if not math.isfinite(v):
        sch.fail(name, "must be finite")
    return v


def position(q):
    lat, lon = query_num(q, "lat"), query_num(q, "lon")
    if not (-90 <= lat <= 90 and -180 <= lon <= 180):
        sch.fail("lat/lon", "out of range")
    return lat, lon


def json_object(req):
    try:
        doc = sch.parse_json(req.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        sch.fail("body", "is not JSON")
    return sch.need_obj(doc, "body")


# --------------------------------------------------------------------------- plug-in API

def api_version(st, req):
    return json_answer({"version": st.config["version"]})


def api_nearest(st, req):
    q = req.query
    lat, lon = position(q)
    if q.get("live") != "1":
        with st.cond:
            ap = st.nearest(lat, lon)
            doc = ap.full_doc() if ap else {"icao": ""}
        return with_map_revision(conditional(doc, req.headers.get("If-None-Match")), doc)
    live_rev = None
    if "liveRev" in q:
        try:
            live_rev = int(q["liveRev"])
        except ValueError:
            sch.fail("liveRev", "must be a whole number")
    wait = 0.0
    if live_rev is not None and "wait" in q:
        try:
            wait = float(q["wait"])
        except ValueError:
            sch.fail("wait", "must be a number")
        if not math.isfinite(wait):
            sch.fail("wait", "must be finite")
        wait = max(0.0, min(wait, LONG_POLL_MAX, st.config["longPollWait"]))
    doc = st.live_answer(lat, lon, q.get("mapRev", ""), live_rev, wait)
    return with_map_revision(json_answer(doc), doc)


def with_map_revision(answer, doc):
    """The airport's map revision also travels as a header, as the real service sends it."""
    if doc.get("mapRev"):
        answer.headers["X-SLM-Map-Revision"] = doc["mapRev"]
    return answer


def api_publishers(st, req):
    icao = sch.need_icao(req.query.get("icao", ""))
    with st.cond:
        ap = st.airports.get(icao)
        names = sorted(ap.maps) if ap else []
    return json_answer({"publishers": names})


def api_published(st, req):
    icao = sch.need_icao(req.query.get("icao", ""))
    publisher = sch.need_publisher(req.query.get("publisher", ""))
    with st.cond:
        ap = st.airports.get(icao)
        m = ap.maps.get(publisher) if ap else None
        doc = {"matched": True, **m} if m is not None else {"matched": False}
    return conditional(doc, req.headers.get("If-None-Match"))


def api_ftg_net(st, req, icao):
    icao = sch.need_icao(icao)
    publisher = req.query.get("publisher", "")
    with st.cond:
        ap = st.airports.get(icao)
        if ap is None or not ap.networks:
            return json_answer({"available": False})
        if publisher and publisher in ap.networks:
            net, geom = ap.networks[publisher], "publisher"
        elif "" in ap.networks:
            net, geom = ap.networks[""], "base"
        else:
            return json_answer({"available": False})
        doc = {"available": True, "nodes": net["nodes"], "edges": net["edges"],
               "pubRev": str(ap.net_rev), "geom": net.get("geom", geom)}
        return json_answer(doc)


def api_netdraft(st, req, icao):
    return json_answer(st.netdraft_answer(sch.need_icao(icao)))


def contrib_code(code):
    if not sch.CONTRIB_CODE_RE.match(code):
        raise KeyError("no such pairing")
    return code


def api_draft(st, req, code):
    return json_answer(st.draft_answer(contrib_code(code)))


def api_beacon(st, req):
    b = json_object(req)
    sch.need_text(b.get("callsign"), "callsign", nonempty=True)
    for k in ("lat", "lon"):
        sch.opt(b, k, sch.need_num, "beacon")
    for k in ("agl", "msl"):
        sch.opt(b, k, sch.need_int, "beacon")
    sch.opt(b, "ftg", sch.need_bool, "beacon")
    for k in ("icao", "publisher", "sim", "version"):
        sch.opt(b, k, sch.need_text, "beacon")
    if b.get("ftgState", "idle") not in FTG_STATES:
        sch.fail("beacon.ftgState", "must be " + ", ".join(FTG_STATES))
    if len(sch.need_text(b.get("scenery", ""), "beacon.scenery")) > 48:
        sch.fail("beacon.scenery", "at most 48 characters")
    st.beacon(b)
    return ok()


def api_trace(st, req):
    b = json_object(req)
    sch.need_cursor_code(b.get("code"), "code")
    if len(sch.each(b.get("pts"), "pts", sch.latlon_pair)) > 1000:
        sch.fail("pts", "at most 1000 points in one segment")
    for k in ("callsign", "icao", "platform", "publisher"):
        sch.opt(b, k, sch.need_text, "trace")
    return ok(stored=st.trace(b))


def check_layout(b, where):
    fp = sch.need_text(b.get("fingerprint"), f"{where}.fingerprint")
    if not FINGERPRINT_RE.match(fp):
        sch.fail(f"{where}.fingerprint", "must be 16 lower-case hex digits")
    sch.texts(b.get("lines"), f"{where}.lines")
    sch.need_text(b.get("pack"), f"{where}.pack")


def api_ftg_aptdat(st, req):
    b = json_object(req)
    code = sch.need_cursor_code(b.get("code"), "code")
    check_layout(b, "aptdat")
    sch.need_icao(b.get("icao"))
    sch.opt(b, "publisher", sch.need_text, "aptdat")
    st.layout("ftg", code, b)
    return ok()


def api_plugin_aptdat(st, req):
    b = json_object(req)
    code = contrib_code(sch.need_text(b.get("code"), "code"))
    check_layout(b, "aptdat")
    st.layout("plugin", code, b)
    return ok()


def api_cursor(st, req):
    b = json_object(req)
    code = sch.need_cursor_code(b.get("callsign"), "callsign")
    for k in ("lat", "lon", "hdg"):
        sch.opt(b, k, sch.need_num, "cursor")
    sch.opt(b, "trace", sch.need_bool, "cursor")
    if len(sch.each(b.get("pts", []), "pts", sch.latlon_pair)) > 1500:
        sch.fail("pts", "at most the last 1500 points")
    return json_answer(st.cursor(code, req.body, b))


def api_plugin_mode(st, req, code):
    b = json_object(req)
    st.set_mode(contrib_code(code), b.get("mode"), from_plugin=True)
    return ok()


def api_plugin_holds(st, req, code):
    b = json_object(req)
    holds = sch.each(b.get("holds"), "holds", sch.sim_hold)
    st.plugin_holds(contrib_code(code), holds)
    return ok()


def api_plugin_focus(st, req, code):
    b = json_object(req)
    st.plugin_focus(contrib_code(code), sch.need_text(b.get("id"), "id"))
    return ok()


def api_respond(st, req, icao):
    b = json_object(req)
    accept = sch.need_bool(b.get("accept"), "accept")
    callsign = sch.need_text(b.get("callsign"), "callsign", nonempty=True)
    st.respond(icao, accept, callsign)
    return ok()


def page(title):
    def serve(st, req):
        return Answer(200, PAGE.format(t=title).encode(), "text/html; charset=utf-8")
    return serve


# --------------------------------------------------------------------------- control API

def body_icao(b):
    return sch.need_icao(b.get("icao"))


def revisions(st, icao):
    with st.cond:
        ap = st.airport(icao)
        return {"mapRev": ap.map_rev(), "liveRev": ap.live_rev}


def airport_change(method_name, where, allowed):
    """A control call that hands the body (less "icao") to one Airport setter."""
    def run(st, req):
        b = json_object(req)
        icao = body_icao(b)
        members = {k: v for k, v in b.items() if k != "icao"}
        sch.only(members, allowed, where)
        st.change(icao, lambda ap: getattr(ap, method_name)(members, where))
        return ok(**revisions(st, icao))
    return run


def ctl_state(st, req):
    icao = sch.need_icao(req.query.get("icao", ""))
    with st.cond:
        ap = st.airport(icao)
        doc = {"full": ap.full_doc(), "delta": ap.delta_doc(), "published": ap.maps,
               "networks": ap.networks, "autoConfirm": ap.auto_confirm}
        return json_answer(json.loads(dumps(doc)))


def ctl_requests(st, req):
    q = req.query
    try:
        since = int(q.get("since", "0"))
    except ValueError:
        sch.fail("since", "must be a whole number")
    return json_answer({"requests": st.requests(q.get("path"), q.get("method"), since)})


def ctl_clear_requests(st, req):
    with st.cond:
        st.log = []
    return ok()


def ctl_reset(st, req):
    st.reset()
    return ok()


def ctl_load(st, req):
    st.load(json_object(req))
    return ok()


def ctl_config(st, req):
    b = json_object(req)
    with st.cond:
        cfg = dict(st.config)
        if "longPollWait" in b:
            cfg["longPollWait"] = float(sch.need_num(b["longPollWait"], "longPollWait"))
        if "radiusKm" in b:
            cfg["radiusKm"] = float(sch.need_num(b["radiusKm"], "radiusKm"))
        if "gzip" in b:
            cfg["gzip"] = sch.need_bool(b["gzip"], "gzip")
        if "version" in b:
            cfg["version"] = sch.need_text(b["version"], "version", nonempty=True)
        st.config = cfg
        st.cond.notify_all()
    return ok(config=cfg)


def ctl_airport(st, req):
    icao = st.put_airport(json_object(req))
    return ok(**revisions(st, icao))


def ctl_airport_remove(st, req):
    st.remove_airport(body_icao(json_object(req)))
    return ok()


def ctl_switch(st, req):
    b = json_object(req)
    icao = body_icao(b)
    kind = b.get("kind")
    if kind is not None and kind not in ("bar", "thl", "rel", "lead"):
        sch.fail("kind", "must be bar, thl, rel or lead")
    found = st.switch(icao, b.get("id"), b.get("lit"), kind, bool(b.get("twin", True)))
    return ok(kind=found, **revisions(st, icao))


def publisher_of(b, required):
    p = b.get("publisher", "")
    if required or p:
        return sch.need_publisher(p)
    return ""


def ctl_network(st, req):
    b = json_object(req)
    sch.only(b, ("icao", "publisher", "nodes", "edges", "geom"), "network")
    icao, pub = body_icao(b), publisher_of(b, False)
    net = {k: b[k] for k in ("nodes", "edges", "geom") if k in b}
    st.change(icao, lambda ap: ap.publish_network(pub, net, "network"))
    return ok(**revisions(st, icao))


def ctl_network_withdraw(st, req):
    b = json_object(req)
    icao, pub = body_icao(b), publisher_of(b, False)
    if not st.change(icao, lambda ap: ap.withdraw_network(pub)):
        raise KeyError(f"{icao} has no network of {pub or 'its own'} to withdraw")
    return ok(**revisions(st, icao))


def ctl_published(st, req):
    b = json_object(req)
    icao, pub = body_icao(b), publisher_of(b, True)
    st.change(icao, lambda ap: ap.publish_map(pub, b.get("map"), "map"))
    return ok(**revisions(st, icao))


def ctl_published_withdraw(st, req):
    b = json_object(req)
    icao, pub = body_icao(b), publisher_of(b, True)
    if st.change(icao, lambda ap: ap.maps.pop(pub, None)) is None:
        raise KeyError(f"{icao} has no map of {pub} to withdraw")
    return ok(**revisions(st, icao))


def ctl_join(st, req):
    b = json_object(req)
    code = sch.need_text(b.get("code"), "code", nonempty=True)
    st.join(code, b.get("icao"), b.get("cursor"))
    return ok()


def ctl_end(st, req):
    b = json_object(req)
    st.end(sch.need_text(b.get("code"), "code", nonempty=True))
    return ok()


def ctl_goto(st, req):
    b = json_object(req)
    st.set_goto(sch.need_cursor_code(b.get("code"), "code"), b.get("lat"), b.get("lon"))
    return ok()


def ctl_draft_get(st, req):
    code = contrib_code(req.query.get("code", ""))
    with st.cond:
        p = st.pairing(code)
        if p is None:
            raise KeyError("no such pairing")
        return json_answer(json.loads(dumps(p)))


def ctl_draft_set(st, req):
    b = json_object(req)
    code = contrib_code(sch.need_text(b.get("code"), "code"))
    keys = st.set_draft(code, {k: v for k, v in b.items() if k != "code"})
    return ok(set=keys)


def ctl_draft_mode(st, req):
    b = json_object(req)
    st.set_mode(contrib_code(sch.need_text(b.get("code"), "code")), b.get("mode"),
                from_plugin=False)
    return ok()


def ctl_draft_focus(st, req):
    b = json_object(req)
    code = contrib_code(sch.need_text(b.get("code"), "code"))
    return ok(seq=st.set_focus(code, b))


def ctl_netdraft(st, req):
    b = json_object(req)
    icao = body_icao(b)
    return ok(seq=st.set_netdraft(icao, {k: v for k, v in b.items() if k != "icao"}))


def ctl_fault(st, req):
    return ok(fault=st.add_fault(json_object(req)))


def ctl_faults(st, req):
    with st.cond:
        return json_answer({"faults": list(st.faults)})


def ctl_clear_faults(st, req):
    with st.cond:
        st.faults = []
    return ok()


def ctl_posts(st, req):
    return json_answer(st.posts())


def ctl_health(st, req):
    return ok()


# Routes: (method, pattern, handler); a pattern's groups become handler arguments.
ROUTES = [
    ("GET", r"/api/version", api_version),
    ("GET", r"/api/nearest", api_nearest),
    ("GET", r"/api/scenery/publishers", api_publishers),
    ("GET", r"/api/xplane/published", api_published),
    ("GET", r"/api/ftg/([^/]+)/net", api_ftg_net),
    ("GET", r"/api/ftg/([^/]+)/netdraft", api_netdraft),
    ("GET", r"/api/plugin/draft/([^/]+)", api_draft),
    ("POST", r"/api/beacon", api_beacon),
    ("POST", r"/api/ftg/trace", api_trace),
    ("POST", r"/api/ftg/aptdat", api_ftg_aptdat),
    ("POST", r"/api/plugin/aptdat", api_plugin_aptdat),
    ("POST", r"/api/ftg/cursor", api_cursor),
    ("POST", r"/api/plugin/draft/([^/]+)/plugin-mode", api_plugin_mode),
    ("POST", r"/api/plugin/draft/([^/]+)/plugin-holds", api_plugin_holds),
    ("POST", r"/api/plugin/draft/([^/]+)/plugin-focus", api_plugin_focus),
    ("POST", r"/api/ftg/([^/]+)/respond", api_respond),
    ("GET", r"/dashboard", page("Dashboard")),
    ("GET", r"/console/edit\.html", page("Contribution editor")),
    ("GET", r"/console/network\.html", page("Taxi-network editor")),
    ("GET", r"/_stub/health", ctl_health),
    ("GET", r"/_stub/state", ctl_state),
    ("GET", r"/_stub/requests", ctl_requests),
    ("POST", r"/_stub/requests/clear", ctl_clear_requests),
    ("GET", r"/_stub/posts", ctl_posts),
    ("POST", r"/_stub/reset", ctl_reset),
    ("POST", r"/_stub/load", ctl_load),
    ("POST", r"/_stub/config", ctl_config),
    ("POST", r"/_stub/airport", ctl_airport),
    ("POST", r"/_stub/airport/remove", ctl_airport_remove),
    ("POST", r"/_stub/geometry", airport_change("set_geometry", "geometry", sch.GEOMETRY_CHECKS)),
    ("POST", r"/_stub/states",
     airport_change("set_states", "states", {**sch.STATE_CHECKS, **sch.NULLABLE_STATES})),
    ("POST", r"/_stub/ftg", airport_change("set_ftg", "ftg", sch.FTG_CHECKS)),
    ("POST", r"/_stub/switch", ctl_switch),
    ("POST", r"/_stub/network", ctl_network),
    ("POST", r"/_stub/network/withdraw", ctl_network_withdraw),
    ("POST", r"/_stub/published", ctl_published),
    ("POST", r"/_stub/published/withdraw", ctl_published_withdraw),
    ("POST", r"/_stub/pair/join", ctl_join),
    ("POST", r"/_stub/pair/end", ctl_end),
    ("POST", r"/_stub/goto", ctl_goto),
    ("GET", r"/_stub/draft", ctl_draft_get),
    ("POST", r"/_stub/draft", ctl_draft_set),
    ("POST", r"/_stub/draft/mode", ctl_draft_mode),
    ("POST", r"/_stub/draft/focus", ctl_draft_focus),
    ("POST", r"/_stub/netdraft", ctl_netdraft),
    ("POST", r"/_stub/fault", ctl_fault),
    ("GET", r"/_stub/faults", ctl_faults),
    ("POST", r"/_stub/faults/clear", ctl_clear_faults),
]
COMPILED = [(m, re.compile(p + r"\Z"), h) for m, p, h in ROUTES]


def route(st, req):
    allowed = False
    for method, pattern, handler in COMPILED:
        m = pattern.match(req.path)
        if m is None:
            continue
        if method != req.method:
            allowed = True
            continue
        try:
            return handler(st, req, *[urllib.parse.unquote(g) for g in m.groups()])
        except ValueError as e:
            return json_answer({"error": str(e)}, 400)
        except KeyError as e:
            return json_answer({"error": str(e.args[0]) if e.args else "not found"}, 404)
        except Exception as e:  # a fault of ours: say so, rather than drop the connection
            traceback.print_exc(file=sys.stderr)
            return json_answer({"error": f"stand-in service fault: {e!r}"}, 500)
    if allowed:
        return json_answer({"error": "method not allowed"}, 405)
    return json_answer({"error": "not found"}, 404)


# --------------------------------------------------------------------------- HTTP transport

class Request:
    def __init__(self, method, target, headers, body):
        parsed = urllib.parse.urlsplit(target)
        self.method, self.path, self.raw_query = method, parsed.path, parsed.query
        self.query = {k: v[0] for k, v in
                      urllib.parse.parse_qs(parsed.query, keep_blank_values=True).items()}
        self.headers, self.body = headers, body


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "StoplumeStandIn/1.0"
    sys_version = ""
    timeout = 120  # an idle keep-alive connection is closed after this many seconds

    def log_message(self, fmt, *args):
        pass

    def version_string(self):
        return self.server_version

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def do_PUT(self):
        self.serve("PUT")

    def do_DELETE(self):
        self.serve("DELETE")

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            return self.read_chunked()
        try:
            n = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            n = -1
        if n < 0 or n > MAX_BODY:
            return None
        return self.rfile.read(n) if n else b""

    def read_chunked(self):
        out = bytearray()
        while True:
            line = self.rfile.readline(1024)
            try:
                size = int(line.split(b";")[0].strip(), 16)
            except ValueError:
                return None
            if size == 0:
                while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                    pass
                return bytes(out)
            if len(out) + size > MAX_BODY:
                return None
            out += self.rfile.read(size)
            self.rfile.readline(1024)

    def serve(self, method):
        with self.server.answering:
            self.server.answers_in_flight += 1
        try:
            self.serve_one(method)
        finally:
            with self.server.answering:
                self.server.answers_in_flight -= 1
                self.server.answering.notify_all()

    def serve_one(self, method):
        st = self.server.state
        body = self.read_body()
        if body is None:
            self.close_connection = True
            self.send(Answer(413, b'{"error":"body too large or unreadable"}'))
            return
        req = Request(method, self.path, self.headers, body)
        if req.path.startswith("/_stub/"):
            self.send(route(st, req))
            return
        entry = st.record({
            "time": time.time(), "method": method, "path": req.path, "query": req.query,
            "rawQuery": req.raw_query, "headers": {k: v for k, v in self.headers.items()},
            "body": body[:LOGGED_BODY_MAX].decode("utf-8", "replace"),
            "bodyBytes": len(body), "status": None, "fault": None,
            "peer": self.client_address[1]})
        fault = st.take_fault(method, req.path, req.raw_query)
        answer = self.answer_with_fault(st, req, fault)
        with st.cond:
            entry["fault"] = fault["kind"] if fault else None
            entry["status"] = answer.status if answer else None
        self.server.write_log(entry)
        if answer is not None:
            self.send(answer, truncate=bool(fault and fault["kind"] == "truncate"))

    def answer_with_fault(self, st, req, fault):
        """The answer to send, or None to drop the connection without one."""
        if fault is None:
            return route(st, req)
        if fault["delay"] > 0:
            time.sleep(fault["delay"])
        kind = fault["kind"]
        if kind == "status":
            answer = Answer(fault["status"], b"" if fault["status"] == 304
                            else b'{"error":"injected"}')
        elif kind == "garbage":
            answer = Answer(200, GARBAGE, "text/html")
        elif kind == "body":
            answer = Answer(fault["status"], fault["body"].encode("utf-8"))
        elif kind == "drop":
            if fault["process"]:
                route(st, req)
            self.close_connection = True
            return None
        else:
            answer = route(st, req)  # "delay", and "truncate" (cut in send)
        answer.headers.update(fault["headers"])
        return answer

    def send(self, answer, truncate=False):
        body = answer.body
        headers = dict(answer.headers)
        st = self.server.state
        if (st.config["gzip"] and len(body) >= 256
                and "gzip" in self.headers.get("Accept-Encoding", "").lower()):
            body = gzip.compress(body)
            headers["Content-Encoding"] = "gzip"
            headers["Vary"] = "Accept-Encoding"
        try:
            self.send_response(answer.status)
            if answer.status != 304 or body:
                self.send_header("Content-Type", answer.ctype)
            self.send_header("Content-Length", str(len(body)))
            for k, v in headers.items():
                self.send_header(k, v)
            if truncate:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            self.wfile.write(body[: len(body) // 2] if truncate else body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, state, log_path=None):
        self.state = state
        # Requests being answered: a stop lets them finish (the handler threads are daemons, so
        # that idle keep-alive connections never hold the exit up).
        self.answering = threading.Condition()
        self.answers_in_flight = 0
        self.log_lock = threading.Lock()
        self.log_file = None
        super().__init__(("127.0.0.1", port), Handler)
        self.log_file = open(log_path, "a", encoding="utf-8") if log_path else None

    def write_log(self, entry):
        if self.log_file is None:
            return
        with self.state.cond:
            line = json.dumps(entry, ensure_ascii=False)
        with self.log_lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    def finish_answers(self, limit_s=10.0):
        with self.answering:
            self.answering.wait_for(lambda: self.answers_in_flight == 0, limit_s)

    def server_close(self):
        super().server_close()
        if self.log_file is not None:
            self.log_file.close()


def main(argv=None):
    ap = argparse.ArgumentParser(description="Stand-in web service for Stoplume tests")
    ap.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0 = a free one)")
    ap.add_argument("--data", help="airport data file (JSON, see README.md)")
    ap.add_argument("--log", help="append every plug-in request to this file (JSON lines)")
    ap.add_argument("--long-poll-wait", type=float, default=LONG_POLL_MAX,
                    help="seconds a long poll is held at most (never more than 8)")
    ap.add_argument("--radius-km", type=float, default=10.0)
    args = ap.parse_args(argv)
    try:
        data = None
        if args.data:
            with open(args.data, encoding="utf-8") as f:
                data = sch.parse_json(f.read())
        state = State(data, min(args.long_poll_wait, LONG_POLL_MAX), args.radius_km)
    except (OSError, ValueError) as e:
        print(f"stubserver: cannot load data: {e}", file=sys.stderr)
        return 2
    try:
        server = Server(args.port, state, args.log)
    except OSError as e:
        print(f"stubserver: cannot listen on 127.0.0.1:{args.port}: {e}", file=sys.stderr)
        return 2

    def stop(signum, frame):
        state.stop()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"listening on 127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
        server.finish_answers()  # the long polls the stop woke get their whole answer
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
