#include "host/library.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

TEST(LibraryTest, LoadsALibraryAndFindsItsFunctions) {
  std::optional<host::Library> libc = host::load_library("libc.so.6");
  ASSERT_TRUE(libc.has_value());
  using Length = std::size_t (*)(const char*);
  const auto length = reinterpret_cast<Length>(libc->symbol("strlen"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("mirlet"), 6u);
  EXPECT_EQ(libc->symbol("no_such_function_here"), nullptr);
  std::string why;
  EXPECT_FALSE(host::load_library("libno-such-library.so.1", &why).has_value());
  EXPECT_NE(why.find("libno-such-library.so.1"), std::string::npos) << why;
}

}  // namespace
