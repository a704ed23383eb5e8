// Definitions of the simulator-facing state shared by the subsystems.
#include "core/sim_state.h"

#include "core/sim_refs.h"

// Null until start-up looks them up; a dataref the simulator lacks stays null.
XPLMDataRef g_drJoyAx = nullptr, g_drSunPitch = nullptr, g_drAptLights = nullptr, g_drLat = nullptr,
            g_drLon = nullptr, g_drAgl = nullptr, g_drEle = nullptr, g_drPsi = nullptr;
XPLMProbeRef g_probe = nullptr;
std::string g_pdirNet;
std::string g_sysDirNet;
std::atomic<bool> g_sceneryLoaded{false};

int g_band = BAND_DAY;
AirportLights g_aptLights;
std::atomic<double> g_acLat{0.0}, g_acLon{0.0};
// 1e9 marks a height not yet read; resetSimState restores it.
std::atomic<double> g_acAgl{1e9};
std::atomic<double> g_acMsl{0.0};
std::atomic<double> g_acHdg{0.0};
std::atomic<bool> g_havePos{false};
std::atomic<bool> g_edCamOn{false};
std::atomic<double> g_edCamLat{0.0}, g_edCamLon{0.0}, g_edCamHdgSh{0.0};
float g_upTime = 0.0f;

// Only the band, the lights switch, the position and the up-time are reset. The handles, folders,
// scenery flag and edit camera keep their values.
void resetSimState()
{
    g_band = BAND_DAY;
    g_aptLights = AirportLights();
    g_acLat = 0.0;
    g_acLon = 0.0;
    g_acAgl = 1e9;
    g_acMsl = 0.0;
    g_acHdg = 0.0;
    g_havePos = false;
    g_upTime = 0.0f;
}
