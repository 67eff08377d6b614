// Planted upward include: the message stores reaching for the scan above them.
#include "msgbase/message_base.h"
#include "scan/bundle.h"
