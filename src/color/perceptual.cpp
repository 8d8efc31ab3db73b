// L*a*b*, CIEDE2000 and CIE94, as Sharma, Wu and Dalal (2005) and CIE 116-1995 give them.
#include "color/perceptual.hpp"

#include <cstdlib>
#include <numbers>

#include "color/palette.hpp"

namespace paltex {

Lab lab_of(const std::array<double, 3>& rgb) {
    const auto linear = [](double v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double ciede2000(const Lab& one, const Lab& other) {
    constexpr double PI = std::numbers::pi;
    const auto degrees = [](double r) { return r * 180 / PI; };
    const auto radians = [](double d) { return d * PI / 180; };
    const double c1 = std::hypot(one[1], one[2]), c2 = std::hypot(other[1], other[2]);
    const double c7 = std::pow((c1 + c2) / 2, 7);
    const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * one[1], a2 = (1 + g) * other[1];
    const double cp1 = std::hypot(a1, one[2]), cp2 = std::hypot(a2, other[2]);
    const auto hue = [&](double a, double b) {
        if (a == 0 && b == 0) return 0.0;
        const double h = degrees(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(a1, one[2]), h2 = hue(a2, other[2]);
    const double dl = other[0] - one[0], dc = cp2 - cp1;
    double dh = 0;
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        else if (dh < -180) dh += 360;
    }
    const double dhh = 2 * std::sqrt(cp1 * cp2) * std::sin(radians(dh / 2));
    const double l_mean = (one[0] + other[0]) / 2, cp_mean = (cp1 + cp2) / 2;
    double h_mean = h1 + h2;
    if (cp1 * cp2 != 0) {
        if (std::abs(h1 - h2) <= 180) h_mean = (h1 + h2) / 2;
        else h_mean = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * std::cos(radians(h_mean - 30)) + 0.24 * std::cos(radians(2 * h_mean)) +
                     0.32 * std::cos(radians(3 * h_mean + 6)) - 0.20 * std::cos(radians(4 * h_mean - 63));
    const double d_theta = 30 * std::exp(-std::pow((h_mean - 275) / 25, 2));
    const double cp7 = std::pow(cp_mean, 7);
    const double rc = 2 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7)));
    const double l50 = (l_mean - 50) * (l_mean - 50);
    const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50), sc = 1 + 0.045 * cp_mean, sh = 1 + 0.015 * cp_mean * t;
    const double rt = -std::sin(radians(2 * d_theta)) * rc;
    return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dhh / sh, 2) + rt * (dc / sc) * (dhh / sh));
}

double cie94(const Lab& one, const Lab& other) {
    const double c1 = std::hypot(one[1], one[2]), c2 = std::hypot(other[1], other[2]);
    const double dl = one[0] - other[0], dc = c1 - c2, da = one[1] - other[1], db = one[2] - other[2];
    const double dh2 = std::max(0.0, da * da + db * db - dc * dc);
    const double sc = 1 + 0.045 * c1, sh = 1 + 0.015 * c1;
    return std::sqrt(dl * dl + dc * dc / (sc * sc) + dh2 / (sh * sh));
}

Color15 truest_shown_color15(Pixel32 p) {
    const Color15 nearest = nearest_shown_color15(p);
    const int level[3] = {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF), static_cast<int>(p & 0xFF)};
    const int word[3] = {red_of(nearest), green_of(nearest), blue_of(nearest)};
    // Per channel, the nearest 5-bit value and the one beside it shown as near, if any.
    int options[3][2], count[3];
    for (int c = 0; c < 3; ++c) {
        options[c][0] = word[c];
        count[c] = 1;
        const int apart = std::abs(shown_channel(word[c]) - level[c]);
        for (const int other : {word[c] - 1, word[c] + 1})
            if (other >= 0 && other <= 31 && std::abs(shown_channel(other) - level[c]) == apart) options[c][count[c]++] = other;
    }
    if (count[0] * count[1] * count[2] == 1) return nearest;
    const Lab lab = lab_of({static_cast<double>(level[0]), static_cast<double>(level[1]), static_cast<double>(level[2])});
    Color15 truest = nearest;
    double least = INFINITY;
    for (int r = 0; r < count[0]; ++r)
        for (int g = 0; g < count[1]; ++g)
            for (int b = 0; b < count[2]; ++b) {
                const int v[3] = {options[0][r], options[1][g], options[2][b]};
                const double apart = ciede2000(lab, lab_of({static_cast<double>(shown_channel(v[0])),
                                                            static_cast<double>(shown_channel(v[1])),
                                                            static_cast<double>(shown_channel(v[2]))}));
                if (apart < least) {
                    least = apart;
                    truest = static_cast<Color15>(v[0] | v[1] << 5 | v[2] << 10);
                }
            }
    return truest;
}

std::size_t perceptual_stages_bytes() {
    constexpr std::size_t per_entry =
        perceptual_detail::STEPS * (2 * sizeof(double) + sizeof(Lab) + sizeof(std::array<double, 3>) + sizeof(bool)) +
        5 * sizeof(double) + sizeof(bool);  // per step: error, difference, Lab, levels, allowed; the moments
    // At most 1 / MATTERING_SHARE points are large: an index, a Lab and a place among the apart.
    const auto large = static_cast<std::size_t>(1 / MATTERING_SHARE) + 1;
    return std::size_t{MAX_COLORS} * per_entry + large * (2 * sizeof(std::size_t) + sizeof(Lab));
}

}  // namespace paltex
