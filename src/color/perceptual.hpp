// Colour differences as the eye judges them, and the colour choice's stages that use them: a
// last move of entries towards the hues the eye finds truer where the shown RGB error barely
// changes, and more weight for the flat, distinct colours a picture depends on (an outline, a
// highlight, a ground).
//
// CIE L*a*b* of sRGB colours (D65); CIEDE2000, the measure the last move and the benchmark
// judge by (computed only for the bins of entries the squared error lets move); CIE94, its
// cheap neighbour (no trigonometry), which tells the colours that matter apart.
// Deterministic: every sum runs in one order, over the points in theirs.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "color/color.hpp"
#include "color/nearest_grid.hpp"

namespace paltex {

using Lab = std::array<double, 3>;

// L*a*b* of 8-bit sRGB levels (fractions allowed), D65 white.
Lab lab_of(const std::array<double, 3>& rgb);
// CIEDE2000 of two colours, kL = kC = kH = 1.
double ciede2000(const Lab& one, const Lab& other);
// CIE94 (graphic arts: kL = 1, K1 = 0.045, K2 = 0.015) of `other` against the reference `one`.
double cie94(const Lab& one, const Lab& other);

// The colour word shown nearest the pixel (as nearest_shown_color15), and where another shows
// it as near (a channel halfway between two shown levels), of those the one of least
// CIEDE2000 difference from it; the first of nearest_shown_color15's on a tie.
Color15 truest_shown_color15(Pixel32 p);

// The truer-hue move: a palette's entries may trade at most this share of the squared error
// of the colours each serves for less CIEDE2000 difference (0.01: at most 0.043 dB of PSNR).
inline constexpr double TRUE_HUE_ALLOWANCE = 0.01;

// Each entry from `fixed` on moved, where that lowers the CIEDE2000 difference of the points it
// serves from it (a point's mean against the entry, times its count, summed), to the 5-bit
// colour of least such difference among those one step away on any channels whose squared
// shown error over those points grows by at most TRUE_HUE_ALLOWANCE of the entry's own (the
// points served as before; served anew by their nearest entries, their error can only fall).
// Entries stay distinct. `Point` has a `count`, a `mean` (8-bit levels) and a `fixed`
// (FixedRgb) as choose_colors' points do.
template <typename Point>
std::vector<Color15> truer_hues(std::span<const Point> points, std::vector<Color15> entries, std::size_t fixed);
// The most memory truer_hues and weigh_colours_that_matter hold beside the points: the former's
// tables per entry and step (its grid is that of any search over the entries; its entry a
// point the caller counts), the latter's few large points.
std::size_t perceptual_stages_bytes();

// The colours that matter: a point of at least MATTERING_SHARE of the pixels whose CIE94
// difference from every other such point is at least MATTERING_APART gets MATTERING_WEIGHT
// times its count (and sums, so that its mean stays): the error of losing it counts that
// much more in every stage of the choice.
inline constexpr double MATTERING_SHARE = 0.005;
inline constexpr double MATTERING_APART = 10;
inline constexpr std::uint64_t MATTERING_WEIGHT = 4;

template <typename Points>
void weigh_colours_that_matter(Points& points);

// ---------------------------------------------------------------------------------------------

namespace perceptual_detail {

inline constexpr int STEPS = 27;  // the colour and its 26 neighbours one step away

inline Color15 stepped(Color15 c, int step) {
    const int d[3] = {step % 3 - 1, step / 3 % 3 - 1, step / 9 - 1};
    const int v[3] = {red_of(c) + d[0], green_of(c) + d[1], blue_of(c) + d[2]};
    for (const int x : v)
        if (x < 0 || x > 31) return c;
    return static_cast<Color15>(v[0] | v[1] << 5 | v[2] << 10);
}

inline std::array<double, 3> shown_levels(Color15 c) {
    return {static_cast<double>(shown_channel(red_of(c))), static_cast<double>(shown_channel(green_of(c))),
            static_cast<double>(shown_channel(blue_of(c)))};
}

}  // namespace perceptual_detail

template <typename Points>
void weigh_colours_that_matter(Points& points) {
    using namespace perceptual_detail;
    std::uint64_t total = 0;
    for (const auto& p : points) total += p.count;
    std::vector<std::size_t> large;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (static_cast<double>(points[i].count) >= MATTERING_SHARE * static_cast<double>(total)) large.push_back(i);
    std::vector<Lab> labs;
    for (const std::size_t i : large) labs.push_back(lab_of(points[i].mean));
    std::vector<std::size_t> apart;
    for (std::size_t a = 0; a < large.size(); ++a) {
        bool alone = true;
        for (std::size_t b = 0; b < large.size() && alone; ++b)
            alone = a == b || cie94(labs[a], labs[b]) >= MATTERING_APART;
        if (alone) apart.push_back(large[a]);
    }
    for (const std::size_t i : apart) {
        points[i].count *= MATTERING_WEIGHT;
        for (auto& s : points[i].sum) s *= MATTERING_WEIGHT;
    }
}

template <typename Point>
std::vector<Color15> truer_hues(std::span<const Point> points, std::vector<Color15> entries, std::size_t fixed) {
    using namespace perceptual_detail;
    if (entries.size() <= fixed) return entries;
    constexpr int STAY = STEPS / 2;  // the step of no move
    const NearestGrid grid = build_grid(shown_entries(entries), 0, 4);
    std::vector<std::uint8_t> served(points.size());  // each point's entry
    std::vector<std::array<std::array<double, 3>, STEPS>> levels(entries.size());
    for (std::size_t j = 0; j < entries.size(); ++j)
        for (int s = 0; s < STEPS; ++s) levels[j][s] = shown_levels(stepped(entries[j], s));
    // First the squared error of the points each entry serves, at each step, from their count,
    // the sums of their means and of their squares (sum of n |m - c|^2 = sum n |m|^2 -
    // 2 c . sum n m + n |c|^2): which steps the allowance lets it take.
    struct Served {
        double count = 0, square = 0;
        std::array<double, 3> sum{};
    };
    std::vector<Served> moments(entries.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        const auto j = static_cast<std::size_t>(nearest_fixed(grid, p.fixed).index);
        served[i] = static_cast<std::uint8_t>(j);
        const double n = static_cast<double>(p.count);
        Served& m = moments[j];
        m.count += n;
        for (int c = 0; c < 3; ++c) {
            m.sum[c] += n * p.mean[c];
            m.square += n * p.mean[c] * p.mean[c];
        }
    }
    std::vector<std::array<double, STEPS>> squared(entries.size());
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const Served& m = moments[j];
        for (int s = 0; s < STEPS; ++s) {
            const auto& l = levels[j][s];
            squared[j][s] = m.square - 2 * (l[0] * m.sum[0] + l[1] * m.sum[1] + l[2] * m.sum[2]) +
                            m.count * (l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        }
    }
    std::vector<std::array<bool, STEPS>> allowed(entries.size());
    std::vector<bool> moving(entries.size(), false);
    for (std::size_t j = 0; j < entries.size(); ++j) {
        allowed[j].fill(false);
        for (int s = 0; s < STEPS && j >= fixed; ++s) {
            const Color15 c = stepped(entries[j], s);
            if (s == STAY || c == entries[j]) continue;
            if (squared[j][s] > squared[j][STAY] * (1 + TRUE_HUE_ALLOWANCE)) continue;
            if (std::find(entries.begin(), entries.end(), c) != entries.end()) continue;
            allowed[j][s] = true;
            moving[j] = true;
        }
    }
    // Then the difference the eye sees, for the entries that may move alone.
    std::vector<std::array<double, STEPS>> apart(entries.size());
    std::vector<std::array<Lab, STEPS>> labs(entries.size());
    for (std::size_t j = 0; j < entries.size(); ++j) {
        apart[j].fill(0);
        for (int s = 0; s < STEPS; ++s) labs[j][s] = lab_of(levels[j][s]);
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::size_t j = served[i];
        if (!moving[j]) continue;
        const Lab lab = lab_of(points[i].mean);
        const double n = static_cast<double>(points[i].count);
        for (int s = 0; s < STEPS; ++s)
            if (s == STAY || allowed[j][s]) apart[j][s] += n * ciede2000(lab, labs[j][s]);
    }
    for (std::size_t j = fixed; j < entries.size(); ++j) {
        int best = STAY;
        for (int s = 0; s < STEPS; ++s)
            if (allowed[j][s] && apart[j][s] < apart[j][best]) best = s;
        entries[j] = stepped(entries[j], best);
    }
    return entries;
}

}  // namespace paltex
