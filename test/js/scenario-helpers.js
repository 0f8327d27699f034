'use strict';
// Lets a scenario use `until(check)` to wait for deliveries: the scenario's
// source is wrapped so that the helper travels into the child with it.
const until = `async (check, ms = 10000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 5));
  }
}`;

// `values` become constants of the scenario, by name.
function scenario(body, values = {}) {
  const constants = Object.entries(values)
    .map(([name, value]) => `const ${name} = ${JSON.stringify(value)};`)
    .join('\n');
  const source = `async (addon, sim, report, paths) => {
    const until = ${until};
    ${constants}
    return (${body.toString()})(addon, sim, report, until, paths);
  }`;
  return { toString: () => source };
}

module.exports = { scenario };
