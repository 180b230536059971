#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "image/png_writer.h"

namespace korvel {

// Writes a recording's frames as PNG files on a worker thread of its own, one frame at a
// time, so that encoding and writing one frame overlaps drawing the next. At most one frame is
// in hand: the caller waits for it before giving the next. The worker starts with the first
// frame and is stopped and joined by the destructor, after the frame in hand is written.
class FrameWriter {
public:
    explicit FrameWriter(PngEncoding encoding = PngEncoding::UpFilter) : m_encoding(encoding) {}
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Waits until no frame is in hand. False when the last frame given failed to be written
    // (reported once: the next call is true again), with errno set to the reason.
    bool wait();
    // Gives a frame to the worker; wait() must have been called since the last one. The pixels
    // (as writePng takes them) must stay untouched until the next wait() returns. When no
    // worker can be started, the frame is written here and now.
    void write(std::string path, int width, int height, const std::uint8_t* rgbaBottomUp, PngText text = {});

private:
    void work();

    const PngEncoding m_encoding;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_worker;
    bool m_stop = false;
    bool m_inHand = false;
    bool m_failed = false;
    int m_error = 0;
    std::string m_path;
    PngText m_text;
    int m_width = 0;
    int m_height = 0;
    const std::uint8_t* m_pixels = nullptr;
};

}  // namespace korvel
