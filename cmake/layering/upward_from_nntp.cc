// Planted upward include: the news server's protocol reaching for the scan
// beside it (it reads the base; it sends nothing).
#include "nntp/session.h"
#include "scan/scan.h"
