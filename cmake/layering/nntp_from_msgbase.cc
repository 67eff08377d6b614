// Planted upward include: the message stores reaching for the news server
// above them.
#include "msgbase/message_base.h"
#include "nntp/session.h"
