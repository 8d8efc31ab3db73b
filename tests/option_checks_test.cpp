// The one options value of a conversion: check_options names the first rule a value breaks by
// its code, command_line_words words it as paltex does, and request_of makes the plan and
// request of a value that passed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/convert_file.hpp"

namespace paltex {
namespace {

using Code = OptionMistake::Code;
using Change = std::function<void(ConversionOptions&)>;

// Each call starts from a default ConversionOptions and hands back its own copy, so a row states
// just the fields it changes and nothing set for one row reaches the next. The change must hold a
// callable: invoking an empty std::function throws std::bad_function_call.
ConversionOptions with(const Change& change) {
    ConversionOptions options;
    change(options);
    return options;
}

// Runs each row through check_options and then turns the mistake it returns into words. Most rows
// aim at one rule; the rows at the end of the table break several at once and so fix the order in
// which the rules are tried. Moving a rule in check_options can fail those rows though every rule
// still works by itself.
TEST(OptionChecks, EachRuleGivesItsCodeAndTheCommandLinesWords) {
    struct Case {
        // Names the row in a failure message; the checks never read it.
        const char* what;
        Change change;
        // The first rule broken, which need not be the only one.
        Code code;
        // The full expected text, so a change to the wording of a rule has to be made here as
        // well.
        const char* words;
    };
    // Some rows set extra fields so that the rule they aim at is the one named. "dither 3" also
    // sets colors to 4, since a dither with no palette choice is refused as
    // dither_without_palette, and "pin wide" sets colors because a pin without them gives
    // pin_without_colors. The range rows sit just outside the limits: 1 and 257 for 2 to 256, and
    // 0x1000000, one more than the largest RRGGBB value. In "update colors 4, dither 7" the
    // missing palette and the unknown dither value both lose to update_with_others.
    const std::vector<Case> cases = {
        {"colors 1", [](ConversionOptions& o) { o.colors = 1; }, Code::colors_range, "--colors takes a number from 2 to 256"},
        {"colors 257", [](ConversionOptions& o) { o.colors = 257; }, Code::colors_range, "--colors takes a number from 2 to 256"},
        {"alpha 256", [](ConversionOptions& o) { o.alpha_threshold = 256; }, Code::alpha_threshold_range,
         "--alpha-threshold takes a number from 1 to 255"},
        {"alpha -1", [](ConversionOptions& o) { o.alpha_threshold = -1; }, Code::alpha_threshold_range,
         "--alpha-threshold takes a number from 1 to 255"},
        {"bits 3", [](ConversionOptions& o) { o.bits = 3; }, Code::bits_value, "--bits takes 2, 4 or 8"},
        {"fp colors", [](ConversionOptions& o) { o.forced = o.palette_given = true; o.colors = 16; },
         Code::forced_with_colors, "-fp takes the colours of its palette; --colors chooses them"},
        {"fp shared", [](ConversionOptions& o) { o.forced = o.palette_given = o.shared = true; }, Code::forced_with_shared,
         "-fp and --shared each give every picture one palette; use one"},
        {"exact", [](ConversionOptions& o) { o.exact = true; }, Code::exact_without_forced, "--exact needs -fp"},
        {"dither", [](ConversionOptions& o) { o.dither = Dither::ordered; }, Code::dither_without_palette,
         "--dither needs --colors or -fp"},
        {"keep fp", [](ConversionOptions& o) { o.keep_palette = o.forced = o.palette_given = true; }, Code::keep_with_forced,
         "--keep-palette and -fp each give the palette; use one"},
        {"keep colors", [](ConversionOptions& o) { o.keep_palette = true; o.colors = 8; }, Code::keep_with_colors,
         "--keep-palette keeps the picture's colours; --colors chooses others"},
        {"keep shared", [](ConversionOptions& o) { o.keep_palette = o.shared = true; }, Code::keep_with_shared,
         "--keep-palette and --shared each give the palette; use one"},
        {"keep dither", [](ConversionOptions& o) { o.keep_palette = true; o.dither = Dither::diffusion; },
         Code::keep_with_dither, "--keep-palette keeps the picture's indices; --dither would change them"},
        {"keep dither alpha", [](ConversionOptions& o) { o.keep_palette = o.dither_alpha = true; },
         Code::keep_with_dither_alpha, "--keep-palette keeps the picture's indices; --dither-alpha would change them"},
        {"zero", [](ConversionOptions& o) { o.zero_transparent = true; }, Code::zero_transparent_alone,
         "--zero-transparent needs -fp or --keep-palette"},
        {"trim", [](ConversionOptions& o) { o.trim_palette = true; }, Code::trim_without_keep,
         "--trim-palette needs --keep-palette"},
        {"update sort", [](ConversionOptions& o) { o.update_palette = o.palette_given = true; o.sort = PaletteOrder::hue; },
         Code::update_with_others,
         "--update-palette takes the palette of OLD and the picture's colours; it is not taken with -fp, --shared, "
         "--keep-palette, --dither, --pin or --sort"},
        {"sort shared", [](ConversionOptions& o) { o.shared = true; o.sort = PaletteOrder::luma; },
         Code::sort_with_given_palette,
         "--sort orders a palette built or reduced for the picture; -fp, --shared and --keep-palette give it"},
        {"pin", [](ConversionOptions& o) { o.pin = true; }, Code::pin_without_colors,
         "--pin needs --colors: the other colours are chosen around the pinned ones"},
        {"pins 3 of 2", [](ConversionOptions& o) { o.pin = true; o.colors = 2; o.pinned = {1, 2, 3}; },
         Code::pins_beyond_colors, "--pin gives 3 distinct colours, more than the 2 of --colors"},
        {"update alone", [](ConversionOptions& o) { o.update_palette = true; }, Code::update_without_palette,
         "--update-palette needs the palette it updates"},
        {"dither 3", [](ConversionOptions& o) { o.colors = 4; o.dither = static_cast<Dither>(3); }, Code::dither_value,
         "--dither takes no value, or =ordered or =diffusion"},
        {"dither -1", [](ConversionOptions& o) { o.colors = 4; o.dither = static_cast<Dither>(-1); }, Code::dither_value,
         "--dither takes no value, or =ordered or =diffusion"},
        {"sort 5", [](ConversionOptions& o) { o.sort = static_cast<PaletteOrder>(5); }, Code::sort_value,
         "--sort takes appearance, luma, hue or word"},
        {"sort -1", [](ConversionOptions& o) { o.sort = static_cast<PaletteOrder>(-1); }, Code::sort_value,
         "--sort takes appearance, luma, hue or word"},
        {"pin wide", [](ConversionOptions& o) { o.pin = o.pin_too_wide = true; o.colors = 4; }, Code::pin_value,
         "--pin takes colours as RRGGBB"},
        {"transparent wide", [](ConversionOptions& o) { o.key_color = 0x1000000u; }, Code::transparent_value,
         "--transparent takes a colour as RRGGBB, e.g. FF00FF"},
        {"frames sort", [](ConversionOptions& o) { o.frames = true; o.sort = PaletteOrder::word; }, Code::frames_shape,
         "--frames gives every frame one palette; --sort and --update-palette shape one picture's own"},
        {"frames update", [](ConversionOptions& o) { o.frames = o.update_palette = o.palette_given = true; },
         Code::frames_shape,
         "--frames gives every frame one palette; --sort and --update-palette shape one picture's own"},
        // Of several rules broken, the first in the order of the codes is named.
        {"colors 300 and exact", [](ConversionOptions& o) { o.colors = 300; o.exact = true; }, Code::colors_range,
         "--colors takes a number from 2 to 256"},
        {"keep fp and trim", [](ConversionOptions& o) { o.keep_palette = o.forced = o.palette_given = o.trim_palette = true; },
         Code::keep_with_forced, "--keep-palette and -fp each give the palette; use one"},
        {"update colors 4, dither 7",
         [](ConversionOptions& o) { o.update_palette = true; o.colors = 4; o.dither = static_cast<Dither>(7); },
         Code::update_with_others,
         "--update-palette takes the palette of OLD and the picture's colours; it is not taken with -fp, --shared, "
         "--keep-palette, --dither, --pin or --sort"},
        {"sort 9 and wide key", [](ConversionOptions& o) { o.sort = static_cast<PaletteOrder>(9); o.key_color = 0xFF000000u; },
         Code::sort_value, "--sort takes appearance, luma, hue or word"},
        {"wide pin and frames sort",
         [](ConversionOptions& o) { o.pin = o.pin_too_wide = o.frames = true; o.colors = 4; o.sort = PaletteOrder::hue; },
         Code::pin_value, "--pin takes colours as RRGGBB"},
    };
    for (const Case& c : cases) {
        const std::optional<OptionMistake> mistake = check_options(with(c.change));
        // An assertion that ends the test, because the next lines dereference the optional and
        // that is undefined when it is empty. The rows after a failing one are then not run.
        ASSERT_TRUE(mistake) << c.what;
        // Code and words are checked separately and without stopping, so one run shows whether the
        // wrong rule was named or just worded differently.
        EXPECT_EQ(mistake->code, c.code) << c.what;
        // command_line_words is handed the mistake alone, not the options. For "pins 3 of 2" the
        // mistake itself therefore has to bring along the 3 and the 2 that appear in the text.
        EXPECT_EQ(command_line_words(*mistake), c.words) << c.what;
    }
}

// The counterpart of the table above: values on the permitted side of the limits, and options that
// are refused alone but pass together with the one they need.
TEST(OptionChecks, PassesOptionsThatCanBeRun) {
    // The limits themselves must pass: colors 2 and 256, alpha 1 and 255, key 0xFFFFFF, and two
    // pins for two colours. zero_transparent is accepted with forced, with keep_palette and also
    // with update_palette, and shared may be combined with colors and pins. A rule made stricter
    // by one step fails here.
    const std::vector<std::pair<const char*, Change>> cases = {
        {"none", [](ConversionOptions&) {}},
        {"colors 2, dither ordered, sort hue", [](ConversionOptions& o) { o.colors = 2; o.dither = Dither::ordered; o.sort = PaletteOrder::hue; }},
        {"fp exact zero bits 8", [](ConversionOptions& o) { o.forced = o.palette_given = o.exact = o.zero_transparent = true; o.bits = 8; }},
        {"keep zero trim bits 2", [](ConversionOptions& o) { o.keep_palette = o.zero_transparent = o.trim_palette = true; o.bits = 2; }},
        {"update colors 16 zero", [](ConversionOptions& o) { o.update_palette = o.palette_given = o.zero_transparent = true; o.colors = 16; }},
        {"pins 2 of 2", [](ConversionOptions& o) { o.pin = true; o.colors = 2; o.pinned = {5, 9}; }},
        {"frames colors dither alpha 1", [](ConversionOptions& o) { o.frames = o.dither_alpha = true; o.colors = 256; o.alpha_threshold = 1; }},
        {"frames keep", [](ConversionOptions& o) { o.frames = o.keep_palette = true; }},
        {"key FFFFFF, alpha 255", [](ConversionOptions& o) { o.key_color = 0xFFFFFFu; o.alpha_threshold = 255; }},
        {"shared colors pin", [](ConversionOptions& o) { o.shared = o.pin = true; o.colors = 3; o.pinned = {1}; }},
    };
    for (const auto& [what, change] : cases) {
        const std::optional<OptionMistake> mistake = check_options(with(change));
        // The words of an unexpected mistake go into the message, so a failure tells which rule
        // refused the row.
        EXPECT_FALSE(mistake) << what << ": " << (mistake ? command_line_words(*mistake) : "");
    }
}

// First a table for how the palette source, colour counts and bits are derived from combinations
// of options, then single values for the fields that are passed along.
TEST(OptionChecks, RequestOfGivesThePlanTheOptionsAskFor) {
    struct Case {
        const char* what;
        Change change;
        // frames alone gives shared, but forced or keep_palette beside it decides the source
        // instead. update_palette gives forced too, as its palette also comes from outside the
        // picture.
        PaletteSource source;
        int colors;  // the plan's
        // 2 when no bits are asked for, otherwise the number asked for.
        int min_bits;
        // True just in the rows that set bits: 4 then means exactly 4, whereas the default 2 is a
        // lower bound.
        bool exact_bits;
        // 0 unless update_palette and colors are both set.
        int update_colors;
    };
    // The same option lands in different places. colors 12 by itself becomes the plan's 12 with
    // source reduced; colors 9 with update_palette leaves the plan at MAX_COLORS and goes to
    // update_colors; colors 7 with shared leaves the plan at MAX_COLORS and update_colors at 0.
    const std::vector<Case> cases = {
        {"none", [](ConversionOptions&) {}, PaletteSource::built, MAX_COLORS, 2, false, 0},
        {"colors 12", [](ConversionOptions& o) { o.colors = 12; }, PaletteSource::reduced, 12, 2, false, 0},
        {"fp bits 4", [](ConversionOptions& o) { o.forced = o.palette_given = true; o.bits = 4; }, PaletteSource::forced,
         MAX_COLORS, 4, true, 0},
        {"update colors 9", [](ConversionOptions& o) { o.update_palette = o.palette_given = true; o.colors = 9; },
         PaletteSource::forced, MAX_COLORS, 2, false, 9},
        {"shared colors 7", [](ConversionOptions& o) { o.shared = true; o.colors = 7; }, PaletteSource::shared, MAX_COLORS,
         2, false, 0},
        {"frames", [](ConversionOptions& o) { o.frames = true; }, PaletteSource::shared, MAX_COLORS, 2, false, 0},
        {"frames fp", [](ConversionOptions& o) { o.frames = o.forced = o.palette_given = true; }, PaletteSource::forced,
         MAX_COLORS, 2, false, 0},
        {"frames keep bits 8", [](ConversionOptions& o) { o.frames = o.keep_palette = true; o.bits = 8; },
         PaletteSource::kept, MAX_COLORS, 8, true, 0},
    };
    for (const Case& c : cases) {
        const ConversionOptions options = with(c.change);
        // request_of is meant for options that passed the check, so a row that breaks a rule stops
        // the test here instead of giving misleading differences below.
        ASSERT_FALSE(check_options(options)) << c.what;
        const FileRequest request = request_of(options);
        EXPECT_EQ(request.plan.source, c.source) << c.what;
        EXPECT_EQ(request.plan.colors, c.colors) << c.what;
        EXPECT_EQ(request.plan.min_bits, c.min_bits) << c.what;
        EXPECT_EQ(request.plan.exact_bits, c.exact_bits) << c.what;
        EXPECT_EQ(request.update_colors, c.update_colors) << c.what;
        // Compared with the options rather than a table column. This flag is what separates an
        // update from a plain forced palette, as both have the source forced.
        EXPECT_EQ(request.update_palette, options.update_palette) << c.what;
    }
    // What is done to the picture before the plan: every field carried over.
    const ConversionOptions shaped = with([](ConversionOptions& o) {
        // dither and pin are both refused without a palette choice, so colors keeps this
        // combination one that the rules allow; 5 also leaves room for the two pins.
        o.colors = 5;
        o.dither = Dither::ordered;
        o.sort = PaletteOrder::luma;
        o.pin = true;
        o.pinned = {0x7C00, 0x001F};
        o.key_color = 0x00FF00u;
        o.alpha_threshold = 40;
        o.dither_alpha = true;
        o.quiet = true;
    });
    const FileRequest request = request_of(shaped);
    EXPECT_EQ(request.plan.dither, Dither::ordered);
    EXPECT_EQ(request.plan.order, PaletteOrder::luma);
    EXPECT_EQ(request.plan.pinned, shaped.pinned);
    // Compared as an optional, so a key that got lost fails instead of being taken for a colour.
    EXPECT_EQ(request.key_color, std::optional<std::uint32_t>(0x00FF00u));
    EXPECT_EQ(request.alpha_threshold, 40u);
    EXPECT_TRUE(request.dither_alpha);
    EXPECT_TRUE(request.quiet);
    // With no threshold chosen, the request gets ALPHA_THRESHOLD.
    EXPECT_EQ(request_of(ConversionOptions{}).alpha_threshold, ALPHA_THRESHOLD);
    // A separate value, because trim_palette needs keep_palette and keep_palette is refused beside
    // the colors and dither set above.
    const ConversionOptions kept = with([](ConversionOptions& o) { o.keep_palette = o.zero_transparent = o.trim_palette = true; });
    EXPECT_TRUE(request_of(kept).plan.zero_transparent);
    EXPECT_TRUE(request_of(kept).plan.trim_palette);
    // exact needs forced, which goes with neither colors nor keep_palette, hence a third value.
    EXPECT_TRUE(request_of(with([](ConversionOptions& o) { o.forced = o.palette_given = o.exact = true; })).plan.exact);
}

}  // namespace
}  // namespace paltex
