// The panel's editor tools clicked through the simulator's mouse: the edit camera's button, a
// joystick slot learned by "Assign" and the trace button act on the cameras and the recorder.
#include "ui_fixture.h"

#include "core/net_dirty.h"
#include "core/settings.h"
#include "net/editor_link.h"
#include "net/taxi_trace.h"
#include "net/worker.h"
#include "scene/edit_camera.h"

#include <mutex>

namespace {
class EditorButtons : public testsupport::PanelTest {
protected:
    void TearDown() override
    {
        testsupport::PanelTest::TearDown();
        g_contribMode = false;
        g_authorMode = 0;
        g_trOn = false;
        g_edAx[0] = -1;
        g_edAxLearn = -1;
        std::lock_guard<std::mutex> lk(g_trMtx);
        g_trPts.clear();
        g_trUpload.clear();
        std::lock_guard<std::mutex> lk2(g_netMtx);
        g_ftgEdCode.clear();
        g_ftgEdIcao.clear();
    }
};
}  // namespace

TEST_F(EditorButtons, CameraAxisAndTraceButtonsAct)
{
    tallPanel();
    xpsim::setDouble("sim/flightmodel/position/latitude", 47.26);
    xpsim::setDouble("sim/flightmodel/position/longitude", 11.34);
    xpsim::shiftOrigin(47.26, 11.34);  // the simulator keeps its local origin near the aircraft
    xpsim::setFloatArray("sim/joystick/joystick_axis_values", std::vector<float>(6, 0.5f));
    startPlugin();
    g_contribMode = true;
    g_authorMode = 1;  // REL: a trace may record
    {
        std::lock_guard<std::mutex> lk(g_netMtx);
        g_ftgEdCode = "ABC234";
        g_ftgEdIcao = "LOWI";
    }
    recordItems();

    ASSERT_TRUE(clickItem("Edit camera###edcam"));
    EXPECT_TRUE(g_edCamOn.load());
    EXPECT_TRUE(xpsim::cameraControlled());
    EXPECT_NEAR(g_edCamLat.load(), 47.26, 1e-6) << "above the aircraft";
    ASSERT_TRUE(clickItem("Edit camera: ON (Esc exits)###edcam"));
    EXPECT_FALSE(g_edCamOn.load());
    EXPECT_FALSE(xpsim::cameraControlled());

    ASSERT_TRUE(clickItem("Assign"));  // the first slot: forward and aft
    EXPECT_EQ(g_edAxLearn, 0);
    xpsim::runFrame();
    EXPECT_EQ(g_edAxLearn, 0) << "at rest the slot keeps learning";
    xpsim::setJoystickAxis(4, 0.9f);
    xpsim::runFrame();
    EXPECT_EQ(g_edAxLearn, -1);
    EXPECT_EQ(g_edAx[0], 4);
    EXPECT_FLOAT_EQ(g_edAxCtr[0], 0.5f);

    ASSERT_TRUE(clickItem("Trace: start recording###trace"));
    EXPECT_TRUE(g_trOn.load());
    ASSERT_TRUE(clickItem("Trace: RECORDING (click to cut)###trace"));
    EXPECT_FALSE(g_trOn.load());
    stopClean();
}
