// Result codes the addon returns in place of a library result.
#ifndef BROADCAST_RESULTS_H_
#define BROADCAST_RESULTS_H_

// The broadcast library could not be loaded.
#define RESULT_LIBRARY_UNAVAILABLE 998u
// The library is loaded but lacks the function that was called.
#define RESULT_SYMBOL_MISSING 1168u

#endif  // BROADCAST_RESULTS_H_
