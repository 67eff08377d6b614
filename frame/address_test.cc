#include "frame/address.h"

#include <gtest/gtest.h>

#include <optional>

#include "frame/run_config.h"

namespace {

std::optional<NetAddress> parsed(const char* text) {
  NetAddress a;
  if (!parse_address(text, a)) return std::nullopt;
  return a;
}

TEST(AddressTest, TextForms) {
  const struct {
    const char* text;
    std::optional<NetAddress> address;
  } cases[] = {
      {"2:250/10.5", NetAddress{2, 250, 10, 5}},
      {"2:250/10", NetAddress{2, 250, 10, 0}},
      {"250/10.5", NetAddress{1, 250, 10, 5}},
      {"250/10", NetAddress{1, 250, 10, 0}},
      {"2:250/10.5 Some Point", NetAddress{2, 250, 10, 5}},
      {"2: 250/ 10. 5", NetAddress{2, 250, 10, 5}},  // white space before a number is skipped
      {" 250/10", NetAddress{1, 250, 10, 0}},
      {"0:0/0.0", NetAddress{0, 0, 0, 0}},
      {"65535:65535/65535.65535", NetAddress{65535, 65535, 65535, 65535}},
      {"2:250/10.", std::nullopt},   // a point but no point number
      {"2:250", std::nullopt},
      {"250", std::nullopt},
      {"", std::nullopt},
      {"2 :250/10", std::nullopt},   // the colon must follow the number directly
      {"2:250/x", std::nullopt},
      {"250/10 2:1", std::nullopt},  // a colon anywhere means the zone comes first
      {"2:250/10 (x.y)", std::nullopt},  // a point anywhere means a point number after the node
      {"2:65536/10", std::nullopt},  // numbers are 16 bits
      {"2:-1/10", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<NetAddress> got = parsed(c.text);
    ASSERT_EQ(got.has_value(), c.address.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.address) << c.text;
      // The text messages write of it reads back as the same address.
      EXPECT_EQ(parsed(address_text(*got).c_str()), got) << c.text;
    }
  }
  EXPECT_EQ(address_text(NetAddress{2, 250, 10, 5}), "2:250/10.5");
  EXPECT_EQ(address_text(NetAddress{2, 250, 10, 0}), "2:250/10");  // a node has no point part
}

TEST(AddressTest, ResolutionChecksEveryAddressAndPutsTheFakenetInPlace) {
  const struct {
    const char* address;
    const char* bossnode;
    std::optional<const char*> fakenet;
    bool resolves;
    const char* own_after;
  } cases[] = {
      {"2:250/10.5", "2:250/10", std::nullopt, true, "2:250/10.5"},
      {"2:250/10.5", "2:250/10", "1:999/5", true, "1:999/5"},
      {"2:250/10.5", "2:250/10", "bogus", false, "2:250/10.5"},
      {"", "2:250/10", std::nullopt, false, ""},
      {"2:250/10.5", "", std::nullopt, false, "2:250/10.5"},
      {"2:250", "2:250/10", "1:999/5", false, "2:250"},
  };
  for (const auto& c : cases) {
    RunConfig config;
    config.address = c.address;
    config.bossnode = c.bossnode;
    if (c.fakenet) {
      config.fakenet = *c.fakenet;
      config.fakenet_set = true;
    }
    EXPECT_EQ(resolve_addresses(config), c.resolves) << c.address << " " << c.bossnode;
    EXPECT_EQ(config.address, c.own_after);
  }
}

TEST(AddressTest, FakenetAddressHasPointZeroAfterResolution) {
  RunConfig config;
  config.address = "2:250/10.5";
  config.bossnode = "2:250/10";
  config.fakenet = "1:999/5";
  config.fakenet_set = true;
  ASSERT_TRUE(resolve_addresses(config));
  NetAddress own;
  ASSERT_TRUE(parse_address(config.address, own));
  EXPECT_EQ(own, (NetAddress{1, 999, 5, 0}));
}

}  // namespace
