// L*a*b*, CIEDE2000 and CIE94, as Sharma, Wu and Dalal (2005) and CIE 116-1995 give them.
#include "color/perceptual.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "color/palette.hpp"

namespace paltex {

namespace {

// The elementary functions the differences take, made of +, -, *, / and sqrt alone, which IEEE
// 754 rounds alike on every machine, and of frexp and ldexp, which are exact. The system's
// pow, cbrt, atan2, sin, cos and exp differ in their last bits between glibc, MinGW-w64's
// library and emscripten's, and a last bit can turn the choice between two entries, and with it
// a texture's bytes: these give every build the same. Each is within a few units in the last
// place over the arguments met here.

constexpr double PI = std::numbers::pi;
constexpr double TWENTY_FIVE_TO_SEVENTH = 6103515625.0;  // 25^7, exact

// The n-th root of m in [0.5, 1), n 3 or 5: Newton's steps from 1, a fixed number of them
// (from 1 they fall towards the root and reach it in five or six).
double small_root(double m, int n) {
    double y = 1;
    for (int step = 0; step < 8; ++step) {
        double power = 1;  // y^(n - 1)
        for (int k = 1; k < n; ++k) power *= y;
        y -= (power * y - m) / (n * power);
    }
    return y;
}

// The n-th root of a positive x, n 3 or 5: x = m 2^e, e = n k + r, the root m^(1/n) 2^(r/n) 2^k.
double root(double x, int n) {
    static constexpr double CUBE[] = {1.0, 1.2599210498948732, 1.5874010519681994};
    static constexpr double FIFTH[] = {1.0, 1.1486983549970351, 1.3195079107728942, 1.5157165665103980,
                                       1.7411011265922482};
    int e = 0;
    const double m = std::frexp(x, &e);
    int k = e / n, r = e % n;
    if (r < 0) {
        r += n;
        --k;
    }
    return std::ldexp(small_root(m, n) * (n == 3 ? CUBE[r] : FIFTH[r]), k);
}

double cube_root(double x) { return x > 0 ? root(x, 3) : x < 0 ? -root(-x, 3) : 0; }

// x^2.4 for x in (0, 1]: x^2 times the fifth root of x^2.
double power_2_4(double x) {
    const double square = x * x;
    return square * root(square, 5);
}

double seventh(double x) {
    const double square = x * x;
    return square * square * square * x;
}

double length(double a, double b) { return std::sqrt(a * a + b * b); }

// atan(x) for x in [0, 1]: moved below tan(pi/8) by atan(x) = pi/4 + atan((x - 1) / (x + 1)),
// halved by atan(x) = 2 atan(x / (1 + sqrt(1 + x^2))), then the series to x^25.
double arc_tangent_unit(double x) {
    double base = 0;
    if (x > 0.41421356237309503) {
        base = PI / 4;
        x = (x - 1) / (x + 1);
    }
    x = x / (1 + std::sqrt(1 + x * x));
    const double square = x * x;
    double term = x, sum = 0;
    for (int k = 0; k <= 12; ++k) {
        sum += (k % 2 == 0 ? term : -term) / (2 * k + 1);
        term *= square;
    }
    return base + 2 * sum;
}

// The angle of (a, b) in degrees, 0 to 360.
double angle_degrees(double b, double a) {
    const double ax = std::abs(a), ay = std::abs(b);
    double t = ay > ax ? PI / 2 - arc_tangent_unit(ax / ay) : arc_tangent_unit(ay / ax);
    if (a < 0) t = PI - t;
    if (b < 0) t = -t;
    const double degrees = t * 180 / PI;
    return degrees < 0 ? degrees + 360 : degrees;
}

// sin and cos of r (radians, |r| up to a few hundred): r = q pi/2 + f, |f| <= pi/4, their series
// to f^17 and f^16.
double circular(double r, bool cosine) {
    const double q = std::nearbyint(r / (PI / 2));
    const double f = r - q * (PI / 2);
    double sine_sum = 0, cosine_sum = 0, term = 1;  // term: f^n / n!
    for (int n = 0; n <= 17; ++n) {
        if (n % 4 == 0) cosine_sum += term;
        else if (n % 4 == 1) sine_sum += term;
        else if (n % 4 == 2) cosine_sum -= term;
        else sine_sum -= term;
        term *= f / (n + 1);
    }
    const int quadrant = static_cast<int>(std::fmod(q + (cosine ? 1 : 0), 4.0) + 4) % 4;
    switch (quadrant) {
        case 0: return sine_sum;
        case 1: return cosine_sum;
        case 2: return -sine_sum;
        default: return -cosine_sum;
    }
}

double sine_of(double r) { return circular(r, false); }
double cosine_of(double r) { return circular(r, true); }

// e^-z for z >= 0: e^-f by its series to f^20 for the fraction f, times e^-1 for each whole unit;
// nothing past z = 60, where it is below 1e-26.
double exp_negative(double z) {
    if (z > 60) return 0;
    const double whole = std::floor(z), f = z - whole;
    double term = 1, sum = 0;
    for (int n = 0; n <= 20; ++n) {
        sum += term;
        term *= -f / (n + 1);
    }
    for (int k = 0; k < static_cast<int>(whole); ++k) sum *= 0.36787944117144233;
    return sum;
}

}  // namespace

Lab lab_of(const std::array<double, 3>& rgb) {
    const auto linear = [](double v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : power_2_4((c + 0.055) / 1.055);
    };
    const double r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const auto f = [](double t) { return t > 216.0 / 24389 ? cube_root(t) : (24389.0 / 27 * t + 16) / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double ciede2000(const Lab& one, const Lab& other) {
    const auto radians = [](double d) { return d * PI / 180; };
    const double c1 = length(one[1], one[2]), c2 = length(other[1], other[2]);
    const double c7 = seventh((c1 + c2) / 2);
    const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + TWENTY_FIVE_TO_SEVENTH)));
    const double a1 = (1 + g) * one[1], a2 = (1 + g) * other[1];
    const double cp1 = length(a1, one[2]), cp2 = length(a2, other[2]);
    const auto hue = [&](double a, double b) {
        if (a == 0 && b == 0) return 0.0;
        return angle_degrees(b, a);
    };
    const double h1 = hue(a1, one[2]), h2 = hue(a2, other[2]);
    const double dl = other[0] - one[0], dc = cp2 - cp1;
    double dh = 0;
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        else if (dh < -180) dh += 360;
    }
    const double dhh = 2 * std::sqrt(cp1 * cp2) * sine_of(radians(dh / 2));
    const double l_mean = (one[0] + other[0]) / 2, cp_mean = (cp1 + cp2) / 2;
    double h_mean = h1 + h2;
    if (cp1 * cp2 != 0) {
        if (std::abs(h1 - h2) <= 180) h_mean = (h1 + h2) / 2;
        else h_mean = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
    const double t = 1 - 0.17 * cosine_of(radians(h_mean - 30)) + 0.24 * cosine_of(radians(2 * h_mean)) +
                     0.32 * cosine_of(radians(3 * h_mean + 6)) - 0.20 * cosine_of(radians(4 * h_mean - 63));
    const double from_275 = (h_mean - 275) / 25;
    const double d_theta = 30 * exp_negative(from_275 * from_275);
    const double cp7 = seventh(cp_mean);
    const double rc = 2 * std::sqrt(cp7 / (cp7 + TWENTY_FIVE_TO_SEVENTH));
    const double l50 = (l_mean - 50) * (l_mean - 50);
    const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50), sc = 1 + 0.045 * cp_mean, sh = 1 + 0.015 * cp_mean * t;
    const double rt = -sine_of(radians(2 * d_theta)) * rc;
    const double l = dl / sl, c = dc / sc, h = dhh / sh;
    return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

double cie94(const Lab& one, const Lab& other) {
    const double c1 = length(one[1], one[2]), c2 = length(other[1], other[2]);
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
