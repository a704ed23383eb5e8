"""Exchanges with the stand-in web service over loopback, as the plug-in makes them."""

import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.environ.get("STOPLUME_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "service"))

from stubctl import StubError, StubService, ends_with_this_process  # noqa: E402

EDDF = (50.035, 8.541)
EDDM = (48.3538, 11.7861)
CODE = "0123456789abcdef0123456789abcdef"
DYNAMIC = ("status", "ihp", "inop", "thlLen", "leadPlan", "leadCut", "controllers", "ftgAvail",
           "ftg")


def nearest_path(pos, live=False, map_rev=None, live_rev=None, wait=None):
    p = f"/api/nearest?lat={pos[0]:.6f}&lon={pos[1]:.6f}"
    if live:
        p += f"&live=1&mapRev={map_rev}"
        if live_rev is not None:
            p += f"&liveRev={live_rev}&wait={wait}"
    return p


def hold(hid, lat, lon):
    return {"id": hid, "nodes": [{"lat": lat, "lon": lon}, {"lat": lat + 0.0002, "lon": lon + 0.0006}]}


def data():
    with open(os.path.join(SOURCE_DIR, "service", "data", "example.json"), encoding="utf-8") as f:
        return json.load(f)


# How long a test waits for what the service brings about: far beyond what a loaded machine needs.
WAIT_S = 60.0


def wait_until(done, what, limit=WAIT_S):
    """Polls done() until it holds; fails naming what was awaited once the limit has passed."""
    end = time.monotonic() + limit
    while not done():
        if time.monotonic() > end:
            raise AssertionError(f"waited {limit:.0f} s for {what}")
        time.sleep(0.005)


def held_polls(svc, count=1):
    """Waits until the service holds count long polls: logged as they arrived, not answered yet."""
    def held():
        return sum(1 for r in svc.requests("/api/nearest")
                   if "live=1" in r["rawQuery"] and r["status"] is None) >= count
    wait_until(held, f"{count} long poll(s) held by the service")


LOG_FILE = tempfile.NamedTemporaryFile(prefix="stub-log-", suffix=".jsonl", delete=False).name
SERVICE = StubService(data=data(), long_poll_wait=1.0, log=LOG_FILE)


def setUpModule():
    SERVICE.start()


def tearDownModule():
    rc = SERVICE.stop()
    os.unlink(LOG_FILE)
    assert rc == 0, f"the service did not stop cleanly on SIGTERM (rc {rc})"


class ServiceTest(unittest.TestCase):
    svc = SERVICE

    def setUp(self):
        self.svc.reset()
        self.svc.config(longPollWait=1.0, gzip=False)

    def get_json(self, path, headers=None):
        status, h, body = self.svc.get(path, headers)
        self.assertEqual(status, 200, body)
        return json.loads(body), h

    def full(self, pos=EDDF):
        return self.get_json(nearest_path(pos))[0]

    def long_poll(self, doc, wait=8, pos=EDDF):
        return self.get_json(nearest_path(pos, True, doc["mapRev"], doc["liveRev"], wait))[0]


class NearestDocument(ServiceTest):
    def test_etag_gives_304_until_a_state_changes(self):
        doc, h = self.get_json(nearest_path(EDDF))
        etag = h["etag"]
        status, h2, body = self.svc.get(nearest_path(EDDF), {"If-None-Match": etag})
        self.assertEqual((status, body, h2["etag"], h2["content-length"]), (304, b"", etag, "0"))
        self.assertEqual(h["x-slm-map-revision"], doc["mapRev"])
        # The ETag validates the whole body: a switched bar is a new document.
        self.svc.switch_bar("EDDF", "B2", True)
        doc2, h3 = self.get_json(nearest_path(EDDF), {"If-None-Match": etag})
        self.assertNotEqual(h3["etag"], etag)
        self.assertTrue(doc2["status"]["B2"])
        self.assertEqual(doc2["liveRev"], doc["liveRev"] + 1)
        # The same ETag offered at another airport is not that airport's document.
        other, _ = self.get_json(nearest_path(EDDM), {"If-None-Match": h3["etag"]})
        self.assertEqual(other["icao"], "EDDM")
        self.assertNotEqual(other["mapRev"].split("-")[0], doc["mapRev"].split("-")[0])

    def test_full_document_is_complete_and_far_away_is_no_airport(self):
        doc = self.full()
        for k in ("icao", "mapRev", "liveRev", "holds", "thl", "rel", "leadOn", "leadOut") + DYNAMIC:
            self.assertIn(k, doc)
        # Every row has a slot in the complete status table, dark unless switched.
        self.assertEqual(doc["status"], {"B1": True, "B1__rev": True, "B2": False, "THL-25C": False,
                                         "REL-25C-A": False, "L1": False, "P1": False})
        net = self.get_json("/api/ftg/EDDF/net?platform=xplane")[0]
        self.assertEqual((net["available"], net["geom"], net["pubRev"]),
                         (True, "base", doc["ftg"]["rev"]))
        self.assertTrue(doc["ftgAvail"])
        self.assertEqual(self.full((0.0, 0.0)), {"icao": ""})
        self.assertEqual(self.svc.get("/api/nearest?lat=abc&lon=1")[0], 400)

    def test_delta_after_a_switch_carries_every_table_in_full(self):
        doc = self.full()
        self.svc.switch_rel("EDDF", "REL-25C-A", True)
        self.svc.set_states("EDDF", hidden=["THL-25C"])
        delta = self.get_json(nearest_path(EDDF, True, doc["mapRev"]))[0]
        self.assertNotIn("holds", delta)
        self.assertEqual((delta["icao"], delta["mapRev"]), ("EDDF", doc["mapRev"]))
        self.assertEqual(delta["liveRev"], doc["liveRev"] + 2)
        for k in DYNAMIC[1:]:
            self.assertEqual(delta[k], doc[k], k)
        self.assertEqual(delta["status"], dict(doc["status"], **{"REL-25C-A": True}))
        self.assertEqual(delta["hidden"], ["THL-25C"])
        # Showing the row again is a geometry change: the client's stored rows lack it.
        self.svc.set_states("EDDF", hidden=[])
        again = self.get_json(nearest_path(EDDF, True, doc["mapRev"]))[0]
        self.assertIn("holds", again)
        self.assertEqual([t["id"] for t in again["thl"]], ["THL-25C"])

    def test_geometry_change_is_answered_in_full(self):
        doc = self.full()
        result = {}
        t = threading.Thread(target=lambda: result.update(self.long_poll(doc)))
        t.start()
        held_polls(self.svc)
        self.svc.set_geometry("EDDF", holds=[hold("B9", 50.036, 8.542)])
        t.join(WAIT_S)
        self.assertIn("holds", result)
        self.assertEqual([h["id"] for h in result["holds"]], ["B9"])
        self.assertNotEqual(result["mapRev"], doc["mapRev"])
        self.assertTrue(result["mapRev"].startswith("EDDF-"))
        # A quick poll with the old revision gets the full document too.
        quick = self.get_json(nearest_path(EDDF, True, doc["mapRev"]))[0]
        self.assertEqual(quick["mapRev"], result["mapRev"])
        self.assertIn("holds", quick)

    def test_revisions_move_forward_across_reset(self):
        doc = self.full()
        self.svc.reset()
        after = self.full()
        self.assertNotEqual(after["mapRev"], doc["mapRev"])
        self.assertGreater(after["liveRev"], doc["liveRev"])
        self.assertNotEqual(after["ftg"]["rev"], doc["ftg"]["rev"])


class LongPoll(ServiceTest):
    def test_switch_wakes_a_long_poll_at_once(self):
        self.svc.config(longPollWait=8)
        doc = self.full()
        result = {}

        def poll():
            result["doc"] = self.long_poll(doc)
            result["at"] = time.monotonic()

        t = threading.Thread(target=poll)
        t.start()
        held_polls(self.svc)
        t0 = time.monotonic()
        self.svc.switch_bar("EDDF", "B2", True)
        t.join(WAIT_S)
        self.assertLess(result["at"] - t0, 1.3)
        self.assertTrue(result["doc"]["status"]["B2"])
        self.assertNotIn("holds", result["doc"])

    def test_unchanged_long_poll_times_out_after_8_seconds(self):
        self.svc.config(longPollWait=8)
        doc = self.full()
        t0 = time.monotonic()
        delta = self.long_poll(doc, wait=30)
        took = time.monotonic() - t0
        self.assertGreaterEqual(took, 7.9)
        self.assertLess(took, 9.5)
        self.assertEqual(delta["liveRev"], doc["liveRev"])
        self.assertEqual(delta["status"], doc["status"])

    def test_stale_live_revision_is_answered_at_once(self):
        self.svc.config(longPollWait=8)
        doc = self.full()
        self.svc.switch_bar("EDDF", "B2", True)
        t0 = time.monotonic()
        delta = self.long_poll(doc)
        self.assertLess(time.monotonic() - t0, 1.0)
        self.assertEqual(delta["liveRev"], doc["liveRev"] + 1)

    def test_two_long_polls_and_a_control_call_are_served_at_once(self):
        self.svc.config(longPollWait=8)
        doc = self.full()
        other = self.full(EDDM)
        results = {}

        def poll(name, d, pos):
            results[name] = self.long_poll(d, pos=pos)

        threads = [threading.Thread(target=poll, args=("EDDF", doc, EDDF)),
                   threading.Thread(target=poll, args=("EDDM", other, EDDM))]
        for t in threads:
            t.start()
        held_polls(self.svc, 2)
        t0 = time.monotonic()
        self.svc.switch_bar("EDDF", "B1", False)
        self.svc.set_controllers("EDDM", ["EDDM_TWR"])
        self.assertLess(time.monotonic() - t0, 1.0)
        for t in threads:
            t.join(WAIT_S)
        self.assertFalse(results["EDDF"]["status"]["B1__rev"])
        self.assertEqual(results["EDDM"]["controllers"], ["EDDM_TWR"])


class Pairing(ServiceTest):
    def test_contribution_pairing_flow(self):
        draft = lambda: self.get_json(f"/api/plugin/draft/{CODE}?v=1.6.2")[0]  # noqa: E731
        self.assertEqual(draft(), {"paired": False})
        self.svc.join(CODE, icao="EDDF", cursor="ABC234")
        d = draft()
        self.assertTrue(d["paired"])
        self.assertEqual([h["id"] for h in d["holds"]], ["B1", "B1__rev", "B2"])
        self.assertEqual((d["modeSeq"], d["mode"]), (0, "bar"))
        cursor = self.svc.post("/api/ftg/cursor", {"callsign": "ABC234", "trace": False})
        self.assertEqual(json.loads(cursor[2]), {"wanted": True})
        # The plug-in's mode post moves the sequence once, however often it arrives.
        for _ in range(2):
            self.assertEqual(self.svc.post(f"/api/plugin/draft/{CODE}/plugin-mode",
                                           {"mode": "rel"})[0], 200)
        self.assertEqual((draft()["modeSeq"], draft()["mode"]), (1, "rel"))
        self.svc.set_draft(CODE, status={"B1": False}, thlLen={"THL-25C": 600})
        self.assertEqual((draft()["status"], draft()["thlLen"]), ({"B1": False}, {"THL-25C": 600}))
        self.svc.draft_focus(CODE, "B2")
        self.assertEqual(draft()["focus"], {"id": "B2", "seq": 1})
        # Simulator holds merge by id; derived IHP rows are not the editor's.
        sim_holds = {"holds": [
            {"id": "B2", "name": "B2 new", "nodes": [{"lat": 50.1, "lon": 8.1},
                                                     {"lat": 50.2, "lon": 8.2}],
             "runways": ["25C,07C"], "face": 71.5},
            {"id": "IHP-B1", "name": "IHP-B1", "nodes": [{"lat": 50.1, "lon": 8.1},
                                                         {"lat": 50.2, "lon": 8.2}], "runways": []}]}
        self.svc.post(f"/api/plugin/draft/{CODE}/plugin-holds", sim_holds)
        holds = {h["id"]: h for h in draft()["holds"]}
        self.assertEqual(sorted(holds), ["B1", "B1__rev", "B2"])
        self.assertEqual((holds["B2"]["runways"], holds["B2"]["face"], holds["B2"]["name"]),
                         (["25C", "07C"], 71.5, "B2 new"))
        self.svc.end(CODE)
        self.assertEqual(draft(), {"paired": True, "ended": True})
        self.assertEqual(self.svc.get("/api/plugin/draft/not-a-code?v=1.6.2")[0], 404)

    def test_cursor_goto_is_handed_out_once_and_again_to_a_retry(self):
        self.svc.goto("XYZ789", 50.04, 8.55)
        body = {"callsign": "XYZ789", "hdg": 10.0, "lat": 50.0, "lon": 8.5, "trace": False}
        first = json.loads(self.svc.post("/api/ftg/cursor", body)[2])
        retry = json.loads(self.svc.post("/api/ftg/cursor", body)[2])
        moved = json.loads(self.svc.post("/api/ftg/cursor", dict(body, lat=50.04))[2])
        self.assertEqual(first, {"wanted": False, "goto": [50.04, 8.55]})
        self.assertEqual(retry, first)
        self.assertEqual(moved, {"wanted": False})

    def test_netdraft_sequence(self):
        self.assertEqual(self.get_json("/api/ftg/EDDF/netdraft")[0]["seq"], 0)
        nodes = {"a": [50.0, 8.0], "b": [50.001, 8.001]}
        self.svc.set_netdraft("EDDF", nodes, [{"a": "a", "b": "b", "shape": [], "rwy": True}], lit=[0])
        d = self.get_json("/api/ftg/EDDF/netdraft")[0]
        self.assertEqual((d["seq"], d["lit"], d["nodes"]), (1, [0], nodes))


class Faults(ServiceTest):
    def raw(self, path):
        """(status, body) as a client sees it, or the exception a broken exchange raises."""
        conn = http.client.HTTPConnection("127.0.0.1", self.svc.port, timeout=5)
        try:
            conn.request("GET", path)
            r = conn.getresponse()
            return r.status, r.read(), {k.lower(): v for k, v in r.getheaders()}
        except (http.client.HTTPException, ConnectionError) as e:
            return type(e).__name__, None, {}
        finally:
            conn.close()

    def test_each_injected_fault_reaches_the_client_once(self):
        path = "/api/version?platform=xplane"
        cases = [
            ({"kind": "status", "status": 503, "headers": {"Retry-After": "120"}},
             lambda r: r[0] == 503 and r[2]["retry-after"] == "120"),
            ({"kind": "status", "status": 304}, lambda r: r[:2] == (304, b"")),
            ({"kind": "drop"}, lambda r: r[0] == "RemoteDisconnected"),
            ({"kind": "truncate"}, lambda r: r[0] == "IncompleteRead"),
            ({"kind": "garbage"}, lambda r: r[0] == 200 and r[1].startswith(b"<html>")),
            ({"kind": "body", "body": '{"version": 7}'},
             lambda r: r[:2] == (200, b'{"version": 7}')),
        ]
        for fault, seen in cases:
            with self.subTest(**fault):
                self.svc.inject("/api/version", **fault)
                got = self.raw(path)
                self.assertTrue(seen(got), got)
                self.assertEqual(self.raw(path)[:2], (200, b'{"version":"1.6.2"}'))

    def test_delay_and_path_prefix_and_count(self):
        self.svc.inject("/api/ftg/*", kind="delay", delay=0.6, count=2)
        for _ in range(2):
            t0 = time.monotonic()
            self.assertEqual(self.raw("/api/ftg/EDDF/netdraft")[0], 200)
            self.assertGreaterEqual(time.monotonic() - t0, 0.6)
        t0 = time.monotonic()
        self.raw("/api/ftg/EDDF/netdraft")
        self.assertLess(time.monotonic() - t0, 0.45)
        self.assertEqual(self.svc.control("faults")["faults"], [])

    def test_lost_answer_then_retry_stores_one_trace_segment(self):
        body = {"callsign": "DLH1", "code": "ABC234", "icao": "EDDF", "platform": "xplane",
                "pts": [[50.0, 8.0], [50.001, 8.001]], "publisher": ""}
        self.svc.inject("/api/ftg/trace", kind="drop", process=True)
        with self.assertRaises((http.client.HTTPException, ConnectionError)):
            self.svc.post("/api/ftg/trace", body)
        self.assertEqual(self.svc.post("/api/ftg/trace", body)[0], 200)
        posts = self.svc.posts()
        self.assertEqual(len(posts["traces"]), 1)
        self.assertEqual(len(self.svc.requests(path="/api/ftg/trace")), 2)


class Posts(ServiceTest):
    def test_duplicate_respond_changes_nothing_more(self):
        self.svc.set_ftg("EDDF", requests=["DLH1"], reqBy={"DLH1": "EDDF_GND"},
                         routes={"DLH1": [0, 1]})
        rev0 = self.full()["liveRev"]
        for _ in range(2):
            self.svc.post("/api/ftg/EDDF/respond", {"accept": True, "callsign": "DLH1"})
        doc = self.full()
        self.assertEqual((doc["ftg"]["requests"], doc["ftg"]["active"]), ([], ["DLH1"]))
        self.assertEqual(doc["liveRev"], rev0 + 1)
        for _ in range(2):
            self.svc.post("/api/ftg/EDDF/respond", {"accept": False, "callsign": "DLH1"})
        doc = self.full()
        self.assertEqual((doc["ftg"]["active"], doc["ftg"]["routes"]), ([], {}))
        self.assertEqual(doc["liveRev"], rev0 + 2)
        self.assertEqual(self.svc.post("/api/ftg/ZZZZ/respond",
                                       {"accept": True, "callsign": "X"})[0], 404)

    def test_malformed_posts_are_refused(self):
        cases = [("/api/beacon", b"not json"), ("/api/beacon", {"lat": 1}),
                 ("/api/ftg/trace", {"code": "ABC234", "pts": [[1]]}),
                 ("/api/plugin/aptdat", {"code": CODE, "fingerprint": "XYZ", "lines": [], "pack": "p"}),
                 ("/api/plugin/draft/" + CODE + "/plugin-mode", {"mode": "paint"})]
        for path, body in cases:
            with self.subTest(path=path, body=body):
                self.assertEqual(self.svc.post(path, body)[0], 400)

    def test_request_log_records_what_was_sent(self):
        t0 = time.time()
        body = {"callsign": "DLH1", "ftg": False, "ftgState": "idle", "sim": "X-Plane",
                "version": "1.6.2"}
        self.svc.post("/api/beacon", body, {"User-Agent": "Stoplume/1.0"})
        self.svc.get("/api/scenery/publishers?icao=EDDF&platform=xplane")
        log = self.svc.requests()
        self.assertEqual([(e["method"], e["path"]) for e in log],
                         [("POST", "/api/beacon"), ("GET", "/api/scenery/publishers")])
        beacon, pubs = log
        self.assertEqual(json.loads(beacon["body"]), body)
        self.assertEqual(beacon["headers"]["User-Agent"], "Stoplume/1.0")
        self.assertEqual(beacon["headers"]["Content-Type"], "application/json")
        self.assertEqual(pubs["query"], {"icao": "EDDF", "platform": "xplane"})
        self.assertEqual(beacon["status"], 200)
        self.assertLessEqual(t0 - 0.5, beacon["time"])
        self.assertEqual(self.svc.posts()["beacons"]["DLH1"]["body"], body)
        with open(LOG_FILE, encoding="utf-8") as f:
            logged = [json.loads(line) for line in f]
        self.assertIn(beacon["seq"], [e["seq"] for e in logged if e["path"] == "/api/beacon"])


class Transport(ServiceTest):
    def test_keep_alive_and_100_continue_for_a_large_body(self):
        lines = ["1302 icao_code EDDF"] * 60000
        body = json.dumps({"code": CODE, "fingerprint": "0123456789abcdef", "lines": lines,
                           "pack": "EDDF - Example"}, separators=(",", ":")).encode()
        self.assertGreater(len(body), 1 << 20)
        with socket.create_connection(("127.0.0.1", self.svc.port), timeout=5) as s:
            f = s.makefile("rb")
            head = (f"POST /api/plugin/aptdat HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
                    f"Expect: 100-continue\r\n\r\n").encode()
            s.sendall(head)
            self.assertTrue(f.readline().startswith(b"HTTP/1.1 100"))
            f.readline()
            s.sendall(body)
            self.assertTrue(f.readline().startswith(b"HTTP/1.1 200"))
            length = self.read_headers(f)
            f.read(length)
            # The same connection serves the next request.
            s.sendall(b"GET /api/version?platform=xplane HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            self.assertTrue(f.readline().startswith(b"HTTP/1.1 200"))
            self.assertEqual(f.read(self.read_headers(f)), b'{"version":"1.6.2"}')
        stored = self.svc.posts()["layouts"]["plugin/" + CODE]["body"]
        self.assertEqual(len(stored["lines"]), 60000)

    @staticmethod
    def read_headers(f):
        length = None
        while True:
            line = f.readline()
            if line in (b"\r\n", b""):
                return length
            name, _, value = line.decode().partition(":")
            if name.lower() == "content-length":
                length = int(value)

    def test_stop_answers_a_waiting_long_poll(self):
        other = StubService(data=data()).start()
        doc = json.loads(other.get(nearest_path(EDDF))[2])
        result = {}

        def poll():
            path = nearest_path(EDDF, True, doc["mapRev"], doc["liveRev"], 8)
            result["status"] = other.get(path)[0]
            result["at"] = time.monotonic()

        t = threading.Thread(target=poll)
        t.start()
        held_polls(other)
        t0 = time.monotonic()
        self.assertEqual(other.stop(), 0)
        t.join(WAIT_S)
        self.assertEqual(result["status"], 200)
        self.assertLess(result["at"] - t0, 2.0)

    def test_gzip_when_asked(self):
        self.svc.config(gzip=True)
        import gzip
        status, h, body = self.svc.get(nearest_path(EDDF), {"Accept-Encoding": "gzip"})
        self.assertEqual((status, h["content-encoding"]), (200, "gzip"))
        self.assertEqual(json.loads(gzip.decompress(body))["icao"], "EDDF")
        self.assertNotIn("content-encoding", self.svc.get(nearest_path(EDDF))[1])


class ControlApi(ServiceTest):
    def test_published_map_and_network_follow_the_control_api(self):
        m = {"holds": [hold("P2", 50.036, 8.542)], "ihp": {"P2": True}}
        self.svc.publish_map("EDDF", "Other Works", m)
        pubs = self.get_json("/api/scenery/publishers?icao=EDDF&platform=xplane")[0]
        self.assertEqual(pubs["publishers"], ["Example Sceneries", "Other Works"])
        got, h = self.get_json("/api/xplane/published?icao=EDDF&publisher=Other%20Works")
        self.assertEqual(got, dict(m, matched=True))
        status = self.svc.get("/api/xplane/published?icao=EDDF&publisher=Other%20Works",
                              {"If-None-Match": h["etag"]})[0]
        self.assertEqual(status, 304)
        self.svc.withdraw_map("EDDF", "Other Works")
        got = self.get_json("/api/xplane/published?icao=EDDF&publisher=Other%20Works")[0]
        self.assertEqual(got, {"matched": False})
        # A network revision is the same in the document and in the network.
        self.svc.publish_network("EDDF", {"x": [50.0, 8.0], "y": [50.0, 8.01]},
                                 [{"id": 4, "name": "B", "a": "x", "b": "y", "shape": []}],
                                 publisher="Other Works", geom="publisher")
        net = self.get_json("/api/ftg/EDDF/net?platform=xplane&publisher=Other%20Works")[0]
        self.assertEqual((net["geom"], net["pubRev"]), ("publisher", self.full()["ftg"]["rev"]))
        self.svc.withdraw_network("EDDF")
        self.svc.withdraw_network("EDDF", "Other Works")
        self.assertEqual(self.get_json("/api/ftg/EDDF/net?platform=xplane")[0], {"available": False})
        self.assertFalse(self.full()["ftgAvail"])

    def test_bad_control_data_is_refused_and_changes_nothing(self):
        before = self.full()
        cases = [("states", {"icao": "EDDF", "status": {"B1": 1}}),
                 ("states", {"icao": "EDDF", "thlLen": {"THL-25C": "600"}}),
                 ("geometry", {"icao": "EDDF", "holds": [{"id": "X", "nodes": [[50, 8], [50, 8]]}]}),
                 ("switch", {"icao": "EDDF", "id": "NOPE", "lit": True}),
                 ("states", {"icao": "EDDF", "stauts": {"B1": False}}),
                 ("airport", {"icao": "../x", "lat": 0, "lon": 0}),
                 ("network", {"icao": "EDDF", "nodes": {}, "edges": [{"id": 1, "a": "q", "b": "r"}]})]
        for path, body in cases:
            with self.subTest(path=path):
                with self.assertRaises(StubError):
                    self.svc.control(path, body)
        self.assertEqual(self.full(), before)


# A program that starts the service, says its process id, then ends as argv[2] says.
ENDING = """
import os, signal, sys, time
sys.path.insert(0, sys.argv[1])
from stubctl import StubService
svc = StubService().start()
print("service pid", svc.proc.pid, flush=True)
if sys.argv[2] == "abort":
    os.abort()
if sys.argv[2] == "exit":
    os._exit(3)
if sys.argv[2] == "raise":
    raise RuntimeError("out of the program")
time.sleep(3600)  # "kill": ended by the test
"""


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    with open(f"/proc/{pid}/stat") as f:  # a zombie not reaped yet has ended too
        return f.read().rsplit(")", 1)[1].split()[0] == "Z"


class ServiceEndsWithItsStarter(unittest.TestCase):
    def test_the_service_ends_however_the_program_that_started_it_ends(self):
        for how in ("abort", "exit", "raise", "kill"):
            with self.subTest(how=how):
                prog = subprocess.Popen([sys.executable, "-c", ENDING, os.path.join(SOURCE_DIR, "service"), how],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        preexec_fn=ends_with_this_process())
                first = prog.stdout.readline()
                self.assertTrue(first.startswith("service pid "), first)
                pid = int(first.split()[2])
                if how == "kill":
                    prog.send_signal(signal.SIGKILL)
                done = threading.Event()
                rest = []
                reader = threading.Thread(target=lambda: (rest.append(prog.stdout.read()), done.set()), daemon=True)
                reader.start()
                ended = done.wait(WAIT_S)
                prog.wait()
                try:
                    self.assertTrue(ended, f"{how}: the program's output was held open after it ended")
                    wait_until(lambda: gone(pid), f"the service to end ({how})", limit=WAIT_S if ended else 0)
                finally:
                    if not gone(pid):
                        os.kill(pid, signal.SIGKILL)
                    prog.stdout.close()


if __name__ == "__main__":
    unittest.main()
