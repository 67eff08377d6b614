#include "frame/point_file.h"

#include "frame/run_config.h"

std::optional<host::TextReader> open_point_file(const RunConfig& config, const std::string& name, std::string* opened) {
  std::string path = name;
  std::optional<host::TextReader> file = host::open_text_read(path);
  if (!file && config.home_dir) {
    path = *config.home_dir + "\\" + name;
    file = host::open_text_read(path);
  }
  if (file && opened != nullptr) *opened = path;
  return file;
}
