'use strict';
// Native memory in use as glibc's malloc counts it (mallinfo2, through
// koffi), for the stress suites that watch memory. A scenario loads this in
// its child by path.

// A sanitizer's allocator is not glibc's (and koffi is not built for one):
// there LeakSanitizer checks instead, and nothing is sampled.
const UNDER_SANITIZER = /san\.so/.test(process.env.LD_PRELOAD || '');

// Returns a function that reads the bytes in use now: the arena's blocks and
// the ones mapped on their own.
function mallocInUse() {
  const koffi = require('koffi');
  const libc = koffi.load('libc.so.6');
  const Mallinfo2 = koffi.struct('mallinfo2', Object.fromEntries(
    ['arena', 'ordblks', 'smblks', 'hblks', 'hblkhd', 'usmblks', 'fsmblks', 'uordblks', 'fordblks', 'keepcost']
      .map((name) => [name, 'size_t'])));
  const mallinfo2 = libc.func('mallinfo2', Mallinfo2, []);
  return () => {
    const info = mallinfo2();
    return Number(info.uordblks) + Number(info.hblkhd);
  };
}

module.exports = { UNDER_SANITIZER, mallocInUse };
