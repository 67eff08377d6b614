// Helpers of the message-store tests: a byte builder for record fixtures and
// a fixture with a Hudson base directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame_test_support.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_message.h"

// Builds record bytes field by field, little-endian, for fixtures that spell
// out a file's expected contents.
class Bytes {
 public:
  Bytes& u8(std::uint8_t v) {
    data_.push_back(v);
    return *this;
  }
  Bytes& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
  // `text` in a field of `width` bytes, `fill` after it.
  Bytes& text(std::string_view text, std::size_t width, std::uint8_t fill = 0) {
    for (std::size_t i = 0; i < width; ++i) u8(i < text.size() ? static_cast<std::uint8_t>(text[i]) : fill);
    return *this;
  }
  // A length-prefixed text of capacity `capacity`, `fill` after it.
  Bytes& counted(std::string_view text, std::size_t capacity, std::uint8_t fill = 0) {
    return u8(static_cast<std::uint8_t>(text.size())).text(text, capacity, fill);
  }
  Bytes& zeros(std::size_t n) { return text("", n); }
  Bytes& append(const std::string& bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::string str() const { return std::string(data_.begin(), data_.end()); }
  std::size_t size() const { return data_.size(); }

 private:
  std::vector<std::uint8_t> data_;
};

// A stored message's header from Joe to All with `subject`, of 5 Mar 91.
inline StoredMsgHeader stored_header(const std::string& subject) {
  StoredMsgHeader m;
  m.from_name = "Joe";
  m.to_name = "All";
  m.subject = subject;
  m.date_time = "05 Mar 91  14:02:33";
  return m;
}

// A test with the base directory BASE\ under the temporary current directory.
class BaseTest : public FrameTest {
 protected:
  BaseTest() { write("BASE/.keep", ""); }

  std::string base_file(const std::string& name) const { return read("BASE/" + name); }
  void write_base_file(const std::string& name, const std::string& bytes) const { write("BASE/" + name, bytes); }
  // Opens BASE\ as `base_`; false when it cannot be opened.
  bool open() {
    base_ = base_open("BASE\\");
    return base_.has_value();
  }
  // `base_`, opened when it is not open yet.
  MessageBase& open_base() {
    if (!base_) open();
    EXPECT_TRUE(base_.has_value());
    return *base_;
  }
  // Closes `base_`, if open.
  void close_base() {
    if (base_) {
      EXPECT_TRUE(base_close(*base_));
    }
    base_.reset();
  }

  std::optional<MessageBase> base_;
};
