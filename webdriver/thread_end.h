#pragma once
// Work to do when a thread ends. A run drives its browser from one worker thread from start to
// end, so the end of that thread is the end of the run, whoever holds the session afterwards.

#include <functional>

namespace velmora::webdriver {

// Runs `action` when the calling thread ends, after everything else the thread did. Returns
// false, and does nothing, on the program's main thread: its end is the program's, when
// sessions are ended rather than handed on. Exceptions from `action` are swallowed.
bool at_thread_end(std::function<void()> action);

}  // namespace velmora::webdriver
