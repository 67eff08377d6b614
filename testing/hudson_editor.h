// The messages the test message editor (the program hudson_editor) saves,
// named so that a test can find each save in the base and tell it from
// every other: save `i` of the editor run `run` has its own subject and its
// own text, which spans 1 + i % 3 text blocks.
#pragma once

#include <string>

namespace testing_support {

inline constexpr const char* kEditorFrom = "Editor User";
inline constexpr const char* kEditorTo = "All";

inline std::string editor_save_subject(const std::string& run, int i) {
  return "editor " + run + " " + std::to_string(i);
}

inline std::string editor_save_text(const std::string& run, int i) {
  const std::string name = run + "/" + std::to_string(i);
  std::string text = "Saved by the editor, save " + name + "\r";
  const std::size_t at_least = static_cast<std::size_t>(i % 3) * 255 + 1;
  for (int line = 1; text.size() < at_least; ++line) {
    text += "Line " + std::to_string(line) + " of save " + name + "\r";
  }
  return text;
}

}  // namespace testing_support
