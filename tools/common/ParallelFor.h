#pragma once

#include <cstddef>
#include <functional>

namespace tonemill::tool {

// Runs body(first, end) over `runs` consecutive runs of [0, count) at once:
// run j covers [count * j / runs, count * (j + 1) / runs) and sees its indices
// in order, so a body that keeps state per run (a writer, a parser) works on
// its share as a single-threaded caller would. `runs` is taken between 1 and
// `count`; with `count` 0 the body is called once, with an empty run.
//
// Without `whileWaiting` the calling thread takes the first run itself. With
// it, every run gets a thread of its own and the calling thread calls
// `whileWaiting` about ten times a second (for a progress display) and once
// more after the last run has ended.
//
// A run that cannot get a thread (std::thread throws, as when memory runs
// out) goes on the calling thread after the others have started; with
// `whileWaiting`, when not one thread can be started for two runs or more,
// the std::system_error is thrown before any run starts.
//
// An exception leaving a run does not stop the others; once all have ended,
// the exception of the earliest failed run is rethrown here.
void parallelFor(size_t count, unsigned runs, const std::function<void(size_t first, size_t end)>& body,
                 const std::function<void()>& whileWaiting = {});

// Gives the calling thread the lowest scheduling priority (nice 19, for this
// thread only), for work that should use the cores others leave idle: the
// threads of a pipeline's bound (a decoder) then get a core whenever they can
// use one. Where threads have no priority of their own, nothing.
void lowerThisThreadsPriority();

// The cores this process may run on (its CPU affinity, not the machine's
// count), at least 1: the default number of workers.
unsigned usableCores();

}  // namespace tonemill::tool
