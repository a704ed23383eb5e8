// The control panel drawn in the host's panel window every frame: header, airport, scenery and
// publisher, link, VATSIM and controller state, the settings sections, the stop-bar lists and the
// manual reload. It never changes lights or files itself: lasting work is queued as main-thread
// jobs. Main thread only.
#pragma once
#include "lights/hold.h"

#include <imgui.h>

#include <string>
#include <vector>

// The panel builder the host calls inside its full-window ImGui window.
void imguiBuildUI();

// Colours of the panel and the card.
namespace panelcol {
inline const ImVec4 kBrandGreen{0.13f, 0.77f, 0.37f, 1.0f};
inline const ImVec4 kGreen{0.15f, 0.82f, 0.49f, 1.0f};
inline const ImVec4 kFtgGreen{0.15f, 0.85f, 0.45f, 1.0f};
inline const ImVec4 kAmber{0.93f, 0.65f, 0.24f, 1.0f};
inline const ImVec4 kRed{0.91f, 0.27f, 0.25f, 1.0f};
inline const ImVec4 kGrey{0.6f, 0.6f, 0.6f, 1.0f};
inline const ImVec4 kModeBlue{0.16f, 0.42f, 0.75f, 1.0f};
inline const ImVec4 kModeDark{0.16f, 0.18f, 0.23f, 1.0f};
inline const ImVec4 kModeHover{0.22f, 0.25f, 0.31f, 1.0f};
}  // namespace panelcol

// The brand header of the panel and the card: the green dot and ring, the title in the title font,
// the right text (when not empty) dim at the right edge, and the fading strip below.
void brandHeader(const char* title, const std::string& right);
// Pushes / pops a font when it is loaded.
void pushFont(ImFont* f);
void popFont(ImFont* f);

// A button in its own colours (packed RGBA for Button, ButtonHovered, ButtonActive and Text).
bool ftgBtnStyled(const char* label, const ImVec2& size, ImU32 button, ImU32 hovered, ImU32 active, ImU32 text);
bool ftgBtnPrimary(const char* label, float width);
bool ftgBtnDanger(const char* label, float width);
bool ftgBtnAmber(const char* label);
// Sentence-length text, wrapped at the window's right edge instead of running past it: in a colour,
// dim, and as a bullet.
void wrappedColored(const ImVec4& colour, const char* text);
void wrappedDisabled(const char* text);
void wrappedBullet(const char* text);

// A bar: neither a per-node row (REL, THL, lead-on), nor an IHP row, nor a reverse twin.
bool isBar(const Hold& h);
// The hold's name, or its id when the name is empty.
const std::string& displayName(const Hold& h);
// "RWY <runways>   (<name>)" with runways, else the name.
std::string rowLabel(const Hold& h);
// "ICAO: 12 Stop bars + 2 REL" for the current holds; "Airport: (none nearby)" without an airport.
std::string airportLine(const std::string& icao, const std::vector<Hold>& holds);
// Sorts ascending by display name as byte strings.
void sortByName(std::vector<const Hold*>& holds);
// The pilot's lists: bars lit red, and among the others those whose IHP row is lit (amber).
void pilotLists(const std::vector<Hold>& holds, std::vector<const Hold*>& red, std::vector<const Hold*>& amber);

// The publisher chosen for the current airport (empty = the base map), saved by a queued job.
void choosePublisher(const std::string& name);
// The manual reload: holds and airport forgotten, every light retired, and once the retired ones
// are gone (a queued job, a frame at a time) the light objects reloaded and the airport re-detected.
void manualReloadJob();
// The brightness sliders' job once one is released: the lights relit with the new brightness, in
// slices, and the settings saved.
void relightJob();

// The settings sections in the middle of the panel.
void ftgSection();
void brightnessSection();
void alignmentSection();
void logLevelCombo();
// Forgets what the sections keep between frames (the launcher's count and its time, the FTG
// section's last session, a half-typed offset): a start begins them afresh.
void resetPanelSections();

// "all", "none", or the names of the set fixture-hiding bits joined by ", ".
std::string fixturePreview(int bits);
// What the radius slider shows for a radius (0 = unlimited shows the top end) and what a slider
// value stores.
float radiusSliderValue(double radiusM);
double radiusFromSlider(float value);
