// lights.png: a top-down map of every live instance, coloured by what its object shows, over the
// runways, pavement and taxi network of the tree's apt.dat files, with labels, a north arrow and
// a scale bar.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "world.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace xpsim {
namespace {
namespace fs = std::filesystem;

struct Rgb {
    unsigned char r, g, b;
};

const Rgb kBackground{24, 28, 32};
const Rgb kPavement{46, 52, 60}, kPavementEdge{68, 74, 82};
const Rgb kRunway{78, 80, 88}, kRunwayMark{130, 132, 138};
const Rgb kTaxiway{104, 96, 54};
const Rgb kText{230, 230, 230}, kTextBack{0, 0, 0};

// Holds w x h pixels of three bytes each (red, green, blue), row by row from the top left, all
// zero until painted; stbi_write_png takes the buffer as it stands.
struct Canvas {
    int w, h;
    std::vector<unsigned char> px;
    Canvas(int w_, int h_) : w(w_), h(h_), px(std::size_t(w_) * h_ * 3, 0) {}
    void set(int x, int y, Rgb c)
    {
        // Every drawing call ends here, so shapes partly or wholly off the canvas are clipped
        // pixel by pixel instead of writing out of bounds.
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // Paints a (2r+1)-pixel square centred on (cx, cy), for example 5 x 5 for r = 2; hollow keeps
    // only its one-pixel border.
    void box(int cx, int cy, int r, Rgb c, bool hollow = false)
    {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (!hollow || std::abs(x) == r || std::abs(y) == r)
                    set(cx + x, cy + y, c);
    }
    // Both corners are inclusive; when x1 < x0 or y1 < y0 nothing is painted.
    void rect(int x0, int y0, int x1, int y1, Rgb c)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                set(x, y, c);
    }
    void hline(int x0, int x1, int y, Rgb c) { rect(x0, y, x1, y, c); }
    void vline(int x, int y0, int y1, Rgb c) { rect(x, y0, x, y1, c); }
    // A line of the given thickness (pixels), stamped along its length.
    void line(double x0, double y0, double x1, double y1, int thick, Rgb c)
    {
        // Steps along the segment with n = ceil(len) steps, so consecutive stamps are at most one
        // pixel apart and the line has no gaps; a zero-length line still stamps once at its start.
        const double len = std::hypot(x1 - x0, y1 - y0);
        const int n = std::max(1, int(std::ceil(len)));
        if (len > 4 * (w + h))
            return;  // far off the picture
        for (int i = 0; i <= n; ++i) {
            const double t = double(i) / n;
            const int x = int(std::lround(x0 + t * (x1 - x0))), y = int(std::lround(y0 + t * (y1 - y0)));
            // Each stamp is a thick x thick square around the rounded point: thick 1 covers just
            // (x, y), thick 2 covers x-1..x and y-1..y.
            rect(x - thick / 2, y - thick / 2, x - thick / 2 + thick - 1, y - thick / 2 + thick - 1, c);
        }
    }
    // Fills the rings (even-odd, so that inner rings are holes) of a polygon in pixel coordinates.
    void fill(const std::vector<std::vector<std::pair<double, double>>>& rings, Rgb c)
    {
        // Only rows between the lowest and highest vertex are scanned, clamped to the canvas by
        // the next line.
        double minY = 1e18, maxY = -1e18;
        for (const auto& r : rings)
            for (const auto& p : r) {
                minY = std::min(minY, p.second);
                maxY = std::max(maxY, p.second);
            }
        const int y0 = std::max(0, int(std::floor(minY))), y1 = std::min(h - 1, int(std::ceil(maxY)));
        std::vector<double> xs;
        for (int y = y0; y <= y1; ++y) {
            // Each row is sampled at its pixel centre, so a vertex lying exactly on an integer y
            // is never met head-on.
            const double sy = y + 0.5;
            xs.clear();
            for (const auto& r : rings)
                for (std::size_t i = 0; i < r.size(); ++i) {
                    const auto& a = r[i];
                    const auto& b = r[(i + 1) % r.size()];
                    // The half-open test counts a crossing only when exactly one end lies at or
                    // above the sample line; a vertex shared by two edges is thus counted once,
                    // and horizontal edges never pass, so the division below never divides by
                    // zero.
                    if ((a.second <= sy) != (b.second <= sy))
                        xs.push_back(a.first + (sy - a.second) / (b.second - a.second) * (b.first - a.first));
                }
            std::sort(xs.begin(), xs.end());
            // After sorting, crossings pair up as enter and leave, which gives the even-odd rule;
            // the span runs to one pixel short of the leaving crossing, and a final unpaired
            // crossing is ignored.
            for (std::size_t i = 0; i + 1 < xs.size(); i += 2)
                hline(std::max(0, int(std::lround(xs[i]))), std::min(w - 1, int(std::lround(xs[i + 1])) - 1), y, c);
        }
    }
};

// A 5 x 7 pixel font: digits, capitals (small letters are drawn as capitals, except "m") and the
// signs hold ids use.
const char* glyphOf(char ch)
{
    // Each glyph is 35 characters, 7 rows of 5 read row by row, where '#' marks a lit pixel.
    static const std::map<char, const char*> kGlyphs = {
        {'0', ".###.#...##..###.#.###..##...#.###."}, {'1', "..#...##....#....#....#....#...###."},
        {'2', ".###.#...#....#...#...#...#...#####"}, {'3', "#####...#...#.....#.....##...#.###."},
        {'4', "...#...##..#.#.#..#.#####...#....#."}, {'5', "######....####.....#....##...#.###."},
        {'6', "..##..#...#....####.#...##...#.###."}, {'7', "#####....#...#...#...#....#....#..."},
        {'8', ".###.#...##...#.###.#...##...#.###."}, {'9', ".###.#...##...#.####....#...#..##.."},
        {'A', ".###.#...##...#######...##...##...#"}, {'B', "####.#...##...#####.#...##...#####."},
        {'C', ".###.#...##....#....#....#...#.###."}, {'D', "###..#..#.#...##...##...##..#.###.."},
        {'E', "######....#....####.#....#....#####"}, {'F', "######....#....####.#....#....#...."},
        {'G', ".###.#...##....#.####...##...#.####"}, {'H', "#...##...##...#######...##...##...#"},
        {'I', ".###...#....#....#....#....#...###."}, {'J', "..###...#....#....#....#.#..#..##.."},
        {'K', "#...##..#.#.#..##...#.#..#..#.#...#"}, {'L', "#....#....#....#....#....#....#####"},
        {'M', "#...###.###.#.##.#.##...##...##...#"}, {'N', "#...##...###..##.#.##..###...##...#"},
        {'O', ".###.#...##...##...##...##...#.###."}, {'P', "####.#...##...#####.#....#....#...."},
        {'Q', ".###.#...##...##...##.#.##..#..##.#"}, {'R', "####.#...##...#####.#.#..#..#.#...#"},
        {'S', ".#####....#.....###.....#....#####."}, {'T', "#####..#....#....#....#....#....#.."},
        {'U', "#...##...##...##...##...##...#.###."}, {'V', "#...##...##...##...##...#.#.#...#.."},
        {'W', "#...##...##...##.#.##.#.##.#.#.#.#."}, {'X', "#...##...#.#.#...#...#.#.#...##...#"},
        {'Y', "#...##...#.#.#...#....#....#....#.."}, {'Z', "#####....#...#...#...#...#....#####"},
        {'-', "...............#####..............."}, {'_', "..............................#####"},
        {'#', ".#.#..#.#.#####.#.#.#####.#.#..#.#."}, {'/', "....#....#...#...#...#...#....#...."},
        {'.', ".........................##...##..."}, {':', "......##...##.........##...##......"},
        {'m', "..........##.#.#.#.##.#.##...##...#"},
    };
    // Letters are looked up as capitals; "m" keeps its own entry. Any character with no entry, a
    // space for instance, yields nullptr.
    if (ch != 'm')
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    auto it = kGlyphs.find(ch);
    return it == kGlyphs.end() ? nullptr : it->second;
}

constexpr int kGlyphW = 5, kGlyphH = 7;

// Each character takes its glyph width plus one gap column, and the trailing gap is dropped: "AB"
// at scale 1 is 2 * 6 - 1 = 11 pixels.
int textWidth(const std::string& text, int scale)
{
    return text.empty() ? 0 : int(text.size()) * (kGlyphW + 1) * scale - scale;
}

// (x, y) is the top left of the first glyph; each glyph pixel becomes a scale x scale block.
void drawText(Canvas& cv, int x, int y, const std::string& text, int scale, Rgb c)
{
    for (char ch : text) {
        if (const char* g = glyphOf(ch))
            for (int r = 0; r < kGlyphH; ++r)
                for (int k = 0; k < kGlyphW; ++k)
                    if (g[r * kGlyphW + k] == '#')
                        cv.rect(x + k * scale, y + r * scale, x + k * scale + scale - 1, y + r * scale + scale - 1, c);
        // The pen advances even for characters with no glyph, so unknown characters leave a blank
        // cell.
        x += (kGlyphW + 1) * scale;
    }
}

// A name containing any of these words is drawn as a fixture body: grey, a larger box, and painted
// before the lights.
bool isBody(const std::string& n)
{
    return n.find("body") != std::string::npos || n.find("fixture") != std::string::npos ||
           n.find("cover") != std::string::npos;
}

// Tests run in order and the first match wins, so a name that is both a body and a stop-bar light
// comes out grey; names matching nothing are white.
Rgb colourOf(const std::string& path)
{
    std::string n = objectFileName(path);
    if (isBody(n))
        return {140, 140, 140};
    if (n.find("stopbar_light") != std::string::npos || n.find("rel_light") != std::string::npos)
        return {255, 40, 30};
    if (n.find("lead_amber") != std::string::npos || n.find("ihp") != std::string::npos ||
        n.find("hold_short") != std::string::npos || n.find("_YY") != std::string::npos ||
        n.find("_Y_uni") != std::string::npos)
        return {255, 176, 0};
    if (n.find("ftg_green") != std::string::npos || n.find("_GG") != std::string::npos ||
        n.find("_G_uni") != std::string::npos)
        return {40, 230, 70};
    if (n.find("node_arrow") != std::string::npos)
        return {80, 160, 255};
    return {255, 255, 255};
}

// --- The airport layout of the tree's apt.dat files ---
struct LatLon {
    double lat, lon;
};
struct Runway {
    LatLon a, b;
    double widthM;
};
struct Layout {
    std::vector<Runway> runways;
    std::vector<std::vector<std::vector<LatLon>>> pavements;  // polygons of rings
    std::vector<std::pair<LatLon, LatLon>> taxiways;          // taxi-network edges
};

// Files larger than this are not drawn (a copy of the global airports would take seconds).
constexpr std::uintmax_t kMaxAptDatBytes = 64u << 20;

// Collects each Custom Scenery pack's apt.dat and then the global one, and sorts them by path, so
// the reading order is alphabetical. A missing or unreadable directory only leaves that part out,
// as every filesystem call reports through ec rather than throwing.
std::vector<std::string> aptDatFiles(const std::string& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    const fs::path custom = u8(root) / "Custom Scenery";
    if (fs::is_directory(custom, ec))
        for (const auto& pack : fs::directory_iterator(custom, ec)) {
            const fs::path f = pack.path() / "Earth nav data" / "apt.dat";
            if (fs::is_regular_file(f, ec))
                out.push_back(f.u8string());
        }
    const fs::path global = u8(root) / "Global Scenery" / "Global Airports" / "Earth nav data" / "apt.dat";
    if (fs::is_regular_file(global, ec))
        out.push_back(global.u8string());
    std::sort(out.begin(), out.end());
    return out;
}

// strtod takes the longest numeric prefix, so "12abc" reads as 12; the call fails only when no
// digits are read or the value is infinite or NaN.
bool number(const std::string& s, double* out)
{
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

// Reads a latitude at t[at] and a longitude at t[at + 1]. Out of range or missing values fail,
// although out->lat may already have been written.
bool point(const std::vector<std::string>& t, std::size_t at, LatLon* out)
{
    return t.size() > at + 1 && number(t[at], &out->lat) && number(t[at + 1], &out->lon) && std::fabs(out->lat) <= 90 &&
           std::fabs(out->lon) <= 180;
}

// Runways (row 100), pavement outlines (row 110 and its nodes) and taxiway edges of the taxi
// network (rows 1201 and 1202) of one file; node rows under other headers (light and marking
// lines) are skipped.
void readLayout(const std::string& file, Layout& lay)
{
    std::error_code ec;
    // With an error, file_size returns the largest uintmax_t, so an unreadable file is skipped by
    // the size test as well as by ec.
    if (fs::file_size(file, ec) > kMaxAptDatBytes || ec)
        return;
    std::ifstream in(u8(file));
    std::string line;
    // Node ids are local to this file; edges are collected first and resolved once the whole file
    // has been read, so an edge may come before the nodes it names.
    std::map<std::string, LatLon> nodes;
    std::vector<std::pair<std::string, std::string>> edges;
    bool inPavement = false;
    std::vector<std::vector<LatLon>>* poly = nullptr;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::vector<std::string> t;
        for (std::string w; ss >> w;)
            t.push_back(w);
        if (t.empty())
            continue;
        const std::string& code = t[0];
        // Codes 111 to 116 are the node rows that follow a header row such as 110.
        const bool nodeRow = code.size() == 3 && code.compare(0, 2, "11") == 0 && code[2] >= '1' && code[2] <= '6';
        // Node rows extend the current pavement's last ring. The first node opens a ring, and a
        // closing node (113 or 114) starts an empty one, which drawLayout later drops because it
        // has fewer than three points.
        if (nodeRow && inPavement && poly) {
            LatLon p;
            if (point(t, 1, &p)) {
                if (poly->empty())
                    poly->emplace_back();
                poly->back().push_back(p);
                if (code == "113" || code == "114")
                    poly->emplace_back();  // the ring is closed; a hole may follow
            }
            continue;
        }
        // Any row that is not a node row ends the pavement, so nodes that belong to light or
        // marking lines are not taken as pavement.
        inPavement = false;
        if (code == "110") {
            inPavement = true;
            lay.pavements.emplace_back();
            poly = &lay.pavements.back();
        } else if (code == "100") {
            Runway r;
            // A runway row needs at least 20 fields: the width at t[1], one end at t[9] and t[10],
            // the other at t[18] and t[19].
            if (t.size() > 19 && number(t[1], &r.widthM) && point(t, 9, &r.a) && point(t, 18, &r.b))
                lay.runways.push_back(r);
        } else if (code == "1201") {
            LatLon p;
            // Node rows give latitude and longitude at t[1] and t[2] and the node id at t[4].
            if (t.size() > 4 && point(t, 1, &p))
                nodes[t[4]] = p;
        } else if (code == "1202" && t.size() > 4 && t[4].compare(0, 6, "runway") != 0) {
            edges.emplace_back(t[1], t[2]);  // runway edges lie on the runways drawn already
        }
    }
    // Edges whose ends are not both defined in this file are dropped.
    for (const auto& e : edges) {
        auto a = nodes.find(e.first), b = nodes.find(e.second);
        if (a != nodes.end() && b != nodes.end())
            lay.taxiways.emplace_back(a->second, b->second);
    }
}

// Pixel positions of world points around (lat0, lon0) at pxPerM pixels per metre.
struct Projection {
    // cx and cy are the pixel centre where (lat0, lon0) lands; pxPerM scales metres to pixels.
    double lat0, lon0, pxPerM, cx, cy;
    double east(double lat, double lon) const
    {
        (void)lat;
        // A flat projection around lat0 on a 6378137 m radius, with east distances shrunk by
        // cos(lat0). At lat0 = 0, 0.001 degrees of longitude is about 111.3 m.
        return (lon - lon0) * M_PI / 180.0 * 6378137.0 * std::cos(lat0 * M_PI / 180.0);
    }
    double north(double lat) const { return (lat - lat0) * M_PI / 180.0 * 6378137.0; }
    std::pair<double, double> px(double lat, double lon) const
    {
        // Picture y grows downward, so north is subtracted.
        return {cx + east(lat, lon) * pxPerM, cy - north(lat) * pxPerM};
    }
};

void drawLayout(Canvas& cv, const Layout& lay, const Projection& pj)
{
    for (const auto& poly : lay.pavements) {
        std::vector<std::vector<std::pair<double, double>>> rings;
        for (const auto& ring : poly) {
            // Rings of fewer than three points, such as the empty ring left after a closing node,
            // enclose no area and are skipped.
            if (ring.size() < 3)
                continue;
            rings.emplace_back();
            for (const LatLon& p : ring)
                rings.back().push_back(pj.px(p.lat, p.lon));
        }
        cv.fill(rings, kPavement);
        for (const auto& r : rings)
            for (std::size_t i = 0; i < r.size(); ++i) {
                const auto& a = r[i];
                const auto& b = r[(i + 1) % r.size()];
                cv.line(a.first, a.second, b.first, b.second, 1, kPavementEdge);
            }
    }
    for (const Runway& r : lay.runways) {
        const auto a = pj.px(r.a.lat, r.a.lon), b = pj.px(r.b.lat, r.b.lon);
        const double dx = b.first - a.first, dy = b.second - a.second, len = std::hypot(dx, dy);
        if (len < 1e-9)
            continue;
        // Half the width in pixels, at least 1.5 so that a runway stays visible at small scales.
        const double half = std::max(1.5, r.widthM * pj.pxPerM / 2.0);
        // (nx, ny) is the unit normal of the centreline scaled to half the width; adding and
        // subtracting it gives the four corners of the runway rectangle.
        const double nx = -dy / len * half, ny = dx / len * half;
        cv.fill({{{a.first + nx, a.second + ny}, {b.first + nx, b.second + ny}, {b.first - nx, b.second - ny},
                  {a.first - nx, a.second - ny}}},
                kRunway);
        // the centreline, dashed
        for (double s = 0; s < len; s += 12)
            cv.line(a.first + dx * s / len, a.second + dy * s / len, a.first + dx * std::min(len, s + 6) / len,
                    a.second + dy * std::min(len, s + 6) / len, 1, kRunwayMark);
    }
    for (const auto& e : lay.taxiways) {
        const auto a = pj.px(e.first.lat, e.first.lon), b = pj.px(e.second.lat, e.second.lon);
        cv.line(a.first, a.second, b.first, b.second, 2, kTaxiway);
    }
}

// Each label beside its point: to the right, else left, above or below, where it overlaps no label
// drawn before.
void drawLabels(Canvas& cv, const std::vector<MapLabel>& labels, const Projection& pj)
{
    struct Box {
        int x0, y0, x1, y1;
    };
    std::vector<Box> taken;
    for (const MapLabel& l : labels) {
        const auto p = pj.px(l.lat, l.lon);
        const int x = int(std::lround(p.first)), y = int(std::lround(p.second));
        const int w = textWidth(l.text, 1) + 4, h = kGlyphH + 4;
        // The four candidates in order are right, left, above and below the point, each 8 pixels
        // away with 2 pixels of padding around the text.
        const Box tries[] = {{x + 8, y - h / 2, x + 8 + w, y + h / 2},
                             {x - 8 - w, y - h / 2, x - 8, y + h / 2},
                             {x - w / 2, y - 8 - h, x + w / 2, y - 8},
                             {x - w / 2, y + 8, x + w / 2, y + 8 + h}};
        // When all four candidates clash, the label goes to the right anyway and may overlap.
        Box chosen = tries[0];
        for (const Box& b : tries) {
            bool clash = false;
            for (const Box& o : taken)
                clash |= b.x0 <= o.x1 && o.x0 <= b.x1 && b.y0 <= o.y1 && o.y0 <= b.y1;
            if (!clash) {
                chosen = b;
                break;
            }
        }
        taken.push_back(chosen);
        cv.rect(chosen.x0, chosen.y0, chosen.x1, chosen.y1, kTextBack);
        drawText(cv, chosen.x0 + 2, chosen.y0 + 2, l.text, 1, kText);
    }
}

void drawNorthArrow(Canvas& cv)
{
    // A 2-pixel shaft 30 pixels from the right edge, with a triangular head that widens by one
    // pixel on each side per row over its top 8 rows.
    const int x = cv.w - 30, top = 16, bottom = 56;
    cv.line(x, top, x, bottom, 2, kText);
    for (int i = 0; i < 8; ++i)
        cv.hline(x - i, x + i, top + i, kText);
    drawText(cv, x - 4, bottom + 6, "N", 2, kText);
}

// A round length near a fifth of the picture, with its label.
void drawScaleBar(Canvas& cv, double pxPerM)
{
    // target is a fifth of the width in metres. The largest listed length not above it wins, and
    // it falls back to 1 m below that. With w = 800 and 0.5 px/m, target is 320 m, so the bar is
    // 200 m and 100 px long.
    const double target = (cv.w / 5.0) / pxPerM;
    double bar = 1;
    for (double c : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0})
        if (c <= target)
            bar = c;
    const int len = int(std::lround(bar * pxPerM));
    const int bx = 16, by = cv.h - 16;
    cv.hline(bx, bx + len, by, kText);
    cv.hline(bx, bx + len, by - 1, kText);
    cv.vline(bx, by - 6, by, kText);
    cv.vline(bx + len, by - 6, by, kText);
    drawText(cv, bx, by - 24, std::to_string(int(bar)) + "m", 2, kText);
}
}  // namespace

bool writeLightsPng(const std::string& path, int size, const LightsView& view)
{
    // Only instances that were ever given a position are drawn, at the position they had when it
    // was set.
    std::vector<InstanceInfo> shown;
    for (const InstanceInfo& i : instances())
        if (i.everSet)
            shown.push_back(i);
    Layout lay;
    for (const std::string& f : aptDatFiles(root()))
        readLayout(f, lay);
    // the frame: the view's, else one that fits every light (else every label, else the layout)
    std::vector<LatLon> fit;
    for (const InstanceInfo& i : shown)
        fit.push_back({i.latWhenSet, i.lonWhenSet});
    if (fit.empty())
        for (const MapLabel& l : view.labels)
            fit.push_back({l.lat, l.lon});
    if (fit.empty()) {
        for (const Runway& r : lay.runways)
            fit.insert(fit.end(), {r.a, r.b});
        for (const auto& e : lay.taxiways)
            fit.insert(fit.end(), {e.first, e.second});
    }
    double minLat = 1e9, maxLat = -1e9, minLon = 1e9, maxLon = -1e9;
    for (const LatLon& p : fit) {
        minLat = std::min(minLat, p.lat);
        maxLat = std::max(maxLat, p.lat);
        minLon = std::min(minLon, p.lon);
        maxLon = std::max(maxLon, p.lon);
    }
    // pxPerM is 1 for now; it is computed below, after the extent, which east and north do not
    // depend on.
    Projection pj{fit.empty() ? 0 : (minLat + maxLat) / 2, fit.empty() ? 0 : (minLon + maxLon) / 2, 1, size / 2.0,
                  size / 2.0};
    // The half-width in metres the picture must cover: the view's own, else the farthest fitted
    // point from the centre, and never below 10 m.
    double extent = 10.0;
    if (view.halfWidthM > 0) {
        pj.lat0 = view.lat;
        pj.lon0 = view.lon;
        extent = view.halfWidthM;
    } else {
        for (const LatLon& p : fit)
            extent = std::max({extent, std::fabs(pj.east(p.lat, p.lon)), std::fabs(pj.north(p.lat))});
    }
    const int margin = 70;  // room for labels, the arrow and the scale bar
    // Leaves margin pixels free on each side. With size 1000 and the minimum extent of 10 m,
    // pxPerM = (500 - 70) / 10 = 43.
    pj.pxPerM = (size / 2.0 - margin) / extent;

    Canvas cv(size, size);
    cv.rect(0, 0, size - 1, size - 1, kBackground);
    drawLayout(cv, lay, pj);
    // fixture bodies first, lights over them; lights parked out of sight as hollow magenta boxes
    for (int pass = 0; pass < 2; ++pass)
        for (const InstanceInfo& i : shown) {
            // Pass 0 paints bodies and pass 1 lights, so lights always end up on top of the
            // fixtures at the same spot.
            const bool body = isBody(objectFileName(i.object));
            if ((pass == 0) != body)
                continue;
            const auto p = pj.px(i.latWhenSet, i.lonWhenSet);
            const int x = int(std::lround(p.first)), y = int(std::lround(p.second));
            // A parked instance is drawn hollow and larger whatever its object, so it stays apart
            // from the filled boxes that lit ones get.
            if (i.parked)
                cv.box(x, y, 4, {255, 0, 255}, true);
            else
                cv.box(x, y, body ? 3 : 2, colourOf(i.object));
        }
    drawLabels(cv, view.labels, pj);
    drawNorthArrow(cv);
    drawScaleBar(cv, pj.pxPerM);
    // The row stride is size * 3 bytes, matching Canvas; stbi_write_png returns zero on failure,
    // which becomes false.
    return stbi_write_png(path.c_str(), size, size, 3, cv.px.data(), size * 3) != 0;
}

}  // namespace xpsim
