#pragma once

// The fixed facts of the viewer that more than one place needs: the orbit's motion, the
// capture rate and the frames' names. The Python package reads them from the native module
// rather than keeping copies of its own.

namespace korvel::facts {

// Captures per second at most, and so the frame rate of a recording.
constexpr int kCaptureFps = 30;

// A frame's file is prefix + "/" + kFramePrefix + number + kFrameSuffix.
constexpr const char* kFramePrefix = "output-frame-";
constexpr const char* kFrameSuffix = ".png";

// The orbit turns about its axis and rises from the equator, in degrees per second of the
// timer, and ends once it has risen past the elevation limit.
constexpr float kOrbitAzimuthRate = 80.0f;
constexpr float kOrbitElevationRate = 5.0f;
constexpr float kOrbitElevationLimit = 89.0f;
// How long one orbit takes, in seconds.
constexpr double kOrbitSeconds = double(kOrbitElevationLimit) / double(kOrbitElevationRate);

// The orbit a key press starts in an interactive window.
constexpr float kDefaultOrbitRadius = 4.0f;

// X11 cannot make a window side longer than this many pixels.
constexpr int kLongestWindowSide = 32767;

}  // namespace korvel::facts
