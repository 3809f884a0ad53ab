// File names as artkit prints them: what a terminal would act on, or a reader misread, escaped.
#include "messages/printable_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace {

// given holds the raw bytes of a file name, and printed the exact text expected from
// printable_name.
struct NameCase {
  std::string name;
  std::string given;
  std::string printed;
};

class PrintableName : public testing::TestWithParam<NameCase> {};

TEST_P(PrintableName, escapes_what_cannot_be_shown_as_it_is) {
  EXPECT_EQ(printable_name(GetParam().given), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    printable_name, PrintableName,
    testing::Values(NameCase{"plain", "dir/a b.art", "dir/a b.art"},
                    NameCase{"backslash_as_it_is", "a\\x41.art", "a\\x41.art"},
                    NameCase{"letters_beyond_ascii", "caf\xC3\xA9/\xE6\x97\xA5\xF0\x9F\x98\x80.art",
                             "caf\xC3\xA9/\xE6\x97\xA5\xF0\x9F\x98\x80.art"},
                    NameCase{"named_controls", "a\nb\tc\rd", "a\\nb\\tc\\rd"},
                    NameCase{"other_c0_controls_and_del", std::string("\x1B[31m\x01\x1F\x7F", 8) + std::string(1, '\0'),
                             "\\x1b[31m\\x01\\x1f\\x7f\\x00"},
                    NameCase{"c1_controls",
                             "a\xC2\x80\xC2\x9B"
                             "b\xC2\xA0",
                             "a\\xc2\\x80\\xc2\\x9bb\xC2\xA0"},
                    NameCase{"invalid_bytes", "\xFF\xC3(\x80\xE2\x82", "\\xff\\xc3(\\x80\\xe2\\x82"},
                    NameCase{"overlong_and_surrogate", "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80",
                             "\\xc0\\xaf\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
                    NameCase{"bidirectional_controls",
                             "\xE2\x80\xAEgpj.art\xE2\x81\xA6\xE2\x80\x8E\xE2\x80\x8F\xE2\x81\xA9",
                             "\\u{202E}gpj.art\\u{2066}\\u{200E}\\u{200F}\\u{2069}"},
                    NameCase{"neighbours_of_bidirectional_controls", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA",
                             "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA"}),
    test_support::CaseName());

}  // namespace
