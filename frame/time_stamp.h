// Time stamps: the current local time as text, in one of five forms.
#pragma once

#include <string>

enum class TimeForm {
  message_date,  // "%d %b %y  %H:%M:%S"  date field of messages the program writes
  log_time,      // "%H:%M:%S"            first field of every log line
  log_date,      // "%a %d %b %y"         the log header line
  day_of_year,   // "%j"                  history records
  year,          // "%Y"                  history records
};

// The current local time in the form `form`, English names (C locale).
std::string time_stamp(TimeForm form);
