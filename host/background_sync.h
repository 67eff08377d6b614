// Writing files through to the disk while their owner goes on writing.
//
// A BackgroundSync has a helper thread that, when asked, writes a file's data
// through to the disk (what File::sync does) and lets the asker go on at
// once.  A writer that appends megabytes and syncs at the end asks for it now
// and then as the file grows: the disk then keeps the data piece by piece
// while the writer works, and the writer's own sync at the end waits for the
// last piece instead of for all of it.
//
// It is only a hint and changes nothing a sync would not.  The helper syncs
// through a descriptor of its own, opened anew for the file, so an error it
// meets is still reported to the owner by the owner's File::sync (the kernel
// reports a write error once to each open file); the helper drops it.  The
// helper thread starts with the first request and stops with stop() or when
// the BackgroundSync goes.
#pragma once

#include <memory>

#include "host/file.h"
#include "host/folder.h"

namespace host {

class BackgroundSync {
 public:
  BackgroundSync();
  BackgroundSync(BackgroundSync&& other) noexcept;
  BackgroundSync& operator=(BackgroundSync&& other) noexcept;
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;
  ~BackgroundSync();

  // Asks for `file` to be written through to the disk soon and returns at
  // once; a request for a file whose sync has not begun yet is the same
  // request.  `file` must stay open until stop().  False when the request is
  // not taken: a file held in memory, or one the host cannot take (no
  // thread, no second descriptor).
  bool request(const File& file);

  // Asks for everything the host holds in memory for the file system of
  // `folder` to be written through to the disk soon (what
  // sync_file_system_of does), as request does for one file: for work that
  // writes many small files there.  `folder` must stay open until stop().
  bool request_file_system(const Folder& folder);

  // Waits for the sync the helper is in, then stops the helper and closes
  // its descriptors.  Requests not yet begun are dropped: the owner's own
  // sync covers them.
  void stop();

  // The number of syncs the helper has finished, for tests.
  int syncs_done() const;

  struct State;  // inside the host layer: the helper's shared state

 private:
  bool request_descriptor(int owner_fd, bool whole_file_system);
  std::unique_ptr<State> state_;
};

}  // namespace host
