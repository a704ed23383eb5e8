// The two cameras of the editing tools: the edit camera, a free camera flown by keys and up to
// three joystick axes at a chosen height above the terrain (its position published for the
// editor's cursor), and the hold-focus camera, a fixed view from above and south of a hold or a
// point. Both take the simulator's camera until the user changes the view. Main thread unless a
// line says otherwise.
#pragma once
#include "core/sim_state.h"
#include "lights/hold.h"

#include <XPLMCamera.h>

// Edit camera: heading in [0, 360), height above the terrain (8..300 m by the keys). Whether it is
// on and where it is in degrees are published in core/sim_state.h.
extern float g_edCamHdg;
extern float g_edCamAgl;
constexpr float kEdCamStartAgl = 60.0f;  // the height a start begins with
// Movement keys held (0 forward, 1 back, 2 left, 3 right, 4 up, 5 down, 6 turn left, 7 turn
// right) and Shift and Ctrl, filled by the key sniffer.
constexpr int kEdKeySlots = 8;
extern bool g_edKeys[kEdKeySlots];
extern bool g_edFast, g_edSlow;

// Joystick axis learning: the slot being learned (-1 none).
constexpr int kEdMaxAxes = 64;
extern int g_edAxLearn;

// Hold-focus camera: it holds the view.
extern bool g_camActive;

// Places the edit camera above the point and takes the view (a running camera only moves).
void edCamStart(double lat, double lon);
// Gives the view back and clears the held keys; a running trace is cut. True when it was on.
bool edCamStop();
// The edit camera's callback: flies by the held keys and axes, follows the terrain.
int edCamCB(XPLMCameraPosition_t* pos, int losingControl, void* refcon);
// The shaped value of the slot's joystick axis in [-1, 1]; 0 without one.
double edAxVal(int slot);
// Axis learning for a slot: the snapshot, one frame's look at the axis values the tools read
// (true when an axis was assigned and a settings save queued), and the end without a change.
void edAxLearnStart(int slot);
bool edAxLearnStep(const float* values, int count);
void edAxLearnCancel();

// Points a camera at the hold's centre: the edit camera moves there when it flies, else the fixed
// view looks at it.
void focusCameraOnHold(const Hold& hold);
// The same for a point the editor names.
void focusCameraOnPoint(double lat, double lon);
// The hold-focus camera's callback.
int slmCameraCB(XPLMCameraPosition_t* pos, int losingControl, void* refcon);
// Gives back the hold-focus camera's view when it holds it.
void releaseFocusCamera();
// Gives back whatever view either camera holds and forgets the held keys (stop and disable).
void releaseCameras();
// Both cameras' start values: off, at the start height, no keys held, no axis being learned
// (plug-in start; stop gave every view back).
void resetEditCamera();
