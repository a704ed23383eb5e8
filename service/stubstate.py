"""What the stand-in service knows: airports, their revisions, pairings, posts received, faults.

Everything lives in one `State` guarded by one condition variable; every change notifies it so that
waiting long polls re-check their airport. Revisions only ever move forward (also across reset), so
a client holding an old "mapRev" or "liveRev" never mistakes new data for what it has.
"""

import copy
import itertools
import json
import math
import re
import threading
import time

import stubschema as sch

GEOMETRY_KEYS = ("holds", "thl", "rel", "leadOn", "leadOut", "relAnchors", "offset")
ROW_LISTS = ("holds", "thl", "rel", "leadOn", "leadOut")
STATE_DEFAULTS = {
    "status": {}, "ihp": {}, "inop": [], "thlLen": {}, "leadPlan": [], "leadCut": {},
    "controllers": [], "hidden": [], "leadOffIds": [],
    "unmanaged": None, "ftgAvail": None, "leadPlanOff": None,
}
FTG_DEFAULTS = {
    "ownOnly": False, "requests": [], "active": [], "greens": {}, "reqBy": {}, "routes": {},
    "windows": {}, "ends": {}, "holdBars": {},
}
PER_CALLSIGN_FTG = ("reqBy", "routes", "windows", "ends", "holdBars")
DRAFT_GEOMETRY = ("holds", "thl", "rel", "leadOn", "leadOut", "relAnchors")
DRAFT_STATES = ("status", "ihp", "inop", "thlLen", "leadPlan", "leadPlanOff")
MODES = ("bar", "rel", "lead")
AIRPORT_KEYS = (("icao", "lat", "lon", "ftg", "network", "publishers") + tuple(sch.GEOMETRY_CHECKS)
                + tuple(sch.STATE_CHECKS) + tuple(sch.NULLABLE_STATES))
LOG_CAP = 20000
# Taxi-network revisions are unique in the process, so a network loaded after a reset or a new
# data file never carries the revision of one a client already holds.
NET_REVS = itertools.count(1)
GOTO_REPEAT_S = 5.0


def dumps(doc):
    """Compact JSON, as the service sends it."""
    return json.dumps(doc, separators=(",", ":"), ensure_ascii=False, allow_nan=False)


def distance_km(lat1, lon1, lat2, lon2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dp, dl = p2 - p1, math.radians(lon2 - lon1)
    a = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 6371.0088 * 2 * math.asin(min(1.0, math.sqrt(a)))


def lead_key(lead_id):
    """Status key of a lead-on line: its id up to the first '#'."""
    return lead_id.split("#", 1)[0]


def twin_of(hold_id):
    return hold_id[:-5] if hold_id.endswith("__rev") else hold_id + "__rev"


class Airport:
    def __init__(self, airport, where):
        sch.only(airport, AIRPORT_KEYS, where)
        self.icao = sch.need_icao(airport.get("icao"), f"{where}.icao")
        self.lat = sch.need_num(airport.get("lat"), f"{where}.lat")
        self.lon = sch.need_num(airport.get("lon"), f"{where}.lon")
        self.geom = {"holds": [], "thl": [], "rel": [], "leadOn": [], "leadOut": []}
        self.states = copy.deepcopy(STATE_DEFAULTS)
        self.ftg = copy.deepcopy(FTG_DEFAULTS)
        self.auto_confirm = True
        self.networks = {}   # publisher ("" = default network) -> network
        self.maps = {}       # publisher -> published map
        self.net_rev = 0
        self.map_n = 1
        self.live_rev = 1
        self.set_geometry(airport, where)
        self.set_states(airport, where)
        if "ftg" in airport:
            self.set_ftg(airport["ftg"], f"{where}.ftg")
        if "network" in airport:
            self.publish_network("", airport["network"], f"{where}.network")
        for pub, entry in sch.need_obj(airport.get("publishers", {}), f"{where}.publishers").items():
            sch.need_publisher(pub, f"{where}.publishers")
            w = f"{where}.publishers.{pub}"
            sch.only(entry, ("map", "network"), w)
            if "map" in entry:
                self.publish_map(pub, entry["map"], f"{w}.map")
            if "network" in entry:
                self.publish_network(pub, entry["network"], f"{w}.network")

    # --- changes (each validates all of its input before it changes anything)
    def set_geometry(self, members, where):
        sch.only(members, AIRPORT_KEYS, where)
        present = sch.check_members(members, sch.GEOMETRY_CHECKS, where)
        for k in present:
            self.geom[k] = copy.deepcopy(members[k])

    def set_states(self, members, where):
        sch.only(members, AIRPORT_KEYS, where)
        present = sch.check_members(members, sch.STATE_CHECKS, where, sch.NULLABLE_STATES)
        for k in present:
            self.states[k] = copy.deepcopy(members[k])

    def set_ftg(self, members, where):
        sch.only(members, sch.FTG_CHECKS, where)
        present = sch.check_members(members, sch.FTG_CHECKS, where)
        for k in present:
            if k == "autoConfirm":
                self.auto_confirm = members[k]
            else:
                self.ftg[k] = copy.deepcopy(members[k])

    def publish_network(self, publisher, net, where):
        sch.network(net, where)
        self.networks[publisher] = copy.deepcopy(net)
        self.net_rev = next(NET_REVS)

    def withdraw_network(self, publisher):
        if self.networks.pop(publisher, None) is not None:
            self.net_rev = next(NET_REVS)
            return True
        return False

    def publish_map(self, publisher, m, where):
        sch.published_map(m, where)
        self.maps[publisher] = {k: copy.deepcopy(m[k]) for k in sch.PUBLISHED_CHECKS if k in m}

    def row_kind(self, row_id):
        """Which table a status id belongs to ("bar", "thl", "rel", "lead"), or None."""
        tables = [("bar", self.geom["holds"]), ("thl", self.geom["thl"]),
                  ("rel", self.geom["rel"])]
        for m in self.maps.values():
            tables += [("bar", m.get("holds", [])), ("rel", m.get("rel", []))]
        for kind, rows in tables:
            if any(r["id"] == row_id for r in rows):
                return kind
        leads = list(self.geom["leadOn"])
        for m in self.maps.values():
            leads += m.get("leadOn", [])
        if any(lead_key(r["id"]) == row_id for r in leads):
            return "lead"
        return None

    # --- documents
    def map_rev(self):
        return f"{self.icao}-{self.map_n}"

    def status_ids(self):
        ids = [h["id"] for h in self.geom["holds"]]
        ids += [r["id"] for r in self.geom["thl"] + self.geom["rel"]]
        ids += [lead_key(r["id"]) for r in self.geom["leadOn"]]
        for m in self.maps.values():
            ids += [r["id"] for r in m.get("holds", []) + m.get("rel", [])]
            ids += [lead_key(r["id"]) for r in m.get("leadOn", [])]
        return ids

    def static_part(self):
        """The geometry a FULL carries: THL/REL rows listed in "hidden" and lead-off lines in
        "leadOffIds" are left out, as the plug-in leaves them out of a DELTA."""
        hidden = set(self.states["hidden"])
        off = set(self.states["leadOffIds"])
        out = {}
        for k in GEOMETRY_KEYS:
            if k not in self.geom:
                continue
            rows = self.geom[k]
            if k in ("thl", "rel"):
                rows = [r for r in rows if r["id"] not in hidden]
            elif k == "leadOut":
                rows = [r for r in rows if r["id"] not in off]
            out[k] = rows
        return out

    def dynamic_part(self):
        """Every dynamic table in full: a DELTA must carry them all (a missing one is emptied)."""
        s = self.states
        status = {i: False for i in self.status_ids()}
        status.update(s["status"])
        doc = {"status": status}
        for k in ("ihp", "inop", "thlLen", "leadPlan"):
            doc[k] = s[k]
        if s["leadPlanOff"] is not None:
            doc["leadPlanOff"] = s["leadPlanOff"]
        doc["leadCut"] = s["leadCut"]
        doc["controllers"] = s["controllers"]
        if s["unmanaged"] is not None:
            doc["unmanaged"] = s["unmanaged"]
        avail = s["ftgAvail"] if s["ftgAvail"] is not None else bool(self.networks)
        doc["ftgAvail"] = avail
        ftg = dict(self.ftg)
        ftg["rev"] = str(self.net_rev) if self.networks else ""
        doc["ftg"] = ftg
        return doc

    def full_doc(self):
        doc = {"icao": self.icao, "mapRev": self.map_rev(), "liveRev": self.live_rev}
        doc.update(self.static_part())
        doc.update(self.dynamic_part())
        return doc

    def delta_doc(self):
        doc = {"icao": self.icao, "mapRev": self.map_rev(), "liveRev": self.live_rev,
               "hidden": self.states["hidden"], "leadOffIds": self.states["leadOffIds"]}
        doc.update(self.dynamic_part())
        return doc

    def fingerprints(self):
        """(static, dynamic) texts whose change bumps mapRev and liveRev."""
        static = dumps({k: self.geom.get(k) for k in GEOMETRY_KEYS})
        dynamic = dumps([self.dynamic_part(), self.states["hidden"], self.states["leadOffIds"]])
        return static, dynamic, set(self.states["hidden"]), set(self.states["leadOffIds"])


def header_value(v, where):
    sch.need_text(v, where)
    if any(ord(c) < 32 or ord(c) > 126 for c in v):
        sch.fail(where, "must be printable ASCII")


def new_pairing(code):
    return {"code": code, "icao": "", "paired": False, "ended": False,
            "draft": {"holds": []}, "modeSeq": 0, "mode": "bar", "focus": None,
            "pluginFocus": None, "pluginMode": None}


def new_cursor():
    return {"wanted": False, "goto": None, "gotoSentBody": None, "gotoSentAt": 0.0,
            "last": None, "at": 0.0}


class State:
    def __init__(self, data=None, long_poll_wait=8.0, radius_km=10.0):
        self.cond = threading.Condition()
        self.stopping = False
        self.rev_floor = {}    # icao -> (map_n, live_rev) reached, kept across reset
        self.netdraft_seq = {}  # icao -> last taxi-network draft "seq", kept across reset
        self.config = {"longPollWait": float(long_poll_wait), "radiusKm": float(radius_km),
                       "gzip": False, "version": "1.6.2"}
        self.initial = {"airports": []}
        self.faults = []
        self.log = []
        self.log_seq = 0
        self.load(data or {"airports": []})

    # --- whole data
    def load(self, data):
        """Replaces every airport with those of data (our JSON format) and empties pairings and
        posts; the request log and pending faults stay."""
        sch.need_obj(data, "data")
        listed = sch.need_list(data.get("airports", []), "data.airports")
        airports = {}
        for i, airport in enumerate(listed):
            ap = Airport(airport, f"data.airports[{i}]")
            if ap.icao in airports:
                sch.fail(f"data.airports[{i}].icao", f"duplicate airport {ap.icao}")
            airports[ap.icao] = ap
        config = dict(self.config)
        if "radiusKm" in data:
            config["radiusKm"] = float(sch.need_num(data["radiusKm"], "data.radiusKm"))
        if "version" in data:
            config["version"] = sch.need_text(data["version"], "data.version", nonempty=True)
        with self.cond:
            self.initial = copy.deepcopy(data)
            self.config = config
            self._install(airports)

    def reset(self):
        data = copy.deepcopy(self.initial)
        listed = data.get("airports", [])
        airports = {}
        for i, airport in enumerate(listed):
            ap = Airport(airport, f"data.airports[{i}]")
            airports[ap.icao] = ap
        with self.cond:
            self.faults = []
            self.log = []
            self._install(airports)

    def _install(self, airports):
        for icao, ap in getattr(self, "airports", {}).items():
            self._raise_floor(icao, ap.map_n, ap.live_rev)
        for ap in airports.values():
            self._lift_revisions(ap)
        self.airports = airports
        self.pairings = {}
        self.cursors = {}
        self.netdrafts = {}
        self.beacons = {}
        self.traces = []
        self.trace_keys = set()
        self.layouts = {}
        self.responds = {}
        self.cond.notify_all()

    def _raise_floor(self, icao, map_n, live_rev):
        old = self.rev_floor.get(icao, (0, 0))
        self.rev_floor[icao] = (max(old[0], map_n), max(old[1], live_rev))

    def _lift_revisions(self, ap):
        """A replaced or re-created airport continues its revisions past the old ones."""
        old = getattr(self, "airports", {}).get(ap.icao)
        if old is not None:
            self._raise_floor(ap.icao, old.map_n, old.live_rev)
        floor = self.rev_floor.get(ap.icao)
        if floor is not None:
            ap.map_n, ap.live_rev = floor[0] + 1, floor[1] + 1
        self._raise_floor(ap.icao, ap.map_n, ap.live_rev)

    # --- airport changes
    def airport(self, icao):
        ap = self.airports.get(sch.need_icao(icao))
        if ap is None:
            raise KeyError(f"no airport {icao}")
        return ap

    def change(self, icao, fn):
        """Runs fn(airport) under the lock and moves the revisions on by what changed."""
        with self.cond:
            ap = self.airport(icao)
            s0, d0, h0, o0 = ap.fingerprints()
            result = fn(ap)
            s1, d1, h1, o1 = ap.fingerprints()
            # A row coming back from "hidden" is not in the static part the client stored.
            if s1 != s0 or (h0 - h1) or (o0 - o1):
                ap.map_n += 1
            if d1 != d0:
                ap.live_rev += 1
            self._raise_floor(ap.icao, ap.map_n, ap.live_rev)
            self.cond.notify_all()
            return result

    def put_airport(self, airport):
        ap = Airport(airport, "airport")
        with self.cond:
            self._lift_revisions(ap)
            self.airports[ap.icao] = ap
            self.cond.notify_all()
        return ap.icao

    def remove_airport(self, icao):
        with self.cond:
            ap = self.airport(icao)
            self._raise_floor(ap.icao, ap.map_n, ap.live_rev)
            del self.airports[ap.icao]
            self.cond.notify_all()

    def switch(self, icao, row_id, lit, kind=None, twin=True):
        sch.need_text(row_id, "id", nonempty=True)
        sch.need_bool(lit, "lit")

        def run(ap):
            found = ap.row_kind(row_id)
            if found is None or (kind and kind != found):
                raise KeyError(f"{ap.icao} has no {kind or 'row'} {row_id!r}")
            ap.states["status"][row_id] = lit
            # Both faces of one bar are one switch for the controller.
            if found == "bar" and twin and ap.row_kind(twin_of(row_id)) == "bar":
                ap.states["status"][twin_of(row_id)] = lit
            return found
        return self.change(icao, run)

    # --- nearest document
    def nearest(self, lat, lon):
        best, best_d = None, None
        for ap in self.airports.values():
            d = distance_km(lat, lon, ap.lat, ap.lon)
            if d <= self.config["radiusKm"] and (best_d is None or d < best_d):
                best, best_d = ap, d
        return best

    def live_answer(self, lat, lon, map_rev, live_rev, wait):
        """The live form: at once, or held until the airport moves past live_rev / map_rev."""
        deadline = time.monotonic() + wait
        with self.cond:
            while True:
                ap = self.nearest(lat, lon)
                if ap is None:
                    return {"icao": ""}
                if ap.map_rev() != map_rev:
                    return ap.full_doc()
                if live_rev is None or ap.live_rev != live_rev or self.stopping:
                    return ap.delta_doc()
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return ap.delta_doc()
                self.cond.wait(remaining)

    # --- FTG answers
    def respond(self, icao, accept, callsign):
        def run(ap):
            self.responds[f"{ap.icao}/{callsign}"] = {"accept": accept, "at": time.time()}
            f = ap.ftg
            if accept:
                if callsign in f["requests"] and ap.auto_confirm:
                    f["requests"] = [c for c in f["requests"] if c != callsign]
                    if callsign not in f["active"]:
                        f["active"] = f["active"] + [callsign]
                return
            was_listed = callsign in f["requests"] or callsign in f["active"]
            f["requests"] = [c for c in f["requests"] if c != callsign]
            f["active"] = [c for c in f["active"] if c != callsign]
            if was_listed:
                for k in PER_CALLSIGN_FTG:
                    f[k] = {c: v for c, v in f[k].items() if c != callsign}
        self.change(icao, run)

    # --- posts received
    def beacon(self, body):
        with self.cond:
            self.beacons[body["callsign"]] = {"body": body, "at": time.time()}

    def trace(self, body):
        """Stores a trace segment once: a repeated delivery of the same segment is dropped."""
        key = (body["code"], dumps(body["pts"]))
        with self.cond:
            if key in self.trace_keys:
                return False
            self.trace_keys.add(key)
            self.traces.append({"body": body, "at": time.time()})
            return True

    def layout(self, kind, code, body):
        with self.cond:
            self.layouts[f"{kind}/{code}"] = {"body": body, "at": time.time()}

    # --- pairings
    def pairing(self, code, create=False):
        p = self.pairings.get(code)
        if p is None and create:
            p = self.pairings[code] = new_pairing(code)
        return p

    def join(self, code, icao=None, cursor=None):
        with self.cond:
            if sch.CONTRIB_CODE_RE.match(code):
                p = self.pairing(code, create=True)
                p["paired"], p["ended"] = True, False
                if icao:
                    p["icao"] = sch.need_icao(icao)
                    ap = self.airports.get(p["icao"])
                    if ap is not None and p["draft"] == {"holds": []}:
                        self._seed_draft(p, ap)
            elif sch.CURSOR_CODE_RE.match(code):
                self.cursors.setdefault(code, new_cursor())["wanted"] = True
            else:
                sch.fail("code", "is neither a 32-hex pairing code nor a cursor code")
            if cursor:
                sch.need_cursor_code(cursor, "cursor")
                self.cursors.setdefault(cursor, new_cursor())["wanted"] = True
            self.cond.notify_all()

    def _seed_draft(self, p, ap):
        """The editor opens with the airport's current map and states."""
        draft = {k: copy.deepcopy(ap.geom[k]) for k in DRAFT_GEOMETRY if k in ap.geom}
        for k in DRAFT_STATES:
            if ap.states.get(k) is not None:
                draft[k] = copy.deepcopy(ap.states[k])
        p["draft"] = draft

    def end(self, code):
        with self.cond:
            if sch.CONTRIB_CODE_RE.match(code):
                p = self.pairing(code, create=True)
                p["paired"], p["ended"] = True, True
            elif code in self.cursors:
                self.cursors[code]["wanted"] = False
            else:
                raise KeyError(f"no pairing {code}")
            self.cond.notify_all()

    def draft_answer(self, code):
        with self.cond:
            p = self.pairings.get(code)
            if p is None or not p["paired"]:
                return {"paired": False}
            if p["ended"]:
                return {"paired": True, "ended": True}
            doc = {"paired": True, "ended": False, "icao": p["icao"]}
            doc.update(copy.deepcopy(p["draft"]))
            doc.setdefault("holds", [])
            doc["modeSeq"] = p["modeSeq"]
            doc["mode"] = p["mode"]
            if p["focus"] is not None:
                doc["focus"] = dict(p["focus"])
            return doc

    def set_draft(self, code, members):
        sch.only(members, DRAFT_GEOMETRY + DRAFT_STATES, "draft")
        checks = dict(sch.GEOMETRY_CHECKS)
        checks.update(sch.STATE_CHECKS)
        present = sch.check_members(members, checks, "draft", sch.NULLABLE_STATES)
        keys = [k for k in present if k in DRAFT_GEOMETRY + DRAFT_STATES]
        with self.cond:
            p = self.pairing(code, create=True)
            for k in keys:
                if members[k] is None:
                    p["draft"].pop(k, None)
                else:
                    p["draft"][k] = copy.deepcopy(members[k])
            return keys

    def set_mode(self, code, mode, from_plugin):
        """A mode change bumps "modeSeq"; the same mode again changes nothing."""
        if mode not in MODES:
            sch.fail("mode", "must be bar, rel or lead")
        with self.cond:
            p = self.pairing(code, create=True)
            if from_plugin:
                p["pluginMode"] = {"mode": mode, "at": time.time()}
            if p["mode"] != mode:
                p["mode"] = mode
                p["modeSeq"] += 1

    def set_focus(self, code, request):
        hold_id = sch.need_text(request.get("id", ""), "id")
        focus = {"id": hold_id}
        if "lat" in request or "lon" in request:
            sch.latlon_obj(request, "focus")
            focus["lat"], focus["lon"] = request["lat"], request["lon"]
        with self.cond:
            p = self.pairing(code, create=True)
            focus["seq"] = (p["focus"]["seq"] if p["focus"] else 0) + 1
            p["focus"] = focus
            return focus["seq"]

    def plugin_focus(self, code, hold_id):
        with self.cond:
            self.pairing(code, create=True)["pluginFocus"] = {"id": hold_id, "at": time.time()}

    def plugin_holds(self, code, holds):
        """Merges the simulator's holds into the draft by id (derived IHP rows are not ours)."""
        with self.cond:
            p = self.pairing(code, create=True)
            draft_holds = p["draft"].setdefault("holds", [])
            by_id = {h["id"]: h for h in draft_holds}
            for h in holds:
                if h["id"].startswith("IHP-"):
                    continue
                target = by_id.get(h["id"])
                if target is None:
                    target = {"id": h["id"]}
                    draft_holds.append(target)
                    by_id[h["id"]] = target
                target["nodes"] = copy.deepcopy(h["nodes"])
                target["name"] = h.get("name", target.get("name", ""))
                for k in ("face", "ihpCentre"):
                    if k in h:
                        target[k] = h[k]
                if "runways" in h:
                    joined = ",".join(h["runways"])
                    target["runways"] = [r for r in joined.split(",") if r]

    # --- cursors
    def cursor(self, code, body_text, body):
        """The cursor answer. A "goto" is handed out once; a repeat of the very post it was handed
        to (the client's retry after a lost answer) gets it again."""
        now = time.time()
        with self.cond:
            c = self.cursors.setdefault(code, new_cursor())
            c["last"], c["at"] = body, now
            answer = {"wanted": c["wanted"]}
            if c["goto"] is not None:
                answer["goto"] = c["goto"]
                c["gotoSentBody"], c["gotoSentAt"], c["lastGoto"] = body_text, now, c["goto"]
                c["goto"] = None
            elif (c["gotoSentBody"] == body_text and now - c["gotoSentAt"] < GOTO_REPEAT_S):
                answer["goto"] = c["lastGoto"]
            return answer

    def set_goto(self, code, lat, lon):
        sch.latlon_obj({"lat": lat, "lon": lon}, "goto")
        with self.cond:
            c = self.cursors.setdefault(code, new_cursor())
            c["goto"] = [lat, lon]
            c["gotoSentBody"] = None

    # --- taxi-network drafts
    def set_netdraft(self, icao, draft):
        icao = sch.need_icao(icao)
        sch.netdraft(draft, "netdraft")
        with self.cond:
            last = self.netdraft_seq.get(icao, 0)
            d = {k: copy.deepcopy(draft[k]) for k in ("nodes", "edges", "lit") if k in draft}
            d.setdefault("nodes", {})
            d.setdefault("edges", [])
            d["seq"] = draft["seq"] if "seq" in draft else last + 1
            self.netdraft_seq[icao] = max(last, d["seq"])
            self.netdrafts[icao] = d
            return d["seq"]

    def netdraft_answer(self, icao):
        with self.cond:
            return copy.deepcopy(self.netdrafts.get(icao, {"seq": 0, "nodes": {}, "edges": []}))

    # --- faults and request log
    def add_fault(self, fault):
        sch.need_obj(fault, "fault")
        path = sch.need_text(fault.get("path"), "fault.path", nonempty=True)
        kind = fault.get("kind", "status")
        if kind not in ("status", "delay", "drop", "truncate", "garbage", "body"):
            sch.fail("fault.kind", "must be status, delay, drop, truncate, garbage or body")
        f = {"path": path, "kind": kind, "count": sch.need_int(fault.get("count", 1), "fault.count"),
             "method": fault.get("method"), "query": fault.get("query"),
             "status": sch.need_int(fault.get("status", 503 if kind == "status" else 200),
                                    "fault.status"),
             "delay": float(sch.need_num(fault.get("delay", 0), "fault.delay")),
             "body": fault.get("body"), "process": bool(fault.get("process", False)),
             "headers": sch.table(fault.get("headers", {}), "fault.headers", header_value)}
        if f["count"] < 1:
            sch.fail("fault.count", "must be at least 1")
        if not all(re.match(r"^[A-Za-z0-9-]+$", k) for k in f["headers"]):
            sch.fail("fault.headers", "names must be letters, digits and '-'")
        if kind == "body":
            sch.need_text(f["body"], "fault.body")
        if not 100 <= f["status"] <= 599:
            sch.fail("fault.status", "must be an HTTP status")
        with self.cond:
            self.faults.append(f)
        return f

    def take_fault(self, method, path, query):
        """The first fault that matches this request, its count spent by one."""
        with self.cond:
            for f in self.faults:
                if f["method"] and f["method"].upper() != method:
                    continue
                pat = f["path"]
                ok = path.startswith(pat[:-1]) if pat.endswith("*") else path == pat
                if not ok or (f["query"] and f["query"] not in query):
                    continue
                f["count"] -= 1
                if f["count"] <= 0:
                    self.faults.remove(f)
                return dict(f)
        return None

    def record(self, entry):
        with self.cond:
            self.log_seq += 1
            entry["seq"] = self.log_seq
            self.log.append(entry)
            if len(self.log) > LOG_CAP:
                del self.log[: len(self.log) - LOG_CAP]
            return entry

    def requests(self, path=None, method=None, since=0):
        with self.cond:
            out = []
            for e in self.log:
                if e["seq"] <= since or (method and e["method"] != method.upper()):
                    continue
                if path and not (e["path"].startswith(path[:-1]) if path.endswith("*")
                                 else e["path"] == path):
                    continue
                out.append(copy.deepcopy(e))
            return out

    def posts(self):
        with self.cond:
            cursors = {k: {"wanted": v["wanted"], "last": v["last"], "at": v["at"],
                           "pendingGoto": v["goto"]} for k, v in self.cursors.items()}
            return copy.deepcopy({"beacons": self.beacons, "traces": self.traces,
                                  "layouts": self.layouts, "responds": self.responds,
                                  "cursors": cursors})

    def stop(self):
        with self.cond:
            self.stopping = True
            self.cond.notify_all()
