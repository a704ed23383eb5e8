// Light runs from the node rows of linear features, their joins across small gaps, ramp starts
// and the nearest taxiway name.
#include "scenery/light_runs.h"

#include "scenery/numbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace ftg {

namespace {

bool isLit(int code)
{
    return code == 101 || code == 103 || code == 104 || code == 105;
}

// Exactly three characters from 111 to 116, so 1110 or 11 fail.
bool isNodeCode(const std::string& c)
{
    return c.size() == 3 && c[0] == '1' && c[1] == '1' && c[2] >= '1' && c[2] <= '6';
}

}  // namespace

// The tokens are code, lat and lon; then, for 112, 114 and 116, a control lat and lon; then light
// codes. The last token that lightCodeOf accepts wins, and with none n.light keeps Node's default.
Node parseNode(const std::vector<std::string>& t)
{
    Node n;
    if (t.empty())
        return n;
    const std::string& code = t[0];
    n.bezier = code == "112" || code == "114" || code == "116";
    n.chainEnd = code == "113" || code == "114" || code == "115" || code == "116";
    n.closeLoop = code == "113" || code == "114";
    n.lat = t.size() > 1 ? numOr0(t[1]) : 0.0;
    n.lon = t.size() > 2 ? numOr0(t[2]) : 0.0;
    std::size_t from = 3;
    if (n.bezier) {
        if (t.size() < 5) {
            // No control point: the node is its own, so the segment stays straight.
            n.ctrlLat = n.lat;
            n.ctrlLon = n.lon;
            return n;
        }
        n.ctrlLat = numOr0(t[3]);
        n.ctrlLon = numOr0(t[4]);
        from = 5;
    }
    for (std::size_t i = from; i < t.size(); ++i) {
        const int c = lightCodeOf(t[i]);
        if (c >= 0)
            n.light = c;
    }
    return n;
}

// Appends the points after a and ends exactly at b, because t = 1 gives p3 weight 1; the caller
// adds a itself. A straight pair adds b alone; otherwise it adds n points at t = k/n.
void bezSegment(const Node& a, const Node& b, std::vector<Pt>& out, int n)
{
    if (!a.bezier && !b.bezier) {
        out.push_back(Pt{b.lat, b.lon});
        return;
    }
    const Pt p0{a.lat, a.lon};
    const Pt p1 = a.bezier ? Pt{a.ctrlLat, a.ctrlLon} : p0;
    const Pt p3{b.lat, b.lon};
    // b's control point is mirrored through b: b at (0,0) with control (1,1) gives p2 = (-1,-1).
    const Pt p2 = b.bezier ? Pt{2 * b.lat - b.ctrlLat, 2 * b.lon - b.ctrlLon} : p3;
    for (int k = 1; k <= n; ++k) {
        const double t = static_cast<double>(k) / n;
        const double u = 1.0 - t;
        const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
        out.push_back(Pt{w0 * p0.lat + w1 * p1.lat + w2 * p2.lat + w3 * p3.lat,
                         w0 * p0.lon + w1 * p1.lon + w2 * p2.lon + w3 * p3.lon});
    }
}

// A 120 row opens a feature and raises its ordinal, node rows gather into a chain until a
// chain-end code, and any other row closes the feature. Each chain is cut into runs of consecutive
// lit segments, and a run takes its alt and hold flags from its first segment's code.
std::vector<LightString> lightStringsFromBlock(const std::vector<std::string>& blockRows)
{
    std::vector<LightString> out;
    std::vector<Node> nodes;
    bool inFeature = false;
    int feature = -1;
    LightString run;

    auto endRun = [&]() {
        // A run of fewer than two points is dropped; a kept run lists only its own feature.
        if (run.pts.size() >= 2) {
            run.feature = feature;
            run.features = {feature};
            out.push_back(run);
        }
        run = LightString{};
    };
    auto finishChain = [&]() {
        if (nodes.size() < 2) {
            nodes.clear();
            return;
        }
        // A closing code repeats the first node so the closing segment is drawn, curving by the
        // flags of the last and first nodes.
        if (nodes.back().closeLoop)
            nodes.push_back(nodes.front());
        // code starts at 0, which is unlit, so segments before the chain's first coded node carry
        // no lights.
        int code = 0;
        for (std::size_t k = 1; k < nodes.size(); ++k) {
            const Node& a = nodes[k - 1];
            const Node& b = nodes[k];
            if (a.light >= 0)
                code = a.light;  // an uncoded start node keeps the previous segment's code
            // An unlit segment closes the current run, so one chain can give several runs.
            if (!isLit(code)) {
                endRun();
                continue;
            }
            if (run.pts.empty()) {
                run.alt = code == 105;
                run.hold = code == 103 || code == 104;
                run.pts.push_back(Pt{a.lat, a.lon});
            }
            // 12 points per curved segment; a straight one adds only its end.
            bezSegment(a, b, run.pts, 12);
        }
        endRun();
        nodes.clear();
    };

    for (const std::string& row : blockRows) {
        const std::vector<std::string> t = tok(row);
        if (t.empty())
            continue;
        if (t[0] == "120") {
            finishChain();
            inFeature = true;
            ++feature;
            continue;
        }
        // Fewer than three tokens ends the feature here, while the strip keeps it open: both count
        // features by their 120 rows alone, so the ordinals agree.
        if (t.size() < 3 || !isNodeCode(t[0])) {
            finishChain();
            inFeature = false;
            continue;
        }
        // Node rows after a closing row and before the next 120 are ignored.
        if (!inFeature)
            continue;
        nodes.push_back(parseNode(t));
        // Later node rows of the same feature start a new chain.
        if (nodes.back().chainEnd)
            finishChain();
    }
    finishChain();
    return out;
}

namespace {

struct Endpoint {
    int run;
    bool atEnd;
    double lat, lon;
    double ux, uy;
};

struct Candidate {
    double d;
    int i, j;
};

// The run and end that continue a run's end; run -1 when none does.
struct Link {
    int run = -1;
    int end = 0;
};

}  // namespace

// Each run end gets an outward unit direction. End pairs within 15 m whose directions face each
// other become candidates, accepted shortest first, with each end used once and no cycle formed.
// The resulting chains are walked from head to tail and their points concatenated.
std::vector<LightString> mergeRuns(std::vector<LightString> runs)
{
    if (runs.size() < 2)
        return runs;
    std::vector<Endpoint> eps;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const auto& p = runs[r].pts;
        if (p.size() < 2)
            continue;
        for (int end = 0; end < 2; ++end) {
            const Pt& tip = end ? p.back() : p.front();
            const Pt& inner = end ? p[p.size() - 2] : p[1];
            // The vector runs from the inner point to the tip in local metres, so it points out of
            // the run.
            const double ex = (tip.lon - inner.lon) * kMPerDeg * cosDeg(tip.lat);
            const double ny = (tip.lat - inner.lat) * kMPerDeg;
            const double len = std::sqrt(ex * ex + ny * ny);
            // An end whose last two points coincide gets no direction and cannot be joined.
            if (len < 1e-9)
                continue;
            eps.push_back(Endpoint{static_cast<int>(r), end == 1, tip.lat, tip.lon, ex / len, ny / len});
        }
    }
    std::vector<Candidate> cands;
    for (std::size_t i = 0; i < eps.size(); ++i) {
        const Endpoint& a = eps[i];
        const double cosA = cosDeg(a.lat);
        for (std::size_t j = i + 1; j < eps.size(); ++j) {
            const Endpoint& b = eps[j];
            const LightString& ra = runs[a.run];
            const LightString& rb = runs[b.run];
            // Only runs with the same alt and hold flags join, and never a run with itself.
            if (a.run == b.run || ra.alt != rb.alt || ra.hold != rb.hold)
                continue;
            const double gx = (b.lon - a.lon) * kMPerDeg * cosA;
            const double gy = (b.lat - a.lat) * kMPerDeg;
            const double d = std::sqrt(gx * gx + gy * gy);
            if (d > 15.0)
                continue;
            double rx = a.ux, ry = a.uy;
            // Past 0.5 m, the gap's own direction must lie within the kCos35 bound of a's outward
            // direction; closer ends use a's direction in its place.
            if (d > 0.5) {
                rx = gx / d;
                ry = gy / d;
                if (a.ux * rx + a.uy * ry < kCos35)
                    continue;
            }
            // b must point back along the gap: for runs laid end to start due east, a's end points
            // east and b's start points west, giving a dot product of -1.
            if (rx * b.ux + ry * b.uy <= -kCos35)
                cands.push_back(Candidate{d, static_cast<int>(i), static_cast<int>(j)});
        }
    }
    // Ties fall to endpoint indices, so the order does not depend on sort stability.
    std::sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) {
        if (x.d != y.d)
            return x.d < y.d;
        if (x.i != y.i)
            return x.i < y.i;
        return x.j < y.j;
    });

    std::vector<int> parent(runs.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&parent](int x) {
        int root = x;
        while (parent[root] != root)
            root = parent[root];
        while (parent[x] != root) {
            const int next = parent[x];
            parent[x] = root;
            x = next;
        }
        return root;
    };
    std::vector<bool> used(eps.size(), false);
    std::vector<std::array<Link, 2>> links(runs.size());
    for (const Candidate& c : cands) {
        if (used[c.i] || used[c.j])
            continue;
        const Endpoint& a = eps[c.i];
        const Endpoint& b = eps[c.j];
        const int ra = find(a.run), rb = find(b.run);
        // Ends already in one group would close a loop; refusing them keeps each chain a path with
        // two free ends, so the walks below terminate.
        if (ra == rb)
            continue;
        parent[ra] = rb;
        used[c.i] = used[c.j] = true;
        // Each end records the run and end it meets; index 0 is the start and 1 the end.
        links[a.run][a.atEnd] = Link{b.run, b.atEnd ? 1 : 0};
        links[b.run][b.atEnd] = Link{a.run, a.atEnd ? 1 : 0};
    }

    std::vector<LightString> out;
    std::vector<bool> placed(runs.size(), false);
    const int n = static_cast<int>(runs.size());
    for (int r = 0; r < n; ++r) {
        if (placed[r])
            continue;
        // Find the chain's head: walk out of the run's start until a far end has no link.
        int cur = r, out0 = 0;
        // Leaving cur through out0 reaches l.run at its end l.end, so the walk continues out of
        // that run's other end.
        for (int guard = 0; guard < n && links[cur][out0].run >= 0; ++guard) {
            const Link l = links[cur][out0];
            cur = l.run;
            out0 = 1 - l.end;
        }
        // The head is entered at its free end, out0.
        const int head = cur;
        int enter = out0;
        std::vector<int> chain;
        std::vector<int> enters;
        for (int guard = 0; guard < n && cur >= 0 && !placed[cur]; ++guard) {
            placed[cur] = true;
            chain.push_back(cur);
            enters.push_back(enter);
            const Link l = links[cur][1 - enter];
            cur = l.run;
            enter = l.end;
        }
        if (chain.size() == 1) {
            out.push_back(std::move(runs[head]));
            continue;
        }
        LightString merged;
        merged.alt = runs[head].alt;
        merged.hold = runs[head].hold;
        merged.feature = runs[head].feature;
        for (std::size_t k = 0; k < chain.size(); ++k) {
            const LightString& run = runs[chain[k]];
            // A run entered at its start (0) is copied forward, otherwise reversed; the joining
            // tips become neighbours, so a straight step bridges the gap.
            if (enters[k] == 0)
                merged.pts.insert(merged.pts.end(), run.pts.begin(), run.pts.end());
            else
                merged.pts.insert(merged.pts.end(), run.pts.rbegin(), run.pts.rend());
            merged.features.insert(merged.features.end(), run.features.begin(), run.features.end());
        }
        // The merged run keeps the head's feature, but features lists every member's ordinal once,
        // sorted.
        std::sort(merged.features.begin(), merged.features.end());
        merged.features.erase(std::unique(merged.features.begin(), merged.features.end()), merged.features.end());
        out.push_back(std::move(merged));
    }
    return out;
}

std::vector<Pt> rampStartsFromBlock(const std::vector<std::string>& blockRows)
{
    std::vector<Pt> out;
    for (const std::string& row : blockRows) {
        // A cheap prefix test comes first; the token test then rejects rows such as 13000.
        if (row.compare(0, 4, "1300") != 0)
            continue;
        const std::vector<std::string> t = tok(row);
        if (t.size() >= 3 && t[0] == "1300")
            out.push_back(Pt{numOr0(t[1]), numOr0(t[2])});
    }
    return out;
}

// Only the two ends are tested, each against every ramp start, with a 40 m limit.
bool isStandLeadIn(const LightString& run, const std::vector<Pt>& rampStarts)
{
    if (run.pts.empty())
        return false;
    auto near = [&](const Pt& p) {
        const double c = cosDeg(p.lat);
        for (const Pt& r : rampStarts) {
            const double dx = (r.lon - p.lon) * kMPerDeg * c;
            const double dy = (r.lat - p.lat) * kMPerDeg;
            if (std::sqrt(dx * dx + dy * dy) <= 40.0)
                return true;
        }
        return false;
    };
    return near(run.pts.front()) || near(run.pts.back());
}

// Distance in metres from p to the segment a-b, in the local plane at p.
double segmentDistance(const Pt& p, const Pt& a, const Pt& b)
{
    // p is the origin, so the clamped projection t of -A onto A->B gives the nearest point; a
    // degenerate segment keeps t = 0 and measures to a.
    const double c = cosDeg(p.lat);
    const double ax = (a.lon - p.lon) * kMPerDeg * c, ay = (a.lat - p.lat) * kMPerDeg;
    const double bx = (b.lon - p.lon) * kMPerDeg * c, by = (b.lat - p.lat) * kMPerDeg;
    const double vx = bx - ax, vy = by - ay;
    const double len2 = vx * vx + vy * vy;
    double t = 0.0;
    if (len2 >= 1e-9)
        t = std::clamp(-(ax * vx + ay * vy) / len2, 0.0, 1.0);
    const double qx = ax + t * vx, qy = ay + t * vy;
    return std::sqrt(qx * qx + qy * qy);
}

std::string nearestTaxiwayName(const std::vector<Pt>& pts, const std::vector<TaxiEdge>& edges, double maxDist)
{
    if (pts.empty() || edges.empty())
        return "";
    // Only the middle point is probed: index size/2, so point 2 of 4.
    const Pt& probe = pts[pts.size() / 2];
    double best = maxDist;
    std::string name;
    for (const TaxiEdge& e : edges) {
        const double d = segmentDistance(probe, e.a, e.b);
        // An edge must be strictly closer than maxDist and than every earlier edge, so ties keep
        // the first; with no edge in range the name is empty.
        if (d < best) {
            best = d;
            name = e.name;
        }
    }
    return name;
}

}  // namespace ftg
