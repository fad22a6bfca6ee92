// enhance batch: many files rendered with the same settings, several at a
// time, each output what a single render of its file writes.
#ifndef ENHANCE_BATCH_H
#define ENHANCE_BATCH_H

namespace enhance {

// `enhance batch` with its own arguments (argv[0] is "batch"); throws
// Failure.
int BatchMain(int argc, char** argv);

}  // namespace enhance

#endif
