// Planted include: MIRSTAT may use the history record format, not the history
// run of MIRLET.
#include "history/history_record.h"
#include "history/history.h"
