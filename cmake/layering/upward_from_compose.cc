// Planted sideways include: writing the user's messages reaching for the scan,
// which it may not use (the scan sends what compose writes, through the base).
#include "compose/post.h"
#include "scan/scan.h"
