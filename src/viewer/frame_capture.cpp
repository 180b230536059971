#include "viewer/frame_capture.h"

namespace korvel {

bool captureDue(float now, float lastCaptureTime, int captureFps) {
    const float elapsed = now - lastCaptureTime;
    return !(1.0 / captureFps > elapsed);
}

std::string frameFileName(const std::string& prefixPath, int frameNumber) {
    return prefixPath + "/" + "output-frame-" + std::to_string(frameNumber) + ".png";
}

}  // namespace korvel
