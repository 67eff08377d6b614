/*
 * Two tables drive the naming functions in both directions: addresses go in and the eight hex
 * digits come out, then names go in and a day code with its sequence number, or a refusal, comes
 * out.
 */
#include "mailer/bundle_name.h"

#include <gtest/gtest.h>

namespace {

TEST(BundleNameTest, NamesComeFromTheAddressDifference) {
  // Zone and point take no part: 10.5 under 10 still gives zeros. In the last row 250 - 251 wraps
  // to FFFF and 100 - 5 is 5F.
  const struct {
    NetAddress own, boss;
    const char* base;
  } cases[] = {
      {{2, 250, 10, 5}, {2, 250, 10, 0}, "00000000"},
      {{1, 999, 5, 0}, {2, 280, 100, 0}, "02CFFFA1"},  // 5 - 100 wraps to FFA1
      {{2, 250, 100, 0}, {2, 251, 5, 0}, "FFFF005F"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle_base_name(c.own, c.boss), c.base);

  const struct {
    const char* name;
    std::optional<std::string> day;
    std::optional<unsigned> sequence;
  } names[] = {
      {"00000000.MO0", "MO", 0u},
      {"00000000.mo12", "MO", 12u},
      {"00000000.SA", "SA", std::nullopt},
      {"00000000.XX0", std::nullopt, std::nullopt},
      {"00000000.MOX", std::nullopt, std::nullopt},
      {"00000001.MO0", std::nullopt, std::nullopt},
      {"00000000MO0", std::nullopt, std::nullopt},
  };
  for (const auto& n : names) {
    std::optional<BundleName> parsed = parse_bundle_name(n.name, "00000000");
    // A row without a day expects a refusal. The assertion must stop the test on a mismatch, or
    // `*n.day` below could read an empty optional.
    ASSERT_EQ(parsed.has_value(), n.day.has_value()) << n.name;
    if (parsed) {
      EXPECT_EQ(parsed->day_code, *n.day);
      EXPECT_EQ(parsed->sequence, n.sequence) << n.name;
    }
  }
}

}  // namespace
