'use strict';
// Fills the five zones with the bridge's current colours, from its event
// stream; when the bridge goes away (a restart), tries again by itself.
(function () {
  const params = new URLSearchParams(location.search);
  const root = document.documentElement;
  if (params.has('transparent')) root.classList.add('transparent');
  const single = Number(params.get('zone'));
  if (Number.isInteger(single) && single >= 1 && single <= 5) {
    root.classList.add('single');
    document.getElementById(`zone${single}`).classList.add('shown');
  }
  const zones = [1, 2, 3, 4, 5].map((n) => document.getElementById(`zone${n}`));
  const status = document.getElementById('status');
  const colour = /^#[0-9a-f]{6}$/;

  function show(state) {
    if (Array.isArray(state.colours)) {
      state.colours.forEach((c, i) => {
        if (i < 5 && colour.test(c)) zones[i].style.backgroundColor = c;
      });
    }
    status.textContent = state.colours === null ? 'live, waiting for colours'
      : `live${state.status === null ? '' : ` · status ${state.status}`}`;
    status.classList.remove('offline');
  }

  function connect() {
    const stream = new EventSource('/events');
    stream.onmessage = (event) => {
      try {
        show(JSON.parse(event.data));
      } catch {
        // A message that is not ours changes nothing.
      }
    };
    stream.onerror = () => {
      status.textContent = 'bridge away, reconnecting…';
      status.classList.add('offline');
      // The browser retries by itself unless it gave up (CLOSED).
      if (stream.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
    };
  }
  connect();
})();
