// enhance batch: many files rendered with the same settings, several at a
// time, each output what a single render of its file writes.
#ifndef ENHANCE_BATCH_H
#define ENHANCE_BATCH_H

#include <string>
#include <vector>

#include "render.h"

namespace enhance {

struct BatchRequest {
  std::vector<std::string> files;  // files, and directories to search
  std::string dir;                 // where the outputs go
  RenderOptions render;            // each file's, but for its IN and OUT
  int threads = 1;
  bool skipExisting = false;
  bool quiet = false;  // no table or summary
};

// Renders every sound file the request names and prints what became of
// each; returns the exit status, throws Failure (nothing to render).
int RunBatch(BatchRequest request);

// The cores this process may use.
int AvailableCores();

}  // namespace enhance

#endif
