// IHP lamp layout along a bar's polyline.
#include "lights/ihp_geometry.h"

#include <algorithm>
#include <cmath>

namespace ihp {
namespace {

// Rounds halves upwards, not away from zero: 2.5 gives 3 and -2.5 gives -2.
double roundHalfUp(double x)
{
    return std::floor(x + 0.5);
}

// Subtracts segment lengths until the remaining distance fits, then interpolates north and east
// linearly and turns them back into degrees. With segLen {4, 6} and d = 7, k becomes 1 and t = 3/6
// = 0.5; a distance exactly on a joint stays at t = 1 of the earlier segment. Needs a frame from
// frameOf, whose node lists hold one entry more than segLen.
Pt pointAt(const Frame& f, double d, bool centre)
{
    d = std::clamp(d, 0.0, f.length);
    std::size_t k = 0;
    while (k + 1 < f.segLen.size() && d > f.segLen[k]) {
        d -= f.segLen[k];
        ++k;
    }
    double len = f.segLen.empty() ? 0.0 : f.segLen[k];
    double t = len > 0 ? std::min(d / len, 1.0) : 0.0;
    double n = f.north[k] + (f.north[k + 1] - f.north[k]) * t;
    double e = f.east[k] + (f.east[k + 1] - f.east[k]) * t;
    Pt p;
    p.lat = f.lat0 + n / kMPerDegLat;
    p.lon = f.lon0 + e / f.mPerDegLon;
    p.seg = std::int32_t(k);
    p.t = t;
    p.centre = centre;
    return p;
}

// The centre distance along a line of length L for a fraction (NaN = the middle).
double centreDistance(double L, double frac)
{
    // Under 3 m the clamp range [1.5, L - 1.5] would be inverted, so the centre goes to the
    // middle.
    if (L < 3.0)
        return L / 2.0;
    double s = std::isfinite(frac) ? frac * L : L / 2.0;
    // Keeps the cluster's outer lamps, 1.5 m either side, on the line: L = 10 with frac 0.05 gives
    // 0.5, raised to 1.5.
    return std::clamp(s, kClusterSpacing, L - kClusterSpacing);
}

// Evens out an odd automatic sum by changing the longer side towards the 3 m pitch.
int evenLongerSide(int c, int m, double D)
{
    // c is the rounded count on a side of length D, m its cap of one lamp per whole metre. With
    // room it picks whichever of c + 1 and c - 1 gives a pitch D / (c ± 1) nearer 3 m, ties going
    // up: D = 10, c = 3 compares 2.5 with 5 and returns 4. At the cap it drops one; 0 always
    // becomes 1.
    if (c < m) {
        if (c == 0)
            return 1;
        double alt = c > 1 ? D / double(c - 1) : D;
        return std::fabs(D / double(c + 1) - kSidePitch) <= std::fabs(alt - kSidePitch) ? c + 1 : c - 1;
    }
    return c == 0 ? 1 : c - 1;
}

// Takes a lamp from the side with more, from a on a tie; two empty sides stay as they are.
void removeOne(int& a, int& b)
{
    if (a >= b && a > 0)
        --a;
    else if (b > 0)
        --b;
}

}  // namespace

// Drops nodes with a non-finite coordinate, then projects the rest onto a flat plane in metres
// from the first kept node, shrinking east by the cosine of its latitude.
bool frameOf(const std::vector<Node>& nodes, Frame& frame)
{
    std::vector<Node> kept;
    kept.reserve(nodes.size());
    for (const Node& n : nodes)
        if (std::isfinite(n.lat) && std::isfinite(n.lon))
            kept.push_back(n);
    if (kept.size() < 2)
        return false;
    frame = Frame();
    frame.lat0 = kept[0].lat;
    frame.lon0 = kept[0].lon;
    frame.mPerDegLon = std::cos(frame.lat0 * M_PI / 180.0) * kMPerDegLat;
    frame.north.reserve(kept.size());
    frame.east.reserve(kept.size());
    frame.segLen.reserve(kept.size() - 1);
    for (const Node& n : kept) {
        frame.north.push_back((n.lat - frame.lat0) * kMPerDegLat);
        frame.east.push_back((n.lon - frame.lon0) * frame.mPerDegLon);
    }
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
        double len = std::hypot(frame.north[i + 1] - frame.north[i], frame.east[i + 1] - frame.east[i]);
        frame.segLen.push_back(len);
        frame.length += len;
    }
    // Lengths become lamp counts (int): a polyline of no real bar, with points off the earth or
    // an infinite length, has no frame.
    return frame.length > 0 && frame.length <= 1e7;
}

// outFrac is the fraction after clamping: L = 20 with frac 0.01 puts s at 1.5, so outFrac is
// 0.075.
bool centrePoint(const std::vector<Node>& nodes, double frac, Pt& pt, double& outFrac, double& outLen)
{
    Frame f;
    if (!frameOf(nodes, f))
        return false;
    double L = f.length;
    double s = centreDistance(L, frac);
    outFrac = L < 3.0 ? 0.5 : s / L;
    pt = pointAt(f, s, false);
    outLen = L;
    return true;
}

namespace {
// The lamps outside the centre cluster on each side (a before it, b after it), with the frame, the
// centre distance s and the two side lengths; false without a frame.
struct Sides {
    Frame f;
    double s = 0, A = 0, B = 0;
    int a = 0, b = 0;
};

// Automatic counts give each side its length over 3 m, rounded and evened, 36 outside at most; an
// odd count puts count - 3 outside, an even one is raised by one first. L = 20 with frac NaN: s =
// 10, A = B = 8.5, a = b = round(2.83) = 3, nine lamps.
bool sidesOf(const std::vector<Node>& nodes, std::int32_t count, double frac, Sides& sd)
{
    Frame& f = sd.f;
    if (!frameOf(nodes, f))
        return false;
    const double L = f.length;
    const double s = centreDistance(L, frac);
    double A = 0, B = 0;
    if (L >= 3.0) {
        A = s - kClusterSpacing;
        B = std::max(0.0, L - s - kClusterSpacing);
    }
    const int maxA = int(std::floor(A));
    const int maxB = int(std::floor(B));
    const double F = A + B;
    int a = 0, b = 0;
    if (count < 3) {
        a = int(roundHalfUp(A / kSidePitch));
        b = int(roundHalfUp(B / kSidePitch));
        if ((a + b) % 2 != 0) {
            if (A >= B)
                a = evenLongerSide(a, maxA, A);
            else
                b = evenLongerSide(b, maxB, B);
        }
        if (a + b >= kMaxOutside + 1) {
            if (F <= 0) {
                a = 0;
                b = kMaxOutside;
            } else {
                a = int(roundHalfUp(kMaxOutside * A / F));
                b = kMaxOutside - a;
            }
        }
    } else if (count % 2 != 0) {
        int t = count - 3;
        if (F <= 0) {
            a = 0;
            b = std::min(t, kMaxOutside);
        } else if (t > kMaxOutside) {
            a = int(roundHalfUp(kMaxOutside * A / F));
            b = kMaxOutside - a;
        } else {
            a = int(roundHalfUp(t * A / F));
            b = t - a;
        }
    } else {
        // count 8 gives t = 6 and 40 gives 36, so a + b + 3 stays odd.
        int t = std::min(count + 1, kMaxOutside + 3) - 3;
        if (F <= 0) {
            a = 0;
            b = t;
        } else {
            a = int(roundHalfUp(t * A / F));
            b = t - a;
        }
    }
    a = std::min(a, maxA);
    b = std::min(b, maxB);
    // The per-side caps may leave the sum odd: a lamp goes where there is room, on the longer side
    // first, else one is taken away.
    if ((a + b) % 2 != 0) {
        if (a + b < kMaxOutside) {
            if (a < maxA) {
                if (A >= B || b >= maxB)
                    ++a;
                else
                    ++b;
            } else if (b < maxB) {
                ++b;
            } else {
                removeOne(a, b);
            }
        } else {
            removeOne(a, b);
        }
    }
    sd.s = s;
    sd.A = A;
    sd.B = B;
    sd.a = a;
    sd.b = b;
    return true;
}
}  // namespace

std::size_t stationCount(const std::vector<Node>& nodes, std::int32_t count, double frac)
{
    Sides sd;
    return sidesOf(nodes, count, frac, sd) ? std::size_t(std::max(sd.a, 0) + 3 + std::max(sd.b, 0)) : 0;
}

// Before the cluster lamps stand at j·A/a, ending one pitch short of its first lamp at A = s -
// 1.5; after it they end at s + 1.5 + B = L. A = 8.5, a = 3 gives 0, 2.83, 5.67, then 8.5, 10,
// 11.5. A side of 0 runs no loop, so it is never a divisor.
std::vector<Pt> stations(const std::vector<Node>& nodes, std::int32_t count, double frac)
{
    std::vector<Pt> out;
    Sides sd;
    if (!sidesOf(nodes, count, frac, sd))
        return out;
    const Frame& f = sd.f;
    const double L = f.length, s = sd.s, A = sd.A, B = sd.B;
    const int a = sd.a, b = sd.b;
    out.reserve(std::size_t(std::max(a, 0) + 3 + std::max(b, 0)));
    for (int j = 0; j < a; ++j)
        out.push_back(pointAt(f, j * (A / a), false));
    for (double d : {s - kClusterSpacing, s, s + kClusterSpacing})
        out.push_back(pointAt(f, std::clamp(d, 0.0, L), true));
    for (int i = 1; i <= b; ++i)
        out.push_back(pointAt(f, s + kClusterSpacing + i * (B / b), false));
    return out;
}

// Defaults to three lamps 1.5 m apart. k = 4, d = 1.5 puts lamps at -2.25, -0.75, 0.75, 2.25 from
// the centre; a line shorter than that 4.5 m span centres them at L/2 and clamps the outer ones, L
// = 4 giving 0, 1.25, 2.75, 4.
std::vector<Pt> positions(const std::vector<Node>& nodes, std::int32_t count, double spacing, double frac)
{
    std::vector<Pt> out;
    int k = count < 1 ? 3 : count;
    double d = spacing > 0 ? spacing : kClusterSpacing;
    Frame f;
    if (!frameOf(nodes, f))
        return out;
    const double L = f.length;
    double half = (k - 1) / 2.0;
    double span = d * half;
    double c;
    if (2 * span > L)
        c = L / 2.0;
    else
        c = std::clamp((std::isfinite(frac) ? frac : 0.5) * L, span, L - span);
    out.reserve(std::size_t(k));
    for (int i = 0; i < k; ++i)
        out.push_back(pointAt(f, std::clamp((i - half) * d + c, 0.0, L), true));
    return out;
}

}  // namespace ihp
