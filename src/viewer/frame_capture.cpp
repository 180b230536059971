/*
 * Paces captures by elapsed time and builds their numbered file names.
 */
#include "viewer/frame_capture.h"

#include "base/facts.h"

namespace korvel {

bool captureDue(float now, float lastCaptureTime, int captureFps) {
    const float elapsed = now - lastCaptureTime;
    // At 25 fps the interval is 0.04 s: 0.03 s elapsed is too early, 0.05 s is due.
    return !(1.0 / captureFps > elapsed);
}

std::string frameFileName(const std::string& prefixPath, int frameNumber) {
    return prefixPath + "/" + facts::kFramePrefix + std::to_string(frameNumber) + facts::kFrameSuffix;
}

}  // namespace korvel
