// Planted upward include: the message stores reaching for the writer above them.
#include "msgbase/message_base.h"
#include "compose/post.h"
