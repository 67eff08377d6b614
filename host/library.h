// Shared libraries loaded while the program runs.
//
// A library that only rare work needs (reading ZIP bundles) is loaded when
// that work comes, not at every start: it and the libraries it brings then
// cost a run that does not need them neither start-up time nor memory.
#pragma once

#include <optional>
#include <string>

namespace host {

// A loaded library.  Move-only; the destructor unloads it.
class Library {
 public:
  explicit Library(void* handle) : handle_(handle) {}
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  // The address of the function or object `name`, or null when the library
  // has none of that name.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// Loads the library `soname` ("libarchive.so.13").  None when it cannot be
// loaded; then `why`, when given, says why in the loader's words.
std::optional<Library> load_library(const std::string& soname, std::string* why = nullptr);

}  // namespace host
