'use strict';
// The scenarios of application-id.test.js, each run in a child of its own.
const { scenarios } = require('../scenario-file');

const ID = '0a1b2c3d-4e5f-6789-abcd-ef0123456789';

// [how the argument is written, the argument, how the message ends]
const BAD = [
  ['null', null, ' or undefined, not null'],
  ['42', 42, ', not a number'],
  ['true', true, ', not a boolean'],
  ['({})', {}, ', not an object'],
  [`[${JSON.stringify(ID)}]`, [ID], ', not an object'],
  [`() => ${JSON.stringify(ID)}`, () => ID, ', not a function'],
  ['Symbol("id")', Symbol('id'), ', not a symbol'],
  ['10n', 10n, ', not a bigint'],
  ...[
    '',
    'not a guid',
    ID.slice(1),
    `${ID}0`,
    `{${ID}`,
    `${ID}}`,
    `(${ID})`,
    `{{${ID}}}`,
    ID.replace(/-/g, ''),
    ID.replace('-', '+'),
    ID.replace('a', 'g'),
    ` ${ID}`,
    ID.replace(/^0/, '\u00e9'),
    `${ID.slice(0, 35)}\u0000`,
  ].map((text) => [JSON.stringify(text), text, `): "${text}"`]),
  // Shown cut short.
  ['"x".repeat(100000)', 'x'.repeat(100000), `): "${'x'.repeat(47)}..."`],
];

module.exports = {
  BAD,
  ID,
  ...scenarios(module, {
    spellings(addon, sim, report, until, paths, { spellings }) {
      sim.setResult('Init', 17);
      report(spellings.map((id) => addon.extensions.init(id)));
      report(addon.Init());
      report(addon.Init(undefined, 'ignored'));
      report(sim.initGuids());
    },

    refusedArguments(addon, sim, report) {
      for (const [, argument] of BAD) {
        try {
          report({ returned: addon.extensions.init(argument) });
        } catch (e) {
          report({ type: e.constructor.name, message: e.message, code: e.code });
        }
      }
    },

    refusedThenGood(addon, sim, report) {
      try { addon.extensions.init('nope'); } catch {}
      try { addon.extensions.init(7); } catch {}
      try { addon.extensions.init(); } catch {}
      report(sim.callCount('Init'));
      report(addon.extensions.init(ID));
      report(sim.initGuids());
    },

    // The package's own Init, from the package at `lib`.
    packageInit(addon, sim, report, until, paths, { lib, braced }) {
      const lb = require(lib);
      sim.setResult('Init', 9);
      report([lb.Init(), lb.Init(undefined), lb.Init(braced)]);
      for (const bad of [null, 42, 'nope', {}]) {
        try {
          report({ returned: lb.Init(bad) });
        } catch (e) {
          report({ type: e.constructor.name, code: e.code });
        }
      }
      report(sim.initGuids());
    },
  }),
};
