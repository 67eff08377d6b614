/* synced_floor.c - the write floor of a toss that keeps what it stored when the power fails.
 *
 * Reads the packet in 18,432-byte pieces, makes the five record writes per message of N
 * messages of TEXT bytes at their places in a Hudson base (to-index 36 B, info 406 B, index
 * 3 B, the text blocks in one write, header 187 B), then writes the five files through to the
 * disk, one fdatasync each: the least a toss must do before it may delete its packet.  No
 * parsing and no journal.
 *
 * With "append", the messages go after those DIR's base already holds (the toss of a few
 * dozen messages into a point that holds mail: the files grow as a toss makes them grow).
 *
 * usage: synced_floor DIR PACKET N TEXT [append]   (DIR must exist; empty unless append)
 * build: cc -O2 -o synced_floor synced_floor.c
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int open_in(const char *dir, const char *name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  int fd = open(path, O_RDWR | O_CREAT, 0666);
  if (fd < 0) { perror(path); exit(1); }
  return fd;
}

static void must(int ok, const char *what) {
  if (!ok) { perror(what); exit(1); }
}

int main(int argc, char **argv) {
  if (argc != 5 && !(argc == 6 && strcmp(argv[5], "append") == 0)) {
    fprintf(stderr, "usage: %s DIR PACKET N TEXT [append]\n", argv[0]);
    return 2;
  }
  long n = atol(argv[3]), text = atol(argv[4]);
  int packet = open(argv[2], O_RDONLY);
  must(packet >= 0, argv[2]);
  static char window[18432];
  while (read(packet, window, sizeof window) > 0) {}
  close(packet);

  enum { TOIDX, INFO, IDX, TXT, HDR, FILES };
  static const char *names[FILES] = {"msgtoidx.bbs", "msginfo.bbs", "msgidx.bbs", "msgtxt.bbs", "msghdr.bbs"};
  int fd[FILES];
  for (int f = 0; f < FILES; f++) fd[f] = open_in(argv[1], names[f]);
  long blocks = text / 255 + 1;
  char *block = calloc((size_t)blocks, 256);
  must(block != NULL, "calloc");
  static char record[406];
  /* The messages already held: the headers tell how many, the text file where the text ends. */
  long held = argc == 6 ? (long)(lseek(fd[HDR], 0, SEEK_END) / 187) : 0;
  off_t text_end = argc == 6 ? lseek(fd[TXT], 0, SEEK_END) : 0;
  for (long i = 0; i < n; i++) {
    long m = held + i;
    must(pwrite(fd[TOIDX], record, 36, m * 36) == 36, "pwrite");
    must(pwrite(fd[INFO], record, 406, 0) == 406, "pwrite");
    must(pwrite(fd[IDX], record, 3, m * 3) == 3, "pwrite");
    must(pwrite(fd[TXT], block, (size_t)blocks * 256, text_end) == blocks * 256, "pwrite");
    text_end += blocks * 256;
    must(pwrite(fd[HDR], record, 187, m * 187) == 187, "pwrite");
  }
  for (int f = 0; f < FILES; f++) must(fdatasync(fd[f]) == 0 && close(fd[f]) == 0, names[f]);
  free(block);
  return 0;
}
