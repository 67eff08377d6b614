// Planted upward include: the run frame reaching for the toss above it.
#include "frame/log.h"
#include "toss/inbound.h"
