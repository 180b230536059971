/*
 * Drives a ViewController with key presses and checks three outputs that must agree: the returned
 * ViewChange, the text written to the caller's line, and the state read back afterwards. Presses
 * accumulate in one controller, so the order of steps within a test matters. The cut's place is
 * held as a fraction of the bounding box and turned into a coordinate for reports and for
 * cutPlane. The last part checks slideWithin and planeDescription, which need no controller.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "platform/keys.h"
#include "render/view_controller.h"

namespace korvel {
namespace {

// The sides are 2, 2 and 4 long and the centre is (1, 0, 12), so a report that used the wrong
// axis, or forgot the box's minimum, would show a different number.
const BoundingBox kBox{Vec3(0.0f, -1.0f, 10.0f), Vec3(2.0f, 1.0f, 14.0f)};

void expectNear(const Vec3& got, const Vec3& want) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "component " << i;
}

TEST(ViewController, KeysChangeTheCutAndSayWhereItIs) {
    ViewController controller(ViewState{}, kBox);
    std::string line;
    struct Step {
        int key;
        ViewChange change;
        const char* report;
    };
    // The cut starts at fraction 0.5 and a bracket key moves it by 0.05. In x that is 0 + 0.55 * 2
    // = 1.1; changing to z keeps the fraction, giving 10 + 0.55 * 4 = 12.2. Switching the cut off
    // keeps its axis, side and place, and the report still names them.
    const Step steps[] = {
        {keys::kC, ViewChange::Cut, "cut on: keeping x < 1"},
        {keys::kRightBracket, ViewChange::Cut, "cut on: keeping x < 1.1"},
        {keys::kZ, ViewChange::Cut, "cut on: keeping z < 12.2"},
        {keys::kN, ViewChange::Cut, "cut on: keeping z > 12.2"},
        {keys::kC, ViewChange::Cut, "cut off: keeping z > 12.2"},
        {keys::kE, ViewChange::Edges, "edges on"},
        {keys::kF, ViewChange::Camera, "fly camera"},
        {keys::kR, ViewChange::ResetCamera, "view reset"},
        {keys::kP, ViewChange::PickMode, "picking points"},
        {keys::kP, ViewChange::PickMode, "picking cells"},
        {keys::kV, ViewChange::PrintCamera, ""},
        {keys::kTab, ViewChange::None,
         "no worst cells to step through: open the window with --worst N (worst=N)"},
        {keys::kEscape, ViewChange::Close, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.report);
        EXPECT_EQ(controller.press(step.key, line), step.change);
        // The line is reused between presses, so the steps that expect an empty report also prove
        // that press clears the previous text.
        EXPECT_EQ(line, step.report);
    }
    EXPECT_TRUE(controller.state().closing);
    EXPECT_FALSE(controller.state().flying);  // R goes back to the turntable
}

// The window's status line: the cut's place while it is on, never a place that keeps nothing
// back while it is off.
TEST(ViewController, TheStatusSaysCutOffOrWhatTheCutKeeps) {
    ViewController controller(ViewState{}, kBox);
    std::string line;
    EXPECT_EQ(controller.cutStatus(), "cut off");
    // Choosing an axis or moving the cut also switches it on, while the edges key leaves it alone.
    // The last step moves at once from 12 to 12 - 0.05 * 4 = 11.8.
    const std::pair<int, const char*> steps[] = {{keys::kZ, "cut on: keeping z < 12"},
                                                 {keys::kE, "cut on: keeping z < 12"},
                                                 {keys::kN, "cut on: keeping z > 12"},
                                                 {keys::kC, "cut off"},
                                                 {keys::kLeftBracket, "cut on: keeping z > 11.8"}};
    for (const auto& [key, status] : steps) {
        controller.press(key, line);
        EXPECT_EQ(controller.cutStatus(), status);
    }
}

TEST(ViewController, TheCutStaysInsideTheBox) {
    ViewState start;
    start.cutFraction = 0.02f;
    ViewController controller(start, kBox);
    std::string line;
    controller.press(keys::kLeftBracket, line);
    controller.press(keys::kLeftBracket, line);
    EXPECT_FLOAT_EQ(controller.state().cutFraction, 0.0f);
    // The presses before this would reach 0.02 - 0.1 = -0.08 and stop at 0. Thirty steps of 0.05
    // add up to 1.5, well past the upper limit of 1.
    for (int i = 0; i < 30; ++i) controller.press(keys::kRightBracket, line);
    EXPECT_FLOAT_EQ(controller.state().cutFraction, 1.0f);
    Vec3 origin;
    Vec3 normal;
    controller.cutPlane(origin, normal);
    EXPECT_FLOAT_EQ(origin.x, 2.0f);
    EXPECT_EQ(normal, Vec3(1.0f, 0.0f, 0.0f));
}

TEST(ViewController, TabStepsThroughTheWorstCellsOnTheTurntable) {
    ViewState start;
    start.worstCount = 3;
    ViewController controller(start, kBox);
    std::string line;
    controller.press(keys::kF, line);
    ASSERT_TRUE(controller.state().flying);
    EXPECT_EQ(controller.status(), "cut off");
    // The fourth press wraps round to the first cell. The first one selects cell 1 rather than 2,
    // so no cell counts as chosen until Tab is pressed; the status above has no such line yet.
    for (const char* want :
         {"worst cell 1 of 3", "worst cell 2 of 3", "worst cell 3 of 3", "worst cell 1 of 3"}) {
        EXPECT_EQ(controller.press(keys::kTab, line), ViewChange::Worst);
        EXPECT_EQ(line, want);
        EXPECT_EQ(controller.status(), std::string("cut off\n") + want);  // the status line names it too
        EXPECT_FALSE(controller.state().flying);
    }
    // The state counts from zero, while the reports count from one.
    EXPECT_EQ(controller.state().worst, 0);
}

TEST(ViewController, MinusAndEqualMoveSlicesOnlyWhenThereAreSome) {
    std::string line;
    ViewController without(ViewState{}, kBox);
    EXPECT_EQ(without.press(keys::kEqual, line), ViewChange::None);
    EXPECT_EQ(line, "no slice to move: open the window with --slice x=0.5 (slice=)");
    ViewState start;
    start.slices = true;
    ViewController with(start, kBox);
    EXPECT_EQ(with.press(keys::kEqual, line), ViewChange::Slice);
    EXPECT_EQ(with.state().sliceMove, 1);
    EXPECT_EQ(with.press(keys::kMinus, line), ViewChange::Slice);
    // The value is the direction of the latest press, not a running sum, which would be 0 here.
    EXPECT_EQ(with.state().sliceMove, -1);
}

TEST(ViewController, OShowsAndHidesVolumesOnlyWhenThereAreSome) {
    std::string line;
    ViewController without(ViewState{}, kBox);
    EXPECT_EQ(without.press(keys::kO, line), ViewChange::None);
    EXPECT_EQ(line, "no volume to show: open the window with --volume FIELD (volume= in Python)");
    ViewState start;
    start.volumes = true;
    ViewController with(start, kBox);
    EXPECT_EQ(with.press(keys::kO, line), ViewChange::Volume);
    // Volumes start out shown when there are some, so the first press hides them.
    EXPECT_FALSE(with.state().volumesShown);
    EXPECT_EQ(line, "volume off");
    EXPECT_EQ(with.press(keys::kO, line), ViewChange::Volume);
    EXPECT_TRUE(with.state().volumesShown);
    EXPECT_EQ(line, "volume on");
}

TEST(SlideWithin, APlaneMovesAlongItsNormalAndStaysInTheBox) {
    // kBox spans 2 along x, 2 along y and 4 along z.
    expectNear(slideWithin(kBox, Vec3(1.0f, 0.0f, 12.0f), Vec3(2.0f, 0.0f, 0.0f), 0.05f),
               Vec3(1.1f, 0.0f, 12.0f));
    // The step is a fraction of the box's extent along the normal, and the normal's sign sets the
    // direction: 12 - 0.05 * 4 = 11.8. Its length has no effect, as the case above with length 2
    // shows.
    expectNear(slideWithin(kBox, Vec3(1.0f, 0.0f, 12.0f), Vec3(0.0f, 0.0f, -1.0f), 0.05f),
               Vec3(1.0f, 0.0f, 11.8f));
    // A step of 3 * 2 = 6 would end at x = 7, so the plane stops at the box's side.
    expectNear(slideWithin(kBox, Vec3(1.0f, 0.0f, 12.0f), Vec3(1.0f, 0.0f, 0.0f), 3.0f),
               Vec3(2.0f, 0.0f, 12.0f));
    // Across the diagonal of the x-y square: its extent that way is 4 / sqrt(2).
    const Vec3 moved = slideWithin(kBox, Vec3(1.0f, 0.0f, 12.0f), Vec3(1.0f, 1.0f, 0.0f), 0.25f);
    EXPECT_NEAR(glm::dot(moved - Vec3(1.0f, 0.0f, 12.0f), glm::normalize(Vec3(1.0f, 1.0f, 0.0f))),
                0.25f * 4.0f / std::sqrt(2.0f), 1e-5f);
    // An axis-aligned plane is named by its one fixed coordinate, whatever the normal's sign.
    EXPECT_EQ(planeDescription(Vec3(0.55f, 3.0f, 4.0f), Vec3(-1.0f, 0.0f, 0.0f)), "x = 0.55");
    EXPECT_EQ(planeDescription(Vec3(1.0f, 2.0f, 3.0f), Vec3(1.0f, 1.0f, 0.0f)), "through (1, 2, 3)");
}

}  // namespace
TEST(ViewController, LTurnsLineModeOnAndOff) {
    std::string line;
    ViewController controller(ViewState{}, kBox);
    EXPECT_EQ(controller.press(keys::kL, line), ViewChange::LineMode);
    EXPECT_TRUE(controller.state().lineMode);
    EXPECT_EQ(line, "line mode on: click the line's two ends");
    EXPECT_EQ(controller.press(keys::kL, line), ViewChange::LineMode);
    EXPECT_FALSE(controller.state().lineMode);
    EXPECT_EQ(line, "line mode off");
}

}  // namespace korvel
