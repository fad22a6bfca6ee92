// The tool's one stop flag: SIGINT and SIGTERM set it, and every long piece
// of work (decoding, rendering, measuring, a batch) checks it and ends with
// kExitInterrupted, leaving nothing half-written.
#ifndef ENHANCE_INTERRUPT_H
#define ENHANCE_INTERRUPT_H

namespace enhance {

// Makes SIGINT and SIGTERM set the flag instead of ending the process.
void StopOnSignals();

// Async-signal-safe; read from any thread.
void RequestStop();
bool StopRequested();

}  // namespace enhance

#endif
