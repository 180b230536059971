/*
 * Hands frames from the calling thread to one worker through a single slot. write() fills the slot
 * and raises m_inHand; work() takes it, encodes with the lock released, and stores the outcome
 * before lowering the flag; wait() sleeps on that flag and collects the outcome. One mutex guards
 * the slot and flags, and one condition variable serves both directions, so each sleeper tests its
 * own condition.
 */
#include "image/frame_writer.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "image/png_writer.h"

namespace korvel {

FrameWriter::~FrameWriter() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_inHand; });
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

bool FrameWriter::wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_inHand; });
    if (!std::exchange(m_failed, false)) return true;
    // errno belongs to each thread: the worker's reason is handed to the caller's.
    errno = m_error;
    return false;
}

void FrameWriter::write(std::string path, int width, int height, const std::uint8_t* rgbaBottomUp,
                        PngText text) {
    if (!m_worker.joinable()) {
        try {
            m_worker = std::thread([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the frame is written in the caller's time instead.
            const bool written =
                writePng(path, width, height, rgbaBottomUp, RowOrder::BottomUp, text, m_encoding);
            // Saved at once, before locking can disturb it.
            const int error = errno;
            const std::lock_guard<std::mutex> lock(m_mutex);
            // m_inHand stays false, so the next wait() returns at once with this outcome.
            m_failed = !written;
            m_error = error;
            return;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_path = std::move(path);
        m_text = std::move(text);
        m_width = width;
        m_height = height;
        m_pixels = rgbaBottomUp;
        m_inHand = true;
    }
    m_changed.notify_all();
}

void FrameWriter::work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_inHand || m_stop; });
        // A frame in hand goes before a stop request.
        if (!m_inHand) return;
        const std::string path = m_path;
        const PngText text = std::move(m_text);
        const int width = m_width;
        const int height = m_height;
        const std::uint8_t* const pixels = m_pixels;
        // The locals let the long encode run unlocked; only the pixels are still the caller's
        // memory.
        lock.unlock();
        bool written = false;
        int error = 0;
        try {
            written = writePng(path, width, height, pixels, RowOrder::BottomUp, text, m_encoding);
            error = errno;
        } catch (...) {
            // Out of memory for the encoder's buffers: the frame fails like any other write.
            error = ENOMEM;
        }
        lock.lock();
        m_failed = !written;
        m_error = error;
        m_inHand = false;
        m_changed.notify_all();
    }
}

}  // namespace korvel
