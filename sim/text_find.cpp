// Finding a label in a window's picture, as the pilot finds it: the text is set in the simulator's
// Roboto the way Dear ImGui lays a line out (the font's own advances, fractional, no kerning) and
// matched by normalised cross-correlation against the window's pixels, so that a scenario can
// click a widget by what it says rather than by a point that moves whenever the layout does.
#include "display.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace xpsim::detail {
namespace {
// A match this good is the text: set as ImGui sets it, it scores 1; the same word in the other
// face of the font scores about 0.85, another word below 0.5.
constexpr double kMatchScore = 0.9;

struct Glyphs {
    int w = 0, h = 0;
    std::vector<float> alpha;  // coverage 0..1, rows from the top
};

// The text as one line of coverage, trimmed to its inked box; empty when the font lacks.
bool setText(const std::string& ttf, const std::string& text, float px, Glyphs* out)
{
    const auto* data = reinterpret_cast<const unsigned char*>(ttf.data());
    stbtt_fontinfo font;
    if (ttf.empty() || !stbtt_InitFont(&font, data, stbtt_GetFontOffsetForIndex(data, 0)))
        return false;
    const float scale = stbtt_ScaleForPixelHeight(&font, px);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
    const int baseline = int(std::ceil(float(ascent) * scale)) + 1;
    const int h = baseline + int(std::ceil(-float(descent) * scale)) + 2;
    int width = 2;
    for (unsigned char c : text) {
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&font, c, &adv, &lsb);
        width += int(std::ceil(float(adv) * scale)) + 1;
    }
    std::vector<float> canvas(std::size_t(width) * h, 0.0f);
    float x = 1;
    for (unsigned char c : text) {
        const float frac = x - std::floor(x);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBoxSubpixel(&font, c, scale, scale, frac, 0, &x0, &y0, &x1, &y1);
        const int gw = x1 - x0, gh = y1 - y0;
        if (gw > 0 && gh > 0) {
            std::vector<unsigned char> bits(std::size_t(gw) * gh);
            stbtt_MakeCodepointBitmapSubpixel(&font, bits.data(), gw, gh, gw, scale, scale, frac, 0, c);
            for (int r = 0; r < gh; ++r)
                for (int q = 0; q < gw; ++q) {
                    const int cx = int(std::floor(x)) + x0 + q, cy = baseline + y0 + r;
                    if (cx >= 0 && cx < width && cy >= 0 && cy < h) {
                        float& v = canvas[std::size_t(cy) * width + cx];
                        v = std::max(v, bits[std::size_t(r) * gw + q] / 255.0f);
                    }
                }
        }
        int adv = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(&font, c, &adv, &lsb);
        x += float(adv) * scale;
    }
    int left = width, right = -1, top = h, bottom = -1;
    for (int r = 0; r < h; ++r)
        for (int q = 0; q < width; ++q)
            if (canvas[std::size_t(r) * width + q] > 0) {
                left = std::min(left, q);
                right = std::max(right, q);
                top = std::min(top, r);
                bottom = std::max(bottom, r);
            }
    if (right < 0)
        return false;
    out->w = right - left + 1;
    out->h = bottom - top + 1;
    out->alpha.assign(std::size_t(out->w) * out->h, 0.0f);
    for (int r = 0; r < out->h; ++r)
        std::copy_n(&canvas[std::size_t(top + r) * width + left], out->w, &out->alpha[std::size_t(r) * out->w]);
    return true;
}

struct Hit {
    int x = 0, y = 0;  // top left, image pixels
    double score = -1;
};

bool overlaps(const Hit& a, const Hit& b, int w, int h)
{
    return std::abs(a.x - b.x) < w && std::abs(a.y - b.y) < h;
}

// The best place of the glyphs in the image, and the best one apart from it.
void match(const Image& img, const Glyphs& g, Hit* best, Hit* second)
{
    const int W = img.w, H = img.h;
    // luminance and its running sums, for each box's mean and spread in constant time
    std::vector<double> lum(std::size_t(W) * H), sum(std::size_t(W + 1) * (H + 1), 0.0), sq(sum.size(), 0.0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned char* p = &img.rgb[(std::size_t(y) * W + x) * 3];
            const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            lum[std::size_t(y) * W + x] = l;
            const std::size_t i = std::size_t(y + 1) * (W + 1) + x + 1;
            sum[i] = l + sum[i - 1] + sum[i - (W + 1)] - sum[i - (W + 1) - 1];
            sq[i] = l * l + sq[i - 1] + sq[i - (W + 1)] - sq[i - (W + 1) - 1];
        }
    auto box = [&](const std::vector<double>& s, int x, int y) {
        const std::size_t a = std::size_t(y) * (W + 1) + x, b = std::size_t(y + g.h) * (W + 1) + x;
        return s[b + g.w] - s[b] - s[a + g.w] + s[a];
    };
    // only inked pixels add to the products; the rest of the box enters through its mean
    struct Ink {
        int offset;
        float a;
    };
    std::vector<Ink> ink;
    double sumT = 0, sumT2 = 0;
    for (int r = 0; r < g.h; ++r)
        for (int q = 0; q < g.w; ++q)
            if (const float a = g.alpha[std::size_t(r) * g.w + q]; a > 0) {
                ink.push_back({r * W + q, a});
                sumT += a;
                sumT2 += double(a) * a;
            }
    const double n = double(g.w) * g.h, varT = sumT2 - sumT * sumT / n;
    std::vector<Hit> hits;
    for (int y = 0; y + g.h <= H; ++y)
        for (int x = 0; x + g.w <= W; ++x) {
            const double s = box(sum, x, y), varI = box(sq, x, y) - s * s / n;
            if (varI < 1e-6 * n || varT <= 0)
                continue;
            const double* base = &lum[std::size_t(y) * W + x];
            double dot = 0;
            for (const Ink& k : ink)
                dot += base[k.offset] * k.a;
            // light text on a dark ground or dark on light alike
            const double score = std::fabs(dot - s * sumT / n) / std::sqrt(varI * varT);
            if (score >= kMatchScore * 0.9)
                hits.push_back({x, y, score});
            if (score > best->score)
                *best = {x, y, score};
        }
    for (const Hit& h : hits)
        if (!overlaps(h, *best, g.w, g.h) && h.score > second->score)
            *second = h;
}
}  // namespace
}  // namespace xpsim::detail

namespace xpsim {
using namespace detail;

bool findText(const std::string& title, const std::string& text, bool bold, float px, TextMatch* out,
              std::string* why)
{
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    std::string gl;
    if (!glAvailable(&gl))
        return fail("no picture to look in: " + gl);
    WindowInfo w;
    Image img;
    if (!windowInfo(title, &w) || !w.visible || !windowImage(title, &img))
        return fail("window \"" + title + "\" is not shown");
    float scale = 1.0f;
    {
        std::lock_guard<std::mutex> lk(st().mtx);
        scale = display().scale;
    }
    const std::string file = root() + "/Resources/fonts/" + (bold ? "Roboto-Bold.ttf" : "Roboto-Regular.ttf");
    std::ifstream in(u8(file), std::ios::binary);
    const std::string ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Glyphs g;
    if (!setText(ttf, text, px * scale, &g))
        return fail("cannot set \"" + text + "\" in " + file);
    if (g.w > img.w || g.h > img.h)
        return fail("\"" + text + "\" is wider than window \"" + title + "\"");
    Hit best, second;
    match(img, g, &best, &second);
    char score[32];
    std::snprintf(score, sizeof score, "%.2f", best.score);
    if (best.score < kMatchScore)
        return fail("no \"" + text + "\" in window \"" + title + "\" (best match " + score + ")");
    if (second.score >= kMatchScore)
        return fail("\"" + text + "\" is shown more than once in window \"" + title + "\"");
    if (out) {
        out->x = int(float(best.x) / scale);
        out->y = int(float(best.y) / scale);
        out->w = int(std::ceil(float(g.w) / scale));
        out->h = int(std::ceil(float(g.h) / scale));
        out->score = float(best.score);
    }
    return true;
}

}  // namespace xpsim
