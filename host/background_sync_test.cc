#include "host/background_sync.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/file.h"
#include "host/folder.h"
#include "testing/test_support.h"

namespace {

using testing_support::open_files_under;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::wait_until;

// A writer that asks for syncs as its two files grow: the helper syncs them
// through descriptors of its own, the writer's bytes are all there, and stop
// leaves only the writer's descriptors open.
TEST(BackgroundSyncTest, SyncsFilesThroughItsOwnDescriptorsWhileTheOwnerWrites) {
  TempDir dir;
  auto text = host::open_file(dir / "text.bin", host::OpenMode::create);
  auto head = host::open_file(dir / "head.bin", host::OpenMode::create);
  ASSERT_TRUE(text && head);
  host::BackgroundSync background;
  const std::vector<char> piece(4096, 'x');
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(text->write(piece.data(), piece.size()));
    ASSERT_TRUE(head->write("h", 1));
    ASSERT_TRUE(background.request(*text));
    ASSERT_TRUE(background.request(*head));
  }
  // A file held in memory has no disk to go to: the request is not taken,
  // so its owner knows to do without.
  const host::File memory = host::File::in_memory();
  EXPECT_FALSE(background.request(memory));
  EXPECT_TRUE(wait_until(10, [&] { return background.syncs_done() >= 2; }));
  EXPECT_EQ(open_files_under(dir.path()).size(), 4u);
  background.stop();
  EXPECT_EQ(open_files_under(dir.path()).size(), 2u);

  // Asked again after stopping, it starts again.
  const int before = background.syncs_done();
  background.request(*text);
  EXPECT_TRUE(wait_until(10, [&] { return background.syncs_done() > before; }));

  ASSERT_TRUE(text->sync() && head->sync() && text->close() && head->close());
  EXPECT_EQ(read_file(dir / "text.bin")->size(), 64u * 4096u);
  EXPECT_EQ(*read_file(dir / "head.bin"), std::string(64, 'h'));
}

// The descriptors this process holds.
int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Work that writes many small files in a folder asks for its file system:
// the helper syncs it through a descriptor of its own, which stop closes.
TEST(BackgroundSyncTest, SyncsTheFileSystemOfAFolderAndClosesItsDescriptorOnStop) {
  TempDir dir;
  std::optional<host::Folder> folder = host::open_folder(dir.path() + "/");
  ASSERT_TRUE(folder);
  const int before = open_descriptors();
  host::BackgroundSync background;
  for (int i = 0; i < 8; ++i) {
    std::optional<host::File> file = host::create_in(*folder, "m" + std::to_string(i));
    ASSERT_TRUE(file && file->write("text", 4) && file->close());
    background.request_file_system(*folder);
  }
  EXPECT_TRUE(wait_until(10, [&] { return background.syncs_done() >= 1; }));
  EXPECT_EQ(open_descriptors(), before + 1);
  background.stop();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(host::sync_file_system_of(*folder));
}

}  // namespace
