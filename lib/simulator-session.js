'use strict';
// The commands' --simulate [FILE] (the monitor, record, the bridge): the
// show is read and checked whole first, then the addon is pointed at the
// simulator, before the command's Init loads the library; once the command
// has registered, the show plays through the simulator's threads. Without a
// file, the built-in show (the colour wave) plays until the command stops.

// `options`: { show (a file name, or null for the built-in show), speed,
// loop }. Throws a ShowError (file and line) for a malformed show, or the
// simulator's own coded errors; touches nothing before the show is good.
function prepareSimulation({ show = null, speed = 1, loop = false } = {}) {
  const sim = require('./simulator');
  const parsed = show === null ? null : sim.readShow(show);
  const { path } = sim.simulate();
  let playing = null;
  return {
    library: path,
    show: parsed,
    // Starts the show; `onEnd(reported)` once a show file has played out
    // (never for the built-in show or a loop, which play until stop()).
    play(onEnd) {
      let stopped = false;
      playing = {
        stop() {
          stopped = true;
          sim.stop();
        },
      };
      sim.play(parsed, { speed, loop }).then(({ reported }) => {
        if (!stopped && onEnd) onEnd(reported);
      });
    },
    stop() {
      if (playing !== null) playing.stop();
      playing = null;
    },
  };
}

module.exports = { prepareSimulation };
