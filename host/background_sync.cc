#include "host/background_sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/internal.h"

namespace host {

struct BackgroundSync::State {
  // A file asked for: the owner's descriptor (to recognise later requests),
  // the helper's own and whether a sync of it waits to begin.
  struct Entry {
    int owner_fd;
    int own_fd;
    bool whole_file_system;  // syncfs rather than fdatasync
    bool waiting;
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::vector<Entry> entries;
  bool stopping = false;
  int syncs_done = 0;
  std::optional<pthread_t> helper;  // the thread, once started

  // The helper: syncs each waiting file, outside the lock, until stopped.
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || any_waiting(); });
      if (stopping) return;
      // By position: a request may add an entry while the lock is let go.
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].waiting) continue;
        entries[i].waiting = false;
        const int fd = entries[i].own_fd;
        const bool whole = entries[i].whole_file_system;
        lock.unlock();
        // The result is the owner's to learn from its own sync.
        (void)(whole ? syncfs(fd) : fdatasync(fd));
        lock.lock();
        ++syncs_done;
        if (stopping) return;
      }
    }
  }

  bool any_waiting() const {
    for (const Entry& entry : entries) {
      if (entry.waiting) return true;
    }
    return false;
  }
};

namespace {

// The helper's stack: it calls nothing deep.
constexpr std::size_t kHelperStack = 64 * 1024;

void* run_helper(void* state) {
  static_cast<BackgroundSync::State*>(state)->run();
  return nullptr;
}

}  // namespace

BackgroundSync::BackgroundSync() = default;
BackgroundSync::BackgroundSync(BackgroundSync&& other) noexcept = default;

BackgroundSync& BackgroundSync::operator=(BackgroundSync&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

BackgroundSync::~BackgroundSync() { stop(); }

bool BackgroundSync::request(const File& file) { return request_descriptor(file.descriptor(), false); }

bool BackgroundSync::request_file_system(const Folder& folder) {
  return request_descriptor(folder.descriptor(), true);
}

bool BackgroundSync::request_descriptor(int owner_fd, bool whole_file_system) {
  if (owner_fd < 0) return false;
  if (!state_) state_ = std::make_unique<State>();
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  State::Entry* entry = nullptr;
  for (State::Entry& e : state.entries) {
    if (e.owner_fd == owner_fd && e.whole_file_system == whole_file_system) entry = &e;
  }
  if (!entry) {
    // A descriptor of its own: opened anew, not duplicated, so that the
    // helper's sync does not take a write error from the owner's.
    const std::string self = "/proc/self/fd/" + std::to_string(owner_fd);
    const int own_fd = open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (own_fd < 0) return false;
    state.entries.push_back({owner_fd, own_fd, whole_file_system, false});
    entry = &state.entries.back();
  }
  if (!state.helper) {
    // A thread of the host's own rather than a std::thread, which would
    // free its start-up record on the new thread and so give it a memory
    // arena of its own: the helper allocates nothing.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, kHelperStack);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, run_helper, &state);
    pthread_attr_destroy(&attributes);
    if (started != 0) return false;  // no thread: the owner's own sync does all the work
    state.helper = thread;
  }
  entry->waiting = true;
  state.wake.notify_one();
  return true;
}

void BackgroundSync::stop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  if (state_->helper) {
    pthread_join(*state_->helper, nullptr);
    state_->helper.reset();
  }
  for (const State::Entry& entry : state_->entries) close_read_only(entry.own_fd);
  state_->entries.clear();
  state_->stopping = false;
}

int BackgroundSync::syncs_done() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->syncs_done;
}

}  // namespace host
