/*
 * Supplies the arithmetic of light passing through a segment of linearly varying matter. rayPsi
 * evaluates the attenuation integral; integrateSegment turns it into a colour and a transparency,
 * while psiTable samples it into a grid to be looked up instead. transferTable prepares the other
 * input, turning colour bytes and opacities into evenly spaced colours and extinctions. The only
 * state kept between calls is psiTable's cache, which a mutex guards.
 */
#include "render/volume_integral.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>

namespace korvel {

double rayPsi(double a, double b) {
    // Written as negated comparisons so that NaN takes this branch along with depths of 1e30 and
    // more.
    if (!(a < 1e30) || !(b < 1e30)) return 0.0;
    const double rise = 0.5 * (b - a);
    // With equal ends the integral is (1 - exp(-a)) / a, for example 0.632 at a = b = 1. expm1
    // keeps its digits for small a, and below 1e-9 the series 1 - a / 2 avoids dividing by zero.
    if (std::abs(rise) < 1e-9 * std::max(1.0, a)) return a < 1e-9 ? 1.0 - 0.5 * a : -std::expm1(-a) / a;
    // Three-point Gauss-Legendre on pieces over which the optical depth grows by at most 1/4:
    // far below the 1/255 of a picture's channel.
    const int pieces = static_cast<int>(std::clamp(std::ceil(4.0 * std::max(a, b)), 4.0, 4096.0));
    // For a = 1 and b = 3 there are 12 pieces, each 1/12 of the segment long.
    const double h = 1.0 / pieces;
    static const double kNodes[3] = {-0.7745966692414834, 0.0, 0.7745966692414834};
    static const double kWeights[3] = {5.0 / 9.0, 8.0 / 9.0, 5.0 / 9.0};
    double sum = 0.0;
    for (int i = 0; i < pieces; ++i) {
        const double middle = (i + 0.5) * h;
        for (int q = 0; q < 3; ++q) {
            const double t = middle + 0.5 * h * kNodes[q];
            sum += kWeights[q] * std::exp(-(a * t + rise * t * t));
        }
    }
    // The three weights add up to 2, the width of the interval the nodes are given on, so each
    // piece is scaled by h / 2.
    return sum * 0.5 * h;
}

const std::vector<float>& psiTable(int size) {
    static std::mutex lock;
    static std::map<int, std::vector<float>> tables;
    // Held while a table is filled too, so threads asking for the same new size compute it once.
    const std::lock_guard<std::mutex> guard(lock);
    auto found = tables.find(size);
    if (found != tables.end()) return found->second;
    if (size < 2) throw std::invalid_argument("a psi table has at least 2 entries a side");
    std::vector<float> table(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    const auto depth = [size](int i) {
        const double gamma = static_cast<double>(i) / (size - 1);
        // The last entry would divide by zero; 1e300 is past rayPsi's limit, so the last row and
        // column become 0.
        return i == size - 1 ? 1e300 : gamma / (1.0 - gamma);
    };
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column)
            table[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) +
                  static_cast<std::size_t>(column)] = static_cast<float>(rayPsi(depth(column), depth(row)));
    // A map does not move its elements on insertion, so references handed out earlier stay valid
    // as other sizes are added.
    return tables.emplace(size, std::move(table)).first->second;
}

SegmentLight integrateSegment(const Vec3& colorFront, const Vec3& colorBack, double tauFront, double tauBack,
                              double length) {
    const double a = tauFront * length;
    const double b = tauBack * length;
    const double zeta = std::exp(-0.5 * (a + b));
    const double psi = rayPsi(a, b);
    SegmentLight light;
    // The two weights add up to 1 - zeta, the share the segment stops: with a = b = 1, zeta is
    // 0.368 and psi 0.632, which gives the front 0.368 and the back 0.264.
    light.color = colorFront * static_cast<float>(1.0 - psi) + colorBack * static_cast<float>(psi - zeta);
    light.transparency = static_cast<float>(zeta);
    return light;
}

std::vector<std::array<float, 4>> transferTable(const std::vector<std::uint8_t>& table,
                                                const std::vector<float>& opacity, float unitLength,
                                                int entries) {
    if (table.size() < 3 || table.size() % 3 != 0)
        throw std::invalid_argument("a colour table has K x 3 bytes");
    if (opacity.empty()) throw std::invalid_argument("an opacity curve has at least one point");
    for (const float alpha : opacity) {
        if (!(alpha >= 0.0f && alpha <= 1.0f)) throw std::invalid_argument("opacities lie in [0, 1]");
    }
    if (!(unitLength > 0.0f) || !std::isfinite(unitLength))
        throw std::invalid_argument("the opacity's unit length must be a positive number of mesh units");
    if (entries < 2) throw std::invalid_argument("a transfer table has at least 2 entries");
    // Linear interpolation at u in [0, 1]: with 3 points, u = 0.25 falls at place 0.5, halfway
    // between the first two. Capping `high` keeps u = 1 and single-point curves inside the data.
    const auto sample = [](auto at, std::size_t count, double u) {
        const double place = u * static_cast<double>(count - 1);
        const auto low = static_cast<std::size_t>(std::floor(place));
        const std::size_t high = std::min(low + 1, count - 1);
        const double w = place - static_cast<double>(low);
        return at(low) * (1.0 - w) + at(high) * w;
    };
    const std::size_t colors = table.size() / 3;
    std::vector<std::array<float, 4>> out(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const double u = static_cast<double>(i) / (entries - 1);
        for (int c = 0; c < 3; ++c) {
            out[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] = static_cast<float>(
                sample([&](std::size_t k) { return table[k * 3 + static_cast<std::size_t>(c)] / 255.0; },
                       colors, u));
        }
        // An opacity of 1 is matter no light gets through within any length: the largest
        // extinction single precision carries without overflowing a segment's depth.
        const double alpha = sample([&](std::size_t k) { return double(opacity[k]); }, opacity.size(), u);
        // Opacity is interpolated first and converted afterwards: 0.5 over a unit length of 2
        // gives 0.693 / 2 = 0.347.
        const double tau = alpha >= 1.0 ? 1e30 : -std::log1p(-alpha) / unitLength;
        out[static_cast<std::size_t>(i)][3] = static_cast<float>(std::min(tau, 1e30));
    }
    return out;
}

}  // namespace korvel
