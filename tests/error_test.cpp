// The failure type: its reasons, and its text as a lead and a body.
#include "error.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace paltex {
namespace {

TEST(Reasons, StandInTheirTableAtTheirNumberWithWordsOfTheirOwn) {
    // Sets of strings compare the text, not the pointers, so two rows with equal wording are
    // caught.
    std::set<std::string> names, messages;
    const int count = static_cast<int>(sizeof REASONS / sizeof REASONS[0]);
    for (int number = 0; number < count; ++number) {
        const ReasonRow& row = REASONS[number];
        EXPECT_EQ(static_cast<int>(row.reason), number) << row.name;
        // The address is compared, so the lookup must return the table's own row, not an equal
        // copy.
        EXPECT_EQ(reason_row(number), &row) << row.name;
        EXPECT_STREQ(reason_message(number), row.message);
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_TRUE(messages.insert(row.message).second) << row.message;
    }
    // The inserts above fail on a repeated name, so this is the number of rows: adding or removing
    // a reason means changing it here too.
    EXPECT_EQ(names.size(), 21u);
    // count is the first number past the table's end, where an off-by-one bound would show.
    for (const int stranger : {-1, count, 1000}) {
        EXPECT_EQ(reason_row(stranger), nullptr) << stranger;
        EXPECT_STREQ(reason_message(stranger), "unknown reason") << stranger;
    }
}

TEST(Error, KeepsItsBodyApartFromItsLead) {
    struct Case {
        const char* what;
        Error error;
        const char* text;  // what paltex prints
        Reason reason;
        // 1 where the case gives no status; with_body keeps the one it was made with, as the 3 in
        // "a body changed" shows, along with lead and reason.
        int status;
    };
    const Case cases[] = {
        {"paltex's words", Error(Reason::damaged, "a.png is a damaged PNG (x)\n"), "Error : a.png is a damaged PNG (x)\n",
         Reason::damaged, 1},
        {"said alone", Error::plain(Reason::cannot_read, "cannot read a.png\n"), "cannot read a.png\n",
         Reason::cannot_read, 1},
        {"a program's own", Error::of_program(Reason::bad_options, "tpl2png", "no texture file named\n", 2),
         "tpl2png: no texture file named\n", Reason::bad_options, 2},
        {"a body changed", Error(Reason::cannot_write, "x\n", 3).with_body("cannot open y\n"), "Error : cannot open y\n",
         Reason::cannot_write, 3},
        {"a program's, body changed", Error::of_program(Reason::file_changed, "tpl2png", "a\n").with_body("b\n"),
         "tpl2png: b\n", Reason::file_changed, 1},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.error.what(), c.text) << c.what;
        // The body is the tail of the text, whichever lead stands before it.
        EXPECT_TRUE(std::string(c.text).ends_with(c.error.body())) << c.what;
        EXPECT_EQ(c.error.reason(), c.reason) << c.what;
        EXPECT_EQ(c.error.status(), c.status) << c.what;
    }
    // A suffix check would also pass for an empty body or one still carrying its lead, so the
    // exact body is compared for both kinds of lead.
    EXPECT_EQ(Error(Reason::damaged, "b\n").body(), "b\n");
    EXPECT_EQ(Error::of_program(Reason::damaged, "tpl2png", "b\n").body(), "b\n");
}

}  // namespace
}  // namespace paltex
