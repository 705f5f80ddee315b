// Interrupt and termination requests, reduced to one wait: the first request
// wakes WaitStopSignal; later ones are swallowed so that a second Ctrl+C
// cannot cut a graceful stop short.
#pragma once

namespace httpserver::detail {

// WatchStopSignals starts catching SIGINT and SIGTERM (on Windows: Ctrl+C,
// Ctrl+Break, console close, log-off and shut-down).
void WatchStopSignals();

// WaitStopSignal blocks until the first request has arrived.
void WaitStopSignal();

}  // namespace httpserver::detail
