// The flags and counters the light code reads from the flight loop and the panel.
#include "core/light_inputs.h"

int g_band = 0;
float g_upTime = 0.0f;
bool g_objReady = false;
std::atomic<bool> g_vatsimConn{false};
std::atomic<bool> g_forceConn{false};
std::atomic<bool> g_contribMode{false};
