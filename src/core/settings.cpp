// The settings' program-wide values and their defaults.
#include "core/settings.h"

int g_dayPct = 100, g_duskPct = 20, g_nightPct = 10;
int g_ftgDayPct = 100, g_ftgDuskPct = 20, g_ftgNightPct = 10;
int g_spillSize = 15;
std::atomic<int> g_hideFixtures{0};
bool g_suppressScenery = false;
std::atomic<bool> g_serverOn{true};
std::string g_serverHost = kDefaultServerHost;
int g_serverPort = 443;
int g_barFlush = 1;
float g_offY = 0.0f;
bool g_ftgHideCard = false, g_ftgHideOthers = false;
int g_ftgAutoAccept = 0;
bool g_ftgAutoReconnect = true;
double g_ftgSuppressTolM = 25.0;
double g_takenRadiusM = 0.0;
bool g_takenDayHide = true;
double g_leadSuppressTolM = 8.0;
double g_barPadAlongM = 5.0;
float g_edCamSpeed = 8.0f;
int g_edAx[3] = {-1, -1, -1};
float g_edAxCtr[3] = {0.5f, 0.5f, 0.5f};
bool g_edAxInv[3] = {false, false, false};
