#pragma once

#include <string>

namespace korvel {

// Captures are paced by the timer: one is due once 1/fps seconds (in double precision) have
// passed since the last, an elapsed time exactly equal to the interval included.
bool captureDue(float now, float lastCaptureTime, int captureFps);

// prefix + "/" + "output-frame-" + number + ".png"; the "/" is always inserted.
std::string frameFileName(const std::string& prefixPath, int frameNumber);

}  // namespace korvel
