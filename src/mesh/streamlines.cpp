#include "mesh/streamlines.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "base/concurrency.h"

namespace korvel {

namespace {

// Dormand and Prince's tableau: the nodes' weights a[i][j] of the stages before, the
// fifth-order weights (the last row of a, so the seventh stage is the next step's first) and
// their difference from the fourth-order ones.
constexpr double kA[7][6] = {
    {0, 0, 0, 0, 0, 0},
    {1.0 / 5, 0, 0, 0, 0, 0},
    {3.0 / 40, 9.0 / 40, 0, 0, 0, 0},
    {44.0 / 45, -56.0 / 15, 32.0 / 9, 0, 0, 0},
    {19372.0 / 6561, -25360.0 / 2187, 64448.0 / 6561, -212.0 / 729, 0, 0},
    {9017.0 / 3168, -355.0 / 33, 46732.0 / 5247, 49.0 / 176, -5103.0 / 18656, 0},
    {35.0 / 384, 0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84},
};
constexpr double kError[7] = {71.0 / 57600,      0,          -71.0 / 16695, 71.0 / 1920,
                              -17253.0 / 339200, 22.0 / 525, -1.0 / 40};
// A step this much smaller than the longest one ends a line that leaves the mesh: what is
// left is a straight piece, cut where it crosses the boundary.
constexpr double kSmallestPiece = 1e-3;
// Bisections of that piece: the exit point to a 2^-52 of it.
constexpr int kBisections = 52;

double norm(const Point3d& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
bool finite(const Point3d& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

struct Sample {
    std::int64_t cell = -1;
    std::array<double, 4> weights{0, 0, 0, 0};
    Point3d velocity{0, 0, 0};
};

// The field at a point: tried first in the cell of the last point found (most stages of a step
// stay in it), then through the locator's grid.
class Field {
public:
    Field(const PointLocator& locator, const double* vectors, double tolerance)
        : m_locator(locator), m_vectors(vectors), m_tolerance(tolerance) {}

    // False outside every cell (or for a NaN point).
    bool at(const Point3d& p, std::int64_t hint, Sample& out) const {
        if (hint >= 0) {
            const std::array<double, 4> w = m_locator.weights(static_cast<std::size_t>(hint), p);
            if (std::min({w[0], w[1], w[2], w[3]}) >= -m_tolerance) return fill(hint, w, out);
        }
        const PointLocation found = m_locator.locate(p, m_tolerance);
        if (found.cell < 0) return false;
        return fill(found.cell, found.weights, out);
    }

private:
    bool fill(std::int64_t cell, const std::array<double, 4>& w, Sample& out) const {
        const Cell& corners = m_locator.corners(static_cast<std::size_t>(cell));
        out.cell = cell;
        out.weights = w;
        out.velocity = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            const double* v = m_vectors + 3 * static_cast<std::size_t>(corners[k]);
            for (int axis = 0; axis < 3; ++axis) out.velocity[axis] += w[k] * v[axis];
        }
        return true;
    }

    const PointLocator& m_locator;
    const double* m_vectors;
    double m_tolerance;
};

struct Part {
    std::vector<Point3d> points;
    std::vector<std::int64_t> cells;
    std::vector<std::array<double, 4>> weights;
    std::vector<double> times;
    std::vector<double> speeds;

    void push(const Point3d& p, const Sample& s, double time) {
        points.push_back(p);
        cells.push_back(s.cell);
        weights.push_back(s.weights);
        times.push_back(time);
        speeds.push_back(norm(s.velocity));
    }
};

// One direction (sign +1 or -1) from a seed found at `seed`; the seed is the part's first point.
StreamlineStop traceOne(const Field& field, const Point3d& start, const Sample& seed, double sign,
                        const StreamlineOptions& options, Part& out) {
    out.push(start, seed, 0.0);
    Point3d x = start;
    Sample here = seed;
    const auto scaled = [sign](const Point3d& v) { return Point3d{sign * v[0], sign * v[1], sign * v[2]}; };
    Point3d k[7];
    k[0] = scaled(seed.velocity);
    double speed = norm(k[0]);
    if (!std::isfinite(speed)) return StreamlineStop::kNotANumber;
    if (!(speed > options.minSpeed)) return StreamlineStop::kZeroSpeed;
    if (!(options.maxLength > 0.0)) return StreamlineStop::kMaxLength;
    const double smallest = kSmallestPiece * options.maxStepLength;
    double h = options.maxStepLength / speed;  // in time
    double time = 0.0, length = 0.0;
    std::size_t steps = 0, attempts = 0;
    const std::size_t attemptLimit = 20 * options.maxSteps + 1000;

    // Ends the line at p (a time dt after x), cut at maxLength; true when the line ends there.
    const auto reach = [&](const Point3d& p, const Sample& at, double dt, StreamlineStop& stop) {
        const double piece = norm({p[0] - x[0], p[1] - x[1], p[2] - x[2]});
        if (length + piece >= options.maxLength * (1.0 - 1e-12) && piece > 0.0) {
            const double f = (options.maxLength - length) / piece;
            const Point3d cut{x[0] + f * (p[0] - x[0]), x[1] + f * (p[1] - x[1]), x[2] + f * (p[2] - x[2])};
            Sample s;
            if (field.at(cut, at.cell, s))
                out.push(cut, s, time + sign * f * dt);
            else
                out.push(p, at, time + sign * dt);
            stop = StreamlineStop::kMaxLength;
            return true;
        }
        out.push(p, at, time + sign * dt);
        length += piece;
        time += sign * dt;
        x = p;
        here = at;
        return false;
    };

    for (;;) {
        if (steps >= options.maxSteps || ++attempts > attemptLimit) return StreamlineStop::kMaxSteps;
        h = std::min(h, options.maxStepLength / speed);
        bool outside = false;
        Sample stage;
        std::int64_t hint = here.cell;
        for (int s = 1; s < 7; ++s) {
            Point3d y = x;
            for (int j = 0; j < s; ++j)
                for (int axis = 0; axis < 3; ++axis) y[axis] += h * kA[s][j] * k[j][axis];
            if (!field.at(y, hint, stage)) {
                outside = true;
                break;
            }
            hint = stage.cell;
            k[s] = scaled(stage.velocity);
            if (!finite(k[s])) return StreamlineStop::kNotANumber;
        }
        if (outside) {
            if (h * speed > smallest) {
                h *= 0.5;
                continue;
            }
            // A straight piece along the field at x, this step long: inside at its end, it is
            // one more point; otherwise it ends the line where it leaves the mesh.
            const Point3d end{x[0] + h * k[0][0], x[1] + h * k[0][1], x[2] + h * k[0][2]};
            Sample at;
            StreamlineStop stop = StreamlineStop::kBoundary;
            if (field.at(end, here.cell, at)) {
                if (reach(end, at, h, stop)) return stop;
                ++steps;
                k[0] = scaled(at.velocity);
                speed = norm(k[0]);
                if (!std::isfinite(speed)) return StreamlineStop::kNotANumber;
                if (!(speed > options.minSpeed)) return StreamlineStop::kZeroSpeed;
                continue;
            }
            double inside = 0.0, beyond = 1.0;
            Sample last = here;
            for (int i = 0; i < kBisections; ++i) {
                const double middle = 0.5 * (inside + beyond);
                const Point3d p{x[0] + middle * h * k[0][0], x[1] + middle * h * k[0][1],
                                x[2] + middle * h * k[0][2]};
                Sample s;
                if (field.at(p, last.cell, s)) {
                    inside = middle;
                    last = s;
                } else {
                    beyond = middle;
                }
            }
            if (inside > 0.0) {
                const Point3d exit{x[0] + inside * h * k[0][0], x[1] + inside * h * k[0][1],
                                   x[2] + inside * h * k[0][2]};
                reach(exit, last, inside * h, stop);
            }
            return stop;
        }
        double error[3] = {0, 0, 0};
        for (int j = 0; j < 7; ++j)
            for (int axis = 0; axis < 3; ++axis) error[axis] += kError[j] * k[j][axis];
        const double err = h * std::sqrt(error[0] * error[0] + error[1] * error[1] + error[2] * error[2]);
        const double ratio = err > 0.0 ? options.tolerance / err : 1e30;
        const double factor = std::clamp(0.9 * std::pow(ratio, 0.2), 0.2, 5.0);
        if (!(err <= options.tolerance)) {
            h *= factor;
            continue;
        }
        // The seventh stage's point is the fifth-order solution.
        Point3d next = x;
        for (int j = 0; j < 6; ++j)
            for (int axis = 0; axis < 3; ++axis) next[axis] += h * kA[6][j] * k[j][axis];
        // A step past maxLength is taken again, shorter, to end on the curve rather than on its
        // chord.
        const double piece = norm({next[0] - x[0], next[1] - x[1], next[2] - x[2]});
        const double remaining = options.maxLength - length;
        if (piece > remaining * (1.0 + 1e-10)) {
            h *= remaining / piece;
            continue;
        }
        StreamlineStop stop = StreamlineStop::kMaxLength;
        if (reach(next, stage, h, stop)) return stop;
        ++steps;
        k[0] = k[6];
        speed = norm(k[0]);
        if (!(speed > options.minSpeed)) return StreamlineStop::kZeroSpeed;
        h *= factor;
    }
}

struct Line {
    Part part;
    StreamlineStop start = StreamlineStop::kSeed;
    StreamlineStop end = StreamlineStop::kSeed;
};

void traceLine(const Field& field, const Point3d& seed, const StreamlineOptions& options, Line& line) {
    Sample at;
    if (!finite(seed) || !field.at(seed, -1, at)) {
        line.start = line.end = StreamlineStop::kOutside;
        return;
    }
    if (options.direction != 0) {
        // One way: the line runs from its seed, with the field or against it.
        line.end = traceOne(field, seed, at, options.direction > 0 ? 1.0 : -1.0, options, line.part);
        return;
    }
    Part back;
    line.start = traceOne(field, seed, at, -1.0, options, back);
    Part forward;
    line.end = traceOne(field, seed, at, 1.0, options, forward);
    // The backward part reversed, then the forward one after the seed they share.
    Part& joined = line.part;
    const std::size_t count = back.points.size() + forward.points.size() - 1;
    joined.points.reserve(count);
    for (std::size_t i = back.points.size(); i-- > 0;) {
        joined.points.push_back(back.points[i]);
        joined.cells.push_back(back.cells[i]);
        joined.weights.push_back(back.weights[i]);
        joined.times.push_back(back.times[i]);
        joined.speeds.push_back(back.speeds[i]);
    }
    joined.points.insert(joined.points.end(), forward.points.begin() + 1, forward.points.end());
    joined.cells.insert(joined.cells.end(), forward.cells.begin() + 1, forward.cells.end());
    joined.weights.insert(joined.weights.end(), forward.weights.begin() + 1, forward.weights.end());
    joined.times.insert(joined.times.end(), forward.times.begin() + 1, forward.times.end());
    joined.speeds.insert(joined.speeds.end(), forward.speeds.begin() + 1, forward.speeds.end());
}

// Runs work() on as many threads as runBoth grants, up to 2^depth.
void onThreads(int depth, const std::function<void()>& work) {
    if (depth <= 0) {
        work();
        return;
    }
    runBoth([&] { onThreads(depth - 1, work); }, [&] { onThreads(depth - 1, work); });
}

}  // namespace

Streamlines traceStreamlines(const PointLocator& locator, const double* vectors, ArrayView<Point3d> seeds,
                             const StreamlineOptions& options) {
    const Field field(locator, vectors, options.locateTolerance);
    std::vector<Line> lines(seeds.size);
    // Seeds are taken one at a time from a shared counter: lines differ a lot in length.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < seeds.size; i = next++)
            traceLine(field, seeds[i], options, lines[i]);
    };
    int depth = 0;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    while ((1u << depth) < cores && (std::size_t{1} << depth) < seeds.size && depth < 5) ++depth;
    if (locator.cellCount() > 0)
        onThreads(depth, work);
    else
        for (Line& line : lines) line.start = line.end = StreamlineStop::kOutside;

    Streamlines result;
    std::size_t total = 0;
    for (const Line& line : lines) total += line.part.points.size();
    result.points.reserve(total);
    result.cells.reserve(total);
    result.weights.reserve(total);
    result.times.reserve(total);
    result.speeds.reserve(total);
    for (const Line& line : lines) {
        const Part& p = line.part;
        result.points.insert(result.points.end(), p.points.begin(), p.points.end());
        result.cells.insert(result.cells.end(), p.cells.begin(), p.cells.end());
        result.weights.insert(result.weights.end(), p.weights.begin(), p.weights.end());
        result.times.insert(result.times.end(), p.times.begin(), p.times.end());
        result.speeds.insert(result.speeds.end(), p.speeds.begin(), p.speeds.end());
        result.offsets.push_back(static_cast<std::int64_t>(result.points.size()));
        result.startStops.push_back(line.start);
        result.endStops.push_back(line.end);
    }
    return result;
}

}  // namespace korvel
