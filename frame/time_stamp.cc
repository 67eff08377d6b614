#include "frame/time_stamp.h"

#include "host/clock.h"

std::string time_stamp(TimeForm form) {
  const char* format = "";
  switch (form) {
    case TimeForm::message_date: format = "%d %b %y  %H:%M:%S"; break;
    case TimeForm::log_time:     format = "%H:%M:%S"; break;
    case TimeForm::log_date:     format = "%a %d %b %y"; break;
    case TimeForm::day_of_year:  format = "%j"; break;
    case TimeForm::year:         format = "%Y"; break;
  }
  return host::format_local_time(format, host::now_seconds());
}
