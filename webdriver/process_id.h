#pragma once
// pid_t: a process id, on every platform (MinGW's <sys/types.h> has it, MSVC's has not).

#include <sys/types.h>

namespace velmora::webdriver {

#ifdef _MSC_VER
using pid_t = int;  // a Windows process id (a DWORD that fits)
#endif

}  // namespace velmora::webdriver
