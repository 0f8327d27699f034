'use strict';
// A stream to one viewer that never holds a backlog: while the stream is
// full (write answered false), what comes is dropped and only remembered as
// missed; on 'drain' the viewer gets the state current then, once. At most
// one message waits in the stream's buffer, however slow the reader.
class LatestWriter {
  #stream;
  #current;
  #blocked = false;
  #missed = false;

  // `current()`: the latest state's message, when one was missed.
  constructor(stream, current) {
    this.#stream = stream;
    this.#current = current;
  }

  write(chunk) {
    if (this.#blocked) {
      this.#missed = true;
      return;
    }
    if (this.#stream.write(chunk)) return;
    this.#blocked = true;
    this.#stream.once('drain', () => {
      this.#blocked = false;
      if (this.#missed) {
        this.#missed = false;
        this.write(this.#current());
      }
    });
  }

  end() {
    this.#stream.end();
  }
}

module.exports = { LatestWriter };
