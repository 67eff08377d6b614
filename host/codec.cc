/*
 * Moves texts, byte runs and multi-byte integers in and out of records, low byte first. Writer and
 * reader claim a field's full width through take(), which checks the room and advances the
 * position before a byte is touched, so a short text still leaves the cursor at the next field. A
 * claim that does not fit ends the process through overrun(). The appender grows its vector
 * instead.
 */
#include "host/codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// A record field beyond the end of its buffer means the record layout in the
// code is wrong; continuing would corrupt memory or a file, so stop here in
// every build.
[[noreturn]] void overrun(const char* what, std::size_t pos, std::size_t n, std::size_t size) {
  std::fprintf(stderr, "host codec: %s of %zu bytes at offset %zu overruns a %zu-byte buffer\n",
               what, n, pos, size);
  // abort() need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace

// The host:: is needed: inside the class the plain name finds this one-argument member, which
// hides the free function.
void ByteWriter::overrun(std::size_t n) const { host::overrun("write", pos_, n, out_.size()); }

void ByteWriter::put_text(std::string_view text, std::size_t width) {
  std::uint8_t* p = take(width);
  std::size_t n = text.size() < width ? text.size() : width;
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(p, text.data(), n);
  if (width > n) std::memset(p + n, 0, width - n);
}

void ByteWriter::put_terminated_text(std::string_view text, std::size_t width) {
  // A width of 0 is tested first because width - 1 would wrap round to the largest size_t.
  put_text(text.substr(0, width == 0 ? 0 : width - 1), width);
}

void ByteWriter::put_counted_text(std::string_view text, std::size_t capacity) {
  std::size_t n = text.size() < capacity ? text.size() : capacity;
  put_u8(static_cast<std::uint8_t>(n));
  put_text(text.substr(0, n), capacity);
}

void ByteWriter::overlay_counted_text(std::string_view text, std::size_t capacity) {
  std::size_t n = text.size() < capacity ? text.size() : capacity;
  std::uint8_t* p = take(capacity + 1);
  p[0] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(p + 1, text.data(), n);
}

void ByteWriter::put_bytes(std::span<const std::uint8_t> bytes) {
  std::uint8_t* p = take(bytes.size());
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
}

void ByteWriter::put_zeros(std::size_t n) {
  std::uint8_t* p = take(n);
  if (n > 0) std::memset(p, 0, n);
}

void ByteReader::overrun(std::size_t n) const { host::overrun("read", pos_, n, in_.size()); }

std::string ByteReader::get_text(std::size_t width) {
  const std::uint8_t* p = take(width);
  std::size_t n = 0;
  while (n < width && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string ByteReader::get_counted_text(std::size_t capacity) {
  const std::uint8_t* p = take(capacity + 1);
  std::size_t length = p[0] < capacity ? p[0] : capacity;
  std::size_t n = 0;
  while (n < length && p[1 + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

// The span points into the reader's buffer and is not a copy, so it is usable only while that
// buffer lives.
std::span<const std::uint8_t> ByteReader::get_bytes(std::size_t n) { return {take(n), n}; }

void ByteReader::skip(std::size_t n) { take(n); }

void ByteAppender::put_u16(std::uint16_t v) {
  bytes_.push_back(static_cast<std::uint8_t>(v));
  bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void ByteAppender::put_u32(std::uint32_t v) {
  put_u16(static_cast<std::uint16_t>(v));
  put_u16(static_cast<std::uint16_t>(v >> 16));
}

void ByteAppender::put_u64(std::uint64_t v) {
  put_u32(static_cast<std::uint32_t>(v));
  put_u32(static_cast<std::uint32_t>(v >> 32));
}

void ByteAppender::put_string(std::string_view text) {
  if (text.size() > 0xFFFF) overrun("string", bytes_.size(), text.size(), 0xFFFF);
  put_u16(static_cast<std::uint16_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
}

std::uint64_t ByteReader::get_u64() {
  // Read in a statement of its own: the operands of | have no fixed order of evaluation, so two
  // get_u32() calls in one expression could swap the halves.
  const std::uint64_t low = get_u32();
  return low | (std::uint64_t{get_u32()} << 32);
}

std::string ByteReader::get_string() {
  const std::uint16_t n = get_u16();
  const std::uint8_t* p = take(n);
  return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace host
