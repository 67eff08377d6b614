#!/bin/sh
# check_os_headers.sh ROOT: fails when a file of a layer above host under ROOT
# includes a header of the operating system (POSIX, <filesystem>, <fstream>).
# Only host/ speaks to the system; tests, benchmarks and their support may
# use it directly to lay out fixtures, so they are not looked at.
set -u
root=${1:?usage: check_os_headers.sh ROOT}
found=0
for dir in frame packet msgbase mailer toss scan compose nntp history stats app; do
  [ -d "$root/$dir" ] || continue
  for file in "$root/$dir"/*.cc "$root/$dir"/*.h; do
    [ -f "$file" ] || continue
    case $file in
      *_test.cc|*_test_support.h|*_bench.cc|*_fuzz.cc) continue ;;
    esac
    hits=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|dirent\.h|spawn\.h|pty\.h|termios\.h|poll\.h|pthread\.h|signal\.h|csignal|time\.h|dlfcn\.h|locale\.h|sys/[^>]*|netinet/[^>]*|arpa/[^>]*|filesystem|fstream)>' "$file")
    if [ -n "$hits" ]; then
      echo "$file: includes a header of the operating system outside host/:"
      echo "$hits" | sed 's/^/  /'
      found=1
    fi
  done
done
[ "$found" -eq 0 ] && echo "no header of the operating system outside host/"
exit "$found"
