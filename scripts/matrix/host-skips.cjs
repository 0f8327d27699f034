'use strict';
// The tests that the Bun and Deno legs do not count, each with its reason
// (scripts/matrix/host-tests.cjs reads it; docs/platforms.md explains the
// host behaviours named here):
//   { skip: reason }   does not make sense in that host: never run
//   { known: reason }  fails there for a cause found in the host; run, and
//                      reported as a known failure instead of counted
// A name that no longer matches a test fails the leg, so that the list
// cannot go stale silently.
const NAPI_CLOSING = {
  known:
    'the failure-injection build\'s count of live allocations goes another way in this host: 1 after the ' +
    'first delivery (Node.js: 2), then -2, below zero, after the call answered napi_closing (Node.js: ' +
    'still 2), so the test sees leaked -3; that nothing calls the function again (laterCalls 0) holds',
};

const SIMULATOR_EXAMPLE = 'the example test of docs/simulator.md passes, run as a user runs it';

// The types are checked by tsc, which is the same program whatever host runs it.
const TYPES = { '*': { skip: 'checks lib/index.d.ts with tsc: nothing there depends on the host' } };

module.exports = {
  bun: {
    'test/js/types.test.js': TYPES,
    'test/js/library-path.test.js': {
      'LIGHTING_BROADCAST_LIBRARY set in process.env before the first load counts too': {
        known:
          'Bun 1.5.0: an assignment to process.env is not passed on to the C environment (getenv in the ' +
          'same process still gives nothing; Node.js and Deno pass it on), so the addon never sees it: ' +
          'Init 998, no path',
      },
    },
    'test/js/failures.test.js': {
      "napi_closing on the library's thread: the unit freed, that function never called again": NAPI_CLOSING,
    },
    'test/js/worker-only.test.js': {
      'the library fires on after the only worker with the addon unregisters and ends': {
        known:
          'Bun 1.5.0: a worker that unregisters while four library threads fire bursts of 500 back to back ' +
          'often never ends (no \'exit\', even after the firing stops: 7 of 12 standalone runs here); with ' +
          '2 ms between bursts it ends',
      },
    },
  },
  deno: {
    'test/js/simulator.test.js': {
      [SIMULATOR_EXAMPLE]: {
        skip: 'runs the example with `deno --test`, taken as `deno test`, ' +
          'which type-checks the .d.ts files and refuses a type import of a CommonJS module\'s .d.ts',
      },
    },
    'test/js/types.test.js': TYPES,
    'test/js/exceptions.test.js': {
      // Checked as Deno's own behaviour by test/hosts/policies.test.js.
      'a throwing callback still receives every later event (default policy)': {
        skip: 'Deno ends the process at the first exception a callback throws (test/hosts/policies.test.js)',
      },
      'with the uncaught-exceptions policy forced, each throw reaches uncaughtException': {
        skip: 'a flag of Node.js; Deno ends the process at the first throw (test/hosts/policies.test.js)',
      },
    },
    'test/js/queue.test.js': {
      'microtasks and process.nextTick queued by a callback run before the next event': {
        skip:
          'Deno runs them after all the events delivered together, not after each one ' +
          '(test/hosts/policies.test.js)',
      },
    },
    'test/js/failures.test.js': {
      // Every case: Deno swallows an exception thrown by an addon's
      // initialisation and hands out an empty exports object.
      ...Object.fromEntries([
        'a host at Node-API 3', 'a host at Node-API 5', 'a host without napi_get_version',
        'a failing napi_get_version', 'a host without a function in use',
      ].map((name) => [`registration is refused, quietly, by a host the addon cannot use > ${name}`, {
        skip: 'Deno turns a throw from an addon\'s initialisation into an empty exports object ' +
          '(test/hosts/policies.test.js)',
      }])),
      "napi_closing on the library's thread: the unit freed, that function never called again": NAPI_CLOSING,
    },
    'test/js/package-entry.test.js': {
      'import gives the same objects, by name, from both entries': {
        skip:
          'its child is started with --input-type=module -e, which Deno\'s translation of Node.js flags ' +
          'drops (the source is run as a script); import in Deno: test/hosts/by-name.test.js',
      },
    },
  },
};
