// lights.png: a top-down map of every live instance, coloured by what its object shows.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "world.h"

#include <algorithm>
#include <cmath>

namespace xpsim {
namespace {
struct Rgb {
    unsigned char r, g, b;
};

struct Canvas {
    int w, h;
    std::vector<unsigned char> px;
    Canvas(int w_, int h_) : w(w_), h(h_), px(std::size_t(w_) * h_ * 3, 0) {}
    void set(int x, int y, Rgb c)
    {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void box(int cx, int cy, int r, Rgb c, bool hollow = false)
    {
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (!hollow || std::abs(x) == r || std::abs(y) == r)
                    set(cx + x, cy + y, c);
    }
    void hline(int x0, int x1, int y, Rgb c)
    {
        for (int x = x0; x <= x1; ++x)
            set(x, y, c);
    }
    void vline(int x, int y0, int y1, Rgb c)
    {
        for (int y = y0; y <= y1; ++y)
            set(x, y, c);
    }
};

// Digits and "m" in a 3x5 pixel font, for the scale bar's label.
void drawText(Canvas& cv, int x, int y, const std::string& text, int scale, Rgb c)
{
    static const char* kGlyphs[] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                                    "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                                    "111101111101111", "111101111001111"};
    static const char* kM = "000000111111101";
    for (char ch : text) {
        const char* g = ch >= '0' && ch <= '9' ? kGlyphs[ch - '0'] : ch == 'm' ? kM : nullptr;
        if (g)
            for (int r = 0; r < 5; ++r)
                for (int k = 0; k < 3; ++k)
                    if (g[r * 3 + k] == '1')
                        for (int sy = 0; sy < scale; ++sy)
                            for (int sx = 0; sx < scale; ++sx)
                                cv.set(x + k * scale + sx, y + r * scale + sy, c);
        x += 4 * scale;
    }
}

bool isBody(const std::string& n)
{
    return n.find("body") != std::string::npos || n.find("fixture") != std::string::npos ||
           n.find("cover") != std::string::npos;
}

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
}  // namespace

bool writeLightsPng(const std::string& path, int size, const LightsView& view)
{
    std::vector<InstanceInfo> all = instances();
    std::vector<InstanceInfo> shown;
    for (const InstanceInfo& i : all)
        if (i.everSet)
            shown.push_back(i);
    Canvas cv(size, size);
    for (int y = 0; y < size; ++y)
        cv.hline(0, size - 1, y, {24, 28, 32});
    // the middle of everything shown (or the view's centre), and the half-width that fits it
    double minLat = 1e9, maxLat = -1e9, minLon = 1e9, maxLon = -1e9;
    for (const InstanceInfo& i : shown) {
        minLat = std::min(minLat, i.latWhenSet);
        maxLat = std::max(maxLat, i.latWhenSet);
        minLon = std::min(minLon, i.lonWhenSet);
        maxLon = std::max(maxLon, i.lonWhenSet);
    }
    double lat0 = shown.empty() ? 0 : (minLat + maxLat) / 2, lon0 = shown.empty() ? 0 : (minLon + maxLon) / 2;
    if (view.halfWidthM > 0) {
        lat0 = view.lat;
        lon0 = view.lon;
    }
    const double kR = 6378137.0, kRad = M_PI / 180.0;
    auto east = [&](const InstanceInfo& i) { return (i.lonWhenSet - lon0) * kRad * kR * std::cos(lat0 * kRad); };
    auto north = [&](const InstanceInfo& i) { return (i.latWhenSet - lat0) * kRad * kR; };
    double extent = 10.0;
    if (view.halfWidthM > 0)
        extent = view.halfWidthM;
    else
        for (const InstanceInfo& i : shown)
            extent = std::max({extent, std::fabs(east(i)), std::fabs(north(i))});
    const int margin = 40;
    const double pxPerM = (size / 2.0 - margin) / extent;
    auto toPx = [&](const InstanceInfo& i, int* x, int* y) {
        *x = int(std::lround(size / 2.0 + east(i) * pxPerM));
        *y = int(std::lround(size / 2.0 - north(i) * pxPerM));
    };
    // fixture bodies first, lights over them; lights parked out of sight as hollow magenta boxes
    for (int pass = 0; pass < 2; ++pass)
        for (const InstanceInfo& i : shown) {
            bool body = isBody(objectFileName(i.object));
            if ((pass == 0) != body)
                continue;
            int x, y;
            toPx(i, &x, &y);
            if (i.parked)
                cv.box(x, y, 4, {255, 0, 255}, true);
            else
                cv.box(x, y, body ? 3 : 2, colourOf(i.object));
        }
    // scale bar: a round length near a fifth of the picture
    double target = (size / 5.0) / pxPerM;
    double bar = 1;
    for (double c : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0})
        if (c <= target)
            bar = c;
    int len = int(std::lround(bar * pxPerM));
    Rgb white{235, 235, 235};
    int bx = 16, by = size - 16;
    cv.hline(bx, bx + len, by, white);
    cv.hline(bx, bx + len, by - 1, white);
    cv.vline(bx, by - 6, by, white);
    cv.vline(bx + len, by - 6, by, white);
    drawText(cv, bx, by - 20, std::to_string(int(bar)) + "m", 2, white);
    return stbi_write_png(path.c_str(), size, size, 3, cv.px.data(), size * 3) != 0;
}

}  // namespace xpsim
