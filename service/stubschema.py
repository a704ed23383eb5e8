"""Type checks for everything the stand-in service loads or is told through its control API.

The plug-in drops a whole answer on one wrong type, so the service refuses such data at the door
(ValueError with the member's path) instead of serving a document the plug-in would discard.
"""

import json
import math
import re

ICAO_RE = re.compile(r"^[A-Za-z0-9]{1,10}$")
CONTRIB_CODE_RE = re.compile(r"^[0-9a-fA-F]{32}$")
# The cursor code: 6 of the letters and digits that cannot be misread (no I, O, 0 or 1).
CURSOR_CODE_RE = re.compile(r"^[A-HJ-NP-Z2-9]{6}$")
PUBLISHER_MAX = 200


def fail(where, what):
    raise ValueError(f"{where}: {what}")


def is_num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def type_check(test, what):
    """A check that returns the value, or fails with what it must be."""
    def check(v, where):
        if not test(v):
            fail(where, what)
        return v
    return check


need_obj = type_check(lambda v: isinstance(v, dict), "must be an object")
need_list = type_check(lambda v: isinstance(v, list), "must be an array")
need_num = type_check(is_num, "must be a finite number")
need_int = type_check(is_int, "must be a whole number")
need_bool = type_check(lambda v: isinstance(v, bool), "must be true or false")


def need_text(v, where, nonempty=False):
    if not isinstance(v, str):
        fail(where, "must be a string")
    if nonempty and not v:
        fail(where, "must not be empty")
    return v


def need_icao(v, where="icao"):
    need_text(v, where)
    if not ICAO_RE.match(v):
        fail(where, "must be 1 to 10 letters or digits")
    return v.upper()


def need_cursor_code(v, where):
    need_text(v, where)
    if not CURSOR_CODE_RE.match(v):
        fail(where, "must be a 6-character cursor code")
    return v


def need_publisher(v, where="publisher"):
    need_text(v, where, nonempty=True)
    if len(v) > PUBLISHER_MAX or any(ord(c) < 32 for c in v):
        fail(where, "must be at most 200 printable characters")
    return v


def opt(obj, key, check, where):
    """Checks obj[key] with check when present."""
    if key in obj:
        check(obj[key], f"{where}.{key}")


def texts(v, where):
    return each(v, where, need_text)


def table(v, where, check):
    for k, x in need_obj(v, where).items():
        check(x, f"{where}.{k}")
    return v


def latlon_obj(v, where):
    need_obj(v, where)
    need_num(v.get("lat"), f"{where}.lat")
    need_num(v.get("lon"), f"{where}.lon")
    if not (-90 <= v["lat"] <= 90 and -180 <= v["lon"] <= 180):
        fail(where, "position out of range")


def latlon_pair(v, where):
    need_list(v, where)
    if len(v) < 2:
        fail(where, "needs [lat, lon]")
    need_num(v[0], f"{where}[0]")
    need_num(v[1], f"{where}[1]")


def light_point(v, where):
    if isinstance(v, list):
        latlon_pair(v, where)
    else:
        latlon_obj(v, where)
        # An object always counts as having a heading, so it must carry one.
        need_num(v.get("hdg"), f"{where}.hdg")


def unique_ids(rows, where):
    seen = set()
    for i, r in enumerate(rows):
        rid = r["id"]
        if rid in seen:
            fail(f"{where}[{i}].id", f"duplicate id {rid!r}")
        seen.add(rid)


def each(v, where, check, minimum=0):
    """An array of at least minimum elements, each passing check."""
    need_list(v, where)
    if len(v) < minimum:
        fail(where, f"needs at least {minimum} elements")
    for i, x in enumerate(v):
        check(x, f"{where}[{i}]")
    return v


def id_of(v, where):
    need_obj(v, where)
    return need_text(v.get("id"), f"{where}.id", nonempty=True)


def hold(v, where):
    id_of(v, where)
    each(v.get("nodes"), f"{where}.nodes", latlon_obj, 2)
    opt(v, "name", need_text, where)
    opt(v, "runways", texts, where)
    opt(v, "face", need_num, where)
    if "faces" in v:
        each(v["faces"], f"{where}.faces", need_num)
    opt(v, "lightCount", need_int, where)
    opt(v, "type", need_text, where)
    opt(v, "ihp", need_int, where)
    if "ihpCentre" in v:
        need_num(v["ihpCentre"], f"{where}.ihpCentre")
        if not 0 <= v["ihpCentre"] <= 1:
            fail(f"{where}.ihpCentre", "must be within 0..1")


def sim_hold(v, where):
    """A hold as the simulator uploads it to a contribution draft."""
    id_of(v, where)
    each(v.get("nodes"), f"{where}.nodes", latlon_obj)
    opt(v, "name", need_text, where)
    opt(v, "runways", texts, where)
    opt(v, "face", need_num, where)
    opt(v, "ihpCentre", need_num, where)


def thl(v, where):
    id_of(v, where)
    latlon_obj(v.get("thr"), f"{where}.thr")
    opt(v, "runway", need_text, where)
    opt(v, "hdg", need_num, where)


def lit_row(v, where):
    """REL and lead rows: an id and at least two light points."""
    id_of(v, where)
    each(v.get("lights"), f"{where}.lights", light_point, 2)
    opt(v, "face", need_num, where)


def rel(v, where):
    lit_row(v, where)
    opt(v, "rwy", need_text, where)
    opt(v, "side", need_text, where)


def lead(v, where):
    lit_row(v, where)
    opt(v, "bar", need_text, where)
    opt(v, "lt", need_text, where)
    opt(v, "uni", need_bool, where)


def lead_plan(v, where):
    id_of(v, where)
    opt(v, "mode", need_text, where)
    opt(v, "staticN", need_int, where)
    opt(v, "maxN", need_num, where)


def rows(check):
    def run(v, where):
        each(v, where, check)
        if check is not lead_plan:
            unique_ids(v, where)
    return run


def plain_json(v, where):
    """Members the plug-in only stores: anything JSON can carry (no NaN or infinity)."""
    try:
        json.dumps(v, allow_nan=False)
    except ValueError:
        fail(where, "must be plain JSON (no NaN or infinity)")


def reject_constant(name):
    raise ValueError(f"{name} is not JSON")


def parse_json(text):
    """json.loads that refuses NaN and Infinity, which JSON does not have."""
    return json.loads(text, parse_constant=reject_constant)


GEOMETRY_CHECKS = {
    "holds": rows(hold), "thl": rows(thl), "rel": rows(rel),
    "leadOn": rows(lead), "leadOut": rows(lead),
    "relAnchors": plain_json, "offset": plain_json,
}

STATE_CHECKS = {
    "status": lambda v, w: table(v, w, need_bool),
    "ihp": lambda v, w: table(v, w, need_bool),
    "inop": texts,
    "thlLen": lambda v, w: table(v, w, need_num),
    "leadPlan": rows(lead_plan),
    "leadCut": lambda v, w: table(v, w, need_num),
    "controllers": texts,
    "hidden": texts,
    "leadOffIds": texts,
}
# Members whose null value means "leave it out of the document".
NULLABLE_STATES = {"unmanaged": texts, "ftgAvail": need_bool, "leadPlanOff": rows(lead_plan)}


def window(v, where):
    latlon_pair(v, where)


def route(v, where):
    each(v, where, need_int)


def greens(v, where):
    for k, x in need_obj(v, where).items():
        if not k.isdigit():
            fail(f"{where}.{k}", "names must be decimal edge ids")
        need_bool(x, f"{where}.{k}")


FTG_CHECKS = {
    "ownOnly": need_bool,
    "requests": texts,
    "active": texts,
    "greens": greens,
    "reqBy": lambda v, w: table(v, w, need_text),
    "routes": lambda v, w: table(v, w, route),
    "windows": lambda v, w: table(v, w, window),
    "ends": lambda v, w: table(v, w, need_num),
    "holdBars": lambda v, w: table(v, w, need_text),
    "autoConfirm": need_bool,
}


def only(obj, allowed, where):
    """Refuses members nobody reads (a misspelt name would otherwise pass unnoticed)."""
    extra = sorted(set(need_obj(obj, where)) - set(allowed))
    if extra:
        fail(where, f"unknown member(s) {', '.join(extra)}")


def check_members(obj, checks, where, nullable=None):
    """Checks each member of obj that checks names; returns the names present."""
    for k, v in obj.items():
        if k in checks:
            checks[k](v, f"{where}.{k}")
        elif nullable and k in nullable:
            if v is not None:
                nullable[k](v, f"{where}.{k}")
    return [k for k in obj if k in checks or (nullable and k in nullable)]


def network(v, where):
    only(v, ("nodes", "edges", "geom"), where)
    nodes = need_obj(v.get("nodes"), f"{where}.nodes")
    for k, p in nodes.items():
        latlon_pair(p, f"{where}.nodes.{k}")
    ids = set()
    for i, e in enumerate(need_list(v.get("edges"), f"{where}.edges")):
        w = f"{where}.edges[{i}]"
        need_obj(e, w)
        eid = need_int(e.get("id"), f"{w}.id")
        if eid < 0 or eid in ids:
            fail(f"{w}.id", "must be unique and not negative")
        ids.add(eid)
        edge_ends_and_shape(e, w, nodes)
        opt(e, "name", need_text, w)
    opt(v, "geom", need_text, where)


def edge_ends_and_shape(e, where, nodes):
    for end in ("a", "b"):
        name = need_text(e.get(end), f"{where}.{end}")
        if name not in nodes:
            fail(f"{where}.{end}", f"names no node ({name!r})")
    each(e.get("shape", []), f"{where}.shape", latlon_pair)


def netdraft(v, where):
    need_obj(v, where)
    nodes = need_obj(v.get("nodes", {}), f"{where}.nodes")
    for k, p in nodes.items():
        latlon_pair(p, f"{where}.nodes.{k}")
    edges = need_list(v.get("edges", []), f"{where}.edges")
    for i, e in enumerate(edges):
        w = f"{where}.edges[{i}]"
        need_obj(e, w)
        edge_ends_and_shape(e, w, nodes)
        opt(e, "rwy", need_bool, w)
    if "lit" in v:
        each(v["lit"], f"{where}.lit", need_int)
    opt(v, "seq", need_int, where)


PUBLISHED_CHECKS = {
    "holds": GEOMETRY_CHECKS["holds"], "rel": GEOMETRY_CHECKS["rel"],
    "leadOn": GEOMETRY_CHECKS["leadOn"], "leadOut": GEOMETRY_CHECKS["leadOut"],
    "unmanaged": texts, "ihp": STATE_CHECKS["ihp"], "inop": texts,
    "leadPlan": STATE_CHECKS["leadPlan"], "leadCut": STATE_CHECKS["leadCut"],
}


def published_map(v, where):
    only(v, PUBLISHED_CHECKS, where)
    if "holds" not in v:
        fail(f"{where}.holds", "a published map needs its holds")
    check_members(v, PUBLISHED_CHECKS, where)
