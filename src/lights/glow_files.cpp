// Writing, naming, sweeping and swapping the generated light objects.
#include "lights/glow_files.h"

#include "core/log.h"
#include "core/native_path.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/sim_state.h"
#include "core/vatsim.h"
#include "lights/hold.h"

#include <XPLMScenery.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#endif
#include <fstream>
#include <locale>
#include <sstream>

// Zero until regenGlow first runs; it then starts from the highest generation already on disk, so
// a new start numbers its files above any that a previous run left behind.
int g_glowGen = 0;
// Holds the signature only after a generation was fully written, so a failed write is retried on
// the next call.
std::string g_glowSig;

namespace {
// Indexed by family in kGlowFam order; the first two families share one colour string, which goes
// into each glow object's main LIGHT_PARAM line.
const char* const kColour[4] = {"4.37 0.10 0.04", "4.37 0.10 0.04", "0 1.36 0.35", "1.36 0.84 0.07"};

std::string resourcesDir()
{
    return pluginDir() + "/resources/";
}

int barPct(int band)
{
    // The band indexes these as kBandFile does: 0 day, 1 dusk, 2 night.
    const int v[3] = {g_dayPct, g_duskPct, g_nightPct};
    return v[band];
}

int ftgPct(int band)
{
    const int v[3] = {g_ftgDayPct, g_ftgDuskPct, g_ftgNightPct};
    return v[band];
}

// Candela of a brightness percent; 64-bit so that any percent from settings.json is safe.
std::int64_t candela(int pct)
{
    // For example, 50 percent gives 1000 cd; a percent near INT_MAX would overflow int arithmetic
    // but not this.
    return std::int64_t(pct) * 20;
}

int familyPct(int family, int band)
{
    // Families 0 and 1 (stop bar, REL) take the bar percents; families 2 and 3 (FTG green, lead-on
    // amber) take the FTG percents.
    return family < 2 ? barPct(band) : ftgPct(band);
}

bool writeFile(const std::string& path, const std::string& text)
{
    // Truncates first, so a write that fails part-way leaves a short file behind; regenGlow
    // removes such a generation.
    std::ofstream out(nativePath(path), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out << text;
    out.close();
    // Checked after close so that a failed final flush also counts as a failure.
    return out.good();
}

int highestGen(const std::string& dir)
{
    // Stays 0 when the folder has no numbered glow files; unnumbered ones report -1 and never win.
    int best = 0;
    for (const std::string& n : listDir(dir)) {
        int g;
        if (glowFileGen(n, g) && g > best)
            best = g;
    }
    return best;
}
}  // namespace

std::string glowFile(const std::string& family, int gen, int band)
{
    // For example, ("ftg_green", 0, 1) gives ftg_green_dusk.obj and ("ftg_green", 3, 2) gives
    // ftg_green_g3_night.obj.
    if (gen < 1)
        return family + "_" + kBandFile[band] + ".obj";
    return family + "_g" + std::to_string(gen) + "_" + kBandFile[band] + ".obj";
}

bool glowFileGen(const std::string& name, int& gen)
{
    for (const char* fam : kGlowFam) {
        std::string prefix = std::string(fam) + "_";
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string rest = name.substr(prefix.size());
        int g = -1;
        // Traced for rel_light_g12_dusk.obj: the prefix rel_light_ matches, rest is g12_dusk.obj,
        // the underscore is at 3 and the first non-digit after the g is also at 3, so 12 is parsed
        // and rest becomes dusk.obj.
        if (!rest.empty() && rest[0] == 'g') {
            std::size_t us = rest.find('_');
            // us > 1 requires at least one digit; a name like ftg_green_gx_day.obj keeps its rest
            // and then fails the band match below.
            if (us != std::string::npos && us > 1 &&
                rest.find_first_not_of("0123456789", 1) == us) {
                int v = 0;
                auto r = std::from_chars(rest.data() + 1, rest.data() + us, v);
                if (r.ec != std::errc() || r.ptr != rest.data() + us)
                    return false;  // a number too large for a generation
                g = v;
                rest = rest.substr(us + 1);
            }
        }
        // Only an exact band name plus .obj matches, so any other suffix makes the name no glow
        // file for this family and the next family is tried.
        for (const char* band : kBandFile)
            if (rest == std::string(band) + ".obj") {
                gen = g;
                return true;
            }
    }
    return false;
}

#if defined(_WIN32)
std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> out;
    const bool slash = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    WIN32_FIND_DATAW e;
    // A trailing separator already present gets only the wildcard, so the pattern never has a
    // doubled slash.
    HANDLE h = FindFirstFileW(widen(dir + (slash ? "*" : "/*")).c_str(), &e);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    do {
        if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            out.push_back(narrow(e.cFileName));
    } while (FindNextFileW(h, &e));
    FindClose(h);
    return out;
}
#else
std::vector<std::string> listDir(const std::string& dir)
{
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d))
        out.push_back(e->d_name);
    closedir(d);
    return out;
}
#endif

bool readGlowTemplate(const std::string& path, GlowParams& p)
{
    std::ifstream in(nativePath(path));
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kw, name, w;
        // The first word must be one of the two keywords; the second word, the light's name, is
        // read and dropped.
        if (!(ls >> kw) || (kw != "LIGHT_PARAM" && kw != "LIGHT_NAMED"))
            continue;
        ls >> name;
        std::vector<std::string> words;
        while (ls >> w)
            words.push_back(w);
        std::size_t n = words.size();
        // Words that are missing leave the GlowParams defaults; a line with 3 to 6 words after the
        // name sets only the position.
        if (n >= 3) {
            p.x = words[0];
            p.y = words[1];
            p.z = words[2];
        }
        // With seven or more words the last four are taken as direction and width, whatever stands
        // between them and the position.
        if (n > 6) {
            p.dx = words[n - 4];
            p.dy = words[n - 3];
            p.dz = words[n - 2];
            p.w = words[n - 1];
        }
        // The first matching line ends the read even when it set nothing.
        return true;
    }
    return false;
}

std::string glowFileText(int family, int band, const GlowParams& p)
{
    const bool red = family < 2;
    // Families 2 and 3 ignore the template's direction and width and use fixed ones.
    std::string dir = red ? p.dx + " " + p.dy + " " + p.dz : std::string("0 1 0");
    std::string width = family == 0 ? p.w : family == 1 ? std::string("0.293") : std::string("1");
    std::string pos = p.x + " " + p.y + " " + p.z;
    std::string t = hiddenBodyText();
    t += "LIGHT_PARAM spot_params_bb_day_pm " + pos + "  " + kColour[family] + "  " +
         std::to_string(candela(familyPct(family, band))) + "cd  " + dir + "  " + width + "\n";
    // The second, spill light is added only for families 0 and 1, and only with a positive spill
    // size.
    if (red && g_spillSize > 0)
        t += "LIGHT_PARAM airplane_generic_sp " + pos + "  " + kColour[family] + "  1  " +
             std::to_string(g_spillSize) + ".0  0.866\n";
    return t;
}

std::string hiddenBodyText()
{
    // An object with no geometry at all; each glow file starts with it so that it carries nothing
    // but its lights.
    return "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";
}

std::string ftgCoverText()
{
    std::ostringstream o;
    // The classic locale keeps the decimal point a dot whatever the process locale is, so the
    // object text stays parseable.
    o.imbue(std::locale::classic());
    o << "I\n800\nOBJ\n\nTEXTURE fixture.png\nPOINT_COUNTS 8 0 0 36\n";
    // A box 0.35 wide, 0.035 high and 10 long; all vertices share one normal and one texture
    // coordinate.
    const double v[8][3] = {{-0.175, 0.035, -5}, {0.175, 0.035, -5}, {0.175, 0.035, 5}, {-0.175, 0.035, 5},
                            {-0.175, 0, -5},     {0.175, 0, -5},     {0.175, 0, 5},     {-0.175, 0, 5}};
    for (const auto& p : v)
        o << "VT " << p[0] << " " << p[1] << " " << p[2] << "  0 1 0  0.02 0.02\n";
    // Twelve triangles, two per face of the box.
    const int idx[36] = {0, 2, 1, 0, 3, 2, 4, 1, 5, 4, 0, 1, 5, 2, 6, 5, 1, 2,
                         6, 3, 7, 6, 2, 3, 7, 0, 4, 7, 3, 0, 7, 5, 6, 7, 4, 5};
    for (int i : idx)
        o << "IDX " << i << "\n";
    o << "TRIS 0 36\n";
    return o.str();
}

bool regenGlow()
{
    const std::string dir = resourcesDir();
    if (g_glowGen == 0)
        g_glowGen = highestGen(dir);
    GlowParams p;
    if (!readGlowTemplate(dir + "stopbar_light.obj", p))
        return false;
    std::ostringstream sig;
    sig << p.x << ' ' << p.y << ' ' << p.z << ' ' << p.dx << ' ' << p.dy << ' ' << p.dz << ' ' << p.w << '|'
        << g_dayPct << ' ' << g_duskPct << ' ' << g_nightPct << ' ' << g_ftgDayPct << ' ' << g_ftgDuskPct << ' '
        << g_ftgNightPct << '|' << g_spillSize;
    // Skips only when a generation is in use; at a start the signature is empty, so a fresh
    // generation is always attempted.
    if (g_glowGen > 0 && sig.str() == g_glowSig) {
        SLM_LOG(LOG_DEBUG, "glow inputs unchanged - keeping generation g" + std::to_string(g_glowGen));
        return false;
    }
    bool ok = false;
    // Guards gen + 1 against overflowing int.
    if (g_glowGen == INT_MAX) {
        logAt(LOG_INFO, "glow generation numbers are used up - keeping generation g" + std::to_string(g_glowGen));
    } else {
        const int gen = g_glowGen + 1;
        bool all = true;
        // Stops at the first failed write; the generation is adopted only when all twelve files
        // were written.
        for (int band = 0; band < 3 && all; ++band)
            for (int fam = 0; fam < 4 && all; ++fam)
                all = writeFile(dir + glowFile(kGlowFam[fam], gen, band), glowFileText(fam, band, p));
        if (all) {
            g_glowGen = gen;
            g_glowSig = sig.str();
            ok = true;
        } else {
            // a half-written generation must never be picked up by a later start: every file of it
            // goes, the one whose write failed (left truncated) included
            for (int band = 0; band < 3; ++band)
                for (const char* fam : kGlowFam)
                    removeFile(dir + glowFile(fam, gen, band));
            logAt(LOG_INFO, "could not write the generation " + std::to_string(gen) +
                                " glow objects - keeping generation " + std::to_string(g_glowGen) +
                                " (is resources/ read-only?)");
        }
    }
    // The two fixed objects are rewritten on every call that gets past the signature check, and
    // their failures are not reported.
    writeFile(dir + "stopbar_body_hidden.obj", hiddenBodyText());
    writeFile(dir + "ftg_cover.obj", ftgCoverText());
    auto cd = [](int pct) { return std::to_string(candela(pct)); };
    SLM_LOG(LOG_DEBUG, "regenerated glow: bars " + cd(g_dayPct) + "/" + cd(g_duskPct) + "/" + cd(g_nightPct) +
                            "cd, FTG greens " + cd(g_ftgDayPct) + "/" + cd(g_ftgDuskPct) + "/" + cd(g_ftgNightPct) +
                            "cd (day/dusk/night), spill " + std::to_string(g_spillSize) + ", band now " +
                            kBandFile[g_band] + ", generation g" + std::to_string(g_glowGen));
    return ok;
}

void sweepGlowGens(const std::string& dir, int keep)
{
    // With keep below 1, every glow file would match the deletion test below, the unnumbered ones
    // included.
    if (keep < 1) {
        SLM_LOG(LOG_DEBUG, "glow sweep refused: no current generation to keep");
        return;
    }
    int deleted = 0, failed = 0;
    for (const std::string& n : listDir(dir)) {
        int g;
        // Unnumbered glow files report generation -1 and are therefore always removed here.
        if (!glowFileGen(n, g) || g == keep)
            continue;
        if (removeFile(dir + n))
            ++deleted;
        else
            ++failed;
    }
    // Logs nothing when nothing was found to remove or debug logging is off.
    if ((deleted == 0 && failed == 0) || !logOn(LOG_DEBUG))
        return;
    std::string line = "swept " + std::to_string(deleted) + " stale glow obj(s)";
    if (failed > 0)
        line += ", " + std::to_string(failed) + " still locked (left for the next sweep)";
    logAt(LOG_DEBUG, line);
}
