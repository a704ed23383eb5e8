// The generated light objects: four families (stop bar, REL, FTG green, lead-on amber) in three
// bands, written as numbered generations into resources/, plus two fixed objects. This file only
// writes, names and sweeps them; the library (light_objects) loads them.
#pragma once
#include <string>
#include <vector>

constexpr const char* kGlowFam[4] = {"stopbar_light", "rel_light", "ftg_green", "lead_amber"};
constexpr const char* kBandFile[3] = {"day", "dusk", "night"};

// The generation in use (0 = none yet) and the signature of its inputs (main thread).
extern int g_glowGen;
extern std::string g_glowSig;

// Writes a new generation when the inputs changed; true when all twelve files were written.
bool regenGlow();
// File name of one family object: family_band.obj below generation 1, else family_g<N>_band.obj.
std::string glowFile(const std::string& family, int gen, int band);
// Whether name is a glow file, and its generation (-1 without the "g" part).
bool glowFileGen(const std::string& name, int& gen);
// Every entry of the folder ("." and ".." included; the Windows build lists only the entries that
// are not folders); empty when it cannot be opened.
std::vector<std::string> listDir(const std::string& dir);
// Deletes the glow files of every generation but keep.
void sweepGlowGens(const std::string& dir, int keep);

// The texts of the files (for the writer and its tests).
struct GlowParams {
    std::string x = "0", y = "0.02", z = "-0.06";
    std::string dx = "0", dy = "0", dz = "-1", w = "0.35";
};
// Reads the template's first LIGHT_PARAM or LIGHT_NAMED line; false without one or without the file.
bool readGlowTemplate(const std::string& path, GlowParams& p);
std::string glowFileText(int family, int band, const GlowParams& p);
std::string hiddenBodyText();
std::string ftgCoverText();
