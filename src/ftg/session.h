// The Follow-the-Greens session: a controller's request answered by the pilot on the card or
// automatically, the session while the callsign is under control, and its end with the offer to
// restore the airport's lighting. The tick runs once per frame on the main thread; g_ftgSess,
// g_ftgSessIcao and g_ftgReloadPending are declared with the network worker, which reads the two
// atomics.
#pragma once
#include "net/worker.h"

#include <ctime>
#include <string>

// An accept was sent and waits for the callsign to be listed under control (tick and card).
extern bool g_ftgAwaitAccept;
// The apt.dat whose restore "Reload Scenery" starts, and its airport.
extern std::string g_ftgReloadFile, g_ftgReloadIcao;
// ATC ended a session at an airport the plug-in cut (the panel shows it until dismissed).
extern bool g_ftgEndNotice;
// The current airport's cut state from the manifest (0 none, 1 cut in place, 2 recorded but
// changed), the airport it was taken for (emptied to ask again), and whether the launcher owns it.
extern int g_ftgState;
extern std::string g_ftgStateIcao;
extern bool g_ftgLauncherOwns;

// The card and panel operations the session drives: the ImGui host's, installed at start (the
// layers below the user interface reach the windows only through this table). Until then they do
// nothing.
struct FtgCardOps {
    void (*show)(int width, int height);         // centred
    void (*showTopLeft)(int width, int height);
    void (*resize)(int width, int height);       // keeping the top-left corner
    void (*hide)();
    bool (*panelVisible)();
    void (*panelToggle)();
};
extern FtgCardOps g_ftgCard;
FtgCardOps ftgNoCard();

// Card sizes.
constexpr int kFtgCardReqW = 500, kFtgCardReqH = 424, kFtgCardReqReadyH = 299;
constexpr int kFtgCardBarW = 340, kFtgCardBarH = 62;
constexpr int kFtgCardEndW = 380, kFtgCardEndH = 215;

// Queues the pilot's answer {"accept":..,"callsign":..} for "/api/ftg/<icao>/respond".
void ftgRespond(const std::string& icao, const std::string& callsign, bool accept);
// The card's accept: the answer, the cut (withCut) or a scan when no strings are loaded, and the
// wait for ATC's confirmation.
void ftgAcceptRequest(const std::string& icao, const std::string& callsign, bool withCut);
// The card's reject: the answer, no session, and no new prompt for this callsign at this airport
// until the service has stopped listing its request once.
void ftgRejectRequest(const std::string& icao, const std::string& callsign);

// "Reload Scenery" on the card or the panel (main thread): the restore offered after a session.
// The offer and the card stay until the restore has started; false when it did not.
bool ftgStartOfferedRestore();

// The per-frame step (flight loop).
void ftgSessionTick();
// Back to no session, no restore waiting and no notice, with every cached state forgotten
// (disable, start, tests).
void ftgResetSession();
