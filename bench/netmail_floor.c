/* netmail_floor.c - the write floor of tossing N netmail messages into a *.MSG folder.
 *
 * Reads the packet in 18,432-byte pieces, then creates the files 1.msg .. N.msg in DIR, each
 * written whole with one write of SIZE bytes (a 190-byte header and its text): the least any
 * toss into a *.MSG folder does, with no syncs, no renames and no parsing.
 *
 * usage: netmail_floor DIR PACKET N SIZE      (DIR must exist and be empty)
 * build: cc -O2 -o netmail_floor netmail_floor.c
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 5) { fprintf(stderr, "usage: %s DIR PACKET N SIZE\n", argv[0]); return 2; }
  long n = atol(argv[3]), size = atol(argv[4]);
  int packet = open(argv[2], O_RDONLY);
  if (packet < 0) { perror(argv[2]); return 1; }
  static char window[18432];
  while (read(packet, window, sizeof window) > 0) {}
  close(packet);

  int dir = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (dir < 0) { perror(argv[1]); return 1; }
  char *message = calloc(1, (size_t)size);
  if (message == NULL) { perror("calloc"); return 1; }
  for (long m = 1; m <= n; m++) {
    char name[32];
    snprintf(name, sizeof name, "%ld.msg", m);
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || write(fd, message, (size_t)size) != size || close(fd) != 0) { perror(name); return 1; }
  }
  free(message);
  return 0;
}
