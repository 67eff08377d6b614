// Little-endian codec for on-disk records.
//
// Every record file of the system is laid out in little-endian fields at fixed
// offsets.  Records are encoded and decoded field by field through these two
// cursors over a byte buffer, never by copying a structure's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Writes fields one after the other into a fixed-size buffer.  Writing past the
// end of the buffer is a programming error and is stopped by an assertion.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<std::uint8_t> out) : out_(out) {}

  // The small fields are written inline: a record of hundreds of them (the
  // base's info record) is encoded for every message stored.
  void put_u8(std::uint8_t v) { *take(1) = v; }
  void put_u16(std::uint16_t v) {
    std::uint8_t* p = take(2);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  }
  void put_i16(std::int16_t v) { put_u16(static_cast<std::uint16_t>(v)); }
  void put_u32(std::uint32_t v) {
    std::uint8_t* p = take(4);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
  }
  void put_u64(std::uint64_t v) {
    put_u32(static_cast<std::uint32_t>(v));
    put_u32(static_cast<std::uint32_t>(v >> 32));
  }
  // Each of `values` in turn, as put_i16 writes one: a run of fields written
  // in one step.
  void put_i16s(std::span<const std::int16_t> values) {
    std::uint8_t* p = take(2 * values.size());
    for (std::int16_t v : values) {
      const auto u = static_cast<std::uint16_t>(v);
      *p++ = static_cast<std::uint8_t>(u);
      *p++ = static_cast<std::uint8_t>(u >> 8);
    }
  }
  // Copies up to `width` bytes of `text` and fills the rest of the field with
  // zero bytes.
  void put_text(std::string_view text, std::size_t width);
  // A NUL-terminated text in a field of `width` bytes: at most `width` - 1
  // characters, then zero bytes to the end of the field, so the field always
  // holds its terminating NUL.
  void put_terminated_text(std::string_view text, std::size_t width);
  // A length-prefixed text of capacity `capacity` (a field of `capacity` + 1
  // bytes): the length byte, at most `capacity` characters, zero bytes after.
  void put_counted_text(std::string_view text, std::size_t capacity);
  // The same, but the bytes after the characters keep what the buffer holds:
  // rewriting a record read earlier leaves those bytes as they were.
  void overlay_counted_text(std::string_view text, std::size_t capacity);
  // Copies `bytes` as they are.
  void put_bytes(std::span<const std::uint8_t> bytes);
  void put_zeros(std::size_t n);

  std::size_t position() const { return pos_; }

 private:
  std::uint8_t* take(std::size_t n) {
    if (n > out_.size() - pos_) overrun(n);
    std::uint8_t* p = out_.data() + pos_;
    pos_ += n;
    return p;
  }
  [[noreturn]] void overrun(std::size_t n) const;
  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
};

// Writes fields one after the other onto the end of a growing buffer, for
// records of varying length (the run journal).
class ByteAppender {
 public:
  void put_u8(std::uint8_t v) { bytes_.push_back(v); }
  void put_u16(std::uint16_t v);
  void put_u32(std::uint32_t v);
  void put_u64(std::uint64_t v);
  // A text of at most 65,535 bytes: its length as 16 bits, then its bytes.
  void put_string(std::string_view text);
  void put_bytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads fields one after the other from a byte buffer.  Reading past the end of
// the buffer is a programming error and is stopped by an assertion.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> in) : in_(in) {}

  // The small fields are read inline: decoding a base's index or a
  // packet's headers calls them for every record.
  std::uint8_t get_u8() { return *take(1); }
  std::uint16_t get_u16() {
    const std::uint8_t* p = take(2);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::int16_t get_i16() { return static_cast<std::int16_t>(get_u16()); }
  std::uint32_t get_u32() {
    const std::uint8_t* p = take(4);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  std::uint64_t get_u64();
  // A text written by ByteAppender::put_string.
  std::string get_string();
  // A field of `width` bytes read as text ending at its first zero byte (all
  // `width` bytes when it has none).
  std::string get_text(std::size_t width);
  // A length-prefixed text of capacity `capacity` (`capacity` + 1 bytes): as
  // many characters as the length byte says, never more than the capacity,
  // and ending early at a NUL character.
  std::string get_counted_text(std::size_t capacity);
  // `n` bytes as they are.
  std::span<const std::uint8_t> get_bytes(std::size_t n);
  void skip(std::size_t n);

  std::size_t position() const { return pos_; }
  // The bytes not read yet.  Readers of data that may be damaged check it
  // before each field instead of running into the end.
  std::size_t remaining() const { return in_.size() - pos_; }

 private:
  const std::uint8_t* take(std::size_t n) {
    if (n > in_.size() - pos_) overrun(n);
    const std::uint8_t* p = in_.data() + pos_;
    pos_ += n;
    return p;
  }
  [[noreturn]] void overrun(std::size_t n) const;
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

}  // namespace host
