// The network thread's link with a paired web editor page: the cursor it posts, the authoring
// mode, the taxi-network editor's draft and the contribution editor's draft; and the pairing
// state the panel's switches set.
#pragma once
#include "core/geo.h"
#include "net/records.h"
#include "net/worker.h"

#include <atomic>
#include <string>
#include <vector>

// The pairing state the panel sets (the codes themselves, g_contribCode and g_ftgEdCode with its
// airport g_ftgEdIcao, are the worker's, under g_netMtx).
extern std::atomic<bool> g_ftgEdWanted;  // the paired page listens to the cursor (the worker sets it)
extern std::atomic<int> g_authorMode;    // contribution authoring mode: 0 bar, 1 REL, 2 lead-on
extern std::atomic<bool> g_authorPush;   // the panel changed the mode; the worker posts it once
extern std::atomic<int> g_authorSeq;     // the draft's last "modeSeq" taken; -1 takes the next one
extern std::atomic<int> g_draftSeqSrv;   // the taxi-network draft's last "seq"; -1 takes the next one

// The editor's "goto": where the edit camera should fly (raised by the worker, taken by the frame).
extern std::atomic<double> g_edGotoLat, g_edGotoLon;
extern std::atomic<bool> g_edGotoPend;

// Wall-clock second of the last local edit of a node or an IHP centre (the contribution keys write
// it; the worker ignores the draft's echo of that edit for a short time).
extern std::atomic<long long> g_lastEditEpoch;

// The taxi-network draft as strings for the main thread (under g_netMtx), and its signal.
extern std::vector<NetFtgStr> g_draftStrsPend;
extern std::atomic<bool> g_draftDirty;

// What the link asks of the main thread, raised by the worker and taken by the next frame
// (scene/contrib_link.h): every hold laid out again (the editor ended the pairing while hidden
// fixtures show), and the node markers redrawn (the pairing ended or the authoring mode changed).
extern std::atomic<bool> g_edRelayWanted;
extern std::atomic<bool> g_edMarkersWanted;

// What the cursor post tells the editor.
struct CursorInputs {
    std::string code;         // the cursor code
    bool trOn = false;
    bool camOn = false;
    double camLat = 0, camLon = 0, camHdg = 0;
    bool havePos = false;
    double acLat = 0, acLon = 0, acHdg = 0;
    std::vector<GeoPt> pts;   // the recording's last points
};
// The most recording points one cursor carries (the last ones).
constexpr std::size_t kCursorMaxPts = 1500;
// The cursor's JSON body (members in name order): the code, the trace flag, the edit camera's or
// else the aircraft's position when known, and the recording's points while it has two or more.
std::string cursorBody(const CursorInputs& in);
// The strings of a taxi-network draft answer ("nodes", "edges", "lit"); points off the earth are
// left out and counted in *offEarth.
std::vector<NetFtgStr> netDraftStrings(const nlohmann::json& doc, std::size_t* offEarth = nullptr);
// The contribution draft's geometry signature in *out: the compact dumps of holds, rel,
// relAnchors, leadOn and leadOut joined by 0x1F; false when the stop flag rose meanwhile.
bool draftGeometrySig(const nlohmann::json& doc, std::string* out);
// A draft's geometry is taken only when the last local edit is more than this far back.
constexpr long long kEditEchoGuardS = 3;

// The editor link of a cycle (network thread): with a pairing and its cursor code, the authoring
// mode, the cursor and, in the taxi-network editor, its draft. Each of the cursor post and the
// draft fetch sets *cycleOk to its outcome.
void serveEditorLink(NetWorkerState& st, const std::string& contribCode, bool* cycleOk);
// The contribution draft, the cycle's main document while a contribution pairing is active: its
// "paired" and "ended", geometry, authoring mode, states and focus. *cycleOk takes the fetch's
// outcome; an answer that is not paired, ended or malformed clears *contribActive.
void fetchContribDraft(NetWorkerState& st, const std::string& contribCode, bool* contribActive, bool* cycleOk);

// The pairing state's start values: bar mode, no sequence taken, no goto, edit or draft waiting
// (plug-in start, before the network thread runs).
void resetEditorLink();
